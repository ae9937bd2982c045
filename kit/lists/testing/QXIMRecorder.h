#pragma once

#include "QXIM.h"

#include <QStringList>
#include <atomic>
#include <mutex>

// Test support for the app's tests that only look at what the app asked of the kit: records
// the library's start, connects, the device token and sends, answers connects as scripted
// through the facade's real outcome path, has a scriptable unread count and delivers a
// received text through the facade's receive dispatch from a thread of its own.
class QXIMRecorder : public QXIM::CallRecorder {
public:
    struct SentText {
        int conversationType;
        QString targetId;
        std::string content;
        std::string extra;
    };

    // Sets the recorder in the facade (nullptr: the client library again).
    static void install(std::shared_ptr<QXIMRecorder> recorder);

    void init(const QString& appKey, const std::optional<QByteArray>& deviceToken) override;
    void connect(const QString& token) override;
    void disconnect(bool isReceivePush) override;
    void setDeviceToken(const QByteArray& deviceToken) override;
    int getTotalUnreadCount() override { return unreadCount.load(); }
    std::shared_ptr<QXMessage> sendMessage(int conversationType, const QString& targetId,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::shared_ptr<QXSendMessageDelegate> delegate,
                                           const QVariant& object) override;

    // Delivers a private text to the facade's receive dispatch from a new thread; returns
    // once it has been delivered.
    void receiveFromAnotherThread(const QString& senderId, const std::string& text, int left = 0);

    // Every call in order: "init:<key>", "connect:<token>", "disconnect:push" or
    // "disconnect:noPush", "deviceToken:<hex>", "send:<target>".
    QStringList calls() const;
    std::vector<SentText> sentTexts() const;
    QByteArray deviceToken() const;

    std::atomic<int> unreadCount{0};
    // The connect answer: a user id for success, or an error status when set.
    QString connectUserId = QStringLiteral("demo");
    std::optional<int> connectError;

private:
    mutable std::mutex recordLock;
    QStringList calls_;
    std::vector<SentText> sent_;
    QByteArray deviceToken_;
};
