/*
 * Plays a messaging service in memory: inits, connects, device tokens and accepted text sends are
 * logged as strings, and connects are answered on the spot. connectError and connectUserId, set
 * beforehand, decide how a connect with a well-formed token ends. The log, the sent texts and the
 * device token share recordLock, and the getters return copies taken under it. Incoming messages
 * take the opposite path, built here and handed to the shared QXIM from a short-lived thread.
 */
#include "QXIMStandIn.h"

#include "ServiceJournal.h"

#include <thread>

void QXIMStandIn::initWithAppKey(const QString& appKey, const std::optional<QByteArray>&) {
    {
        std::lock_guard lock(recordLock);
        calls_ << QStringLiteral("init:") + appKey;
    }
    platform::ServiceJournal::record(QStringLiteral("kit init ") + appKey);
}

void QXIMStandIn::connectWithToken(const QString& token,
                                   std::function<void(const QString&)> completion,
                                   std::function<void(int)> error) {
    {
        // The lock covers just the log entry and is gone before a callback runs, so a callback may
        // call calls() without deadlocking on this non-recursive mutex.
        std::lock_guard lock(recordLock);
        calls_ << QStringLiteral("connect:") + token;
    }
    // A refused token is already in the log by now. "abc " differs from its trimmed form and ends
    // in error(-1000), whatever connectError holds.
    if (token.trimmed() != token || token.isEmpty()) {
        error(-1000);
        return;
    }
    if (connectError)
        error(*connectError);
    else
        completion(connectUserId);
}

void QXIMStandIn::setDeviceToken(const QByteArray& deviceToken) {
    std::lock_guard lock(recordLock);
    deviceToken_ = deviceToken;
    calls_ << QStringLiteral("deviceToken:") + QString::fromLatin1(deviceToken.toHex());
}

std::shared_ptr<QXMessage>
QXIMStandIn::sendTextMessage(int conversationType, const QString& targetId,
                             const std::shared_ptr<QXTextMessage>& textMessage,
                             const std::shared_ptr<QXSendMessageDelegate>&, const QVariant&) {
    // Unlike a refused connect, a refused send leaves no trace in calls() or sentTexts().
    if (targetId.isEmpty() || !textMessage)
        return nullptr;
    std::lock_guard lock(recordLock);
    calls_ << QStringLiteral("send:") + targetId;
    // Text and extra are copied here, so later edits to textMessage don't alter the record, while
    // the returned message shares that same object.
    sent_.push_back({conversationType, targetId, textMessage->content.value_or(std::string()),
                     textMessage->extra.value_or(std::string())});
    auto message = std::make_shared<QXMessage>();
    message->conversationType = conversationType;
    message->targetId = targetId.toStdString();
    message->messageDirection = 1;
    message->sentStatus = 10;
    message->objectName = textMessage->objectName().value_or(std::string());
    message->content = textMessage;
    return message;
}

void QXIMStandIn::receiveFromAnotherThread(const QString& senderId, const std::string& text,
                                           int left) {
    auto message = std::make_shared<QXMessage>();
    message->conversationType = 1;
    message->targetId = senderId.toStdString();
    message->senderUserId = senderId.toStdString();
    message->messageDirection = 2;
    message->objectName = "QX:TxtMsg";
    message->content = QXTextMessage::messageWithContent(text);
    // Because of the join, a receive handler that waits for the calling thread would block both
    // for good.
    std::thread([message, left] {
        QXIM::sharedQXIM().deliverReceivedMessage(message, left);
    }).join();
}

QStringList QXIMStandIn::calls() const {
    std::lock_guard lock(recordLock);
    return calls_;
}

std::vector<QXIMStandIn::SentText> QXIMStandIn::sentTexts() const {
    std::lock_guard lock(recordLock);
    return sent_;
}

QByteArray QXIMStandIn::deviceToken() const {
    std::lock_guard lock(recordLock);
    return deviceToken_;
}
