#pragma once

#include "KuvoApplication.h"
#include "QXIM.h"
#include "Services.h"

#include <QUrl>
#include <memory>
#include <stdexcept>

namespace platform {
class Window;
}

// Stops start-up: a setting the app cannot run without is missing.
class LaunchError : public std::runtime_error {
public:
    LaunchError(QString name, QString reason)
        : std::runtime_error(reason.toStdString()), name(std::move(name)),
          reason(std::move(reason)) {}
    QString name;
    QString reason;
};

// The application delegate: brings up the outside services at launch in a fixed order,
// hands the push device token to the messaging kit, routes the WeChat and Weibo return
// URLs, shows their share results, sends images to WeChat, and posts "changeBadge" for
// every message the kit delivers while it holds the kit's receive delegate.
class AppDelegate : public KuvoApplicationDelegate,
                    public QXIMReceiveMessageDelegate,
                    public platform::WeChatDelegate,
                    public platform::WeiboDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
public:
    static std::shared_ptr<AppDelegate> shared();

    bool didFinishLaunching();
    void didRegisterUserNotificationSettings();
    void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& deviceToken);
    void didFailToRegisterForRemoteNotifications() {}
    void didReceiveRemoteNotification();
    bool handleOpenURL(const QUrl& url);
    void configureAPIKey();

    void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) override;
    void onResp(const platform::WeChatResponse& response) override;
    void didReceiveWeiboResponse(const platform::WeiboResponse& response) override;
    void sendImageContent(const QVariant& unused, const QImage& image, int type) override;
    QString wbtoken() const override { return wbtoken_; }
    QString wbCurrentUserID() const { return wbCurrentUserID_; }

    // The thumbnail: the image redrawn to exactly that size, aspect not kept.
    static QImage scaleToSize(const QImage& image, const QSize& size);

    platform::Window* window() const { return window_.get(); }
    // The app's end, once its event loop has returned, however it was asked for (the window
    // closed, a termination signal): the screens on screen leave as they do when the user
    // leaves them (a chat stores its draft and marks what it showed read; what came while the
    // window was hidden, which she never saw, stays unread) while messaging still runs; then
    // messaging ends, and nothing of it reaches the app or the kit after; then the window
    // closes (closeWindow).
    void willTerminate();
    // Closes the window and every screen in it, and lets go of the screens the messaging kit
    // holds, while the application object still exists.
    void closeWindow();
    // The map services key the map client was given.
    static QString mapServicesKey();

private:
    std::unique_ptr<platform::Window> window_;
    QString wbtoken_;
    QString wbCurrentUserID_;
};

// Registers every screen and navigation stack under its screen set and identifier.
void registerScreenSets();
