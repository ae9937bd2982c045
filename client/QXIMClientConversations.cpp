// Conversations, unread counts, drafts and the notification switch.
#include "QXIMClient.h"
#include "QXListenerBridges.h"
#include "QxSdk.h"

#include <rapidjson/document.h>

namespace {

// Conversation types travel as a list of 32-bit numbers; there are six types, so
// a longer list cannot name more of them and is cut.
constexpr size_t kMaxTypes = 50;

// Copies the types in order, duplicates included, each narrowed to its low 32 bits. The result is
// a contiguous local array that the callers below hand to the core as pointer and count.
std::vector<int32_t> typeList(const std::vector<uint64_t>& types) {
    std::vector<int32_t> list;
    for (uint64_t type : types) {
        // The test runs before the push, so a list of 60 types yields exactly 50 entries and the
        // 51st ends the loop.
        if (list.size() == kMaxTypes)
            break;
        list.push_back(static_cast<int32_t>(type));
    }
    return list;
}

int32_t type32(uint64_t type) {
    return static_cast<int32_t>(type);
}

// The conversation objects of a store text's "result" array.
QXConversationList conversationsOf(const std::string& text) {
    // Every failure below returns this still empty list, so a caller cannot tell unreadable text
    // from a result without conversations.
    QXConversationList list;
    rapidjson::Document document;
    // The iterative parser keeps deep nesting off the call stack; the default recursive one would
    // use stack for each level.
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject())
        return list;
    // HasMember has to come first: in RapidJSON, operator[] on a missing name is an assertion
    // failure, not a null value.
    if (!document.HasMember("result") || !document["result"].IsArray())
        return list;
    // An element that gives no conversation is skipped, so the list can be shorter than the array.
    for (const auto& element : document["result"].GetArray())
        if (auto conversation = QXConversation::conversationWithProperties(&element))
            list.push_back(conversation);
    return list;
}

} // namespace

// Nothing is returned for an empty type list or when the core writes no text; text that holds no
// usable conversation gives an empty list instead. Callers should keep the two apart.
std::optional<QXConversationList>
QXIMClient::getConversationList(const std::vector<uint64_t>& types) {
    if (types.empty())
        return std::nullopt;
    auto list = typeList(types);
    CDataBuffer out;
    GetConversationList(list.data(), static_cast<int32_t>(list.size()), &out);
    if (out.GetLength() == 0)
        return std::nullopt;
    return conversationsOf(out.ToString());
}

bool QXIMClient::clearConversations(const std::vector<uint64_t>& types) {
    if (types.empty())
        return false;
    auto list = typeList(types);
    return ClearConversations(list.data(), static_cast<int32_t>(list.size())) != 0;
}

// Uses the same parser as the list call, so the core's text must wrap the single conversation in a
// "result" array too; only its first usable element is returned.
std::shared_ptr<QXConversation> QXIMClient::getConversation(uint64_t type,
                                                            const std::string& targetId) {
    if (targetId.empty())
        return nullptr;
    CDataBuffer out;
    GetConversation(targetId.c_str(), type32(type), &out);
    if (out.GetLength() == 0)
        return nullptr;
    auto list = conversationsOf(out.ToString());
    return list.empty() ? nullptr : list.front();
}

bool QXIMClient::removeConversation(uint64_t type, const std::string& targetId) {
    // The id test stands first so that an empty id answers false without reaching the core.
    return !targetId.empty() && RemoveConversation(targetId.c_str(), type32(type)) != 0;
}

bool QXIMClient::setConversationToTop(uint64_t type, const std::string& targetId, bool isTop) {
    return !targetId.empty() && SetIsTop(targetId.c_str(), type32(type), isTop) != 0;
}

bool QXIMClient::clearMessagesUnreadStatus(uint64_t type, const std::string& targetId) {
    return !targetId.empty() && ClearUnread(targetId.c_str(), type32(type)) != 0;
}

int64_t QXIMClient::getTotalUnreadCount() {
    return GetTotalUnreadCount();
}

int64_t QXIMClient::getUnreadCount(uint64_t type, const std::string& targetId) {
    // An empty id reads as 0, the same answer as a conversation with nothing unread.
    return targetId.empty() ? 0 : GetUnreadCount(targetId.c_str(), type32(type));
}

int64_t QXIMClient::getUnreadCount(const std::vector<uint64_t>& types) {
    if (types.empty())
        return 0;
    auto list = typeList(types);
    return GetCateUnreadCount(list.data(), static_cast<int32_t>(list.size()));
}

bool QXIMClient::saveTextMessageDraft(uint64_t type, const std::string& targetId,
                                      const std::optional<std::string>& content) {
    if (targetId.empty())
        return false;
    // No content and an empty text both write "", which is exactly what clearTextMessageDraft
    // does.
    return SetTextMessageDraft(targetId.c_str(), type32(type), content ? content->c_str() : "") !=
           0;
}

std::optional<std::string> QXIMClient::getTextMessageDraft(uint64_t type,
                                                           const std::string& targetId) {
    if (targetId.empty())
        return std::nullopt;
    CDataBuffer out;
    GetTextMessageDraft(targetId.c_str(), type32(type), &out);
    // An empty text counts as no draft, so callers never receive an optional holding "".
    if (out.GetLength() == 0)
        return std::nullopt;
    return out.ToString();
}

bool QXIMClient::clearTextMessageDraft(uint64_t type, const std::string& targetId) {
    return !targetId.empty() && SetTextMessageDraft(targetId.c_str(), type32(type), "") != 0;
}

void QXIMClient::setConversationNotificationStatus(uint64_t type, const std::string& targetId,
                                                   bool isBlocked, QXStatusBlock completion,
                                                   QXErrorBlock error) {
    // Neither block runs for an empty id, so a caller must not wait for an answer in that case.
    if (targetId.empty())
        return;
    // The blocks move into a listener that is handed over as a raw pointer; this method keeps no
    // pointer to it and does not delete it.
    BlockGroup(targetId.c_str(), type32(type), isBlocked,
               new QXStatusAckListener(std::move(completion), std::move(error)));
}

void QXIMClient::getConversationNotificationStatus(uint64_t type, const std::string& targetId,
                                                   QXStatusBlock completion, QXErrorBlock error) {
    if (targetId.empty())
        return;
    GetBlockPush(targetId.c_str(), type32(type), 0,
                 new QXStatusAckListener(std::move(completion), std::move(error)));
}
