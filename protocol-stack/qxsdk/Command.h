// The command framework: every request the client core makes of the messaging
// server runs as a heap object derived from CCommand.
//
// Life of a command: the client core creates it, attaches itself
// (AttachClient), hands it an argument record (SetArgs, which deletes the
// record) and calls Encode, which sends the request with the command itself as
// the channel's completion callback. The channel then calls Callme with the
// answer's payload (when there is one) and Error with the final status; Error
// runs Decode (status 0 only) and then Notify, which applies the result,
// reports to the listener and deletes the command, or starts its next phase.
//
// The channel may answer inside the send call (no channel, network down, a
// qos-0 publish) or on its own thread before the send returns: Encode touches
// nothing of the command after handing it to the channel.
#pragma once

#include "ICallback.h"
#include "QxHelpers.h"
#include "QxListeners.h"

#include <cstdint>
#include <pthread.h>
#include <string>
#include <vector>

class QexonClient;
class CQmtpWork;
class CStorage;

// Where commands hand their bytes. The default is the channel's flat
// SendPublish and SendQuery; unit tests install a fake that records the
// request and answers it as a server would.
class ICommandTransport {
public:
    virtual ~ICommandTransport() = default;
    virtual void Send(bool query, CQmtpWork* channel, const char* topic, const char* targetId,
                      int qos, const void* bytes, size_t size, ICallback* callback) = 0;
};
// Installs a transport (not owned); null restores the channel.
void SetCommandTransport(ICommandTransport* transport);

// Status codes of the core and of the channel that the commands meet.
namespace qxcode {
constexpr int kChannelFreed = 100;
constexpr int kAckTimeout = 900;
constexpr int kSendFailed = 901;
constexpr int kNoPayload = 903;
constexpr int kNetUnavailable = 3001;
constexpr int kParameterError = 10002;
// True for the failures the channel itself reports (as opposed to a status the
// server answered with).
bool IsChannelFailure(int code);
} // namespace qxcode

class CCommand : public ICallback {
public:
    CCommand() = default;
    ~CCommand() override = default;
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Keeps the last payload; an empty one keeps the earlier payload.
    void Callme(const uint8_t* bytes, size_t length) override;
    // Final status: reads the server time, sets the client's clock offset,
    // decodes on 0, then notifies. Notify is last: it may delete the command.
    void Error(int code, const char* text) override;

    virtual void AttachClient(QexonClient* client);
    virtual void Encode() = 0;
    virtual void Decode() = 0;
    virtual void Notify() = 0;

    int Status() const { return status_; }
    int64_t ServerTime() const { return serverTime_; }

    // The seconds of an answer's text, as leading decimal digits; 0 when there
    // are none. Values too large for milliseconds are capped.
    static int64_t ParseSeconds(const char* text);

protected:
    // The store the command works on: the client's, or the process's.
    CStorage* Store() const;
    // Sends bytes on the channel with this command as callback. The call may
    // complete (and delete) the command before it returns: call it last.
    void Publish(const std::string& topic, const std::string& targetId, int qos,
                 const std::string& bytes);
    void Query(const std::string& topic, const std::string& targetId, int qos,
               const std::string& bytes);
    // Parses the payload partially. A payload that is not protobuf at all
    // yields false; one that lacks required fields is logged and its fields
    // read are kept.
    template <typename M> bool ParsePayload(M& message) const {
        message.Clear();
        bool ok = message.ParsePartialFromArray(payload_.data(), static_cast<int>(payload_.size()));
        LogParse(message.GetTypeName().c_str(), ok, ok && message.IsInitialized());
        return ok;
    }
    template <typename M> static std::string Serialize(const M& message) {
        std::string bytes;
        message.SerializeToString(&bytes);
        return bytes;
    }

    std::vector<uint8_t> payload_;
    int64_t serverTime_ = 0;
    int status_ = 0;
    QexonClient* client_ = nullptr;
    CQmtpWork* channel_ = nullptr;
    std::string userId_;

private:
    static void LogParse(const char* type, bool parsed, bool initialized);
    void Send(bool query, const std::string& topic, const std::string& targetId, int qos,
              const std::string& bytes);
};

// --- argument records: created by the client core, deleted by SetArgs ---

class CMessageArgs {
public:
    // The transfer type picks the topic suffix and qos: 3 "P", 2 "N", 1 "S"
    // (qos 0), anything else "P". Chat rooms publish on "chatMsg" without one.
    CMessageArgs(const char* targetId, int32_t conversationType, int32_t transferType,
                 const char* objectName, const char* content, const char* pushText,
                 int64_t messageId, int32_t persistentFlag, PublishAckListener* listener);
    virtual ~CMessageArgs() = default;

    std::string targetId;
    int32_t conversationType;
    std::string topic;
    int32_t qos;
    std::string objectName;
    std::string content;
    std::string pushText;
    int64_t messageId;
    int32_t persistentFlag;
    PublishAckListener* listener;
};

class CUserInfoArgs {
public:
    CUserInfoArgs(const char* userId, int32_t fetchRemote, UserInfoListener* listener);
    virtual ~CUserInfoArgs() = default;
    std::string userId;
    int32_t fetchRemote;
    UserInfoListener* listener;
};

class CDiscussionInfoArgs {
public:
    CDiscussionInfoArgs(const char* discussionId, int32_t conversationType, int32_t fetchRemote,
                        DiscussionInfoListener* listener);
    virtual ~CDiscussionInfoArgs() = default;
    std::string discussionId;
    int32_t conversationType;
    int32_t fetchRemote;
    DiscussionInfoListener* listener;
};

class CGroupArgs {
public:
    // Copies count entries and sorts them by id, in byte order.
    CGroupArgs(const TargetEntry* entries, int32_t count, PublishAckListener* listener);
    virtual ~CGroupArgs() = default;
    std::vector<TargetEntry> groups;
    PublishAckListener* listener;
};

class CBlockPushArgs {
public:
    // The operation index selects the topic: 0 block, 1 unblock, 4 query for
    // types 1, 5, 6; 2, 3, 5 for types 2, 3; -1 for any other type.
    CBlockPushArgs(const char* targetId, int32_t conversationType, int32_t block,
                   int32_t fetchRemote, BizAckListener* listener, int32_t set);
    virtual ~CBlockPushArgs() = default;
    int32_t index;
    std::string targetId;
    int32_t conversationType;
    uint8_t fetchRemote;
    BizAckListener* listener;
};

class CQuitDiscussionArgs {
public:
    CQuitDiscussionArgs(const char* discussionId, PublishAckListener* listener);
    virtual ~CQuitDiscussionArgs() = default;
    std::string discussionId;
    PublishAckListener* listener;
};

class CRenameDiscussionArgs {
public:
    CRenameDiscussionArgs(const char* discussionId, const char* name, PublishAckListener* listener);
    virtual ~CRenameDiscussionArgs() = default;
    std::string discussionId;
    std::string name;
    PublishAckListener* listener;
};

class CRemoveMemberDiscussionArgs {
public:
    CRemoveMemberDiscussionArgs(const char* discussionId, const char* userId,
                                PublishAckListener* listener);
    virtual ~CRemoveMemberDiscussionArgs() = default;
    std::string discussionId;
    std::string userId;
    PublishAckListener* listener;
};

class CInviteStatusDiscussionArgs {
public:
    CInviteStatusDiscussionArgs(const char* discussionId, int32_t inviteStatus,
                                PublishAckListener* listener);
    virtual ~CInviteStatusDiscussionArgs() = default;
    std::string discussionId;
    int32_t inviteStatus;
    PublishAckListener* listener;
};

class CBlacklistArgs {
public:
    CBlacklistArgs(const char* userId, PublishAckListener* listener);
    virtual ~CBlacklistArgs() = default;
    std::string userId;
    PublishAckListener* listener;
};

class CBlacklistInfoArgs {
public:
    explicit CBlacklistInfoArgs(BlacklistInfoListener* listener);
    virtual ~CBlacklistInfoArgs() = default;
    BlacklistInfoListener* listener;
};

class CBlacklistArgsEx {
public:
    CBlacklistArgsEx(const char* userId, BizAckListener* listener);
    virtual ~CBlacklistArgsEx() = default;
    std::string userId;
    BizAckListener* listener;
};

// User ids arrive as count fixed 320-byte slots, each starting with an id.
std::vector<std::string> UserIdsOf(const TargetEntry* slots, int32_t count);

class CInviteMemberDiscussionArgs {
public:
    CInviteMemberDiscussionArgs(const char* discussionId, const TargetEntry* userIds, int32_t count,
                                PublishAckListener* listener);
    virtual ~CInviteMemberDiscussionArgs() = default;
    std::string discussionId;
    std::vector<std::string> userIds;
    PublishAckListener* listener;
};

class CCreateInviteDiscussionArgs {
public:
    CCreateInviteDiscussionArgs(const char* name, const TargetEntry* userIds, int32_t count,
                                CreateDiscussionListener* listener);
    virtual ~CCreateInviteDiscussionArgs() = default;
    std::string name;
    std::vector<std::string> userIds;
    CreateDiscussionListener* listener;
};

class CChatRoomArgs {
public:
    CChatRoomArgs(const char* roomId, int32_t conversationType, int32_t messageCount,
                  PublishAckListener* listener);
    virtual ~CChatRoomArgs() = default;
    std::string roomId;
    int32_t conversationType;
    int32_t messageCount;
    PublishAckListener* listener;
};

class CChatMessageArgs {
public:
    CChatMessageArgs(int64_t startTime, const char* roomId, int32_t messageCount);
    virtual ~CChatMessageArgs() = default;
    int64_t startTime;
    std::string roomId;
    int32_t messageCount;
};

// A thread object: Start runs Run and then OnExit on a new thread. The thread is
// joinable; Join waits for it (nothing else does).
class CThread {
public:
    CThread() = default;
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // 0 when the thread was created, else the error of pthread_create.
    int Start();
    void Join();
    int CreateResult() const { return createResult_; }

protected:
    virtual int64_t Run() = 0;
    virtual void OnExit() {}

private:
    static void* ThreadProc(void* self);
    pthread_t handle_{};
    bool started_ = false;
    int createResult_ = -1;
};
