/*
 * Plays the client library behind QXIM in tests: the app's requests are logged as strings, and
 * connects and sends get a scripted answer. The log, the sent texts and the device token share
 * recordLock, so a test can read them while another thread calls in. connect and
 * receiveFromAnotherThread call back into QXIM's shared instance without holding that lock.
 * connectUserId and connectError are read outside it, so set them before the connect they are to
 * answer.
 */
#include "QXIMRecorder.h"

#include "ServiceJournal.h"

#include <thread>

void QXIMRecorder::install(std::shared_ptr<QXIMRecorder> recorder) {
    QXIM::setCallRecorder(std::move(recorder));
}

void QXIMRecorder::init(const QString& appKey, const std::optional<QByteArray>&) {
    {
        // The inner scope ends the lock before the journal call, so recordLock is not held while
        // other code runs.
        std::lock_guard lock(recordLock);
        calls_ << QStringLiteral("init:") + appKey;
    }
    platform::ServiceJournal::record(QStringLiteral("kit init ") + appKey);
}

void QXIMRecorder::connect(const QString& token) {
    {
        std::lock_guard lock(recordLock);
        calls_ << QStringLiteral("connect:") + token;
    }
    // Answered after the lock is released: a handler that asked for calls() during the answer
    // would otherwise block on the non-recursive mutex. A token that is empty or has outer
    // whitespace, such as "abc ", gets -1000 even when connectError is set.
    if (token.trimmed() != token || token.isEmpty())
        QXIM::sharedQXIM().responseConnectError(-1000);
    else if (connectError)
        QXIM::sharedQXIM().responseConnectError(*connectError);
    else
        QXIM::sharedQXIM().responseConnectSuccess(connectUserId.toStdString());
}

void QXIMRecorder::disconnect(bool isReceivePush) {
    std::lock_guard lock(recordLock);
    calls_ << (isReceivePush ? QStringLiteral("disconnect:push")
                             : QStringLiteral("disconnect:noPush"));
}

void QXIMRecorder::setDeviceToken(const QByteArray& deviceToken) {
    std::lock_guard lock(recordLock);
    deviceToken_ = deviceToken;
    calls_ << QStringLiteral("deviceToken:") + QString::fromLatin1(deviceToken.toHex());
}

std::shared_ptr<QXMessage> QXIMRecorder::sendMessage(int conversationType, const QString& targetId,
                                                     std::shared_ptr<QXMessageContent> content,
                                                     std::shared_ptr<QXSendMessageDelegate>,
                                                     const QVariant&) {
    auto text = std::dynamic_pointer_cast<QXTextMessage>(content);
    // A refused send returns null before anything is logged, so it leaves neither a "send:" line
    // nor a SentText.
    if (targetId.isEmpty() || !text)
        return nullptr;
    std::lock_guard lock(recordLock);
    calls_ << QStringLiteral("send:") + targetId;
    sent_.push_back({conversationType, targetId, text->content.value_or(std::string()),
                     text->extra.value_or(std::string())});
    auto message = std::make_shared<QXMessage>();
    message->conversationType = uint64_t(conversationType);
    message->targetId = targetId.toStdString();
    message->messageDirection = 1;
    message->sentStatus = 10;
    message->objectName = text->objectName().value_or(std::string());
    message->content = text;
    return message;
}

void QXIMRecorder::receiveFromAnotherThread(const QString& senderId, const std::string& text,
                                            int left) {
    auto message = std::make_shared<QXMessage>();
    message->conversationType = 1;
    message->targetId = senderId.toStdString();
    message->senderUserId = senderId.toStdString();
    message->messageDirection = 2;
    message->objectName = "QX:TxtMsg";
    message->content = QXTextMessage::messageWithContent(text);
    // The join keeps the caller blocked until the dispatch returns, so a receive handler must not
    // wait for the calling thread.
    std::thread([message, left] {
        QXIM::sharedQXIM().responseOnReceived(message, left, {});
    }).join();
}

QStringList QXIMRecorder::calls() const {
    std::lock_guard lock(recordLock);
    return calls_;
}

std::vector<QXIMRecorder::SentText> QXIMRecorder::sentTexts() const {
    std::lock_guard lock(recordLock);
    return sent_;
}

QByteArray QXIMRecorder::deviceToken() const {
    std::lock_guard lock(recordLock);
    return deviceToken_;
}
