#include "AppDelegate.h"

#include "PngData.h"
#include "Dialogs.h"
#include "KuvoConfig.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "NotificationCenter.h"
#include "QXVoipManager.h"
#include "Storyboard.h"
#include "Window.h"

#include <QBuffer>
#include <QPainter>
#include <stdexcept>

using namespace platform;

namespace {
// A version such as "10.3.2" read as a floating-point number: the number it begins with,
// after white space: a sign, digits and a point with digits on at least one side of it
// (else 0). Scanned in place: a pattern would be compiled at every launch for this one use.
double leadingNumber(const QString& text) {
    const auto space = [](QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && space(text[i]))
        ++i;
    const qsizetype begin = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype whole = i;
    while (i < n && digit(text[i]))
        ++i;
    const bool hasWhole = i > whole;
    if (i < n && text[i] == u'.') {
        qsizetype end = i + 1;
        while (end < n && digit(text[end]))
            ++end;
        if (hasWhole || end > i + 1)
            i = end;
    }
    if (i == whole)
        return 0; // no digits: not a number
    return QStringView(text).mid(begin, i - begin).toDouble();
}
} // namespace

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    static std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    return delegate;
}

QString AppDelegate::mapServicesKey() {
    return MapServices::apiKey();
}

bool AppDelegate::didFinishLaunching() {
    KuvoApplicationDelegate::setCurrent(this);
    // The Weibo authorisation lives in memory only: every launch starts without one.
    wbtoken_.clear();
    wbCurrentUserID_.clear();
    // 1. The messaging kit, without a device token: it comes later.
    QXIM::initWithAppKey(kuvo::kMessagingAppKey);
    // The call signalling reads the media engine's port and keeps the display
    // awake during a call through these two hooks.
    QXVoipManager::SetLocalPortSource(
        [] { return QXAVLibCaller::sharedAVLibCaller().voipLocalPort(); });
    QXVoipManager::SetIdleTimerSwitch(
        [](bool disabled) { Application::setIdleTimerDisabled(disabled); });
    // 2.
    Application::setIconBadgeNumber(0);
    // 3. The saved current user.
    KuvoGlobal::restoreUserInfo();
    // 4.
    configureAPIKey();
    // 5, 6.
    WeChatClient::shared().registerApp(kuvo::kWeChatAppId, kuvo::kAppDescription);
    WeiboClient::shared().registerApp(kuvo::kWeiboAppKey);
    WeiboClient::shared().enableDebugMode(true);
    // 7. Remote notifications: badge, sound and alert.
    constexpr int types = Application::kBadge | Application::kSound | Application::kAlert;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto token = [weak](const QByteArray& deviceToken) {
        if (auto self = weak.lock())
            self->didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
    };
    auto failed = [weak] {
        if (auto self = weak.lock())
            self->didFailToRegisterForRemoteNotifications();
    };
    if (leadingNumber(Application::systemVersion()) >= 8) {
        Application::registerUserNotificationSettings(types, [weak] {
            if (auto self = weak.lock())
                self->didRegisterUserNotificationSettings();
        });
    } else {
        Application::registerForRemoteNotificationTypes(types, token, failed);
    }
    // 8. The kit's receive delegate, until the Messages tab or a chat takes it over.
    QXIM::sharedQXIM().setReceiveMessageDelegate(shared_from_this());
    // 9. Usage reporting.
    Analytics::startWithAppKey(kuvo::kAnalyticsAppKey, 1);
    Analytics::setEncryptEnabled(true);

    // The first screen: the initial screen of "Main".
    window_ = std::make_unique<Window>();
    window_->setRootViewController(Storyboard::instantiateInitial("Main"));
    window_->makeKeyAndVisible();
    return true;
}

void AppDelegate::willTerminate() {
    if (window_)
        window_->makeScreensDisappear();
    // Messaging next: its threads end, and nothing of it reaches the app or the kit after,
    // while all they use is still there.
    QXIM::sharedQXIM().shutDownMessaging();
    closeWindow();
}

void AppDelegate::closeWindow() {
    window_.reset();
    // The screens the kit still holds (the receive delegate, the chat screen cache, the
    // providers) go now too, while the application object exists.
    QXIM::sharedQXIM().releaseAppObjects();
}

void AppDelegate::didRegisterUserNotificationSettings() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    Application::registerForRemoteNotifications(
        [weak](const QByteArray& deviceToken) {
            if (auto self = weak.lock())
                self->didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
        },
        [weak] {
            if (auto self = weak.lock())
                self->didFailToRegisterForRemoteNotifications();
        });
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& deviceToken) {
    QXIM::sharedQXIM().setDeviceToken(deviceToken);
}

void AppDelegate::didReceiveRemoteNotification() {
    Application::setIconBadgeNumber(0);
}

void AppDelegate::configureAPIKey() {
    const QString key = QLatin1String(kuvo::kMapServicesKey);
    if (key.isEmpty()) {
        throw LaunchError(QStringLiteral("\nSDKVersion:%1\nFILE:%2\nLINE:%3\nMETHOD:%4")
                              .arg("1.0", QLatin1String(__FILE__))
                              .arg(__LINE__)
                              .arg(QLatin1String(Q_FUNC_INFO)),
                          "请在 KuvoConfig.h 中配置地图服务的 key");
    }
    MapServices::setApiKey(key);
}

bool AppDelegate::handleOpenURL(const QUrl& url) {
    if (url.scheme() == QLatin1String(kuvo::kWeChatAppId))
        return WeChatClient::shared().handleOpenURL(url, this);
    if (url.scheme() == QStringLiteral("wb") + QLatin1String(kuvo::kWeiboAppKey))
        return WeiboClient::shared().handleOpenURL(url, this);
    return true;
}

void AppDelegate::didReceivedMessage(const std::shared_ptr<QXMessage>&, int) {
    NotificationCenter::defaultCenter().post("changeBadge");
}

void AppDelegate::onResp(const WeChatResponse& response) {
    if (response.kind != WeChatResponse::Kind::SendMessage)
        return;
    QString text = QStringLiteral("返回信息:%1").arg(response.errStr.value_or(QString()));
    if (response.errCode == 0)
        text = "分享成功";
    if (!response.errStr)
        text.clear();
    if (!text.isEmpty())
        AlertView::show("分享结果", text, QString(), {"确定"});
}

void AppDelegate::didReceiveWeiboResponse(const WeiboResponse& response) {
    if (response.kind != WeiboResponse::Kind::SendMessage)
        return;
    QString message;
    switch (response.statusCode) {
    case 0:
        message = "分享成功";
        break;
    case -1:
        message = "已取消发送";
        break;
    case -2:
        message = "发送失败";
        break;
    case -3:
        message = "授权失败";
        break;
    case -4:
        message = "已取消安装微博客户端";
        break;
    case -5:
        message = "支付失败";
        break;
    case -8: {
        QStringList pairs;
        for (auto it = response.userInfo.begin(); it != response.userInfo.end(); ++it)
            pairs << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
        message = QStringLiteral("分享失败,%1").arg(QStringLiteral("{%1}").arg(pairs.join("; ")));
        break;
    }
    case -99:
        message = "不支持的请求";
        break;
    case -100:
        message = "未知错误";
        break;
    default:
        break;
    }
    if (response.accessToken)
        wbtoken_ = *response.accessToken;
    if (response.userID)
        wbCurrentUserID_ = *response.userID;
    AlertView::show(localized("发送结果"), message, QString(), {localized("确定")});
}

QImage AppDelegate::scaleToSize(const QImage& image, const QSize& size) {
    QImage scaled(size, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return scaled;
}

void AppDelegate::sendImageContent(const QVariant&, const QImage& image, int type) {
    const QImage thumb = scaleToSize(image, QSize(Window::kWidth / 3, Window::kHeight / 3));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        thumb.save(&buffer, "JPG", 10);
    }
    const QByteArray png = kuvo::pngData(image);
    WeChatSendRequest request;
    request.textOnly = false;
    request.message.title = kuvo::kAppDescription;
    request.message.mediaTagName = kuvo::kAppDescription;
    request.message.thumbnail = QImage::fromData(jpeg, "JPG");
    request.message.imageData = png;
    request.scene = type;
    WeChatClient::shared().sendRequest(request);
}
