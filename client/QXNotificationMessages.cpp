/*
 * Converts the notification contents between their optional fields and JSON payload bytes.
 * Decoding enters through the shared decodeWithData, which parses once and passes the value to the
 * virtual decodeFields of the concrete type. Encoding is separate for each type and writes from
 * the current fields alone, so bytes kept in rawJSONData after a failed decode play no part in it.
 * The key strings in encode and decodeFields must stay in step, or a content no longer reads back
 * what it wrote.
 */
#include "QXNotificationMessages.h"

#include "QXJSONFields.h"

using qxjson::PutIfSet;
using qxjson::Text;

// The one decoding path for the notification types: they override decodeFields, not this. Without
// data neither the fields nor rawJSONData change, and a successful read leaves any rawJSONData
// from an earlier failure in place.
void QXNotificationMessage::decodeWithData(std::optional<std::string_view> data) {
    if (!data)
        return;
    // A payload that is not a JSON object is kept for a later reader; the fields stay.
    if (!qxjson::ReadObject(*data, [&](const rapidjson::Value& json) { decodeFields(json); }))
        rawJSONData = QXData(data->begin(), data->end());
}

// Discussion

std::shared_ptr<QXDiscussionNotification>
QXDiscussionNotification::notificationWithType(int64_t type, std::optional<std::string> operatorId,
                                               std::optional<std::string> extension) {
    // The arguments are taken by value and moved on, so a caller that passes temporaries pays for
    // no string copy.
    auto n = std::make_shared<QXDiscussionNotification>();
    n->type = type;
    n->operatorId = std::move(operatorId);
    n->extension = std::move(extension);
    return n;
}

std::optional<QXData> QXDiscussionNotification::encode() const {
    // The lambda adds only the members. Its early return leaves the lambda, not encode, so an
    // object is still produced: type 2 with no operator but extension "x" writes "type" alone.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        w.Key("type");
        w.Int64(type);
        // Peers read "extension" only after "operator": it stops at the first unset value.
        if (!operatorId)
            return;
        qxjson::Put(w, "operator", *operatorId);
        PutIfSet(w, "extension", extension);
    });
}

// The bindings match the key list by position, so a key added or moved in one must be moved in the
// other; swapping two text keys would still compile and fill the wrong fields. The JSON key is
// "operator" while the field is operatorId.
void QXDiscussionNotification::decodeFields(const rapidjson::Value& json) {
    const auto [typeValue, operatorValue, extensionValue] =
        qxjson::Members(json, {"type", "operator", "extension"});
    type = qxjson::Integer(typeValue);
    operatorId = Text(operatorValue);
    extension = Text(extensionValue);
}

// Contact

std::shared_ptr<QXContactNotificationMessage>
QXContactNotificationMessage::notificationWithOperation(std::optional<std::string> operation,
                                                        std::optional<std::string> sourceUserId,
                                                        std::optional<std::string> targetUserId,
                                                        std::optional<std::string> message,
                                                        std::optional<std::string> extra) {
    auto n = std::make_shared<QXContactNotificationMessage>();
    n->operation = std::move(operation);
    n->sourceUserId = std::move(sourceUserId);
    n->targetUserId = std::move(targetUserId);
    n->message = std::move(message);
    n->extra = std::move(extra);
    return n;
}

std::optional<QXData> QXContactNotificationMessage::encode() const {
    // Members are independent here, unlike in the discussion notification: with operation unset
    // and message set, "message" is still written.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        PutIfSet(w, "operation", operation);
        PutIfSet(w, "sourceUserId", sourceUserId);
        PutIfSet(w, "targetUserId", targetUserId);
        PutIfSet(w, "message", message);
        PutIfSet(w, "extra", extra);
    });
}

// Assigns all five fields, so values set before decoding are replaced rather than merged.
void QXContactNotificationMessage::decodeFields(const rapidjson::Value& json) {
    // The local names differ from the fields on purpose of scope: a binding called message would
    // hide the member it is meant to fill.
    const auto [operationValue, source, target, messageValue, extraValue] =
        qxjson::Members(json, {"operation", "sourceUserId", "targetUserId", "message", "extra"});
    operation = Text(operationValue);
    sourceUserId = Text(source);
    targetUserId = Text(target);
    message = Text(messageValue);
    extra = Text(extraValue);
}

// Group

std::shared_ptr<QXGroupNotificationMessage> QXGroupNotificationMessage::notificationWithOperation(
    std::optional<std::string> operation, std::optional<std::string> operatorUserId,
    std::optional<std::string> data, std::optional<std::string> message,
    std::optional<std::string> extra) {
    auto n = std::make_shared<QXGroupNotificationMessage>();
    n->operation = std::move(operation);
    n->operatorUserId = std::move(operatorUserId);
    n->data = std::move(data);
    n->message = std::move(message);
    n->extra = std::move(extra);
    return n;
}

std::optional<QXData> QXGroupNotificationMessage::encode() const {
    // The operator goes out as "operatorUserId" here, not as "operator" as in the discussion
    // notification, so the two payloads are not interchangeable.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        PutIfSet(w, "operation", operation);
        PutIfSet(w, "operatorUserId", operatorUserId);
        PutIfSet(w, "data", data);
        PutIfSet(w, "message", message);
        PutIfSet(w, "extra", extra);
    });
}

void QXGroupNotificationMessage::decodeFields(const rapidjson::Value& json) {
    // Same positional pairing as above: operatorValue must stay second because "operatorUserId" is
    // the second key.
    const auto [operationValue, operatorValue, dataValue, messageValue, extraValue] =
        qxjson::Members(json, {"operation", "operatorUserId", "data", "message", "extra"});
    operation = Text(operationValue);
    operatorUserId = Text(operatorValue);
    data = Text(dataValue);
    message = Text(messageValue);
    extra = Text(extraValue);
}

// Command

std::shared_ptr<QXCommandNotificationMessage>
QXCommandNotificationMessage::notificationWithName(std::optional<std::string> name,
                                                   std::optional<std::string> data) {
    auto n = std::make_shared<QXCommandNotificationMessage>();
    n->name = std::move(name);
    n->data = std::move(data);
    return n;
}

std::optional<QXData> QXCommandNotificationMessage::encode() const {
    // A command with a name and no data writes just "name"; the two members do not depend on each
    // other.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        PutIfSet(w, "name", name);
        PutIfSet(w, "data", data);
    });
}

void QXCommandNotificationMessage::decodeFields(const rapidjson::Value& json) {
    // Both values are read from the parsed document, so they are turned into the fields' own
    // strings before this call returns.
    const auto [nameValue, dataValue] = qxjson::Members(json, {"name", "data"});
    name = Text(nameValue);
    data = Text(dataValue);
}

// Profile

std::shared_ptr<QXProfileNotificationMessage>
QXProfileNotificationMessage::notificationWithOperation(std::optional<std::string> operation,
                                                        std::optional<std::string> data,
                                                        std::optional<std::string> extra) {
    auto n = std::make_shared<QXProfileNotificationMessage>();
    n->operation = std::move(operation);
    n->data = std::move(data);
    n->extra = std::move(extra);
    return n;
}

std::optional<QXData> QXProfileNotificationMessage::encode() const {
    // No member is mandatory, so a content with no field set encodes as an object without members,
    // not as a missing payload.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        PutIfSet(w, "operation", operation);
        PutIfSet(w, "data", data);
        PutIfSet(w, "extra", extra);
    });
}

void QXProfileNotificationMessage::decodeFields(const rapidjson::Value& json) {
    // Keys this type does not ask for are not carried over, so decoding and encoding again drops
    // them.
    const auto [operationValue, dataValue, extraValue] =
        qxjson::Members(json, {"operation", "data", "extra"});
    operation = Text(operationValue);
    data = Text(dataValue);
    extra = Text(extraValue);
}

// Information

std::shared_ptr<QXInfomationNotificationMessage>
QXInfomationNotificationMessage::notificationWithMessage(std::optional<std::string> message,
                                                         std::optional<std::string> extra) {
    auto n = std::make_shared<QXInfomationNotificationMessage>();
    n->message = std::move(message);
    n->extra = std::move(extra);
    return n;
}

std::optional<QXData> QXInfomationNotificationMessage::encode() const {
    // Only the text and extra travel; pushContent from the base class is not part of the payload.
    return qxjson::EncodeObject([&](qxjson::Writer& w) {
        PutIfSet(w, "message", message);
        PutIfSet(w, "extra", extra);
    });
}

void QXInfomationNotificationMessage::decodeFields(const rapidjson::Value& json) {
    const auto [messageValue, extraValue] = qxjson::Members(json, {"message", "extra"});
    message = Text(messageValue);
    extra = Text(extraValue);
}

// The inherited encode returns nothing, which means no payload; these two bytes are a payload that
// happens to be empty. Bytes decoded earlier into rawJSONData are not sent back out.
std::optional<QXData> QXStatusMessage::encode() const {
    return QXData{'{', '}'};
}
