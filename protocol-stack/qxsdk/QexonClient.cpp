// The client core: start, identity, connection, status and the per-user store.
#include "QexonClient.h"

#include "CMd5.h"
#include "Commands.h"
#include "Database.h"
#include "FileCommands.h"
#include "QmtpWork.h"
#include "QxClock.h"
#include "QxEnv.h"
#include "QxHelpers.h"
#include "QxLog.h"
#include "QxPrivateFiles.h"
#include "Storage.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::atomic<QexonClient*> g_client{nullptr};
std::atomic<int> g_deliverySpacingMs{QexonClient::kDefaultDeliverySpacingMs};
std::atomic<int> g_tickPeriodMs{1000};

std::mutex g_probeLock; // guards g_userSwitchProbe and g_channelMadeProbe
std::function<void(const std::string&)> g_userSwitchProbe;
std::function<void(CQmtpWork*)> g_channelMadeProbe;

// The text the core reports with a connection status of its own.
constexpr const char* kConnectNotice = "连接通知";
// The disconnect reason sent when the server's user cannot be served here.
constexpr int kRefusedUserReason = 4;
// The disconnect reason of a user who leaves: the server keeps no pushes for them.
constexpr int kUserLeavesReason = 4;
// The disconnect reason at the process's exit: the user stays, the server keeps her pushes.
constexpr int kKeepPushesReason = 2;

std::string WithSlash(const std::string& dir) {
    return !dir.empty() && dir.back() == '/' ? dir : dir + "/";
}

} // namespace

// --- ConnectCallback ---

void ConnectCallback::Callme(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0)
        return;
    std::string userId(reinterpret_cast<const char*>(bytes), length);
    // A user id ends at its terminator when the channel passed one along.
    userId.resize(strnlen(userId.c_str(), userId.size()));
    if (userId.empty())
        return;
    bool open = client_->SetUserId(userId.c_str());
    std::lock_guard<std::mutex> guard(lock_);
    storeOpen_ = open;
    userId_ = userId;
}

void ConnectCallback::Error(int code, const char* text) {
    bool storeOpen;
    std::string userId;
    {
        std::lock_guard<std::mutex> guard(lock_);
        storeOpen = storeOpen_;
        userId = userId_;
    }
    // What a listener of this connect is told.
    int answerCode = code;
    std::string answerText = text ? text : "";
    if (code == 0) {
        answerCode = storeOpen ? 0 : 10001;
        answerText = userId;
    }
    if (code != 0) {
        // Done before the answer is kept: a connect that finds it kept answers its listener
        // at once, on its own thread, and that listener finds the last user's store open.
        client_->OpenLastUserStore();
        client_->SetConnected(false);
    }
    const QexonClient::ConnectAnswer taken =
        client_->TakeConnectListenerAnswering(ReportingChannel(), answerCode, answerText);
    ConnectAckListener* listener = taken.listener;
    if (code != 0) {
        if (listener != nullptr)
            listener->OnResponse(code, text);
        else if (!taken.kept)
            client_->ReportStatus(code, kConnectNotice);
        return;
    }
    if (storeOpen) {
        // Connected before anyone hears of it, so a listener that sends at once
        // is already sending as a connected client.
        client_->SetConnected(true);
    } else {
        // The server's user has no store here (an id that cannot be one, or a
        // store that would not open): nothing of that user may be filed under
        // anyone, so the channel goes and the core is not connected.
        client_->Disconnect(kRefusedUserReason);
    }
    if (listener != nullptr && text != nullptr && std::strcmp(text, "0") == 0) {
        listener->OnResponse(storeOpen ? 0 : 10001, userId.c_str());
        return;
    }
    // A reconnection: the listener of an earlier connect is not the one to
    // tell; it is freed unheard. A kept answer is the waiting connect's to give.
    delete listener;
    if (!taken.kept)
        client_->ReportStatus(storeOpen ? 10004 : 10001, kConnectNotice);
}

// --- CEnviormentChangeNotifyCallback ---

void CEnviormentChangeNotifyCallback::Callme(const uint8_t*, size_t) {
    if (listener_ != nullptr)
        listener_->OnResponse(0, nullptr);
}

void CEnviormentChangeNotifyCallback::Error(int, const char*) {
    if (listener_ != nullptr)
        listener_->OnResponse(0, nullptr);
}

// --- QexonClient: construction and the process-wide client ---

QexonClient::QexonClient() = default;

QexonClient::~QexonClient() {
    Stop();
    delete TakeConnectListener(); // never called now; freed outside the lock
}

QexonClient* QexonClient::Instance() {
    return g_client.load();
}

void QexonClient::SetInstance(QexonClient* client) {
    g_client = client;
}

void QexonClient::SetDeliverySpacingMs(int ms) {
    g_deliverySpacingMs = ms < 0 ? 0 : ms;
}

int QexonClient::DeliverySpacingMs() {
    return g_deliverySpacingMs.load();
}

void QexonClient::SetTickPeriodMs(int ms) {
    g_tickPeriodMs = ms < 1 ? 1 : ms;
}

void QexonClient::SetUserSwitchProbe(std::function<void(const std::string&)> probe) {
    std::lock_guard<std::mutex> guard(g_probeLock);
    g_userSwitchProbe = std::move(probe);
}

void QexonClient::SetChannelMadeProbe(std::function<void(CQmtpWork*)> probe) {
    std::lock_guard<std::mutex> guard(g_probeLock);
    g_channelMadeProbe = std::move(probe);
}

// --- start ---

void QexonClient::UpgradeDatabases(const char* appKey, const char* databaseRoot) {
    std::string dir = WithSlash(TextOrEmpty(databaseRoot)) + TextOrEmpty(appKey);
    QX_LOG("[%d] CC-Biz:upadate database latestVersion:%s\n\n", kStoreVersion);
    CDatabase database;
    database.UpgradeAll(dir.c_str(), kStoreVersion);
}

void QexonClient::Init(const char* appKey, const char* appName, const char* deviceId,
                       const char* localPath, const char* databaseRoot) {
    UpgradeDatabases(appKey, databaseRoot);
    Configure(appKey, appName, deviceId, localPath, databaseRoot);
    SetInstance(this);
    // Both process-wide callbacks are in place before any channel exists.
    SetPublishCallback([](CQmtpWork*, const char* topic, const char*, int, int,
                          const uint8_t* payload, size_t length, void*) -> int {
        QexonClient* client = Instance();
        return client ? client->HandlePublish(topic, payload, length, nullptr) : 0;
    });
    SetStatusCallback([](int code, const char* text) {
        if (QexonClient* client = Instance())
            client->ReportStatus(code, text);
    });
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!thread_.joinable()) {
            stop_ = false;
            thread_ = std::thread(&QexonClient::ThreadFunc, this);
        }
    }
    if (FileExists(kDebugMarkerFile)) {
        QxSetLogEnabled(true);
        qx::SetChannelLogging(true);
    }
}

void QexonClient::Configure(const char* appKey, const char* appName, const char* deviceId,
                            const char* localPath, const char* databaseRoot) {
    std::lock_guard<std::mutex> guard(stateLock_);
    localPath_ = TextOrEmpty(localPath);
    databaseRoot_ = TextOrEmpty(databaseRoot);
    deviceId_ = TextOrEmpty(deviceId);
    appKey_ = TextOrEmpty(appKey);
    appName_ = TextOrEmpty(appName);
}

// --- identity ---

void QexonClient::SetDeviceId(const char* deviceId) {
    std::lock_guard<std::mutex> guard(stateLock_);
    deviceId_ = TextOrEmpty(deviceId);
}

void QexonClient::SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                             const char* network, const char* carrier) {
    ::SetDevInfo(manufacturer ? manufacturer : "", model ? model : "", osVersion ? osVersion : "",
                 network ? network : "", carrier ? carrier : "");
}

bool QexonClient::SetUserId(const char* userIdText) {
    // The id and the store switch together: two callers never leave the id of
    // one user next to the store of the other.
    std::lock_guard<std::mutex> switching(userSwitchLock_);
    std::string userId = TextOrEmpty(userIdText);
    if (userId.size() > kMaxUserIdLength) {
        QX_LOG("[%d] *** SetUserId refused: %zu bytes\n", userId.size());
        // Not cut to fit, and the previous user's store does not stay open
        // for whatever the refused user receives.
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            userId_.clear();
        }
        Storage()->Close();
        return false;
    }
    std::string localPath, databaseRoot, appKey, directory, token;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        userId_ = userId;
        if (!userId.empty())
            lastUserId_ = userId;
        localPath = localPath_;
        databaseRoot = databaseRoot_;
        appKey = appKey_;
        directory = StoreDirectoryLocked();
        token = token_;
    }
    QX_LOG("[%d] *** SetUserId:[%s]\n", userId.c_str());
    std::function<void(const std::string&)> probe;
    {
        std::lock_guard<std::mutex> guard(g_probeLock);
        probe = g_userSwitchProbe;
    }
    if (probe)
        probe(userId);
    std::string cacheDir = localPath + "/" + userId + "/Cache/";
    qx::MakePrivateFolder(cacheDir.substr(0, cacheDir.size() - 1));
    std::string databaseDir = databaseRoot + "/" + appKey + "/" + userId + "/";
    QX_LOG("[%d] Database Dir %s\n", databaseDir.c_str());
    qx::MakePrivateFolder(databaseDir.substr(0, databaseDir.size() - 1));
    CStorage* store = Storage();
    if (!store->Open(directory.c_str(), userId.c_str()))
        return false;
    store->SaveSession(CMd5(token).HexDigest().c_str());
    return true;
}

void QexonClient::OpenLastUserStore() {
    std::string dir, token;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        dir = WithSlash(databaseRoot_) + appKey_;
        token = token_;
    }
    CDatabase database;
    std::string user = database.FindUserByToken(dir.c_str(), CMd5(token).HexDigest().c_str());
    SetUserId(user.c_str());
}

std::string QexonClient::UserId() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return userId_;
}

std::string QexonClient::LocalPath() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return localPath_;
}

std::string QexonClient::Token() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return token_;
}

CStorage* QexonClient::Storage() const {
    return CStorage::GetInstance();
}

std::string QexonClient::StoreDirectoryLocked() const {
    return databaseRoot_ + "/" + appKey_;
}

// --- connection ---

CQmtpWork* QexonClient::Connect(const char* token, ConnectAckListener* listener) {
    // The listener waits from the moment its connect is asked for: a later connect lets it
    // go, whichever of the two gets its channel first.
    ConnectAckListener* replaced;
    uint64_t connect;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        replaced = connectListener_;
        connect = ++connects_;
        connectListener_ = listener;
        // Bound once this connect holds its channel; until then the answers that come are
        // kept for it (TakeConnectListenerAnswering).
        listenerChannel_ = nullptr;
    }
    // A listener still waiting from an earlier connect is never called.
    if (replaced != listener)
        delete replaced;
    CQmtpWork* channel;
    // A young channel of the same token serves this connect. When it has answered
    // already, nothing more comes from it for this listener: it hears that answer now.
    ConnectAckListener* answerNow = nullptr;
    int code = 0;
    std::string text;
    bool syncAgain;
    {
        std::lock_guard<std::mutex> connecting(connectLock_);
        std::string appName, localPath, deviceId, appKey, tokenText = TextOrEmpty(token);
        ConnectCallback* callback;
        bool anotherToken;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            // A later connect was asked for meanwhile: it takes the token, closes the store
            // and makes the channel, so nothing of this one outlives it. Once the core is
            // ending, no connect makes a channel (its listener is never called).
            if (connects_ != connect || ending_)
                return channel_;
            anotherToken = token_ != tokenText;
            token_ = tokenText;
            if (!connectCallback_)
                connectCallback_ = std::make_unique<ConnectCallback>(this);
            callback = connectCallback_.get();
            appName = appName_;
            localPath = localPath_;
            deviceId = deviceId_;
            appKey = appKey_;
        }
        // Another token may be another user: the earlier user's store closes now, so that
        // nothing counted, listed or received meanwhile is read from or filed under that
        // user. The answer opens the store of the user it names.
        if (anotherToken) {
            std::lock_guard<std::mutex> switching(userSwitchLock_);
            {
                std::lock_guard<std::mutex> guard(stateLock_);
                userId_.clear();
            }
            Storage()->Close();
        }
        channel = CreateAChannel(appName.c_str(), localPath.c_str(), deviceId.c_str(),
                                 appKey.c_str(), tokenText.c_str(), callback);
        std::function<void(CQmtpWork*)> probe;
        {
            std::lock_guard<std::mutex> guard(g_probeLock);
            probe = g_channelMadeProbe;
        }
        if (probe)
            probe(channel);
        std::lock_guard<std::mutex> guard(stateLock_);
        // This channel's login may have been answered before the core held the channel:
        // the sync the client thread then started went out without it and failed. The
        // client thread syncs again now, over this channel, instead of at the next forced
        // sync.
        syncAgain = connected_ && channel != nullptr && channel != channel_ &&
                    channel == answeredChannel_ && answeredCode_ == 0;
        channel_ = channel;
        if (syncAgain)
            ResetSyncClockLocked();
        if (connects_ == connect && connectListener_ == listener && listener != nullptr) {
            // From now on only this channel answers this listener. An answer kept meanwhile
            // is this listener's when this channel gave it; any other channel that answered
            // is gone by now (this connect replaced it), and its answer with it.
            listenerChannel_ = channel;
            if (channel != nullptr && channel == answeredChannel_) {
                answerNow = listener;
                connectListener_ = nullptr;
                code = answeredCode_;
                text = answeredText_;
            }
        }
    }
    if (syncAgain)
        wake_.notify_all();
    if (answerNow != nullptr)
        answerNow->OnResponse(code, text.c_str());
    return channel;
}

ConnectAckListener* QexonClient::TakeConnectListener() {
    std::lock_guard<std::mutex> guard(stateLock_);
    ConnectAckListener* listener = connectListener_;
    connectListener_ = nullptr;
    return listener;
}

QexonClient::ConnectAnswer QexonClient::TakeConnectListenerAnswering(CQmtpWork* channel, int code,
                                                                     const std::string& text) {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Kept in the same step as the listener is taken: a connect that finds this
    // record has either been taken here or came after the answer.
    answeredChannel_ = channel;
    answeredCode_ = code;
    answeredText_ = text;
    ConnectAnswer answer;
    if (connectListener_ == nullptr)
        return answer;
    // The waiting connect does not hold its channel yet, so only it can tell whether this
    // channel is its own: it hears the answer kept above once it holds it, if so.
    if (listenerChannel_ == nullptr) {
        answer.kept = true;
        return answer;
    }
    // An answer reaches only the listener of the connect that made (or was served by)
    // the answering channel.
    if (channel != listenerChannel_)
        return answer;
    answer.listener = connectListener_;
    connectListener_ = nullptr;
    return answer;
}

CQmtpWork* QexonClient::Channel() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return channel_;
}

int QexonClient::Disconnect(int code) {
    bool hadChannel;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        hadChannel = channel_ != nullptr;
        channel_ = nullptr;
        connected_ = false;
        ResetSyncClockLocked();
        pendingSyncTimes_.clear();
    }
    if (hadChannel)
        DestroyChannel(code);
    const int reset = Storage()->ResetSending() ? 1 : 0;
    // Leaving without pushes is the user leaving: their store closes and their id goes, so
    // nothing counted, listed, sent or received before the next connect is filed as theirs.
    if (code == kUserLeavesReason) {
        std::lock_guard<std::mutex> switching(userSwitchLock_);
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            userId_.clear();
        }
        Storage()->Close();
    }
    return reset;
}

void QexonClient::SetConnected(bool connected) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        connected_ = connected;
        ResetSyncClockLocked();
    }
    if (!connected)
        Storage()->ResetSending();
    if (connected)
        wake_.notify_all(); // the client thread syncs at once
}

bool QexonClient::IsConnected() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return connected_;
}

void QexonClient::ReportStatus(int code, const char* text) {
    if (code == 0)
        return;
    ExceptionListener* listener;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        listener = exceptionListener_;
    }
    if (listener != nullptr)
        listener->OnException(code, text);
    if (code == 1001 || code == 3001) {
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            connected_ = false;
            ResetSyncClockLocked();
        }
        Storage()->ResetSending();
    }
}

void QexonClient::SetTimeOffset(int64_t offsetMs) {
    std::lock_guard<std::mutex> guard(stateLock_);
    timeOffsetMs_ = offsetMs;
}

int64_t QexonClient::TimeOffset() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return timeOffsetMs_;
}

void QexonClient::EnvironmentChangeNotify(int32_t code, const char* text, int32_t,
                                          EnvironmentChangeNotifyListener* listener) {
    CEnviormentChangeNotifyCallback* callback;
    CQmtpWork* channel;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!environmentCallback_)
            environmentCallback_ =
                std::make_unique<CEnviormentChangeNotifyCallback>(this, listener);
        callback = environmentCallback_.get();
        channel = channel_;
    }
    NotifyEnvironmentChange(channel, code, text, nullptr, callback);
}

// --- listeners and registered types ---

void QexonClient::SetMessageListener(MessageListener* listener) {
    std::lock_guard<std::mutex> guard(stateLock_);
    messageListener_ = listener;
}

void QexonClient::SetExceptionListener(ExceptionListener* listener) {
    std::lock_guard<std::mutex> guard(stateLock_);
    exceptionListener_ = listener;
}

int QexonClient::RegisterMessageType(const char* objectName, int32_t bits) {
    std::lock_guard<std::mutex> guard(stateLock_);
    messageTypes_[TextOrEmpty(objectName)] = bits;
    return 1;
}

std::optional<int32_t> QexonClient::RegisteredBits(const std::string& objectName) const {
    std::lock_guard<std::mutex> guard(stateLock_);
    auto it = messageTypes_.find(objectName);
    if (it == messageTypes_.end())
        return std::nullopt;
    return it->second;
}

// --- state the commands share ---

std::string QexonClient::ChatRoomId() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return chatRoomId_;
}

void QexonClient::SetChatRoomId(const std::string& roomId) {
    std::lock_guard<std::mutex> guard(stateLock_);
    chatRoomId_ = roomId;
}

bool QexonClient::Syncing() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return syncing_;
}

void QexonClient::ClearSyncing() {
    std::lock_guard<std::mutex> guard(stateLock_);
    syncing_ = false;
}

void QexonClient::MarkSyncActivityLocked() {
    haveSyncActivity_ = true;
    lastSyncActivityMs_ = qx::NowMs();
}

void QexonClient::ResetSyncClockLocked() {
    haveSyncActivity_ = false;
    lastSyncActivityMs_ = 0;
}

// --- the client thread ---

void* QexonClient::ThreadFunc(void* arg) {
    auto* client = static_cast<QexonClient*>(arg);
    std::unique_lock<std::mutex> lock(client->stateLock_);
    while (!client->stop_) {
        lock.unlock();
        client->Tick();
        lock.lock();
        client->wake_.wait_for(lock, std::chrono::milliseconds(g_tickPeriodMs.load()),
                               [client] { return client->stop_; });
    }
    return nullptr;
}

void QexonClient::Tick() {
    bool due;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        due =
            connected_ && (!haveSyncActivity_ || qx::NowMs() - lastSyncActivityMs_ > kForcedSyncMs);
    }
    if (due)
        StartSync(true);
}

void QexonClient::Stop() {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void QexonClient::Shutdown() {
    {
        // Under the connect lock: a connect under way holds its channel before this, and is
        // ended with it below; a later one makes none.
        std::lock_guard<std::mutex> connecting(connectLock_);
        std::lock_guard<std::mutex> guard(stateLock_);
        ending_ = true;
    }
    Disconnect(kKeepPushesReason);
    Stop();
}

bool QexonClient::Ending() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return ending_;
}

bool QexonClient::ThreadRunning() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return thread_.joinable() && !stop_;
}

// --- command factories ---

void QexonClient::GetUserInfo(const char* userId, int32_t fetchRemote, UserInfoListener* listener) {
    auto* command = new CUserInfoCommand();
    command->AttachClient(this);
    command->SetArgs(new CUserInfoArgs(userId ? userId : "", fetchRemote, listener));
    command->Encode();
}

void QexonClient::SendFile(const char* targetId, int32_t category, int32_t mediaType,
                           const void* data, int64_t length, ImageListener* listener) {
    auto* command = new CSendFileCommand();
    command->AttachClient(this);
    command->SetArgs(new CSendFileArgs(LocalPath().c_str(), targetId, category, mediaType, data,
                                       length, listener));
    command->Encode();
}

void QexonClient::DownFile(const char* targetId, int32_t category, int32_t mediaType,
                           const char* url, ImageListener* listener) {
    auto* command = new CDownFileCommand();
    command->AttachClient(this);
    command->SetArgs(
        new CDownFileArgs(LocalPath().c_str(), targetId, category, mediaType, url, listener));
    command->Encode();
}

void QexonClient::SendMessage(const char* targetId, int32_t category, int32_t transferType,
                              const char* objectName, const char* content, const char* pushText,
                              int64_t messageId, PublishAckListener* listener) {
    int32_t bits = RegisteredBits(TextOrEmpty(objectName)).value_or(0);
    auto* command = new CMessageCommand();
    command->AttachClient(this);
    command->SetArgs(new CMessageArgs(targetId, category, transferType, objectName, content,
                                      pushText ? pushText : "", messageId, bits, listener));
    command->Encode();
}

void QexonClient::CreateInviteDiscussion(const char* name, const TargetEntry* userIds,
                                         int32_t count, CreateDiscussionListener* listener) {
    auto* command = new CCreateInviteDiscussionCommand();
    command->AttachClient(this);
    command->SetArgs(new CCreateInviteDiscussionArgs(name, userIds, count, listener));
    command->Encode();
}

void QexonClient::InviteMemberToDiscussion(const char* discussionId, const TargetEntry* userIds,
                                           int32_t count, PublishAckListener* listener) {
    auto* command = new CInviteMemberDiscussionCommand();
    command->AttachClient(this);
    command->SetArgs(new CInviteMemberDiscussionArgs(discussionId, userIds, count, listener));
    command->Encode();
}

void QexonClient::QuitDiscussion(const char* discussionId, PublishAckListener* listener) {
    auto* command = new CQuitDiscussionCommand();
    command->AttachClient(this);
    command->SetArgs(new CQuitDiscussionArgs(discussionId, listener));
    command->Encode();
}

void QexonClient::RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                             PublishAckListener* listener) {
    auto* command = new CRemoveMemberDiscussionCommand();
    command->AttachClient(this);
    command->SetArgs(new CRemoveMemberDiscussionArgs(discussionId, userId, listener));
    command->Encode();
}

void QexonClient::RenameDiscussion(const char* discussionId, const char* name,
                                   PublishAckListener* listener) {
    auto* command = new CRenameDiscussionCommand();
    command->AttachClient(this);
    command->SetArgs(new CRenameDiscussionArgs(discussionId, name, listener));
    command->Encode();
}

void QexonClient::GetDiscussionInfo(const char* discussionId, int32_t category, int32_t fetchRemote,
                                    DiscussionInfoListener* listener) {
    auto* command = new CDiscussionInfoCommand();
    command->AttachClient(this);
    command->SetArgs(
        new CDiscussionInfoArgs(discussionId ? discussionId : "", category, fetchRemote, listener));
    command->Encode();
}

void QexonClient::SetInviteStatus(const char* discussionId, int32_t status,
                                  PublishAckListener* listener) {
    auto* command = new CInviteStatusDiscussionCommand();
    command->AttachClient(this);
    command->SetArgs(new CInviteStatusDiscussionArgs(discussionId, status, listener));
    command->Encode();
}

void QexonClient::AddToBlacklist(const char* userId, PublishAckListener* listener) {
    auto* command = new CAddBlacklistCommand();
    command->AttachClient(this);
    command->SetArgs(new CBlacklistArgs(userId, listener));
    command->Encode();
}

void QexonClient::RemoveFromBlacklist(const char* userId, PublishAckListener* listener) {
    auto* command = new CRemoveBlacklistCommand();
    command->AttachClient(this);
    command->SetArgs(new CBlacklistArgs(userId, listener));
    command->Encode();
}

void QexonClient::GetBlacklistStatus(const char* userId, BizAckListener* listener) {
    auto* command = new CBlacklistStatusCommand();
    command->AttachClient(this);
    command->SetArgs(new CBlacklistArgsEx(userId, listener));
    command->Encode();
}

void QexonClient::GetBlacklist(BlacklistInfoListener* listener) {
    auto* command = new CBlacklistInfoCommand();
    command->AttachClient(this);
    command->SetArgs(new CBlacklistInfoArgs(listener));
    command->Encode();
}

void QexonClient::BlockPush(const char* targetId, int32_t category, int32_t block,
                            BizAckListener* listener) {
    auto* command = new CBlockPushCommand();
    command->AttachClient(this);
    command->SetArgs(new CBlockPushArgs(targetId, category, block, 1, listener, 1));
    command->Encode();
}

void QexonClient::GetBlockPush(const char* targetId, int32_t category, int32_t value,
                               BizAckListener* listener) {
    auto* command = new CBlockPushCommand();
    command->AttachClient(this);
    command->SetArgs(new CBlockPushArgs(targetId, category, 1, value, listener, 0));
    command->Encode();
}

void QexonClient::SyncGroups(const TargetEntry* entries, int32_t count,
                             PublishAckListener* listener) {
    auto* command = new CSyncGroupCommand();
    command->AttachClient(this);
    command->SetArgs(new CGroupArgs(entries, count, listener));
    command->Encode();
}

void QexonClient::JoinGroup(const TargetEntry* entry, PublishAckListener* listener) {
    auto* command = new CJoinGroupCommand();
    command->AttachClient(this);
    command->SetArgs(new CGroupArgs(entry, entry ? 1 : 0, listener));
    command->Encode();
}

void QexonClient::QuitGroup(const TargetEntry* entry, PublishAckListener* listener) {
    auto* command = new CQuitGroupCommand();
    command->AttachClient(this);
    command->SetArgs(new CGroupArgs(entry, entry ? 1 : 0, listener));
    command->Encode();
}

void QexonClient::JoinChatRoom(const char* roomId, int32_t category, int32_t messageCount,
                               PublishAckListener* listener) {
    auto* command = new CJoinChatRoomCommand();
    command->AttachClient(this);
    command->SetArgs(new CChatRoomArgs(roomId, category, messageCount, listener));
    command->Encode();
}

void QexonClient::QuitChatRoom(const char* roomId, int32_t category, PublishAckListener* listener) {
    auto* command = new CQuitChatRoomCommand();
    command->AttachClient(this);
    command->SetArgs(new CChatRoomArgs(roomId, category, 0, listener));
    command->Encode();
}
