/*
 * Declares contents that report events instead of carrying a user's message, each tied to an
 * object name and a descriptor. The statics className, getObjectName and persistentFlag feed
 * QXContentClass::of, and contentClass makes the same answers reachable through a base pointer.
 * The notification types share one decodeWithData and differ in decodeFields and encode, while the
 * status type skips that layer and derives from the content base directly. A type has to be
 * registered under its name before the mapper can create it from received data.
 */
#pragma once

#include "QXMessageContent.h"

#include <cstdint>
#include <optional>
#include <rapidjson/document.h>
#include <string>

// Contents that report events: saved in the store, never counted as unread. A payload that
// is not JSON is kept unchanged in rawJSONData and leaves the fields as they were.
class QXNotificationMessage : public QXMessageContent {
public:
    // Statics are not virtual: of<T>() finds them by name in T. A derived type that left this out
    // would inherit the string and be taken for this class when the mapper compares class names.
    static std::string className() { return "QXNotificationMessage"; }
    // Value 1 replaces the base's 3 (1 saved + 2 counted), so the counted bit is gone. The
    // notification types below inherit it through T::persistentFlag().
    static unsigned persistentFlag() { return QXMessagePersistent; }
    // Must be repeated in each derived type. Without it, objectName() and flag() on an instance
    // would answer with the parent's descriptor, which here has no object name.
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXNotificationMessage>();
    }
    // Final step for derived types is decodeFields, so they get the handling of absent and
    // unreadable data without repeating it.
    void decodeWithData(std::optional<std::string_view> data) override;

protected:
    // Called with the parsed object (any JSON value that parsed) of a readable payload.
    virtual void decodeFields(const rapidjson::Value& /*json*/) {}
};

// A discussion changed: `type` 1 invited, 2 left, 3 renamed, 4 removed, 5 invitations.
class QXDiscussionNotification : public QXNotificationMessage {
public:
    static std::string className() { return "QXDiscussionNotification"; }
    // The key under which registerMessageType<T>() enters the type. If it changed, content
    // arriving under the old name would find no mapping and come back as nullptr.
    static std::optional<std::string> getObjectName() { return "QX:DizNtf"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXDiscussionNotification>();
    }
    // A static factory rather than a constructor: the type must stay default-constructible,
    // because its descriptor creates it with make_shared<T>() and no arguments.
    static std::shared_ptr<QXDiscussionNotification>
    notificationWithType(int64_t type, std::optional<std::string> operatorId,
                         std::optional<std::string> extension);
    std::optional<QXData> encode() const override;

    // Starts at 0, outside the listed 1 to 5, and is the one field here that is always encoded; it
    // has no unset state.
    int64_t type = 0;
    // Leaving this unset also keeps extension out of the encoded payload.
    std::optional<std::string> operatorId;
    std::optional<std::string> extension;

    // Stores the number as given, with no check against the listed range.
    void setType(int64_t value) { type = value; }
    void setOperatorId(std::optional<std::string> value) { operatorId = std::move(value); }
    void setExtension(std::optional<std::string> value) { extension = std::move(value); }

protected:
    // Protected because decodeWithData is the way in; it has already dealt with missing or
    // unreadable bytes.
    void decodeFields(const rapidjson::Value& json) override;
};

// Names two users, a source and a target, next to the operation and its texts.
// isExactly<QXNotificationMessage> is false for it, as for the other derived types, since that
// check ignores inheritance.
class QXContactNotificationMessage : public QXNotificationMessage {
public:
    static std::string className() { return "QXContactNotificationMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:ContactNtf"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXContactNotificationMessage>();
    }
    static std::shared_ptr<QXContactNotificationMessage>
    notificationWithOperation(std::optional<std::string> operation,
                              std::optional<std::string> sourceUserId,
                              std::optional<std::string> targetUserId,
                              std::optional<std::string> message, std::optional<std::string> extra);
    std::optional<QXData> encode() const override;

    // Unset and empty are different states: an unset optional has no value to encode, while an
    // empty string is a value.
    std::optional<std::string> operation;
    std::optional<std::string> sourceUserId;
    std::optional<std::string> targetUserId;
    std::optional<std::string> message;
    std::optional<std::string> extra;

    // Passing std::nullopt clears the field, and encode then leaves its key out.
    void setOperation(std::optional<std::string> value) { operation = std::move(value); }
    void setSourceUserId(std::optional<std::string> value) { sourceUserId = std::move(value); }
    void setTargetUserId(std::optional<std::string> value) { targetUserId = std::move(value); }
    void setMessage(std::optional<std::string> value) { message = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }

protected:
    void decodeFields(const rapidjson::Value& json) override;
};

// Carries one acting user and a free data text where the contact type has a source and a target.
// The operation is plain text, and no set of allowed values is enforced here.
class QXGroupNotificationMessage : public QXNotificationMessage {
public:
    static std::string className() { return "QXGroupNotificationMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:GrpNtf"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXGroupNotificationMessage>();
    }
    static std::shared_ptr<QXGroupNotificationMessage>
    notificationWithOperation(std::optional<std::string> operation,
                              std::optional<std::string> operatorUserId,
                              std::optional<std::string> data, std::optional<std::string> message,
                              std::optional<std::string> extra);
    std::optional<QXData> encode() const override;

    std::optional<std::string> operation;
    std::optional<std::string> operatorUserId;
    // Held as text and not parsed here, so a reader that expects structure in it has to parse it
    // itself.
    std::optional<std::string> data;
    std::optional<std::string> message;
    std::optional<std::string> extra;

    void setOperation(std::optional<std::string> value) { operation = std::move(value); }
    void setOperatorUserId(std::optional<std::string> value) { operatorUserId = std::move(value); }
    void setData(std::optional<std::string> value) { data = std::move(value); }
    void setMessage(std::optional<std::string> value) { message = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }

protected:
    void decodeFields(const rapidjson::Value& json) override;
};

// The smallest of the keyed notifications: a name and its data, both optional. Neither is
// interpreted here; acting on the command is left to whoever receives the content.
class QXCommandNotificationMessage : public QXNotificationMessage {
public:
    static std::string className() { return "QXCommandNotificationMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:CmdNtf"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXCommandNotificationMessage>();
    }
    // Either argument may be std::nullopt; nothing is rejected, so a command without a name can be
    // built and encoded.
    static std::shared_ptr<QXCommandNotificationMessage>
    notificationWithName(std::optional<std::string> name, std::optional<std::string> data);
    std::optional<QXData> encode() const override;

    std::optional<std::string> name;
    std::optional<std::string> data;

    void setName(std::optional<std::string> value) { name = std::move(value); }
    void setData(std::optional<std::string> value) { data = std::move(value); }

protected:
    void decodeFields(const rapidjson::Value& json) override;
};

// Like the group notification but without an operator or message field, so who made the change is
// not a field of its own.
class QXProfileNotificationMessage : public QXNotificationMessage {
public:
    static std::string className() { return "QXProfileNotificationMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:ProfileNtf"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXProfileNotificationMessage>();
    }
    static std::shared_ptr<QXProfileNotificationMessage>
    notificationWithOperation(std::optional<std::string> operation, std::optional<std::string> data,
                              std::optional<std::string> extra);
    std::optional<QXData> encode() const override;

    std::optional<std::string> operation;
    std::optional<std::string> data;
    std::optional<std::string> extra;

    void setOperation(std::optional<std::string> value) { operation = std::move(value); }
    void setData(std::optional<std::string> value) { data = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }

protected:
    // Replaces all three fields on a successful read, including those set through the factory or
    // setters.
    void decodeFields(const rapidjson::Value& json) override;
};

// A line of information shown in the chat, such as a rejected message.
class QXInfomationNotificationMessage : public QXNotificationMessage {
public:
    static std::string className() { return "QXInfomationNotificationMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:InfoNtf"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXInfomationNotificationMessage>();
    }
    static std::shared_ptr<QXInfomationNotificationMessage>
    notificationWithMessage(std::optional<std::string> message, std::optional<std::string> extra);
    std::optional<QXData> encode() const override;

    // The text itself, not a key or code; encode and decodeFields pass it through as it is.
    std::optional<std::string> message;
    std::optional<std::string> extra;

    void setMessage(std::optional<std::string> value) { message = std::move(value); }
    void setExtra(std::optional<std::string> value) { extra = std::move(value); }

protected:
    void decodeFields(const rapidjson::Value& json) override;
};

// A status of the call signalling, never saved. It carries no fields, but goes out with an
// empty JSON object: a content without payload is never sent. Decoding is the base's: the
// bytes kept in rawJSONData.
class QXStatusMessage : public QXMessageContent {
public:
    // Overridden so that the result is never std::nullopt, whatever the state of the object.
    std::optional<QXData> encode() const override;
    static std::string className() { return "QXStatusMessage"; }
    static std::optional<std::string> getObjectName() { return "QX:StatusMessage"; }
    // Neither the saved nor the counted bit. It has to be stated, because the content base it
    // derives from would supply 3.
    static unsigned persistentFlag() { return 0; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<QXStatusMessage>();
    }
};
