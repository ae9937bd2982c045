/*
 * Carries a command's request to the transport and its answer back, and prepares the argument
 * records the commands consume. On the way out, Publish and Query meet in Send, which passes the
 * command itself as callback. On the way back, Callme keeps the payload and Error records status
 * and time, decodes and notifies. AttachClient has to come first, as it supplies the channel and
 * user id. Record constructors settle topic, qos and operation index, so the commands need not
 * derive them again. CThread stands apart as a small pthread wrapper.
 */
#include "Command.h"

#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxHelpers.h"
#include "QxLog.h"
#include "Storage.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Holds no state, so one static instance serves all commands on any thread.
class ChannelTransport : public ICommandTransport {
public:
    void Send(bool query, CQmtpWork* channel, const char* topic, const char* targetId, int qos,
              const void* bytes, size_t size, ICallback* callback) override {
        if (query)
            SendQuery(channel, topic, targetId, qos, 0, bytes, size, callback);
        else
            SendPublish(channel, topic, targetId, qos, 0, bytes, size, callback);
    }
};

ChannelTransport g_channelTransport;
// Never null: SetCommandTransport puts the channel transport in place of null, so Send can use the
// pointer unchecked. Being atomic, it can be swapped while other threads send.
std::atomic<ICommandTransport*> g_transport{&g_channelTransport};

} // namespace

void SetCommandTransport(ICommandTransport* transport) {
    g_transport = transport ? transport : &g_channelTransport;
}

// kParameterError is not in this set: it is raised by a command itself. CBlockPushCommand relies
// on this test to avoid storing a state the server never gave.
bool qxcode::IsChannelFailure(int code) {
    return code == kChannelFreed || code == kAckTimeout || code == kSendFailed ||
           code == kNoPayload || code == kNetUnavailable;
}

// --- CCommand ---

void CCommand::Callme(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0)
        return;
    // A copy, so Decode does not depend on the channel's buffer staying alive.
    payload_.assign(bytes, bytes + length);
}

// Reading stops at the first character that is not a digit: "12a" gives 12, while "-5" and "" give
// 0.
int64_t CCommand::ParseSeconds(const char* text) {
    if (text == nullptr)
        return 0;
    // A server time beyond this many seconds would overflow in milliseconds.
    constexpr int64_t kMaxSeconds = INT64_MAX / 1000;
    int64_t seconds = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        // Tests whether seconds * 10 + digit would pass the limit without computing it, so the
        // multiplication below cannot overflow.
        if (seconds > (kMaxSeconds - digit) / 10)
            return kMaxSeconds;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

void CCommand::Error(int code, const char* text) {
    // Set before Decode and Notify, which read it.
    status_ = code;
    if (text != nullptr) {
        int64_t seconds = ParseSeconds(text);
        serverTime_ = seconds * 1000;
        // The offset is local time minus server time: a local clock at 5000 ms and the text "3"
        // give 2000. With no seconds in the text, the client's earlier offset stays.
        if (seconds != 0 && client_ != nullptr)
            client_->SetTimeOffset(GetCurrentTimeMillis() - serverTime_);
    }
    if (code == 0)
        Decode();
    Notify(); // last: it may delete the command
}

// The user id is copied, so the command keeps the one it started with. Without a client, channel_
// stays null and Store falls back to the process's store.
void CCommand::AttachClient(QexonClient* client) {
    if (client == nullptr)
        return;
    client_ = client;
    channel_ = client->Channel();
    userId_ = client->UserId();
}

CStorage* CCommand::Store() const {
    return client_ ? client_->Storage() : CStorage::GetInstance();
}

void CCommand::Send(bool query, const std::string& topic, const std::string& targetId, int qos,
                    const std::string& bytes) {
    // Copies: the command may be gone by the time the transport returns.
    std::string t = topic;
    std::string target = targetId;
    CQmtpWork* channel = channel_;
    // Unlike the topic and target, the bytes are not copied: a caller passes a local or a
    // temporary, never a member of the command.
    g_transport.load()->Send(query, channel, t.c_str(), target.c_str(), qos, bytes.data(),
                             bytes.size(), this);
}

void CCommand::Publish(const std::string& topic, const std::string& targetId, int qos,
                       const std::string& bytes) {
    Send(false, topic, targetId, qos, bytes);
}

void CCommand::Query(const std::string& topic, const std::string& targetId, int qos,
                     const std::string& bytes) {
    Send(true, topic, targetId, qos, bytes);
}

void CCommand::LogParse(const char* type, bool parsed, bool initialized) {
    if (!parsed)
        QX_LOG("[%d] %s: payload is not a valid message\n", type);
    else if (!initialized)
        QX_LOG("[%d] %s: required fields missing, using the fields read\n", type);
}

// --- argument records ---

CMessageArgs::CMessageArgs(const char* targetId_, int32_t conversationType_, int32_t transferType,
                           const char* objectName_, const char* content_, const char* pushText_,
                           int64_t messageId_, int32_t persistentFlag_,
                           PublishAckListener* listener_)
    : targetId(TextOrEmpty(targetId_)), conversationType(conversationType_), qos(1),
      objectName(TextOrEmpty(objectName_)), content(TextOrEmpty(content_)),
      pushText(TextOrEmpty(pushText_)), messageId(messageId_), persistentFlag(persistentFlag_),
      listener(listener_) {
    // Type 3 with transfer type 1 gives "pgMsgS" at qos 0; type 1 with transfer type 3 gives
    // "ppMsgP" at qos 1. An unlisted conversation type is sent as "ppMsg" too.
    switch (conversationType) {
    case 2:
        topic = "pdMsg";
        break;
    case 3:
        topic = "pgMsg";
        break;
    case 4:
        topic = "chatMsg";
        break;
    case 5:
        topic = "pcMsg";
        break;
    default:
        topic = "ppMsg";
        break;
    }
    // Chat room messages take no suffix and keep qos 1, whatever the transfer type.
    if (topic == "chatMsg")
        return;
    switch (transferType) {
    case 2:
        topic += "N";
        break;
    case 1:
        topic += "S";
        qos = 0;
        break;
    default:
        topic += "P";
        break;
    }
}

CUserInfoArgs::CUserInfoArgs(const char* userId_, int32_t fetchRemote_, UserInfoListener* listener_)
    : userId(TextOrEmpty(userId_)), fetchRemote(fetchRemote_), listener(listener_) {}

CDiscussionInfoArgs::CDiscussionInfoArgs(const char* discussionId_, int32_t conversationType_,
                                         int32_t fetchRemote_, DiscussionInfoListener* listener_)
    : discussionId(TextOrEmpty(discussionId_)), conversationType(conversationType_),
      fetchRemote(fetchRemote_), listener(listener_) {}

CGroupArgs::CGroupArgs(const TargetEntry* entries, int32_t count, PublishAckListener* listener_)
    : listener(listener_) {
    // A null list or a count of zero or less leaves the groups empty.
    if (entries != nullptr && count > 0)
        groups.assign(entries, entries + count);
    // Duplicates are kept, and entries with equal ids stay in the order given.
    std::stable_sort(groups.begin(), groups.end());
}

CBlockPushArgs::CBlockPushArgs(const char* targetId_, int32_t conversationType_, int32_t block,
                               int32_t fetchRemote_, BizAckListener* listener_, int32_t set)
    : index(-1), targetId(TextOrEmpty(targetId_)), conversationType(conversationType_),
      fetchRemote(fetchRemote_ != 0 ? 1 : 0), listener(listener_) {
    int base;
    // The base picks the topic family: 0 for the "PPush" topics, 1 for the "DPush" ones.
    switch (conversationType) {
    case 1:
    case 5:
    case 6:
        base = 0;
        break;
    case 2:
    case 3:
        base = 1;
        break;
    default:
        // The index stays -1, which CBlockPushCommand::Encode answers with kParameterError without
        // sending anything.
        return;
    }
    // Type 1 with set 0 gives 4, "qryPPush". Type 3 with set 1 and block 0 gives 2 * 1 + 1 = 3,
    // "unblkDPush".
    if (set == 0)
        index = 4 + base;
    else
        index = 2 * base + (block != 0 ? 0 : 1);
}

CQuitDiscussionArgs::CQuitDiscussionArgs(const char* discussionId_, PublishAckListener* listener_)
    : discussionId(TextOrEmpty(discussionId_)), listener(listener_) {}

CRenameDiscussionArgs::CRenameDiscussionArgs(const char* discussionId_, const char* name_,
                                             PublishAckListener* listener_)
    : discussionId(TextOrEmpty(discussionId_)), name(TextOrEmpty(name_)), listener(listener_) {}

CRemoveMemberDiscussionArgs::CRemoveMemberDiscussionArgs(const char* discussionId_,
                                                         const char* userId_,
                                                         PublishAckListener* listener_)
    : discussionId(TextOrEmpty(discussionId_)), userId(TextOrEmpty(userId_)), listener(listener_) {}

CInviteStatusDiscussionArgs::CInviteStatusDiscussionArgs(const char* discussionId_,
                                                         int32_t inviteStatus_,
                                                         PublishAckListener* listener_)
    : discussionId(TextOrEmpty(discussionId_)), inviteStatus(inviteStatus_), listener(listener_) {}

CBlacklistArgs::CBlacklistArgs(const char* userId_, PublishAckListener* listener_)
    : userId(TextOrEmpty(userId_)), listener(listener_) {}

CBlacklistInfoArgs::CBlacklistInfoArgs(BlacklistInfoListener* listener_) : listener(listener_) {}

CBlacklistArgsEx::CBlacklistArgsEx(const char* userId_, BizAckListener* listener_)
    : userId(TextOrEmpty(userId_)), listener(listener_) {}

// Gives one id per slot in the order received; empty and repeated ids are not filtered out.
std::vector<std::string> UserIdsOf(const TargetEntry* slots, int32_t count) {
    std::vector<std::string> ids;
    if (slots == nullptr || count <= 0)
        return ids;
    ids.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        ids.push_back(slots[i].Id());
    return ids;
}

CInviteMemberDiscussionArgs::CInviteMemberDiscussionArgs(const char* discussionId_,
                                                         const TargetEntry* userIds_, int32_t count,
                                                         PublishAckListener* listener_)
    : discussionId(TextOrEmpty(discussionId_)), userIds(UserIdsOf(userIds_, count)),
      listener(listener_) {}

CCreateInviteDiscussionArgs::CCreateInviteDiscussionArgs(const char* name_,
                                                         const TargetEntry* userIds_, int32_t count,
                                                         CreateDiscussionListener* listener_)
    : name(TextOrEmpty(name_)), userIds(UserIdsOf(userIds_, count)), listener(listener_) {}

CChatRoomArgs::CChatRoomArgs(const char* roomId_, int32_t conversationType_, int32_t messageCount_,
                             PublishAckListener* listener_)
    : roomId(TextOrEmpty(roomId_)), conversationType(conversationType_),
      messageCount(messageCount_), listener(listener_) {}

CChatMessageArgs::CChatMessageArgs(int64_t startTime_, const char* roomId_, int32_t messageCount_)
    : startTime(startTime_), roomId(TextOrEmpty(roomId_)), messageCount(messageCount_) {}

// --- CThread ---

CThread::~CThread() {
    // A thread never joined is detached so that its resources are released when it ends. It is not
    // stopped, and ThreadProc works on this object, so the object must outlive Run and OnExit.
    if (started_)
        pthread_detach(handle_);
}

// While started, a further call creates no second thread and returns the first result. After a
// failed creation or a Join it tries anew.
int CThread::Start() {
    if (started_)
        return createResult_;
    createResult_ = pthread_create(&handle_, nullptr, &CThread::ThreadProc, this);
    started_ = createResult_ == 0;
    return createResult_;
}

void CThread::Join() {
    if (!started_)
        return;
    pthread_join(handle_, nullptr);
    // Keeps the destructor from detaching a handle already joined, and lets Start run again.
    started_ = false;
}

void* CThread::ThreadProc(void* self) {
    auto* thread = static_cast<CThread*>(self);
    thread->Run();
    thread->OnExit();
    return nullptr;
}
