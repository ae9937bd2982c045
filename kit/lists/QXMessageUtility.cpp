#include "QXMessageUtility.h"

#include "Localization.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXMessage.h"

#include <QStringList>
#include <mutex>
#include <typeinfo>
#include <utility>

namespace {

QString tr(const char* key) {
    return platform::Localization::text(QString::fromUtf8(key));
}

// Fills "%@" and "%d" placeholders in order.
QString fill(const QString& format, const QStringList& args) {
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() &&
            (format[i + 1] == '@' || format[i + 1] == 'd')) {
            out += next < args.size() ? args[next] : QString();
            ++next;
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

// The names a discussion summary waits for. The provider may answer later, twice or on
// another thread: answers are taken only while the summary is being formed, and a late one
// finds the state closed (it is shared, never the finished call's locals).
struct PendingNames {
    std::mutex lock;
    bool open = true;
    bool operatorAnswered = false; // a second answer is ignored
    bool targetAnswered = false;
    std::optional<QString> operatorName;
    std::optional<QString> targetName;
};

std::optional<QString> discussionSummary(const QXDiscussionNotification& note) {
    auto& center = QXKitDataCenter::shareData();
    const QString currentUserId = center.currentUserId();
    const std::shared_ptr<QXUserInfo> mainUser = center.mainUser();
    const QString operatorId = text(note.operatorId);
    auto names = std::make_shared<PendingNames>();
    const bool isSelf = !operatorId.isEmpty() && operatorId == currentUserId;

    QXKitDataCenter::getUserInfoFromProviderWithUserId(
        operatorId, [names, mainUser, isSelf](std::shared_ptr<QXUserInfo> user) {
            std::lock_guard hold(names->lock);
            if (!names->open || std::exchange(names->operatorAnswered, true))
                return;
            if (user)
                names->operatorName = QString::fromStdString(user->name());
            else if (mainUser)
                names->operatorName =
                    isSelf ? std::optional(QString::fromStdString(mainUser->name())) : std::nullopt;
            else
                names->operatorName = isSelf ? std::optional(tr("您")) : std::nullopt;
        });

    QStringList ids;
    if (note.type == 1 || note.type == 4) {
        const QString extension = text(note.extension).trimmed();
        for (const QString& part : extension.split(','))
            if (!part.trimmed().isEmpty())
                ids << part.trimmed();
        if (ids.size() == 1) {
            const QString id = ids.front();
            const bool targetIsSelf = id == currentUserId;
            QXKitDataCenter::getUserInfoFromProviderWithUserId(
                id, [names, targetIsSelf](std::shared_ptr<QXUserInfo> user) {
                    std::lock_guard hold(names->lock);
                    if (!names->open || std::exchange(names->targetAnswered, true))
                        return;
                    if (user)
                        names->targetName = QString::fromStdString(user->name());
                    if (targetIsSelf)
                        names->targetName = tr("您");
                });
        }
    }

    std::optional<QString> operatorName, targetName;
    {
        std::lock_guard hold(names->lock);
        names->open = false;
        operatorName = names->operatorName;
        targetName = names->targetName;
    }
    // An unresolved name shows the user id (yourself as "您").
    const QString op = operatorName ? *operatorName : (isSelf ? tr("您") : operatorId);
    QString target;
    if (ids.size() == 1)
        target = targetName ? *targetName : (ids.front() == currentUserId ? tr("您") : ids.front());
    else if (ids.size() > 1)
        target = fill(tr("%d位成员"), {QString::number(ids.size())});

    switch (note.type) {
    case 1:
        return fill(tr("%@邀请%@加入了讨论组"), {op, target});
    case 2:
        return fill(tr("%@退出了讨论组"), {op});
    case 3:
        return fill(tr("%@修改讨论组为\"%@\""), {op, text(note.extension)});
    case 4:
        return fill(tr("%@被%@移出了讨论组"), {target, op});
    case 5:
        return fill(tr("%@%@了成员邀请"),
                    {op, text(note.extension) == QLatin1String("1") ? tr("关闭") : tr("开启")});
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QString>
QXMessageUtility::localizedDescription(const std::shared_ptr<QXMessageContent>& content) {
    if (!content)
        return std::nullopt;
    const QXMessageContent& c = *content;
    if (isExactly<QXDiscussionNotification>(c))
        return discussionSummary(static_cast<const QXDiscussionNotification&>(c));
    if (isExactly<QXImageMessage>(c))
        return tr("［图片］");
    if (isExactly<QXTextMessage>(c)) {
        const auto& t = static_cast<const QXTextMessage&>(c);
        return t.content ? std::optional(QString::fromStdString(*t.content)) : std::nullopt;
    }
    if (isExactly<QXVoiceMessage>(c))
        return tr("［语音］");
    if (isExactly<QXRichContentMessage>(c))
        return tr(" [图文] ");
    if (isExactly<QXVoipCallMessage>(c))
        return tr("［语音通话] ");
    if (isExactly<QXVoipFinishMessage>(c))
        return tr("［语音结束] ");
    if (isExactly<QXLocationMessage>(c))
        return tr(" [位置] ");
    if (isExactly<QXInfomationNotificationMessage>(c)) {
        const auto& n = static_cast<const QXInfomationNotificationMessage&>(c);
        return n.message ? std::optional(QString::fromStdString(*n.message)) : std::nullopt;
    }
    return std::nullopt;
}

bool QXMessageUtility::isImpTheMessage(const std::shared_ptr<QXMessageContent>& content) {
    if (!content)
        return false;
    const QXMessageContent& c = *content;
    return isExactly<QXImageMessage>(c) || isExactly<QXTextMessage>(c) ||
           isExactly<QXVoiceMessage>(c) || isExactly<QXRichContentMessage>(c) ||
           isExactly<QXDiscussionNotification>(c) || isExactly<QXLocationMessage>(c) ||
           isExactly<QXVoipCallMessage>(c) || isExactly<QXVoipAcceptMessage>(c) ||
           isExactly<QXVoipFinishMessage>(c) || isExactly<QXInfomationNotificationMessage>(c);
}
