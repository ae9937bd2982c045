/*
 * Keeps the table from object names to content types behind a reader/writer lock, and turns a name
 * plus payload bytes into a decoded content. Registration fills the table; lookups hand out
 * copies, so callers hold no reference into it. Making a content takes two steps: the type's
 * factory, then decodeWithData on the fresh object. The JSON helpers at the end convert between
 * text and rapidjson values and don't touch the table.
 */
#include "QXMessageContent.h"

#include "QXJSONConverter.h"
#include "QXJSONFields.h"

#include <mutex>

QXMessageMapper& QXMessageMapper::sharedMapper() {
    // Built on the first call, which C++ makes thread-safe for a local static.
    static QXMessageMapper mapper(nullptr);
    return mapper;
}

QXMessageMapper::Mapping QXMessageMapper::messageTypeIdentifierMapping() const {
    std::shared_lock lock(mappingLock_);
    return mapping_;
}

void QXMessageMapper::setMessageTypeIdentifierMapping(Mapping mapping) {
    std::unique_lock lock(mappingLock_);
    mapping_ = std::move(mapping);
}

bool QXMessageMapper::registerMessageType(const QXContentClass& type,
                                          const std::string& identifier) {
    // A type without a factory is refused too, since no content could be made from it.
    if (identifier.empty() || !type.create)
        return false;
    std::unique_lock lock(mappingLock_);
    return mapping_.try_emplace(identifier, type).second;
}

std::optional<std::string>
QXMessageMapper::messageTypeIdentifierForClass(const QXContentClass& type) const {
    std::shared_lock lock(mappingLock_);
    // std::map iterates in key order, so a class mapped under both "B" and "A" yields "A",
    // whichever was registered first.
    for (const auto& [name, mapped] : mapping_)
        if (mapped.className == type.className)
            return name;
    return std::nullopt;
}

std::optional<QXContentClass>
QXMessageMapper::messageClassWithTypeIdenfifier(const std::string& identifier) const {
    std::shared_lock lock(mappingLock_);
    auto it = mapping_.find(identifier);
    if (it == mapping_.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<QXMessageContent>
QXMessageMapper::messageContentWithTypeIdentifier(const std::string& identifier,
                                                  std::optional<std::string_view> data) const {
    std::function<std::shared_ptr<QXMessageContent>()> create;
    {
        std::shared_lock lock(mappingLock_);
        auto it = mapping_.find(identifier);
        if (it == mapping_.end())
            return nullptr;
        // The copied factory stays usable even if another thread replaces the mapping once the
        // lock is released.
        create = it->second.create;
    }
    // Decoding runs outside the lock: a type's decoder may itself look types up.
    auto content = create ? create() : nullptr;
    // A mapping set as a whole is not checked for factories, so create may have been empty and
    // content null.
    if (content)
        content->decodeWithData(data);
    return content;
}

std::shared_ptr<QXMessageContent>
QXMessageMapper::messageContentWithClass(const QXContentClass* type,
                                         std::optional<std::string_view> data) {
    if (!type || !type->create)
        return nullptr;
    auto content = type->create();
    if (content)
        content->decodeWithData(data);
    return content;
}

// JSON helpers

std::optional<std::string>
QXJSONConverter::createJSONStringFromData(const rapidjson::Value* value) {
    if (!value)
        return std::nullopt;
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    // NaN and infinities cannot be written as JSON: such an object has no text.
    if (!value->Accept(w))
        return std::nullopt;
    return std::string(sb.GetString(), sb.GetSize());
}

std::shared_ptr<rapidjson::Document>
QXJSONConverter::dictionaryWithJSONString(std::optional<std::string_view> text) {
    if (!text)
        return nullptr;
    return jsonObject(*text);
}

std::shared_ptr<rapidjson::Document> jsonObject(std::string_view text) {
    auto doc = qxjson::Parse(text);
    // Bare scalars are turned down: a parsed 42 gives nullptr, a parsed [1] passes.
    if (!doc || !(doc->IsObject() || doc->IsArray()))
        return nullptr;
    return std::make_shared<rapidjson::Document>(std::move(*doc));
}

std::optional<std::string> jsonString(const rapidjson::Value& value) {
    return QXJSONConverter::createJSONStringFromData(&value);
}
