#pragma once

// The records the client hands to the kit and the app, and every content type.
#include "QXMediaMessages.h"
#include "QXMessageContent.h"
#include "QXNotificationMessages.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <rapidjson/document.h>
#include <string>
#include <vector>

enum QXConversationType : uint64_t {
    QXConversationTypePrivate = 1,
    QXConversationTypeDiscussion = 2,
    QXConversationTypeGroup = 3,
    QXConversationTypeChatroom = 4,
    QXConversationTypeReception = 5,
    QXConversationTypeSystem = 6,
};

enum QXMessageDirection : uint64_t {
    QXMessageDirectionSend = 1,
    QXMessageDirectionReceive = 2,
};

enum QXSentStatus : uint64_t {
    QXSentStatusSending = 10,
    QXSentStatusFailed = 20,
    QXSentStatusSent = 30,
    QXSentStatusReceived = 40,
};

enum QXReceivedStatus : uint64_t {
    QXReceivedStatusUnread = 0,
    QXReceivedStatusRead = 1,
    QXReceivedStatusListened = 2,
};

// One chat message. Times are milliseconds since 1970 (UTC).
class QXMessage {
public:
    QXMessage() = default;
    // objectName from the shared registry's name for the content's type; sentTime now.
    QXMessage(uint64_t conversationType, std::string targetId, uint64_t direction,
              int64_t messageId, std::shared_ptr<QXMessageContent> content);
    static std::shared_ptr<QXMessage> initWithType(uint64_t conversationType, std::string targetId,
                                                   uint64_t direction, int64_t messageId,
                                                   std::shared_ptr<QXMessageContent> content);

    // One message object of the store's JSON; a value that is not an object reads as an
    // empty one. The content is typed through the shared registry.
    static std::shared_ptr<QXMessage> messageWithJSON(const rapidjson::Value& json);
    // The same with a given registry.
    static std::shared_ptr<QXMessage> messageWithJSON(const rapidjson::Value& json,
                                                      const class QXMessageMapper& mapper);

    uint64_t conversationType = 0;
    std::string targetId;
    int64_t messageId = 0; // row id in the local store, 0 when not stored
    uint64_t messageDirection = 0;
    std::string senderUserId;
    uint64_t receivedStatus = 0;
    uint64_t sentStatus = 0;
    int64_t receivedTime = 0;
    int64_t sentTime = 0;
    std::string objectName;
    std::shared_ptr<QXMessageContent> content;
    std::string extra;
};

// One entry of the conversation list; the message fields describe its last message.
class QXConversation {
public:
    // One conversation object of the store's JSON; nullptr for nothing. A value that is not
    // an object reads as an empty one.
    static std::shared_ptr<QXConversation> conversationWithProperties(const rapidjson::Value* json);
    static std::shared_ptr<QXConversation>
    conversationWithProperties(const rapidjson::Value* json, const class QXMessageMapper& mapper);

    uint64_t conversationType = 0;
    std::string targetId;
    std::string conversationTitle;
    int64_t unreadMessageCount = 0;
    bool isTop = false;
    uint64_t receivedStatus = 0;
    uint64_t sentStatus = 0;
    int64_t receivedTime = 0;
    int64_t sentTime = 0;
    std::string draft;
    std::string objectName;
    std::string senderUserId;
    std::string senderUserName;
    int64_t lastestMessageId = 0;
    std::shared_ptr<QXMessageContent> lastestMessage;
    // The whole store object the record was read from.
    std::shared_ptr<const rapidjson::Document> jsonDict;
};

class QXDiscussion {
public:
    QXDiscussion() = default;
    QXDiscussion(std::string discussionId, std::string discussionName, std::string creatorId,
                 int32_t conversationType, std::vector<std::string> memberIdList,
                 int32_t inviteStatus, int32_t msgNotificationStatus)
        : discussionId(std::move(discussionId)), discussionName(std::move(discussionName)),
          creatorId(std::move(creatorId)), conversationType(conversationType),
          memberIdList(std::move(memberIdList)), inviteStatus(inviteStatus),
          pushMessageNotificationStatus(msgNotificationStatus) {}

    std::string discussionId;
    std::string discussionName;
    std::string creatorId;
    int32_t conversationType = 0;
    std::vector<std::string> memberIdList;
    int32_t inviteStatus = 0;
    int32_t pushMessageNotificationStatus = 0;
};

class QXGroup {
public:
    QXGroup() = default;
    QXGroup(std::string groupId, std::string groupName, std::string portraitUri)
        : groupId(std::move(groupId)), groupName(std::move(groupName)),
          portraitUri(std::move(portraitUri)) {}

    std::string groupId;
    std::string groupName;
    std::string portraitUri;
};

class QXUserInfo {
public:
    QXUserInfo() = default;
    QXUserInfo(std::string userId, std::optional<std::string> name, std::string portrait)
        : userId(std::move(userId)), portraitUri(std::move(portrait)), name_(std::move(name)) {}

    // Without a name: "用户" followed by the user id. An empty name stays empty.
    std::string name() const;
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    bool hasName() const { return name_.has_value(); }

    std::string userId;
    std::string portraitUri;

private:
    std::optional<std::string> name_;
};
