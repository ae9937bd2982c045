/*
 * Looks up the app's store entry, decides whether it is newer than the running version, and offers
 * the upgrade. The result map that lookUp hands to its callback is the thread through the rest:
 * newerVersion reads the version from it, upgradeAlert the release notes, and openStorePage the
 * address to open.
 */
#include "AppUpdate.h"

#include "JsonHttpClient.h"
#include "KuvoConfig.h"
#include "Log.h"
#include "ReplyEnvelope.h"
#include "Services.h"

#include <QStringList>
#include <QUrlQuery>

namespace kuvo::update {

namespace {

// A component's leading digits (none read as 0), as a store version may carry "2b" or "".
qint64 componentValue(const QString& text) {
    // Reading stops at the first character that is not a digit: "2b" gives 2, "b2" gives 0.
    qint64 n = 0;
    for (const QChar c : text.trimmed()) {
        // The size check comes before the multiplication, so n ends near 10^12 at most and cannot
        // overflow; further digits are dropped.
        if (c < u'0' || c > u'9' || n > 100000000000LL)
            break;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

} // namespace

// Compares number by number, not as text: "1.10" is above "1.9" because 10 > 9. A missing
// component counts as 0, so "1.2" equals "1.2.0".
int compareVersions(const QString& a, const QString& b) {
    const QStringList x = a.split('.');
    const QStringList y = b.split('.');
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? componentValue(x.at(i)) : 0;
        const qint64 q = i < y.size() ? componentValue(y.at(i)) : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

// Demands a host as well as a known scheme, so an empty or relative address fails.
bool isOpenableUpdateAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == "http" || scheme == "https" || scheme == "itms-apps");
}

// Without KUVO_STORE_URL the address is empty, which lookUp takes as a sign not to ask at all.
QUrl lookupAddress() {
    const QString store = qEnvironmentVariable("KUVO_STORE_URL");
    if (store.isEmpty())
        return {};
    QUrl url(store.endsWith('/') ? store + "lookup" : store + "/lookup");
    QUrlQuery query;
    query.addQueryItem("id", kuvo::kAppStoreId);
    url.setQuery(query);
    return url;
}

// False means that no request was sent and done will not be called. Otherwise done gets the
// result, or nullopt when the exchange or the reply's form fails.
bool lookUp(std::function<void(const std::optional<QVariantMap>& result)> done) {
    const QUrl url = lookupAddress();
    if (url.isEmpty())
        return false;
    platform::HttpRequest request;
    request.url = url;
    // A third party's redirect could take the lookup anywhere; it is answered as it came.
    request.redirects = platform::HttpRequest::Redirects::Refuse;
    // An empty form: said outright, rather than left to Qt's default and its warning.
    request.headers.append({"Content-Type", QByteArray("application/x-www-form-urlencoded")});
    platform::JsonHttpClient::post(
        std::move(request), QByteArray(),
        [done](const platform::HttpOperation&, const QVariant& reply) {
            // A reply that is not a map turns into an empty one here, so it fails the list check
            // below. The last entry of the list is the one used.
            const QVariant results = reply.toMap().value("results");
            if (results.typeId() != QMetaType::QVariantList || results.toList().isEmpty() ||
                results.toList().last().typeId() != QMetaType::QVariantMap)
                return done(std::nullopt);
            done(results.toList().last().toMap());
        },
        [done](const platform::HttpOperation&, const platform::HttpError& error) {
            kuvo::ReplyEnvelope::logFailure(error);
            done(std::nullopt);
        });
    return true;
}

// Yields the store's version as written, and only if it is strictly higher; an equal, lower or
// non-text version yields nullopt.
std::optional<QString> newerVersion(const QVariantMap& result, const QString& own) {
    const QVariant version = result.value("version");
    if (version.typeId() != QMetaType::QString || compareVersions(own, version.toString()) >= 0)
        return std::nullopt;
    return version.toString();
}

std::unique_ptr<platform::AlertView> upgradeAlert(const QVariantMap& result, const QString& version,
                                                  platform::AlertViewDelegate* delegate, int tag) {
    auto alert = std::make_unique<platform::AlertView>(
        QStringLiteral("检测到可用的新版本%1").arg(version),
        result.value("releaseNotes").toString(), delegate, QStringLiteral("稍后再说"),
        QStringList{QStringLiteral("马上升级")});
    // Lets a delegate that serves several alerts recognise this one.
    alert->tag = tag;
    return alert;
}

bool openStorePage(const QVariantMap& result) {
    // Tolerant parsing escapes only what an address cannot hold and keeps "%XX" as it is.
    const QUrl address(result.value("trackViewUrl").toString(), QUrl::TolerantMode);
    // The address comes from the reply, so it is checked before the system is asked to open it. A
    // missing "trackViewUrl" ends here too.
    if (!isOpenableUpdateAddress(address)) {
        platform::Log::line(QStringLiteral("update address refused: %1").arg(address.toString()));
        return false;
    }
    return platform::Application::openURL(address);
}

} // namespace kuvo::update
