#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Chat content: the base of every content type, with its object name and persistent flag
// (bit 1 keeps the message in the store, bit 2 counts it as unread).
class QXMessageContent {
public:
    virtual ~QXMessageContent() = default;
    virtual std::string objectName() const = 0;
    virtual int persistentFlag() const = 0;
};

// A plain text, "QX:TxtMsg", stored and counted.
class QXTextMessage : public QXMessageContent {
public:
    static std::shared_ptr<QXTextMessage> messageWithContent(const std::string& content) {
        auto message = std::make_shared<QXTextMessage>();
        message->content = content;
        return message;
    }
    void setExtra(const std::string& text) { extra = text; }

    std::string objectName() const override { return "QX:TxtMsg"; }
    int persistentFlag() const override { return 3; }

    std::string content;
    std::string extra;
};

// One chat message as the client hands it to the kit and the app.
struct QXMessage {
    int conversationType = 0;
    std::string targetId;
    std::string senderId;
    int64_t messageId = 0;
    int messageDirection = 0; // 1 sent, 2 received
    int sentStatus = 0;       // 10 sending, 20 failed, 30 sent
    int64_t sentTime = 0;
    int64_t receivedTime = 0;
    std::string objectName;
    std::shared_ptr<QXMessageContent> content;
};
