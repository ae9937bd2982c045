#pragma once

#include "QXIMClient.h" // QXSendMessageDelegate: the outcome of a send
#include "QXMessage.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// The app's side of the kit: receives every message the kit delivers, on the messaging
// thread that delivered it.
class QXIMReceiveMessageDelegate {
public:
    virtual ~QXIMReceiveMessageDelegate() = default;
    virtual void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) = 0;
};

// What carries the kit's operations out. The kit's own implementation comes with the
// messaging client; until then a stand-in serves (QXIMStandIn.h).
class QXIMService {
public:
    virtual ~QXIMService() = default;
    virtual void initWithAppKey(const QString& appKey,
                                const std::optional<QByteArray>& deviceToken) = 0;
    virtual void connectWithToken(const QString& token,
                                  std::function<void(const QString& userId)> completion,
                                  std::function<void(int status)> error) = 0;
    virtual void setDeviceToken(const QByteArray& deviceToken) = 0;
    virtual int getTotalUnreadCount() = 0;
    virtual std::shared_ptr<QXMessage>
    sendTextMessage(int conversationType, const QString& targetId,
                    const std::shared_ptr<QXTextMessage>& textMessage,
                    const std::shared_ptr<QXSendMessageDelegate>& delegate,
                    const QVariant& object) = 0;
};

// The one object through which the app reaches the messaging kit.
class QXIM {
public:
    static QXIM& sharedQXIM();

    static void initWithAppKey(const QString& appKey,
                               const std::optional<QByteArray>& deviceToken = std::nullopt);
    // Both callbacks run on the main thread.
    static void connectWithToken(const QString& token,
                                 std::function<void(const QString& userId)> completion,
                                 std::function<void(int status)> error);

    void setDeviceToken(const QByteArray& deviceToken);
    // Held strongly; the last setter wins and nothing restores an earlier holder.
    void setReceiveMessageDelegate(std::shared_ptr<QXIMReceiveMessageDelegate> delegate);
    std::shared_ptr<QXIMReceiveMessageDelegate> receiveMessageDelegate() const;
    int getTotalUnreadCount();
    std::shared_ptr<QXMessage>
    sendTextMessage(int conversationType, const QString& targetId,
                    const std::shared_ptr<QXTextMessage>& textMessage,
                    const std::shared_ptr<QXSendMessageDelegate>& delegate,
                    const QVariant& object = {});

    // Hands a received message to the receive delegate (on the calling thread).
    void deliverReceivedMessage(const std::shared_ptr<QXMessage>& message, int left);

    // Replaces what carries the operations out (tests, and the real kit later).
    static void setService(std::shared_ptr<QXIMService> service);
    static std::shared_ptr<QXIMService> service();

private:
    QXIM() = default;
};

// Process-wide media-engine wrapper: only the call ports matter here.
class QXAVLibCaller {
public:
    static QXAVLibCaller& sharedAVLibCaller();
    int voipLocalPort = 0;
};
