#include "QXIM.h"

#include "Dispatch.h"
#include "QXIMStandIn.h"

#include <mutex>
#include <utility>

namespace {

// Guards the service and the receive delegate: both may be read on messaging threads.
std::mutex facadeLock;

std::shared_ptr<QXIMService>& currentService() {
    static std::shared_ptr<QXIMService> service = std::make_shared<QXIMStandIn>();
    return service;
}

std::shared_ptr<QXIMReceiveMessageDelegate>& currentReceiver() {
    static std::shared_ptr<QXIMReceiveMessageDelegate> receiver;
    return receiver;
}

// The receive delegate is usually a screen or the application delegate, whose widgets must
// be freed on the main thread. A reference dropped on a messaging thread may be the last
// one: hand it to the main queue to drop there. Every copy of the posted closure shares the
// one box, so the reference is let go only when the closure runs.
void releaseOnMainThread(std::shared_ptr<QXIMReceiveMessageDelegate> delegate) {
    if (!delegate || platform::MainQueue::isMainThread())
        return;
    auto box = std::make_shared<std::shared_ptr<QXIMReceiveMessageDelegate>>(std::move(delegate));
    platform::MainQueue::async([box] { box->reset(); });
}

} // namespace

QXIM& QXIM::sharedQXIM() {
    static QXIM shared;
    return shared;
}

void QXIM::setService(std::shared_ptr<QXIMService> service) {
    std::lock_guard lock(facadeLock);
    currentService() = std::move(service);
}

std::shared_ptr<QXIMService> QXIM::service() {
    std::lock_guard lock(facadeLock);
    return currentService();
}

void QXIM::initWithAppKey(const QString& appKey, const std::optional<QByteArray>& deviceToken) {
    service()->initWithAppKey(appKey, deviceToken);
}

void QXIM::connectWithToken(const QString& token, std::function<void(const QString&)> completion,
                            std::function<void(int)> error) {
    service()->connectWithToken(
        token,
        [completion = std::move(completion)](const QString& userId) {
            platform::MainQueue::async([completion, userId] {
                if (completion)
                    completion(userId);
            });
        },
        [error = std::move(error)](int status) {
            platform::MainQueue::async([error, status] {
                if (error)
                    error(status);
            });
        });
}

void QXIM::setDeviceToken(const QByteArray& deviceToken) {
    service()->setDeviceToken(deviceToken);
}

void QXIM::setReceiveMessageDelegate(std::shared_ptr<QXIMReceiveMessageDelegate> delegate) {
    std::shared_ptr<QXIMReceiveMessageDelegate> previous;
    {
        std::lock_guard lock(facadeLock);
        previous = std::exchange(currentReceiver(), std::move(delegate));
    }
    releaseOnMainThread(std::move(previous));
}

std::shared_ptr<QXIMReceiveMessageDelegate> QXIM::receiveMessageDelegate() const {
    std::lock_guard lock(facadeLock);
    return currentReceiver();
}

int QXIM::getTotalUnreadCount() {
    return service()->getTotalUnreadCount();
}

std::shared_ptr<QXMessage>
QXIM::sendTextMessage(int conversationType, const QString& targetId,
                      const std::shared_ptr<QXTextMessage>& textMessage,
                      const std::shared_ptr<QXSendMessageDelegate>& delegate,
                      const QVariant& object) {
    return service()->sendTextMessage(conversationType, targetId, textMessage, delegate, object);
}

void QXIM::deliverReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) {
    // No lock is held while the delegate runs: it may set another delegate.
    auto receiver = receiveMessageDelegate();
    if (!receiver)
        return;
    receiver->didReceivedMessage(message, left);
    // The delegate may have been replaced meanwhile, leaving this the last reference.
    releaseOnMainThread(std::move(receiver));
}

QXAVLibCaller& QXAVLibCaller::sharedAVLibCaller() {
    static QXAVLibCaller shared;
    return shared;
}
