/*
 * Words a page title by whose page it is, and builds the request that refreshes the page's user.
 * An empty user_id means the current user: the reply then goes through the saved record, otherwise
 * straight into the page's object.
 */
#include "UserPages.h"

#include "KuvoGlobal.h"
#include "Localization.h"
#include "RecordFields.h"

namespace kuvo::people {

namespace {} // namespace

QString ownerTitle(const KuvoUserModles& user, const QString& subject) {
    const QString own = kuvo::field::textOf(KuvoUserModles::sharedUseInfo().ID);
    const QString shown = kuvo::field::textOf(user.user_id);
    QString whose = QStringLiteral("我的");
    // An empty own ID counts as no match, so two empty ids do not pass for the same person.
    if (own.isEmpty() || own != shown) {
        const QString g = kuvo::field::textOf(user.gender);
        if (g == QLatin1String("male"))
            whose = QStringLiteral("他的");
        else if (g == QLatin1String("female"))
            whose = QStringLiteral("她的");
    }
    return whose + subject;
}

kuvo::Request pageUserRequest(KuvoUserModles& user, std::function<void()> shown) {
    kuvo::Request request;
    request.path = QStringLiteral("user_info/get");
    if (!kuvo::field::textOf(user.user_id).isEmpty())
        request.parameters = {{QStringLiteral("id"), user.user_id}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = platform::localized("infoWaiting");
    // The user is held by reference and written when the reply arrives, so it must outlive the
    // request.
    request.onSuccess = [&user, shown = std::move(shown)](const kuvo::ReplyEnvelope& reply) {
        const QVariantMap info = reply.infoMap();
        if (!kuvo::field::textOf(user.user_id).isEmpty()) {
            KuvoUserModles fresh;
            // Filling a fresh object keeps old values from surviving where the reply leaves a
            // field out.
            fresh.setValuesForKeysWithDictionary(info);
            user = fresh;
        } else {
            // An answer without a record leaves the saved user as it is.
            if (!info.isEmpty())
                KuvoGlobal::saveUserInfo(info);
            user = KuvoUserModles::sharedUseInfo();
        }
        if (shown)
            shown();
    };
    return request;
}

} // namespace kuvo::people
