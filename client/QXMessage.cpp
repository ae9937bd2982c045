/*
 * Builds message and conversation records from stored JSON objects, and new messages from values
 * the caller passes. Both readers copy the plain fields by key, then give the object name and the
 * stored content to a QXMessageMapper, which picks the content class. The overloads without a
 * mapper use the shared one. A new message gets its objectName from its content and its sentTime
 * from the clock, while a record that is read takes both from the JSON.
 */
#include "QXMessage.h"

#include "QXJSONFields.h"

#include <chrono>
#include <string_view>

using qxjson::Text;

namespace {

// Makes a missing text and an empty one look the same, which suits record fields that are plain
// strings.
std::string TextOrEmpty(const rapidjson::Value& json, const char* key) {
    return Text(json, key).value_or(std::string());
}

// A copy of one store object with an allocator of its own. A document left to make its own
// allocator takes blocks of 64 KB; a conversation's object needs about one, and a list of a
// thousand conversations makes a thousand of them.
struct OwnedDocument {
    static constexpr size_t kBlock = 2048;
    // Must be declared before document: the document is built with its address, and members are
    // destroyed in reverse order, so the document goes while its allocator still exists.
    rapidjson::MemoryPoolAllocator<> allocator{kBlock};
    // Points into this same object, so an OwnedDocument must stay where it was built and not be
    // copied or moved.
    rapidjson::Document document{&allocator};
};

const rapidjson::Value& EmptyObject() {
    // Static, so the reference handed out remains valid after the call; a temporary would leave
    // callers with a dangling one.
    static const rapidjson::Value empty(rapidjson::kObjectType);
    return empty;
}

// The content stored under "content" for the object name; nullptr when the name is not
// registered. A content that is not a text decodes from no data.
std::shared_ptr<QXMessageContent> StoredContent(const rapidjson::Value& json,
                                                const std::string& objectName,
                                                const QXMessageMapper& mapper) {
    const rapidjson::Value* content = qxjson::Member(json, "content");
    // A view into the JSON, not a copy; it holds only while the caller's value lives, which covers
    // the mapper call below.
    std::optional<std::string_view> data;
    if (content && content->IsString())
        data = std::string_view(content->GetString(), content->GetStringLength());
    return mapper.messageContentWithTypeIdentifier(objectName, data);
}

} // namespace

QXMessage::QXMessage(uint64_t conversationType, std::string targetId, uint64_t direction,
                     int64_t messageId, std::shared_ptr<QXMessageContent> content)
    : conversationType(conversationType), targetId(std::move(targetId)), messageId(messageId),
      messageDirection(direction), content(std::move(content)) {
    // The parameter of the same name was moved from in the initializer list, so this-> is needed:
    // the bare name would test an empty pointer. A content class the mapper does not know leaves
    // objectName empty.
    if (this->content)
        objectName = QXMessageMapper::sharedMapper()
                         .messageTypeIdentifierForClass(this->content->contentClass())
                         .value_or(std::string());
    using namespace std::chrono;
    double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    // Milliseconds since the system clock's epoch, with the fraction cut off: 1.2345 seconds
    // become 1234.
    sentTime = static_cast<int64_t>(seconds * 1000);
}

// Despite its name it fills no existing object: it makes a new one through the constructor, which
// also sets objectName and sentTime.
std::shared_ptr<QXMessage> QXMessage::initWithType(uint64_t conversationType, std::string targetId,
                                                   uint64_t direction, int64_t messageId,
                                                   std::shared_ptr<QXMessageContent> content) {
    return std::make_shared<QXMessage>(conversationType, std::move(targetId), direction, messageId,
                                       std::move(content));
}

std::shared_ptr<QXMessage> QXMessage::messageWithJSON(const rapidjson::Value& json) {
    return messageWithJSON(json, QXMessageMapper::sharedMapper());
}

std::shared_ptr<QXMessage> QXMessage::messageWithJSON(const rapidjson::Value& value,
                                                      const QXMessageMapper& mapper) {
    // Anything but an object is read as an empty object, so the caller still gets a record and
    // never null.
    const rapidjson::Value& json = value.IsObject() ? value : EmptyObject();
    auto m = std::make_shared<QXMessage>();
    // The cast keeps the bits of a negative number: a stored -1 becomes 18446744073709551615, not
    // 0.
    m->conversationType = static_cast<uint64_t>(qxjson::Integer(json, "conversation_category"));
    m->targetId = TextOrEmpty(json, "target_id");
    m->messageId = qxjson::Integer(json, "id");
    m->messageDirection = qxjson::Boolean(json, "message_direction") ? QXMessageDirectionReceive
                                                                     : QXMessageDirectionSend;
    m->senderUserId = TextOrEmpty(json, "sender_user_id");
    m->receivedStatus = static_cast<uint64_t>(qxjson::Integer32(json, "read_status"));
    m->sentStatus = static_cast<uint64_t>(qxjson::Integer32(json, "send_status"));
    m->receivedTime = qxjson::Integer(json, "receive_time");
    m->sentTime = qxjson::Integer(json, "send_time");
    m->objectName = TextOrEmpty(json, "object_name");
    m->extra = TextOrEmpty(json, "extra");
    // Has to come after objectName is read, since that name selects the content class. With an
    // unregistered name content is null and the other fields remain usable.
    m->content = StoredContent(json, m->objectName, mapper);
    return m;
}

std::shared_ptr<QXConversation>
QXConversation::conversationWithProperties(const rapidjson::Value* json) {
    return conversationWithProperties(json, QXMessageMapper::sharedMapper());
}

std::shared_ptr<QXConversation>
QXConversation::conversationWithProperties(const rapidjson::Value* value,
                                           const QXMessageMapper& mapper) {
    // Only a null pointer gives no conversation; a value that is not an object gives one read from
    // an empty object.
    if (!value)
        return nullptr;
    const rapidjson::Value& json = value->IsObject() ? *value : EmptyObject();
    auto c = std::make_shared<QXConversation>();
    auto dict = std::make_shared<OwnedDocument>();
    // Copies the value as it was passed, not the empty object that may replace it in json.
    dict->document.CopyFrom(*value, dict->allocator);
    // Points at the document but shares ownership of the whole OwnedDocument, so the allocator
    // holding the tree lives as long as anyone keeps jsonDict.
    c->jsonDict = std::shared_ptr<const rapidjson::Document>(dict, &dict->document);
    c->conversationType = static_cast<uint64_t>(qxjson::Integer(json, "conversation_category"));
    c->targetId = TextOrEmpty(json, "target_id");
    c->conversationTitle = TextOrEmpty(json, "conversation_title");
    c->unreadMessageCount = qxjson::Integer(json, "unread_count");
    c->isTop = qxjson::Boolean(json, "is_top");
    c->receivedStatus = static_cast<uint64_t>(qxjson::Integer32(json, "read_status"));
    c->sentStatus = static_cast<uint64_t>(qxjson::Integer32(json, "send_status"));
    c->receivedTime = qxjson::Integer(json, "receive_time");
    c->sentTime = qxjson::Integer(json, "send_time");
    c->draft = TextOrEmpty(json, "draft_message");
    c->senderUserId = TextOrEmpty(json, "sender_user_id");
    c->lastestMessageId = qxjson::Integer(json, "last_message_id");
    // The last message is typed only when the object names its type (an empty name is still
    // looked up, and finds nothing).
    if (auto name = Text(json, "object_name")) {
        // The name is kept even when the mapper has no class for it; lastestMessage is then null
        // and the conversation is still returned.
        c->objectName = *name;
        c->lastestMessage = StoredContent(json, *name, mapper);
    }
    return c;
}

std::string QXUserInfo::name() const {
    if (name_)
        return *name_;
    // Made anew on each call and not stored in name_, so a name set later takes over. A name that
    // is set but empty is returned as it is. For userId "42" this gives "用户42".
    return "用户" + userId;
}
