/*
 * Turns the voice-call contents into compact JSON and back. Incoming bytes pass through
 * QXKitParseJSONObject into a map, from which textOf and int32Of pick typed values, and a value of
 * the wrong type counts as missing or 0 rather than failing the message. messageWithProperties
 * reads a ready map by the same rules, so both routes give equal fields. Encoding goes the other
 * way through QJsonObject and bytesOf.
 */
#include "QXKitMessages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace {

QXData bytesOf(const QJsonObject& object) {
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QXData(json.begin(), json.end());
}

std::optional<std::string> textOf(const QVariantMap& properties, const char* key) {
    const QVariant value = properties.value(QLatin1String(key));
    // A missing key gives an invalid variant and a JSON null or number another type, so each of
    // them reads as unset. An empty JSON text stays a set, empty string.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

// A JSON integer within 32 bits; a text, a fraction or a value out of range reads as 0.
int32_t int32Of(const QVariantMap& properties, const char* key) {
    const QVariant value = properties.value(QLatin1String(key));
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: {
        const double number = value.toDouble();
        // The range is checked before the cast, as converting an out-of-range double to int32_t is
        // undefined. 5060.0 gives 5060, while 5060.5 and 2147483648 give 0.
        if (std::isfinite(number) && number == std::trunc(number) &&
            number >= std::numeric_limits<int32_t>::min() &&
            number <= std::numeric_limits<int32_t>::max())
            return int32_t(number);
        return 0;
    }
    default:
        return 0;
    }
}

// Unset becomes an empty JSON text, so a field that was unset when encoded is read back as set but
// empty.
QString qtext(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

} // namespace

std::optional<QVariantMap> QXKitParseJSONObject(std::optional<std::string_view> data) {
    // Exactly 1048576 bytes still pass; one more is refused before any parsing.
    if (!data || data->size() > 1024 * 1024)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(data->data(), qsizetype(data->size())), &error);
    // A valid JSON array is refused as well, since the readers look values up by key.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object().toVariantMap();
}

// --- call ---

void QXVoipCallMessage::readFrom(const QVariantMap& p) {
    // Each field is overwritten, so decoding into a used message clears whatever the new object
    // lacks.
    sessionId = textOf(p, "sessionId");
    ip = textOf(p, "ip");
    port = int32Of(p, "remoteTransferPort");
    controlPort = int32Of(p, "remoteControlPort");
    toId = textOf(p, "toId");
    toUserName = textOf(p, "toUserName");
    fromId = textOf(p, "fromId");
    fromUserName = textOf(p, "fromUserName");
}

std::shared_ptr<QXVoipCallMessage> QXVoipCallMessage::messageWithProperties(const QVariantMap& p) {
    auto message = std::make_shared<QXVoipCallMessage>();
    message->readFrom(p);
    return message;
}

std::optional<QXData> QXVoipCallMessage::encode() const {
    QJsonObject o;
    o.insert("sessionId", qtext(sessionId));
    o.insert("ip", qtext(ip));
    o.insert("remoteTransferPort", port);
    o.insert("remoteControlPort", controlPort);
    o.insert("toId", qtext(toId));
    o.insert("toUserName", qtext(toUserName));
    o.insert("fromId", qtext(fromId));
    o.insert("fromUserName", qtext(fromUserName));
    return bytesOf(o);
}

void QXVoipCallMessage::decodeWithData(std::optional<std::string_view> data) {
    if (auto p = QXKitParseJSONObject(data))
        readFrom(*p);
}

// --- accept ---

std::shared_ptr<QXVoipAcceptMessage>
QXVoipAcceptMessage::messageWithProperties(const QVariantMap& p) {
    auto message = std::make_shared<QXVoipAcceptMessage>();
    message->toId = textOf(p, "toId");
    return message;
}

std::optional<QXData> QXVoipAcceptMessage::encode() const {
    QJsonObject o;
    o.insert("toId", qtext(toId));
    return bytesOf(o);
}

void QXVoipAcceptMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    // A payload that fails to parse keeps the old toId, but an object without the key unsets it.
    if (auto p = QXKitParseJSONObject(data))
        toId = textOf(*p, "toId");
}

// --- finish ---

std::shared_ptr<QXVoipFinishMessage>
QXVoipFinishMessage::messageWithProperties(const QVariantMap& p) {
    auto message = std::make_shared<QXVoipFinishMessage>();
    message->toId = textOf(p, "toId");
    // Going through uint32_t prevents sign extension: -1 becomes 4294967295, not the 64-bit
    // maximum.
    message->finishState = uint64_t(uint32_t(int32Of(p, "finish_state")));
    return message;
}

std::optional<QXData> QXVoipFinishMessage::encode() const {
    QJsonObject o;
    if (toId) {
        o.insert("toId", QString::fromStdString(*toId));
        // Mirrors the reading side: 4294967295 is written as -1 and read back as 4294967295.
        // Higher bits are lost, so 4294967301 is written as 5.
        o.insert("finish_state", int32_t(uint32_t(finishState)));
    }
    return bytesOf(o);
}

void QXVoipFinishMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    if (auto p = QXKitParseJSONObject(data)) {
        toId = textOf(*p, "toId");
        finishState = uint64_t(uint32_t(int32Of(*p, "finish_state")));
    } else {
        // Unparsable data resets the state but keeps toId, whereas absent data leaves both as they
        // were.
        finishState = 0;
    }
}
