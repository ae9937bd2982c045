/*
 * Carries the kit's operations to the messaging client library and ties that library to the Qt
 * application. Calls go down with Qt strings and byte arrays converted to standard types. Connect
 * results come back through an adapter object, and received messages through responseOnReceived,
 * which passes them to QXIM. The platform binding comes first, then initWithAppKey, which also
 * registers this object as the receiver. Separately, a window event filter tells the library when
 * the app leaves or regains the foreground.
 */
#include "QXIMClientService.h"

#include "Dispatch.h"
#include "Paths.h"
#include "QXPlatform.h"

#include <QEvent>
#include <QWidget>
#include <mutex>

namespace {

// Copies the bytes, converting each char to unsigned: a char of -1 arrives as 255.
std::vector<uint8_t> bytesOf(const QByteArray& data) {
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Main-queue closures go to the Qt event loop (delays are its timers); background
// ones to the library's own worker thread.
class MainQueueDispatcher : public qxplatform::Dispatcher {
public:
    void dispatch(qxplatform::Queue queue, int64_t delayMs, std::function<void()> fn) override {
        if (queue == qxplatform::Queue::Main) {
            // A delay of zero or less is queued without a timer; 250 starts a 250 ms one.
            if (delayMs > 0)
                platform::MainQueue::after(static_cast<int>(delayMs), std::move(fn));
            else
                platform::MainQueue::async(std::move(fn));
            return;
        }
        background_->dispatch(queue, delayMs, std::move(fn));
    }

private:
    std::shared_ptr<qxplatform::Dispatcher> background_ = qxplatform::linuxDispatcher();
};

// Lets a pair of callbacks stand in for a delegate. Either may be empty and is then skipped,
// because calling an empty std::function throws. They run on whichever thread reports the result.
class ConnectAdapter : public QXConnectDelegate {
public:
    ConnectAdapter(std::function<void(const QString&)> completion, std::function<void(int)> error)
        : completion_(std::move(completion)), error_(std::move(error)) {}
    void responseConnectSuccess(const std::string& userId) override {
        if (completion_)
            completion_(QString::fromStdString(userId));
    }
    void responseConnectError(int64_t code) override {
        if (error_)
            error_(static_cast<int>(code));
    }

private:
    std::function<void(const QString&)> completion_;
    std::function<void(int)> error_;
};

// Minimised or hidden: background; restored or shown again: foreground.
class LifecycleFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window)
            return false;
        // Read from the window's present state, not from the event type, so one test serves all
        // three events.
        bool away = window->isHidden() || window->isMinimized();
        if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide ||
            event->type() == QEvent::Show) {
            // Only a change of state is reported: a window minimised and then hidden gives one
            // background notice, not two.
            if (away && !background_) {
                background_ = true;
                qxplatform::appDidEnterBackground();
            } else if (!away && background_) {
                background_ = false;
                qxplatform::appWillEnterForeground();
            }
        }
        // The event is never consumed, so the window still handles it.
        return false;
    }

private:
    // Starts as foreground, so the first Show at launch sends no notice.
    bool background_ = false;
};

} // namespace

void QXIMClientService::installPlatform() {
    qxplatform::Platform platform;
    platform.dispatcher = std::make_shared<MainQueueDispatcher>();
    platform.documentsDirectory = platform::Paths::documentsDirectory().toStdString();
    platform.defaults =
        qxplatform::fileUserDefaults(platform.documentsDirectory + "/qxuserdefaults");
    qxplatform::install(platform);
}

void QXIMClientService::watchLifecycle(QWidget* window) {
    // The window owns the filter and deletes it with itself. Each call adds a filter with its own
    // state, so call this once per window.
    if (window)
        window->installEventFilter(new LifecycleFilter(window));
}

void QXIMClientService::initWithAppKey(const QString& appKey,
                                       const std::optional<QByteArray>& deviceToken) {
    // No token stays distinct from an empty one, which becomes an empty vector.
    std::optional<std::vector<uint8_t>> token;
    if (deviceToken)
        token = bytesOf(*deviceToken);
    QXIMClient::init(appKey.toStdString(), token);
    // Repeated initialisation registers the receiver only once per process; the object that made
    // the first call stays registered.
    static std::once_flag receiving;
    std::call_once(receiving,
                   [this] { QXIMClient::sharedQXIMClient().setReceiveMessageDelegate(this, {}); });
}

void QXIMClientService::connectWithToken(const QString& token,
                                         std::function<void(const QString&)> completion,
                                         std::function<void(int)> error) {
    QXIMClient::connect(token.toStdString(),
                        std::make_shared<ConnectAdapter>(std::move(completion), std::move(error)));
}

void QXIMClientService::setDeviceToken(const QByteArray& deviceToken) {
    QXIMClient::sharedQXIMClient().setDeviceToken(bytesOf(deviceToken));
}

int QXIMClientService::getTotalUnreadCount() {
    return static_cast<int>(QXIMClient::sharedQXIMClient().getTotalUnreadCount());
}

std::shared_ptr<QXMessage>
QXIMClientService::sendTextMessage(int conversationType, const QString& targetId,
                                   const std::shared_ptr<QXTextMessage>& textMessage,
                                   const std::shared_ptr<QXSendMessageDelegate>& delegate,
                                   const QVariant& object) {
    // The type must not be negative: -1 would wrap to the largest 64-bit value. The std::any holds
    // a QVariant, so reading it back takes that exact type.
    return QXIMClient::sharedQXIMClient().sendMessage(static_cast<uint64_t>(conversationType),
                                                      targetId.toStdString(), textMessage, delegate,
                                                      std::any(object));
}

void QXIMClientService::responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t left,
                                           const std::any&) {
    QXIM::sharedQXIM().deliverReceivedMessage(message, left);
}
