// The client core: one process-wide object between the flat entry points and
// the protocol stack. It keeps the app's and the user's identity and paths,
// opens the user's store, creates and destroys the channel, takes the channel's
// connect results, status events and server pushes, runs the message sync on
// its client thread and builds one command per server operation.
//
// Locking: stateLock_ guards every field that several threads touch (flags,
// the sync clock, the pending list, the chat-room command list, listener
// pointers, identity texts). It is never held across a call into the channel,
// the store or a listener. batchLock_ serialises the storing of pulled
// chat-room batches; it is taken before stateLock_, never after. connectLock_
// serialises connects (see there).
#pragma once

#include "CSMsg.pb.h"
#include "ICallback.h"
#include "QxHelpers.h"
#include "QxListeners.h"
#include "QxMutex.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CQmtpWork;
class CStorage;
struct ReceivedMessage;
class CChatMessageCommand;
class QexonClient;

// The connect results of the channel: one object per client, handed to every
// CreateAChannel.
class ConnectCallback : public ICallback {
public:
    explicit ConnectCallback(QexonClient* client) : client_(client) {}
    void Callme(const uint8_t* bytes, size_t length) override;
    void Error(int code, const char* text) override;

private:
    QexonClient* client_;
    std::mutex lock_; // guards userId_ and storeOpen_
    std::string userId_;
    bool storeOpen_ = false;
};

// Answers of environment notices; made at the first notice and kept.
class CEnviormentChangeNotifyCallback : public ICallback {
public:
    CEnviormentChangeNotifyCallback(QexonClient* client, EnvironmentChangeNotifyListener* listener)
        : client_(client), listener_(listener) {}
    void Callme(const uint8_t* bytes, size_t length) override;
    void Error(int code, const char* text) override;

private:
    QexonClient* client_;
    EnvironmentChangeNotifyListener* listener_;
};

class QexonClient {
public:
    // Longest user id the core accepts; a longer one is refused, never cut.
    static constexpr size_t kMaxUserIdLength = 63;
    // A forced sync runs when the client is connected and this long has passed
    // without sync activity.
    static constexpr int64_t kForcedSyncMs = 180'000;
    // Store version every user's store is upgraded to at start.
    static constexpr const char* kStoreVersion = "1.1000";
    // The debug marker file, looked up in the process's current directory.
    static constexpr const char* kDebugMarkerFile = "qxsdk.debug";

    QexonClient();
    // Stops the client thread. The channel must be gone (no command in flight).
    ~QexonClient();
    QexonClient(const QexonClient&) = delete;
    QexonClient& operator=(const QexonClient&) = delete;

    // The process-wide client (null until InitClient made one).
    static QexonClient* Instance();
    static void SetInstance(QexonClient* client);

    // --- start, identity and connection ---
    void Init(const char* appKey, const char* appName, const char* deviceId, const char* localPath,
              const char* databaseRoot);
    void UpgradeDatabases(const char* appKey, const char* databaseRoot);
    // Keeps the app's identity and paths (the part of Init without side effects).
    void Configure(const char* appKey, const char* appName, const char* deviceId,
                   const char* localPath, const char* databaseRoot);
    CQmtpWork* Connect(const char* token, ConnectAckListener* listener);
    int Disconnect(int code);
    void SetConnected(bool connected);
    bool IsConnected() const;
    void SetDeviceId(const char* deviceId);
    void SetDevInfo(const char* manufacturer, const char* model, const char* osVersion,
                    const char* network, const char* carrier);
    bool SetUserId(const char* userId);
    void OpenLastUserStore();
    void SetMessageListener(MessageListener* listener);
    void SetExceptionListener(ExceptionListener* listener);
    int RegisterMessageType(const char* objectName, int32_t bits);
    // The registered bits of an object name; empty when it is not registered.
    std::optional<int32_t> RegisteredBits(const std::string& objectName) const;
    void ReportStatus(int code, const char* text);
    void SetTimeOffset(int64_t offsetMs);
    int64_t TimeOffset() const;
    void EnvironmentChangeNotify(int32_t code, const char* text, int32_t length,
                                 EnvironmentChangeNotifyListener* listener);
    // The waiting connect listener, taken away (null when none waits).
    ConnectAckListener* TakeConnectListener();
    // Who hears a channel's connect answer: the waiting listener (taken away) when its
    // connect holds that channel; nobody yet (kept) while the waiting connect does not hold
    // its channel, which it then hears if that channel gave it; otherwise nobody waits for
    // this channel and the answer is a connection status.
    struct ConnectAnswer {
        ConnectAckListener* listener = nullptr;
        bool kept = false;
    };
    // Also keeps the answer, which a later connect served by the same channel is given at
    // once (a channel answers a connect once).
    ConnectAnswer TakeConnectListenerAnswering(CQmtpWork* channel, int code,
                                               const std::string& text);

    // --- what commands read and write ---
    CQmtpWork* Channel() const;
    std::string UserId() const;
    // The root of the users' files, under which each keeps its media cache.
    std::string LocalPath() const;
    std::string Token() const;
    // The store (CStorage::GetInstance, which tests may replace).
    CStorage* Storage() const;
    std::string ChatRoomId() const;
    void SetChatRoomId(const std::string& roomId);
    bool Syncing() const;
    void ClearSyncing();
    QxMutex& BatchLock() { return batchLock_; }

    // --- pushes, received messages and sync ---
    int HandlePublish(const char* topic, const uint8_t* payload, size_t length,
                      ICallback* callback);
    // Stores one received message (a chat room's pulled one, or else a push to the user the
    // core serves) and fills info; info->messageId is -1 when the store already held it.
    void SaveReceivedMessage(const com::qexon::sdk::DownStreamMessage& message, CMessageInfo* info,
                             bool fromBatch);
    // Stores a batch pulled for userId (whose store is open) and raises the sync time to the
    // batch's, in one transaction (nothing of it when that fails: false), and appends a filled
    // info for each message to hand on: those newly stored and those not meant to be kept, in
    // the batch's order. Messages she already heard as pushes while her sync time was held are
    // neither stored nor handed on again; the stored batch ends her hold. One that is not
    // stored holds her sync time, and what of it is handed on all the same (the messages not
    // meant to be kept) counts as heard during the hold.
    bool SaveSyncBatch(const std::string& userId, const com::qexon::sdk::DownStreamMessages& batch,
                       std::vector<std::unique_ptr<CMessageInfo>>& infos);
    // Notes how a pull for userId ended: with its answer stored, or not (failed, timed out,
    // refused by the store, or left unstored). After one that was not, pushed messages no
    // longer move that user's stored sync time until a later pull of hers has its answer
    // stored: the server counts the missed answer as delivered, and a push would carry the
    // sync time past what it held. The hold, and the pushes heard during it, are kept in her
    // own store (CStorage::HoldSyncTime): a restart, a kill of the process or another user's
    // pull, stored while she is away, ends neither it nor what it remembers; her own stored
    // pull ends both, in the pull's own transaction. A pull for no user (the core serving
    // nobody) went over the channel of the user served last, and holds hers.
    void NotePullEnded(const std::string& userId, bool stored);
    // The user whose received messages may be stored now: empty while the core is not
    // connected, when nothing received is stored, since nothing could be heard.
    std::string ReceivingUser() const;
    static std::string GetTargetId(const com::qexon::sdk::DownStreamMessage& message);
    void FillMessageInfo(const com::qexon::sdk::DownStreamMessage& message, CMessageInfo* info,
                         int64_t messageId);
    // Hands a received message to the message listener while connected.
    void NotifyReceivedMessage(const CMessageInfo* info, int32_t left);
    // Hands on a message stored for userId while connected. It is heard even when the
    // connection has dropped since (a later pull would find it stored and never hand it
    // on), but not once the core serves another user or none, nor once it is ending.
    void HandOnStored(const CMessageInfo* info, int32_t left, const std::string& userId);
    // Returns the time recorded as the last sync activity (steady ms).
    int64_t StartSync(bool force);
    void CheckPendingSync();
    int64_t PopPendingSync();
    size_t PendingSyncCount() const;
    void AddChatCommand(CChatMessageCommand* command);
    void CancelChatCommand();
    void CancelChatCommand(CChatMessageCommand* command);
    size_t ChatCommandCount() const;

    // The client thread: Tick once a period until stopped.
    static void* ThreadFunc(void* client);
    // One check of the client thread: the forced sync when it is due.
    void Tick();
    // Stops and joins the client thread (for an orderly exit and for tests).
    void Stop();
    bool ThreadRunning() const;
    // The end of messaging, at the process's exit: the core is disconnected (the server keeps
    // the user's pushes), a pulled batch being handed on stops before its next message (what
    // it stored stays stored, for the store and the next start to show), the client thread
    // ends, and nothing connects again.
    void Shutdown();
    bool Ending() const;

    // The wait between two messages of a delivered batch.
    static constexpr int kDefaultDeliverySpacingMs = 10;
    // Test hooks: the wait between two messages of a delivered batch,
    // and the period of the client thread (1000 ms).
    static void SetDeliverySpacingMs(int ms);
    static int DeliverySpacingMs();
    static void SetTickPeriodMs(int ms);
    // Test hook: runs inside every user switch that is half done (the new id set, its
    // store not yet open), with that id; empty for none.
    static void SetUserSwitchProbe(std::function<void(const std::string& userId)> probe);
    // Test hook: runs inside every connect once its channel is made and before the core
    // holds it, with that channel; empty for none.
    static void SetChannelMadeProbe(std::function<void(CQmtpWork* channel)> probe);

    // --- command factories: each builds one command and sends it ---
    void GetUserInfo(const char* userId, int32_t fetchRemote, UserInfoListener* listener);
    void SendFile(const char* targetId, int32_t category, int32_t mediaType, const void* data,
                  int64_t length, ImageListener* listener);
    void DownFile(const char* targetId, int32_t category, int32_t mediaType, const char* url,
                  ImageListener* listener);
    void SendMessage(const char* targetId, int32_t category, int32_t transferType,
                     const char* objectName, const char* content, const char* pushText,
                     int64_t messageId, PublishAckListener* listener);
    void CreateInviteDiscussion(const char* name, const TargetEntry* userIds, int32_t count,
                                CreateDiscussionListener* listener);
    void InviteMemberToDiscussion(const char* discussionId, const TargetEntry* userIds,
                                  int32_t count, PublishAckListener* listener);
    void QuitDiscussion(const char* discussionId, PublishAckListener* listener);
    void RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                    PublishAckListener* listener);
    void RenameDiscussion(const char* discussionId, const char* name, PublishAckListener* listener);
    void GetDiscussionInfo(const char* discussionId, int32_t category, int32_t fetchRemote,
                           DiscussionInfoListener* listener);
    void SetInviteStatus(const char* discussionId, int32_t status, PublishAckListener* listener);
    void AddToBlacklist(const char* userId, PublishAckListener* listener);
    void RemoveFromBlacklist(const char* userId, PublishAckListener* listener);
    void GetBlacklistStatus(const char* userId, BizAckListener* listener);
    void GetBlacklist(BlacklistInfoListener* listener);
    void BlockPush(const char* targetId, int32_t category, int32_t block, BizAckListener* listener);
    void GetBlockPush(const char* targetId, int32_t category, int32_t value,
                      BizAckListener* listener);
    void SyncGroups(const TargetEntry* entries, int32_t count, PublishAckListener* listener);
    void JoinGroup(const TargetEntry* entry, PublishAckListener* listener);
    void QuitGroup(const TargetEntry* entry, PublishAckListener* listener);
    void JoinChatRoom(const char* roomId, int32_t category, int32_t messageCount,
                      PublishAckListener* listener);
    void QuitChatRoom(const char* roomId, int32_t category, PublishAckListener* listener);

private:
    // How a received message is filed: its conversation (empty: dropped), its direction,
    // and whether it is stored and counted.
    struct ReceivedFiling {
        std::string targetId;
        int32_t direction = 1;
        bool persist = false;
        bool count = false;
    };
    ReceivedFiling FileReceived(const com::qexon::sdk::DownStreamMessage& message) const;
    // Files one received message and fills info's direction and sent status from it; without
    // a conversation to file it under (an empty target) info's id is -1: neither stored nor
    // handed on.
    ReceivedFiling FileReceivedInto(const com::qexon::sdk::DownStreamMessage& message,
                                    CMessageInfo* info) const;
    // The store's row for a message to keep; it borrows the texts of both.
    static ReceivedMessage RowOf(const com::qexon::sdk::DownStreamMessage& message,
                                 const ReceivedFiling& filing);
    // Stores a message pushed to userId, with the sync time it carries unless hers is held,
    // and fills info as SaveReceivedMessage does.
    void SavePushed(const com::qexon::sdk::DownStreamMessage& message, const std::string& userId,
                    CMessageInfo* info);
    void MarkSyncActivityLocked();
    void ResetSyncClockLocked();
    void StartChatPull(int64_t time);
    void HandleMessagePush(const uint8_t* payload, size_t length);
    // A received message of userId's (empty: of the user served last) was not stored: pushes
    // stop moving her sync time past it.
    void HoldSyncTime(const std::string& userId);
    // What tells a received message from another while a sync time is held (the wire gives
    // no message id): a digest of its type, time, sender, channel, object name and content,
    // the same in every process and build, since it is kept in the store across restarts,
    // and small whatever the message's size.
    static std::string HeardKeyOf(const com::qexon::sdk::DownStreamMessage& message);
    // The folder of the users' stores (each user's store in a folder of hers under it).
    std::string StoreDirectoryLocked() const;
    void Announce(MessageListener* listener, const CMessageInfo* info, int32_t left);
    void HandleNotice(const uint8_t* payload, size_t length);

    mutable std::mutex stateLock_;
    // Held by a connect from taking its token until the core holds its channel, so that
    // connects on several threads take their tokens, close stores and make channels one
    // after another, the core always holds the newest channel, and at most one channel
    // waits to be held. Taken before userSwitchLock_ and stateLock_, never while either
    // is held; no listener is called while it is held (only the channel-made test hook).
    std::mutex connectLock_;
    // Held across a whole user switch (id, folders, store); taken before
    // stateLock_ and the store's lock, never while either is held.
    std::mutex userSwitchLock_;
    // Sync clock: steady ms of the last sync activity; none yet forces a sync.
    bool haveSyncActivity_ = false;
    int64_t lastSyncActivityMs_ = 0;
    bool syncing_ = false;
    // The last user the core served (userId_ is empty between a logout and the next login).
    std::string lastUserId_;
    int64_t timeOffsetMs_ = 0;
    std::string userId_;
    CQmtpWork* channel_ = nullptr;
    std::deque<int64_t> pendingSyncTimes_;
    std::string appName_, appKey_, deviceId_, token_, localPath_, databaseRoot_;
    bool connected_ = false;
    QxMutex batchLock_;
    std::unique_ptr<CEnviormentChangeNotifyCallback> environmentCallback_;
    std::unique_ptr<ConnectCallback> connectCallback_;
    ConnectAckListener* connectListener_ = nullptr;
    // The channel whose answer the waiting listener hears: the one its connect made (or was
    // served by), null until that connect holds it.
    CQmtpWork* listenerChannel_ = nullptr;
    uint64_t connects_ = 0; // connects asked for; the latest one's listener waits
    // The last answer a channel gave, and which channel gave it.
    CQmtpWork* answeredChannel_ = nullptr;
    int answeredCode_ = 0;
    std::string answeredText_;
    std::map<std::string, int32_t> messageTypes_;
    std::vector<CChatMessageCommand*> chatCommands_;
    std::string chatRoomId_;
    MessageListener* messageListener_ = nullptr;
    ExceptionListener* exceptionListener_ = nullptr;

    // The client thread.
    std::thread thread_;
    bool stop_ = false;
    bool ending_ = false; // Shutdown has begun
    std::condition_variable wake_;
};
