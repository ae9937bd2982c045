#pragma once

// The kit's own control contents, sent between two clients and never saved: the hand-shake
// and suspend of a customer-service chat and the three messages of a voice call.
#include "QXMessageContent.h"

#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QXHandShakeMessage : public QXMessageContent {
public:
    static std::string className() { return "QXHandShakeMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:HsMsg"; }
    static unsigned persistentFlag() { return 0; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXHandShakeMessage>();
    }
    std::optional<QXData> encode() const override { return std::nullopt; }
    // The payload is ignored, not even kept raw.
    void decodeWithData(std::optional<std::string_view>) override {}
};

class QXSuspendMessage : public QXMessageContent {
public:
    static std::string className() { return "QXSuspendMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:SpMsg"; }
    static unsigned persistentFlag() { return 0; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXSuspendMessage>();
    }
    std::optional<QXData> encode() const override { return std::nullopt; }
    void decodeWithData(std::optional<std::string_view>) override {}
};

// The call offer: the session and relay the call signalling gave, and both parties.
class QXVoipCallMessage : public QXMessageContent {
public:
    static std::string className() { return "QXVoipCallMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:VoipCallMsg"; }
    static unsigned persistentFlag() { return 0; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXVoipCallMessage>();
    }
    // Read as decodeWithData reads parsed JSON: ports only from JSON integers within 32 bits
    // (0 otherwise), texts only from JSON texts.
    static std::shared_ptr<QXVoipCallMessage> messageWithProperties(const QVariantMap& properties);

    std::optional<QXData> encode() const override;
    // Nothing without data or when the data is not a JSON object; no raw data is kept.
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<std::string> sessionId;
    std::optional<std::string> ip;
    int32_t port = 0;        // "remoteTransferPort"
    int32_t controlPort = 0; // "remoteControlPort"
    std::optional<std::string> toId;
    std::optional<std::string> toUserName;
    std::optional<std::string> fromId;
    std::optional<std::string> fromUserName;

    void setSessionId(std::optional<std::string> v) { sessionId = std::move(v); }
    void setIp(std::optional<std::string> v) { ip = std::move(v); }
    void setPort(int32_t v) { port = v; }
    void setControlPort(int32_t v) { controlPort = v; }
    void setToId(std::optional<std::string> v) { toId = std::move(v); }
    void setToUserName(std::optional<std::string> v) { toUserName = std::move(v); }
    void setFromId(std::optional<std::string> v) { fromId = std::move(v); }
    void setFromUserName(std::optional<std::string> v) { fromUserName = std::move(v); }

private:
    void readFrom(const QVariantMap& properties);
};

class QXVoipAcceptMessage : public QXMessageContent {
public:
    static std::string className() { return "QXVoipAcceptMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:VoipAcceptMsg"; }
    static unsigned persistentFlag() { return 0; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXVoipAcceptMessage>();
    }
    static std::shared_ptr<QXVoipAcceptMessage>
    messageWithProperties(const QVariantMap& properties);

    std::optional<QXData> encode() const override;
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<std::string> toId;
    void setToId(std::optional<std::string> v) { toId = std::move(v); }
};

class QXVoipFinishMessage : public QXMessageContent {
public:
    static std::string className() { return "QXVoipFinishMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:VoipFinishMsg"; }
    static unsigned persistentFlag() { return 0; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXVoipFinishMessage>();
    }
    static std::shared_ptr<QXVoipFinishMessage>
    messageWithProperties(const QVariantMap& properties);

    // "toId" then "finish_state" (its low 32 bits), stopping at the first unset value: without
    // a toId the object is empty.
    std::optional<QXData> encode() const override;
    void decodeWithData(std::optional<std::string_view> data) override;

    std::optional<std::string> toId;
    uint64_t finishState = 0;
    void setToId(std::optional<std::string> v) { toId = std::move(v); }
    void setFinishState(uint64_t v) { finishState = v; }
};

// The JSON object of a payload as a map; nothing when it is not a JSON object.
std::optional<QVariantMap> QXKitParseJSONObject(std::optional<std::string_view> data);
