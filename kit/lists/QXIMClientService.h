#pragma once

#include "QXIM.h"
#include "QXIMClient.h"

class QWidget;

// The kit's operations carried out by the messaging client library. Received
// messages go to QXIM::deliverReceivedMessage on the messaging thread that
// delivered them. One per process, installed with QXIM::setService.
class QXIMClientService : public QXIMService, public QXReceiveMessageDelegate {
public:
    void initWithAppKey(const QString& appKey,
                        const std::optional<QByteArray>& deviceToken) override;
    void connectWithToken(const QString& token,
                          std::function<void(const QString& userId)> completion,
                          std::function<void(int status)> error) override;
    void setDeviceToken(const QByteArray& deviceToken) override;
    int getTotalUnreadCount() override;
    std::shared_ptr<QXMessage>
    sendTextMessage(int conversationType, const QString& targetId,
                    const std::shared_ptr<QXTextMessage>& textMessage,
                    const std::shared_ptr<QXSendMessageDelegate>& delegate,
                    const QVariant& object) override;

    void responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t left,
                            const std::any& object) override;

    // Binds the library's platform to the app's: the dispatcher to the main queue
    // (and a worker thread), Documents to the app's, user defaults to a file there.
    // Call before the first use of the library.
    static void installPlatform();
    // The app goes to the background when the window is minimised or hidden and
    // comes back when it is restored or shown.
    static void watchLifecycle(QWidget* window);
};
