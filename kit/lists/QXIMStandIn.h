#pragma once

#include "QXIM.h"

#include <QStringList>
#include <atomic>
#include <mutex>

// Stands in for the messaging kit until the messaging client exists: records every call,
// answers connects as scripted, has a scriptable unread count and delivers a received
// message from a thread of its own.
class QXIMStandIn : public QXIMService {
public:
    struct SentText {
        int conversationType;
        QString targetId;
        std::string content;
        std::string extra;
    };

    void initWithAppKey(const QString& appKey,
                        const std::optional<QByteArray>& deviceToken) override;
    void connectWithToken(const QString& token, std::function<void(const QString&)> completion,
                          std::function<void(int)> error) override;
    void setDeviceToken(const QByteArray& deviceToken) override;
    int getTotalUnreadCount() override { return unreadCount.load(); }
    std::shared_ptr<QXMessage>
    sendTextMessage(int conversationType, const QString& targetId,
                    const std::shared_ptr<QXTextMessage>& textMessage,
                    const std::shared_ptr<QXSendMessageDelegate>& delegate,
                    const QVariant& object) override;

    // Delivers a text message to the kit's receive delegate from a new thread; returns
    // once it has been delivered.
    void receiveFromAnotherThread(const QString& senderId, const std::string& text, int left = 0);

    // Every call in order: "init:<key>", "connect:<token>", "deviceToken:<hex>", "send:<target>".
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
