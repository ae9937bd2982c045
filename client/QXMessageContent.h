#pragma once

#include "QXUtilities.h" // QXData: bytes as the library hands them around

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>

class QXMessageContent;

// What a content type answers without an instance (its class operations), and how to make an
// empty content of it. Types are told apart by `className`.
struct QXContentClass {
    std::string className;
    std::optional<std::string> objectName; // nothing for a type without its own name
    unsigned persistentFlag = 3;
    std::function<std::shared_ptr<QXMessageContent>()> create;

    // The descriptor of a content type T: T::className(), T::getObjectName(),
    // T::persistentFlag() and a default-constructed T.
    template <class T> static const QXContentClass& of() {
        static const QXContentClass descriptor{T::className(), T::getObjectName(),
                                               T::persistentFlag(),
                                               [] { return std::make_shared<T>(); }};
        return descriptor;
    }
};

// Persistent flag bits: saved in the local store, and counted as unread once saved.
enum : unsigned {
    QXMessagePersistent = 1,
    QXMessageCounted = 2,
};

// The base of every content type. A derived type overrides the static class operations
// (className, getObjectName, persistentFlag), contentClass() returning
// QXContentClass::of<itself>(), and encode/decodeWithData for its payload.
class QXMessageContent {
public:
    virtual ~QXMessageContent() = default;

    static std::string className() { return "QXMessageContent"; }
    static std::optional<std::string> getObjectName() { return std::nullopt; }
    static unsigned persistentFlag() { return 3; }
    virtual const QXContentClass& contentClass() const {
        return QXContentClass::of<QXMessageContent>();
    }

    // The type's answers through an instance.
    std::optional<std::string> objectName() const { return contentClass().objectName; }
    unsigned flag() const { return contentClass().persistentFlag; }

    // The payload as compact JSON bytes, or nothing when the type has no payload.
    virtual std::optional<QXData> encode() const { return std::nullopt; }
    // Fills the fields from JSON bytes; nothing happens without data. The base keeps the
    // bytes unchanged in rawJSONData.
    virtual void decodeWithData(std::optional<std::string_view> data) {
        if (data)
            rawJSONData = QXData(data->begin(), data->end());
    }

    std::optional<std::string> pushContent;
    std::optional<QXData> rawJSONData;
};

// Whether a content is of exactly the type T. A type derived from T does not count: it is
// another kind of message, with rows, summaries and rules of its own. Every layer tells
// content types apart with this one check.
template <class T> bool isExactly(const QXMessageContent* content) {
    return content && typeid(*content) == typeid(T);
}
template <class T> bool isExactly(const QXMessageContent& content) {
    return typeid(content) == typeid(T);
}
template <class T, class C> bool isExactly(const std::shared_ptr<C>& content) {
    return isExactly<T>(static_cast<const QXMessageContent*>(content.get()));
}

// The one registry of content types by object name. Registration and lookup may run on
// different threads at once; everything handed out is a copy.
class QXMessageMapper {
public:
    using Mapping = std::map<std::string, QXContentClass>;

    static QXMessageMapper& sharedMapper();

    // A registry of its own (tests); the program uses sharedMapper().
    explicit QXMessageMapper(std::nullptr_t) {}
    QXMessageMapper(const QXMessageMapper&) = delete;
    QXMessageMapper& operator=(const QXMessageMapper&) = delete;

    Mapping messageTypeIdentifierMapping() const;
    void setMessageTypeIdentifierMapping(Mapping mapping);

    // false and no change when the name is already mapped (the first registration wins) or
    // when the name is empty.
    bool registerMessageType(const QXContentClass& type, const std::string& identifier);
    template <class T> bool registerMessageType(const std::string& identifier) {
        return registerMessageType(QXContentClass::of<T>(), identifier);
    }
    template <class T> bool registerMessageType() {
        auto name = T::getObjectName();
        return name && registerMessageType(QXContentClass::of<T>(), *name);
    }

    // The first name mapped to a type of the same class name, or nothing.
    std::optional<std::string> messageTypeIdentifierForClass(const QXContentClass& type) const;
    std::optional<QXContentClass>
    messageClassWithTypeIdenfifier(const std::string& identifier) const;
    // A new content of the type mapped to the name, decoded from the data; nullptr for an
    // unmapped name (no content is made then).
    std::shared_ptr<QXMessageContent>
    messageContentWithTypeIdentifier(const std::string& identifier,
                                     std::optional<std::string_view> data) const;
    // A new content of the type, decoded from the data; nullptr without a type.
    static std::shared_ptr<QXMessageContent>
    messageContentWithClass(const QXContentClass* type, std::optional<std::string_view> data);

private:
    mutable std::shared_mutex mappingLock_;
    Mapping mapping_;
};
