/*
 * Holds the state behind the share clients, map key, analytics and application calls, and records
 * requests in memory instead of sending them; openURL alone can pass something on, to the desktop.
 * A share reply makes a round trip: returnURL writes a response as a URL and handleOpenURL reads
 * it back for the delegate, so scheme, host and key names must change in both together.
 * Registration callbacks are queued on MainQueue, so they don't run inside the registering call.
 * The state lives in function-local statics, and each reset clears its own service while leaving
 * the ServiceJournal as it is.
 */
#include "Services.h"

#include "Dispatch.h"
#include "ServiceJournal.h"

#include <QDesktopServices>
#include <QUrlQuery>

namespace platform {

// --- WeChat

WeChatClient& WeChatClient::shared() {
    static WeChatClient client;
    return client;
}

bool WeChatClient::registerApp(const QString& appId, const QString& description) {
    // An empty id is stored and journalled too, but the result is false and handleOpenURL then
    // refuses every address.
    appId_ = appId;
    description_ = description;
    ServiceJournal::record(QStringLiteral("wechat register ") + appId);
    return !appId.isEmpty();
}

bool WeChatClient::sendRequest(const WeChatSendRequest& request) {
    sent_.push_back(request);
    return true;
}

bool WeChatClient::handleOpenURL(const QUrl& url, WeChatDelegate* delegate) {
    // QUrl lowercases schemes, so an id with capitals would not match its own return URL in an
    // exact comparison. The empty test comes first because a URL without a scheme would equal an
    // empty id.
    if (appId_.isEmpty() || url.scheme().compare(appId_, Qt::CaseInsensitive) != 0)
        return false;
    const QUrlQuery query(url);
    WeChatResponse response;
    // An unknown host still counts as a response, of kind Other, and reaches the delegate.
    response.kind = url.host() == QLatin1String("send") ? WeChatResponse::Kind::SendMessage
                                                        : WeChatResponse::Kind::Other;
    // A missing or non-numeric errCode reads as 0.
    response.errCode = query.queryItemValue(QStringLiteral("errCode")).toInt();
    // Asking for the key first keeps an absent errStr apart from an empty one; returnURL likewise
    // writes it only when set.
    if (query.hasQueryItem(QStringLiteral("errStr")))
        response.errStr = query.queryItemValue(QStringLiteral("errStr"), QUrl::FullyDecoded);
    if (delegate)
        delegate->onResp(response);
    // True says the address belonged to this client, even when there was no delegate to tell.
    return true;
}

QUrl WeChatClient::returnURL(const QString& appId, const WeChatResponse& response) {
    QUrl url;
    url.setScheme(appId);
    url.setHost(response.kind == WeChatResponse::Kind::SendMessage ? QStringLiteral("send")
                                                                   : QStringLiteral("other"));
    QUrlQuery query;
    // A send-message response with code -2 and no text becomes "<appId>://send?errCode=-2".
    query.addQueryItem(QStringLiteral("errCode"), QString::number(response.errCode));
    if (response.errStr)
        query.addQueryItem(QStringLiteral("errStr"), *response.errStr);
    url.setQuery(query);
    return url;
}

// Assigning a fresh object over the shared one keeps references from shared() valid and resets
// every field, but references to single sent requests are lost.
void WeChatClient::reset() {
    *this = WeChatClient();
}

// --- Weibo

WeiboClient& WeiboClient::shared() {
    static WeiboClient client;
    return client;
}

bool WeiboClient::registerApp(const QString& appKey) {
    appKey_ = appKey;
    ServiceJournal::record(QStringLiteral("weibo register ") + appKey);
    return !appKey.isEmpty();
}

bool WeiboClient::sendRequest(const WeiboSendRequest& request) {
    sent_.push_back(request);
    return true;
}

bool WeiboClient::handleOpenURL(const QUrl& url, WeiboDelegate* delegate) {
    // The whole scheme has to match: the key "123" takes "wb123" and nothing longer.
    if (appKey_.isEmpty() || url.scheme() != QStringLiteral("wb") + appKey_)
        return false;
    const QUrlQuery query(url);
    WeiboResponse response;
    response.kind = url.host() == QLatin1String("send") ? WeiboResponse::Kind::SendMessage
                                                        : WeiboResponse::Kind::Other;
    response.statusCode = query.queryItemValue(QStringLiteral("statusCode")).toInt();
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // One pass sorts the items: known keys fill their optionals, and the nine characters of
    // "userInfo." are cut off, so "userInfo.name" is stored under "name". A repeated key keeps its
    // last value, and other keys are ignored.
    for (const auto& [key, value] : items) {
        if (key == QLatin1String("accessToken"))
            response.accessToken = value;
        else if (key == QLatin1String("userID"))
            response.userID = value;
        else if (key.startsWith(QLatin1String("userInfo.")))
            response.userInfo.insert(key.mid(9), value);
    }
    if (delegate)
        delegate->didReceiveWeiboResponse(response);
    return true;
}

QUrl WeiboClient::returnURL(const QString& appKey, const WeiboResponse& response) {
    QUrl url;
    url.setScheme(QStringLiteral("wb") + appKey);
    url.setHost(response.kind == WeiboResponse::Kind::SendMessage ? QStringLiteral("send")
                                                                  : QStringLiteral("other"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("statusCode"), QString::number(response.statusCode));
    if (response.accessToken)
        query.addQueryItem(QStringLiteral("accessToken"), *response.accessToken);
    if (response.userID)
        query.addQueryItem(QStringLiteral("userID"), *response.userID);
    // Values travel as text, so a number 5 comes back from handleOpenURL as the string "5", and a
    // value with no text form comes back empty.
    for (auto it = response.userInfo.cbegin(); it != response.userInfo.cend(); ++it)
        query.addQueryItem(QStringLiteral("userInfo.") + it.key(), it.value().toString());
    url.setQuery(query);
    return url;
}

void WeiboClient::enableDebugMode(bool on) {
    debug_ = on;
    ServiceJournal::record(on ? QStringLiteral("weibo debug on")
                              : QStringLiteral("weibo debug off"));
}

void WeiboClient::reset() {
    *this = WeiboClient();
}

// --- Map services

namespace {
QString& mapKey() {
    // Built at the first call, so it can be used from other static initialisers whatever their
    // order.
    static QString key;
    return key;
}
} // namespace

void MapServices::setApiKey(const QString& key) {
    mapKey() = key;
    ServiceJournal::record(QStringLiteral("map key ") + key);
}

QString MapServices::apiKey() {
    return mapKey();
}

// --- Analytics

namespace {
QStringList& analyticsEvents() {
    static QStringList events;
    return events;
}
} // namespace

void Analytics::startWithAppKey(const QString& appKey, int reportPolicy, const QString& channelId) {
    QString line = QStringLiteral("start %1 %2").arg(appKey).arg(reportPolicy);
    // Key "k", policy 1 and channel "c" give "start k 1 c"; without a channel the line ends after
    // the policy, with no trailing space.
    if (!channelId.isEmpty())
        line += QLatin1Char(' ') + channelId;
    analyticsEvents() << line;
    ServiceJournal::record(QStringLiteral("analytics ") + line);
}

void Analytics::setEncryptEnabled(bool enabled) {
    analyticsEvents() << (enabled ? QStringLiteral("encrypt on") : QStringLiteral("encrypt off"));
    // Reads back the line just appended, so the list and the journal carry the same words.
    ServiceJournal::record(QStringLiteral("analytics ") + analyticsEvents().last());
}

void Analytics::beginLogPageView(const QString& page) {
    // Page views go to the event list alone, not to the journal.
    analyticsEvents() << QStringLiteral("begin ") + page;
}

void Analytics::endLogPageView(const QString& page) {
    analyticsEvents() << QStringLiteral("end ") + page;
}

QStringList Analytics::events() {
    return analyticsEvents();
}

QString Analytics::promotionalPageURL() {
    return qEnvironmentVariable("KUVO_PROMO_URL");
}

void Analytics::reset() {
    analyticsEvents().clear();
}

// --- Application

namespace {
// Everything Application remembers sits in one struct whose initialisers are the starting values,
// so reset() is one assignment and a new field is covered by it as well.
struct PushState {
    QString systemVersion = QStringLiteral("8.0");
    QList<QUrl> openedURLs;
    bool opensOnDesktop = false;
    QString version;
    int badge = 0;
    bool fails = false;
    QStringList registrations;
    bool idleTimerDisabled = false;
    std::vector<bool> idleTimerSwitches;
};
PushState& push() {
    static PushState state;
    return state;
}

QByteArray fixedToken() {
    QByteArray token;
    // The bytes run from 0xa0 to 0xbf, the same at every call, so a delivered token equals
    // deviceToken().
    for (int i = 0; i < 32; ++i)
        token.append(char(0xa0 + i));
    return token;
}

void deliver(std::function<void(QByteArray)> token, std::function<void()> failed) {
    // The outcome is settled when registration is asked for: a later setRegistrationFails or
    // reset() does not change a callback already queued. One of the two callbacks is chosen, and
    // an empty one is skipped.
    const bool fails = push().fails;
    MainQueue::async([fails, token = std::move(token), failed = std::move(failed)] {
        if (fails) {
            if (failed)
                failed();
        } else if (token) {
            token(fixedToken());
        }
    });
}
} // namespace

QString Application::systemVersion() {
    return push().systemVersion;
}

void Application::setSystemVersion(const QString& version) {
    push().systemVersion = version;
}

void Application::setIconBadgeNumber(int number) {
    push().badge = number;
    ServiceJournal::record(QStringLiteral("badge %1").arg(number));
}

int Application::iconBadgeNumber() {
    return push().badge;
}

void Application::registerUserNotificationSettings(int types, std::function<void()> registered) {
    push().registrations << QStringLiteral("settings %1").arg(types);
    ServiceJournal::record(QStringLiteral("notifications ") + push().registrations.last());
    // setRegistrationFails has no effect here; the callback follows in either case.
    MainQueue::async([registered = std::move(registered)] {
        if (registered)
            registered();
    });
}

void Application::registerForRemoteNotifications(std::function<void(QByteArray)> token,
                                                 std::function<void()> failed) {
    push().registrations << QStringLiteral("remote");
    ServiceJournal::record(QStringLiteral("notifications remote"));
    deliver(std::move(token), std::move(failed));
}

void Application::registerForRemoteNotificationTypes(int types,
                                                     std::function<void(QByteArray)> token,
                                                     std::function<void()> failed) {
    push().registrations << QStringLiteral("types %1").arg(types);
    ServiceJournal::record(QStringLiteral("notifications ") + push().registrations.last());
    deliver(std::move(token), std::move(failed));
}

bool Application::openURL(const QUrl& url) {
    // Refused addresses are not recorded, so openedURLs() holds accepted ones only.
    if (url.isEmpty() || !url.isValid())
        return false;
    push().openedURLs << url;
    // A phone number is recorded, never dialled: the desktop has no telephone.
    if (url.scheme().compare(QLatin1String("tel"), Qt::CaseInsensitive) == 0)
        return true;
    // The result is the desktop's own answer only on this path; an address that is merely recorded
    // counts as opened.
    if (push().opensOnDesktop)
        return QDesktopServices::openUrl(url);
    return true;
}

QList<QUrl> Application::openedURLs() {
    return push().openedURLs;
}

void Application::setOpensURLsOnDesktop(bool opens) {
    push().opensOnDesktop = opens;
}

QString Application::version() {
    if (!push().version.isEmpty())
        return push().version;
    // The build has to define KUVO_APP_VERSION as a quoted string, since QStringLiteral takes only
    // a literal.
    return QStringLiteral(KUVO_APP_VERSION);
}

void Application::setVersion(const QString& version) {
    push().version = version;
}

void Application::setIdleTimerDisabled(bool disabled) {
    push().idleTimerDisabled = disabled;
    // Setting the same value twice adds two entries; the list shows calls, not changes.
    push().idleTimerSwitches.push_back(disabled);
}

bool Application::isIdleTimerDisabled() {
    return push().idleTimerDisabled;
}

std::vector<bool> Application::idleTimerSwitches() {
    return push().idleTimerSwitches;
}

void Application::setRegistrationFails(bool fails) {
    push().fails = fails;
}

QStringList Application::registrations() {
    return push().registrations;
}

QByteArray Application::deviceToken() {
    return fixedToken();
}

void Application::reset() {
    // This also turns desktop opening off and drops a set version, so a caller that needs either
    // must set it again.
    push() = PushState();
}

} // namespace platform
