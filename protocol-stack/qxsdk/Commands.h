// Every command of the messaging client: message publishing and sync, groups
// and chat rooms, discussions, blacklist, push blocking and user information.
// Each follows the life of CCommand (Command.h): SetArgs takes and deletes its
// record, Encode sends, Decode reads a successful answer, Notify reports and
// deletes the command (or starts its next phase).
#pragma once

#include "Command.h"

#include <atomic>
#include <string>
#include <vector>

// --- messages ---

// Publishes one outgoing message that the core has stored with send status 10
// and settles it on the acknowledgement: 30 (sent) for 0 and 405, else 20.
class CMessageCommand : public CCommand {
public:
    void SetArgs(CMessageArgs* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

private:
    std::string targetId_;
    int32_t conversationType_ = 0;
    std::string topic_;
    int32_t qos_ = 0;
    std::string objectName_;
    std::string content_;
    std::string pushText_;
    int32_t persistentFlag_ = 0;
    int64_t messageId_ = 0;
    PublishAckListener* listener_ = nullptr;
};

// Pulls every message waiting since the stored sync time ("pullMsg").
class CSyncMessageCommand : public CCommand {
public:
    void Encode() override;
    void Decode() override;
    void Notify() override;
};

// Pulls messages of the joined chat room ("chrmPull"); can be cancelled.
class CChatMessageCommand : public CCommand {
public:
    void SetArgs(CChatMessageArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;
    void Cancel();
    bool Canceled() const { return canceled_.load(); }

private:
    int64_t startTime_ = 0;
    std::string roomId_;
    int32_t messageCount_ = 0;
    std::atomic<bool> canceled_{false};
};

// --- groups and chat rooms ---

// Compares the MD5 of the sorted group ids with the server ("uGcmpr") and, when
// they differ, uploads the whole list ("pGrps").
class CSyncGroupCommand : public CCommand {
public:
    void SetArgs(CGroupArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;
    // The hash sent for a sorted list: MD5 of the ids concatenated.
    static std::string GroupHash(const std::vector<TargetEntry>& groups);

private:
    std::vector<TargetEntry> groups_;
    PublishAckListener* listener_ = nullptr;
    bool hashSame_ = false;
    int32_t phase_ = 0;
};

// "joinGrp" and "exitGrp": one query with every group, to the last group's id.
class CGroupChangeCommand : public CCommand {
public:
    void SetArgs(CGroupArgs* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

protected:
    CGroupChangeCommand(const char* topic, bool join) : topic_(topic), join_(join) {}

private:
    const char* topic_;
    bool join_;
    std::vector<TargetEntry> groups_;
    PublishAckListener* listener_ = nullptr;
};

class CJoinGroupCommand : public CGroupChangeCommand {
public:
    CJoinGroupCommand() : CGroupChangeCommand("joinGrp", true) {}
};

class CQuitGroupCommand : public CGroupChangeCommand {
public:
    CQuitGroupCommand() : CGroupChangeCommand("exitGrp", false) {}
};

class CJoinChatRoomCommand : public CCommand {
public:
    void SetArgs(CChatRoomArgs* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

private:
    std::string roomId_;
    int32_t conversationType_ = 0;
    int32_t messageCount_ = 0;
    PublishAckListener* listener_ = nullptr;
};

class CQuitChatRoomCommand : public CCommand {
public:
    void SetArgs(CChatRoomArgs* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

private:
    std::string roomId_;
    int32_t conversationType_ = 0;
    PublishAckListener* listener_ = nullptr;
};

// --- blacklist, push blocking and user information ---

// "addBlack" and "rmBlack": status only.
class CBlacklistChangeCommand : public CCommand {
public:
    void SetArgs(CBlacklistArgs* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

protected:
    explicit CBlacklistChangeCommand(bool add) : add_(add) {}

private:
    bool add_;
    std::string otherUserId_;
    PublishAckListener* listener_ = nullptr;
};

class CAddBlacklistCommand : public CBlacklistChangeCommand {
public:
    CAddBlacklistCommand() : CBlacklistChangeCommand(true) {}
};

class CRemoveBlacklistCommand : public CBlacklistChangeCommand {
public:
    CRemoveBlacklistCommand() : CBlacklistChangeCommand(false) {}
};

// "blackStat": server status 1 means listed (value 101).
class CBlacklistStatusCommand : public CCommand {
public:
    void SetArgs(CBlacklistArgsEx* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

private:
    std::string otherUserId_;
    BizAckListener* listener_ = nullptr;
};

// "getBlack": the listed ids joined by "\n", up to the first empty one.
class CBlacklistInfoCommand : public CCommand {
public:
    void SetArgs(CBlacklistInfoArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;

private:
    std::string result_;
    BlacklistInfoListener* listener_ = nullptr;
};

// Blocks, unblocks or asks for the push notifications of one conversation.
// A query without the fetch flag answers from the store when it knows.
class CBlockPushCommand : public CCommand {
public:
    // Store values.
    static constexpr int32_t kBlocked = 100;
    static constexpr int32_t kNotBlocked = 1;
    static const char* TopicOf(int32_t index);

    void SetArgs(CBlockPushArgs* args);
    void Encode() override;
    void Decode() override {}
    void Notify() override;

private:
    void Finish(int32_t status, int32_t value);

    int32_t index_ = -1;
    std::string targetId_;
    int32_t conversationType_ = 0;
    uint8_t fetchRemote_ = 0;
    std::string topic_;
    BizAckListener* listener_ = nullptr;
};

// "userInf": the store first unless the fetch flag is set.
class CUserInfoCommand : public CCommand {
public:
    void SetArgs(CUserInfoArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;

private:
    std::string targetUserId_;
    uint8_t fetchRemote_ = 0;
    uint8_t found_ = 0;
    std::string infoUserId_, infoName_, infoPortrait_;
    UserInfoListener* listener_ = nullptr;
};

// --- discussions ---

// "dizInf": the store first unless the fetch flag is set.
class CDiscussionInfoCommand : public CCommand {
public:
    void SetArgs(CDiscussionInfoArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;

private:
    std::string discussionId_;
    int32_t conversationType_ = 2;
    uint8_t fetchRemote_ = 0;
    uint8_t found_ = 0;
    CDiscussionInfo info_;
    DiscussionInfoListener* listener_ = nullptr;
};

// "crDiz", then "invtDiz" to the new discussion.
class CCreateInviteDiscussionCommand : public CCommand {
public:
    void SetArgs(CCreateInviteDiscussionArgs* args);
    void Encode() override;
    void Decode() override;
    void Notify() override;

private:
    std::string name_;
    std::string newId_;
    std::vector<std::string> userIds_;
    CreateDiscussionListener* listener_ = nullptr;
    bool idReceived_ = false;
    int32_t phase_ = 0;
};

// The discussion changes that answer a status only: one query to the
// discussion, a store step on success, OnAck.
class CDiscussionChangeCommand : public CCommand {
public:
    void Decode() override {}
    void Notify() override;

protected:
    virtual void ApplyToStore() = 0;
    std::string discussionId_;
    PublishAckListener* listener_ = nullptr;
};

class CInviteMemberDiscussionCommand : public CDiscussionChangeCommand {
public:
    void SetArgs(CInviteMemberDiscussionArgs* args);
    void Encode() override;

private:
    void ApplyToStore() override;
    std::vector<std::string> userIds_;
};

class CQuitDiscussionCommand : public CDiscussionChangeCommand {
public:
    void SetArgs(CQuitDiscussionArgs* args);
    void Encode() override;

private:
    void ApplyToStore() override;
};

class CRenameDiscussionCommand : public CDiscussionChangeCommand {
public:
    void SetArgs(CRenameDiscussionArgs* args);
    void Encode() override;

private:
    void ApplyToStore() override;
    std::string name_;
};

class CRemoveMemberDiscussionCommand : public CDiscussionChangeCommand {
public:
    void SetArgs(CRemoveMemberDiscussionArgs* args);
    void Encode() override;

private:
    void ApplyToStore() override;
    std::string memberId_;
};

class CInviteStatusDiscussionCommand : public CDiscussionChangeCommand {
public:
    void SetArgs(CInviteStatusDiscussionArgs* args);
    void Encode() override;

private:
    void ApplyToStore() override;
    int32_t inviteStatus_ = 0;
};
