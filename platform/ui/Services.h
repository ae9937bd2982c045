#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

// Stand-ins for the outside services the app talks to: the WeChat and Weibo share clients,
// the map key, usage analytics, remote-notification registration and the application icon
// badge. Each records what it was asked, so tests and the sandbox can look, and also in the
// ServiceJournal shared by all. Main thread only.
namespace platform {

// --- WeChat

struct WeChatMediaMessage {
    QString title;
    QString mediaTagName;
    QImage thumbnail;
    QByteArray imageData; // PNG
};

struct WeChatSendRequest {
    bool textOnly = false;
    WeChatMediaMessage message;
    int scene = 0; // 0 a chat with a friend, 1 moments
};

struct WeChatResponse {
    enum class Kind { SendMessage, Other };
    Kind kind = Kind::SendMessage;
    int errCode = 0;
    std::optional<QString> errStr;
};

class WeChatDelegate {
public:
    virtual ~WeChatDelegate() = default;
    virtual void onResp(const WeChatResponse& response) = 0;
};

class WeChatClient {
public:
    static WeChatClient& shared();

    bool registerApp(const QString& appId, const QString& description);
    QString appId() const { return appId_; }
    QString appDescription() const { return description_; }

    bool sendRequest(const WeChatSendRequest& request);
    const std::vector<WeChatSendRequest>& sentRequests() const { return sent_; }

    // A return URL "<appId>://<kind>?errCode=N[&errStr=...]", kind "send" (a send-message
    // response) or anything else; the delegate gets the response. False for another scheme.
    bool handleOpenURL(const QUrl& url, WeChatDelegate* delegate);
    // The return URL the WeChat app would open for this response.
    static QUrl returnURL(const QString& appId, const WeChatResponse& response);

    void reset();

private:
    QString appId_;
    QString description_;
    std::vector<WeChatSendRequest> sent_;
};

// --- Weibo

struct WeiboAuthorizeRequest {
    QString redirectURI;
    QString scope;
};

struct WeiboSendRequest {
    QByteArray imageData; // PNG of the shared picture
    QString text;
    WeiboAuthorizeRequest authRequest;
    QString accessToken; // null when none is known yet
    QVariantMap userInfo;
};

struct WeiboResponse {
    enum class Kind { SendMessage, Other };
    Kind kind = Kind::SendMessage;
    int statusCode = 0;
    QVariantMap userInfo;
    // The authorisation part, when the response carries one.
    std::optional<QString> accessToken;
    std::optional<QString> userID;
};

class WeiboDelegate {
public:
    virtual ~WeiboDelegate() = default;
    virtual void didReceiveWeiboRequest(const QVariantMap& request) { (void)request; }
    virtual void didReceiveWeiboResponse(const WeiboResponse& response) = 0;
};

class WeiboClient {
public:
    static WeiboClient& shared();
    static inline const QString kDefaultRedirectURI =
        QStringLiteral("https://api.weibo.com/oauth2/default.html");

    bool registerApp(const QString& appKey);
    QString appKey() const { return appKey_; }
    void enableDebugMode(bool on);
    bool isDebugMode() const { return debug_; }

    bool sendRequest(const WeiboSendRequest& request);
    const std::vector<WeiboSendRequest>& sentRequests() const { return sent_; }

    // A return URL "wb<appKey>://<kind>?statusCode=N[&accessToken=..][&userID=..]
    // [&userInfo.<key>=<value>...]", kind "send" or anything else. False for another scheme.
    bool handleOpenURL(const QUrl& url, WeiboDelegate* delegate);
    static QUrl returnURL(const QString& appKey, const WeiboResponse& response);

    void reset();

private:
    QString appKey_;
    bool debug_ = false;
    std::vector<WeiboSendRequest> sent_;
};

// --- Map services

// The map client's shared services object: holds the key the map and place search use.
class MapServices {
public:
    static void setApiKey(const QString& key);
    static QString apiKey();
};

// --- Analytics

class Analytics {
public:
    static void startWithAppKey(const QString& appKey, int reportPolicy,
                                const QString& channelId = {});
    static void setEncryptEnabled(bool enabled);
    static void beginLogPageView(const QString& page);
    static void endLogPageView(const QString& page);

    // What was recorded: "start <key> <policy>", "encrypt on", "begin <page>", "end <page>".
    static QStringList events();
    // The address of the promotional page the service offers: the environment variable
    // KUVO_PROMO_URL, read at each call; empty when unset.
    static QString promotionalPageURL();
    static void reset();
};

// --- Remote notifications and the icon badge

class Application {
public:
    // Notification types as a bit mask.
    static constexpr int kBadge = 1, kSound = 2, kAlert = 4;

    // The system version, as the app reads it ("8.0" unless a test sets another).
    static QString systemVersion();
    static void setSystemVersion(const QString& version);

    static void setIconBadgeNumber(int number);
    static int iconBadgeNumber();

    // Newer systems: settings first; the callback follows on the main queue.
    static void registerUserNotificationSettings(int types, std::function<void()> registered);
    // Delivers a 32-byte device token to the callback on the main queue, or calls failed
    // when registration is set to fail.
    static void registerForRemoteNotifications(std::function<void(QByteArray)> token,
                                               std::function<void()> failed = {});
    // Older systems: register the types directly.
    static void registerForRemoteNotificationTypes(int types, std::function<void(QByteArray)> token,
                                                   std::function<void()> failed = {});

    // Opens an address outside the app (the store, a browser). Every call is recorded; the
    // address goes on to the desktop only when that is enabled (the app does it for a real
    // run), so tests never start a browser. False for an empty or invalid address. A "tel:"
    // address is only recorded, never dialled.
    static bool openURL(const QUrl& url);
    static QList<QUrl> openedURLs();
    static void setOpensURLsOnDesktop(bool opens);

    // The app's own version ("1.0.0"), the project version it was built from, unless a test
    // set another (an empty text goes back to the built one).
    static QString version();
    static void setVersion(const QString& version);

    // The display's idle timer: disabled, the display stays awake (a call in
    // progress). A desktop window never sleeps, so only the switches are kept.
    static void setIdleTimerDisabled(bool disabled);
    static bool isIdleTimerDisabled();
    // Every switch, in call order.
    static std::vector<bool> idleTimerSwitches();

    static void setRegistrationFails(bool fails);
    // "settings <types>", "remote", "types <types>" in call order.
    static QStringList registrations();
    static QByteArray deviceToken(); // the token handed out
    static void reset();
};

} // namespace platform
