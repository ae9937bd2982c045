// The client facade: one shared object through which the kit, the chat screen
// and the call screens use the messaging client. Each operation turns its
// arguments into C texts and numbers for one flat entry point of the client
// core; reads of the store come back as records; operations that wait for the
// server hand a listener bridge to the entry point, and the bridge answers the
// caller's delegate or blocks on the thread that completes the request (the
// channel, an upload or download, or the calling thread). Nothing is moved to
// another thread, except the reachability notice, the delayed reconnection and
// the background handling, which run on the platform's dispatcher.
#pragma once

#include "QXMessage.h"
#include "QXPlatform.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QXReachability;

// Connection status values reported to a connection-status delegate.
enum QXConnectionStatus : int64_t {
    QXConnectionStatusUnknown = -1,
    QXConnectionStatusConnected = 0,
    QXConnectionStatusNetworkUnavailable = 1,
    QXConnectionStatusAirplaneMode = 2,
    QXConnectionStatusCellular2G = 3,
    QXConnectionStatusCellular3G = 4,
    QXConnectionStatusWifi = 5,
    QXConnectionStatusKickedOffline = 6,
    QXConnectionStatusLoginOnWeb = 7,
    QXConnectionStatusServerUnavailable = 8,
    QXConnectionStatusUnconnected = 9,
};

// Connect failure codes reported to connect delegates and blocks; any other code of
// the core or the channel is passed on unchanged.
enum QXConnectErrorCode : int64_t {
    QXConnectErrorBadToken = -1000,
    QXConnectErrorVersion = 2001,
    QXConnectErrorIdRejected = 2002,
    QXConnectErrorServerUnavailable = 2003,
    QXConnectErrorTokenIncorrect = 2004,
    QXConnectErrorNotAuthorized = 2005,
    QXConnectErrorRedirect = 2006,
    QXConnectErrorPackageNameInvalid = 2007,
    QXConnectErrorAppBlockedOrDeleted = 2008,
    QXConnectErrorUserBlocked = 2009,
    QXConnectErrorNetworkUnavailable = 3001,
    QXConnectErrorNoServer = 3003,
    QXConnectErrorNotInitialized = 10000,
    QXConnectErrorStoreFailed = 10001,
    // The app ended this connect before its answer: it disconnected, connected anew or exited.
    QXConnectErrorDisconnected = 10010,
};

// Environment events sent to the channel.
enum QXEnvironmentEvent : uint32_t {
    QXEnvironmentNetworkChanged = 101,
    QXEnvironmentAppSuspended = 102,
    QXEnvironmentAppResumed = 103,
    QXEnvironmentBackgroundWindowOver = 107,
};

// The connection-status value of a core status code.
int64_t QXConnectionStatusForCode(int64_t code);

// The one rule of reconnecting: what a code that ends a connect or a connection leads to,
// whoever connected (the user, the facade's reconnection, the channel by itself).
enum class QXConnectOutcome {
    // Connected (0; 10004, the channel's own reconnection).
    Connected,
    // No server can serve now: no answer or no complete one, a refused connection or "server
    // unavailable" (2003 is both), a failed server lookup, a lost connection, the channel
    // giving up or gone, a server that ended the connection for its own sake (1002). Left to
    // the back-off; a lost established connection is taken up at once.
    NoServer,
    // A refusal that trying again cannot mend: a bad token or identifier, a blocked app or
    // user, a login elsewhere (1001), a store that would not open, any code without meaning.
    // Automatic reconnection ends until the user connects, and the app hears it once.
    Refused,
    // Not the end of a connection: a network kind (1 to 3), or a connect that never left the
    // device (10000, no client core). Nothing changes.
    Neither,
};
QXConnectOutcome QXConnectOutcomeForCode(int64_t code);
// The connection-status value of a network kind (reachability).
int64_t QXConnectionStatusForNetworkKind(int kind);

// --- delegates ---

class QXConnectDelegate {
public:
    virtual ~QXConnectDelegate() = default;
    virtual void responseConnectSuccess(const std::string& userId) = 0;
    virtual void responseConnectError(int64_t code) = 0;
};

class QXConnectionStatusDelegate {
public:
    virtual ~QXConnectionStatusDelegate() = default;
    virtual void responseConnectionStatus(int64_t status) = 0;
};

class QXReceiveMessageDelegate {
public:
    virtual ~QXReceiveMessageDelegate() = default;
    virtual void responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t left,
                                    const std::any& object) = 0;
};

class QXSendMessageDelegate {
public:
    virtual ~QXSendMessageDelegate() = default;
    // status 0: sent.
    virtual void responseSendMessageStatus(int64_t status, int64_t messageId,
                                           const std::any& object) = 0;
    virtual void responseProgress(int32_t /*progress*/, int64_t /*messageId*/,
                                  const std::any& /*object*/) {}
    virtual void responseError(int32_t /*status*/, int64_t /*messageId*/,
                               const std::any& /*object*/) {}
};

class QXDownloadMediaDelegate {
public:
    virtual ~QXDownloadMediaDelegate() = default;
    virtual void responseProgress(int32_t progress, const std::any& object) = 0;
    virtual void responseSuccess(const std::string& localPath) = 0;
    virtual void responseError(int32_t status, const std::any& object) = 0;
};

class QXGetUserInfoDelegate {
public:
    virtual ~QXGetUserInfoDelegate() = default;
    virtual void responseGetUserInfoSuccess(const std::shared_ptr<QXUserInfo>& userInfo) = 0;
    virtual void responseGetUserInfoError(int64_t code) = 0;
};

class QXGetDiscussionDelegate {
public:
    virtual ~QXGetDiscussionDelegate() = default;
    virtual void responseDiscussionInfoSuccess(const std::shared_ptr<QXDiscussion>& discussion,
                                               const std::any& object) = 0;
    virtual void responseDiscussionInfoError(int64_t code, const std::any& object) = 0;
};

class QXCreateDiscussionDelegate {
public:
    virtual ~QXCreateDiscussionDelegate() = default;
    virtual void responseCreateDiscussionSuccess(const std::shared_ptr<QXDiscussion>& discussion,
                                                 const std::any& object) = 0;
    virtual void responseCreateDiscussionError(int64_t code) = 0;
};

// Adopted by the kit's member picker; no operation of the facade reports through it.
class QXOperationDelegate {
public:
    virtual ~QXOperationDelegate() = default;
    virtual void responseOperateSuccess(const std::any& object) = 0;
    virtual void responseOperateError(int64_t code, const std::any& object) = 0;
};

// --- blocks ---

using QXErrorBlock = std::function<void(int64_t code)>;
using QXCompletionBlock = std::function<void()>;
using QXDiscussionBlock = std::function<void(std::shared_ptr<QXDiscussion>)>;
using QXUserInfoBlock = std::function<void(std::shared_ptr<QXUserInfo>)>;
using QXStatusBlock = std::function<void(int32_t status)>;
using QXReconnectBlock = std::function<void(int64_t code)>;
using QXEnvironmentBlock = std::function<void(int64_t status, std::optional<std::string> text)>;

using QXMessageList = std::vector<std::shared_ptr<QXMessage>>;
using QXConversationList = std::vector<std::shared_ptr<QXConversation>>;

class QXIMClient {
public:
    static QXIMClient& sharedQXIMClient();

    // --- initialisation, connection and delegates ---

    static void init(const std::string& appKey,
                     const std::optional<std::vector<uint8_t>>& deviceToken);
    static void registerMessageType(const QXContentClass& type);
    static void connect(const std::string& token, std::shared_ptr<QXConnectDelegate> delegate);
    // With the remembered token; nothing at all without one.
    static void reconnect(std::shared_ptr<QXConnectDelegate> delegate);
    static std::string getLibraryVersion() { return "1.3.4"; }

    // With the remembered token; 2004 at once without one.
    void reconnect(QXReconnectBlock block);
    void disconnect() { disconnect(true); }
    void disconnect(bool isReceivePush);
    void setDeviceToken(const std::optional<std::vector<uint8_t>>& deviceToken);
    void setDeviceInfo();
    void setConnectionStatusDelegate(std::shared_ptr<QXConnectionStatusDelegate> delegate);
    // Not owned: the caller keeps the delegate alive while messages may arrive.
    void setReceiveMessageDelegate(QXReceiveMessageDelegate* delegate, std::any object);
    void setEnviromentChangedListener(uint32_t code, const std::optional<std::string>& attachment,
                                      QXEnvironmentBlock completion);
    void responseEnvChangedNotify(int64_t, const std::any&) {}
    // A copy of the current user.
    QXUserInfo getCurrentUserInfo() const;
    QXUserInfo currentUserInfo() const { return getCurrentUserInfo(); }
    uint64_t getCurrentConnectionstatus() const;

    // --- messages and media ---

    std::shared_ptr<QXMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::shared_ptr<QXSendMessageDelegate> delegate,
                                           std::any object);
    std::shared_ptr<QXMessage> sendNotification(uint64_t conversationType,
                                                const std::string& targetId,
                                                std::shared_ptr<QXMessageContent> content,
                                                std::shared_ptr<QXSendMessageDelegate> delegate,
                                                std::any object);
    std::shared_ptr<QXMessage> sendStatus(uint64_t conversationType, const std::string& targetId,
                                          std::shared_ptr<QXMessageContent> content,
                                          std::shared_ptr<QXSendMessageDelegate> delegate,
                                          std::any object);
    // Sends nothing and calls no block.
    std::shared_ptr<QXMessage> sendMessage(uint64_t conversationType, const std::string& targetId,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::function<void(int64_t messageId)> completion,
                                           std::function<void(int32_t progress)> progress,
                                           QXErrorBlock error);
    std::shared_ptr<QXMessage> uploadMediaFile(const std::string& targetId,
                                               uint64_t conversationType,
                                               std::shared_ptr<QXImageMessage> content,
                                               std::shared_ptr<QXSendMessageDelegate> delegate,
                                               std::any userInfo);
    std::shared_ptr<QXMessage> insertMessage(uint64_t conversationType, const std::string& targetId,
                                             const std::string& senderId,
                                             std::shared_ptr<QXMessageContent> content);
    void downloadMedia(uint64_t conversationType, const std::string& targetId, uint32_t mediaType,
                       const std::optional<std::string>& imageUrl,
                       std::shared_ptr<QXDownloadMediaDelegate> delegate, std::any object);
    std::optional<QXMessageList> getHistoryMessages(uint64_t conversationType,
                                                    const std::string& targetId,
                                                    int64_t oldestMessageId, int32_t count);
    std::optional<QXMessageList> getHistoryMessages(uint64_t conversationType,
                                                    const std::string& targetId,
                                                    const std::string& objectName,
                                                    int64_t oldestMessageId, int32_t count);
    std::optional<QXMessageList> getLatestMessages(uint64_t conversationType,
                                                   const std::string& targetId, int32_t count);
    bool deleteMessages(const std::vector<int64_t>& messageIds);
    bool clearMessages(uint64_t conversationType, const std::string& targetId);
    bool setMessageExtra(int64_t messageId, const std::string& value);
    bool setMessageReceivedStatus(int64_t messageId, uint64_t receivedStatus);

    // --- conversations, unread counts, drafts and notification settings ---

    std::optional<QXConversationList> getConversationList(const std::vector<uint64_t>& types);
    bool clearConversations(const std::vector<uint64_t>& types);
    std::shared_ptr<QXConversation> getConversation(uint64_t conversationType,
                                                    const std::string& targetId);
    bool removeConversation(uint64_t conversationType, const std::string& targetId);
    bool setConversationToTop(uint64_t conversationType, const std::string& targetId, bool isTop);
    bool clearMessagesUnreadStatus(uint64_t conversationType, const std::string& targetId);
    int64_t getTotalUnreadCount();
    int64_t getUnreadCount(uint64_t conversationType, const std::string& targetId);
    int64_t getUnreadCount(const std::vector<uint64_t>& types);
    bool saveTextMessageDraft(uint64_t conversationType, const std::string& targetId,
                              const std::optional<std::string>& content);
    std::optional<std::string> getTextMessageDraft(uint64_t conversationType,
                                                   const std::string& targetId);
    bool clearTextMessageDraft(uint64_t conversationType, const std::string& targetId);
    void setConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                           bool isBlocked, QXStatusBlock completion,
                                           QXErrorBlock error);
    void getConversationNotificationStatus(uint64_t conversationType, const std::string& targetId,
                                           QXStatusBlock completion, QXErrorBlock error);

    // --- discussions, groups, chat rooms, blacklist and user information ---

    void createDiscussion(const std::string& name, const std::vector<std::string>& userIdList,
                          QXDiscussionBlock completion, QXErrorBlock error);
    void createDiscussion(const std::string& name, const std::vector<std::string>& userIdList,
                          std::shared_ptr<QXCreateDiscussionDelegate> delegate, std::any object);
    void addMemberToDiscussion(const std::string& discussionId,
                               const std::vector<std::string>& userIdList,
                               QXDiscussionBlock completion, QXErrorBlock error);
    void removeMemberFromDiscussion(const std::string& discussionId, const std::string& userId,
                                    QXDiscussionBlock completion, QXErrorBlock error);
    void quitDiscussion(const std::string& discussionId, QXDiscussionBlock completion,
                        QXErrorBlock error);
    void getDiscussion(const std::string& discussionId,
                       std::shared_ptr<QXGetDiscussionDelegate> delegate, std::any object);
    void getDiscussion(const std::string& discussionId, QXDiscussionBlock completion,
                       QXErrorBlock error);
    void setDiscussionName(const std::string& discussionId, const std::optional<std::string>& name,
                           QXCompletionBlock completion, QXErrorBlock error);
    void setDiscussionInviteStatus(const std::string& discussionId, bool isOpen,
                                   QXCompletionBlock completion, QXErrorBlock error);
    void syncGroups(const std::vector<QXGroup>& groups, QXCompletionBlock completion,
                    QXErrorBlock error);
    void joinGroup(const std::string& groupId, const std::optional<std::string>& groupName,
                   QXCompletionBlock completion, QXErrorBlock error);
    void quitGroup(const std::string& groupId, QXCompletionBlock completion, QXErrorBlock error);
    void joinChatRoom(const std::string& chatRoomId, int32_t messageCount,
                      QXCompletionBlock completion, QXErrorBlock error);
    void quitChatRoom(const std::string& chatRoomId, QXCompletionBlock completion,
                      QXErrorBlock error);
    void addToBlacklist(const std::string& userId, QXCompletionBlock completion,
                        QXErrorBlock error);
    void removeFromBlacklist(const std::string& userId, QXCompletionBlock completion,
                             QXErrorBlock error);
    void getBlacklistStatus(const std::string& userId, std::function<void(int32_t)> completion,
                            QXErrorBlock error);
    void getBlacklist(std::function<void(std::optional<std::vector<std::string>>)> completion,
                      QXErrorBlock error);
    void getUserInfo(const std::string& userId, QXUserInfoBlock completion, QXErrorBlock error);
    void getUserInfo(const std::string& userId, std::shared_ptr<QXGetUserInfoDelegate> delegate,
                     std::any object);

    // --- reachability and background (driven by notifications) ---

    void reachabilityChanged(QXReachability* reachability);
    void performDelayReconnect();
    void handleAppSuspend();
    void handleAppResume();

    // --- state the bridges share (process-wide) ---

    bool connected() const { return connected_.load(); }
    void setConnected(bool value) { connected_ = value; }
    // The reconnections the facade starts by itself (after 3001 and 3006, a send that
    // failed with 3001, the network coming back): nothing between a disconnect, or a login
    // elsewhere (1001), and the next connect.
    void reconnectAutomatically(QXReconnectBlock block);
    bool automaticReconnectAllowed() const { return autoReconnect_.load(); }
    // What the bridges hear of connecting, as QXConnectOutcomeForCode says: a failure where no
    // server can serve keeps the back-off reconnection pending, timed from this failure; a
    // refusal ends automatic reconnection (true when this one ended it); a connection made
    // ends the back-off. retryPending: a failure was heard since the last connection made,
    // and the back-off paces the reconnections.
    bool connectionFailed(int64_t code);
    void connectionMade();
    bool retryPending() const;
    int64_t lastStatusCode() const { return lastStatus_.load(); }
    void setLastStatusCode(int64_t code) { lastStatus_ = code; }
    bool refreshDiscussion() const { return refreshDiscussion_.load(); }
    void setRefreshDiscussion(bool value) { refreshDiscussion_ = value; }
    // Reads and clears the flag in one step, so a notice that sets it meanwhile is kept.
    bool takeRefreshDiscussion() { return refreshDiscussion_.exchange(false); }
    std::optional<std::string> rememberedToken() const;
    // The current user, as the connect bridge fills it: the id at a login, then the name and
    // portrait read for that id, kept only while she is still the current user (not after a
    // logout or another user's login).
    void setCurrentUserId(const std::string& userId);
    void setCurrentUserDetails(const std::string& userId, std::optional<std::string> name,
                               std::optional<std::string> portraitUri);
    std::shared_ptr<QXConnectionStatusDelegate> connectionStatusDelegate() const;
    // Tells the connection status delegate, if one is set.
    void tellConnectionStatus(int64_t status);
    // "<documents>/<user id>/QXImageCache", made when missing.
    std::string ensureImageCacheDirectory(const std::string& userId);
    // Starts a discussion refresh from the server.
    void refreshDiscussionFromServer(const std::string& discussionId, QXDiscussionBlock completion,
                                     QXErrorBlock error);
    int appState() const { return appState_.load(); }

    // The end of messaging, for the app's exit (once, before what the delegates use goes):
    // nothing reconnects, the receive and status delegates are let go, the reachability watch
    // stops, the user is disconnected (the server keeps her pushes), a pulled batch stops
    // being handed on (what it stored stays stored), and the channel, the client core's
    // thread, the transfers and the library's background queue end. Waits for their threads up
    // to realTimeoutMs of real time; true when they have all ended. No delegate hears anything
    // after it has returned.
    bool shutDown(int64_t realTimeoutMs);

    // Test support: sees every environment event the facade sends, before it goes
    // to the channel.
    using EnvironmentTap =
        std::function<void(uint32_t code, std::optional<std::string> attachment)>;
    static void setEnvironmentTap(EnvironmentTap tap);

    // Names are cut to a number of UTF-16 units, never inside a surrogate pair.
    static std::string cutToUtf16Units(const std::string& text, size_t units);

    // A user's connect as the bridges answer it: exactly once, whatever comes after it. Made for
    // every connect of the user, with a delegate or without; it stays the waiting connect until
    // answered. Its own attempt answers it (or a reconnection that takes its place in the core):
    // a refusal or failure, or a success once her own information has been read. What ends it
    // first answers it at once: what the app does itself (a disconnect, the exit, a newer
    // connect) with QXConnectErrorDisconnected; a status that ends the connection with the
    // success it had once its login was made (she was connected; the status is told after), or
    // with the refusal before that.
    struct ConnectRequest {
        std::shared_ptr<QXConnectDelegate> delegate;
        uint64_t session = 0;
        // An attempt no user's connect waits for (the facade's reconnection, the channel's
        // own): the delegate of the user's last connect has heard its own answer, and hears of
        // this one only what it has not heard (see answerConnect).
        bool automatic = false;
        // Under stateLock_:
        bool answered = false;
        std::string userId; // of its login, once made
    };
    std::shared_ptr<ConnectRequest> beginConnect(std::shared_ptr<QXConnectDelegate> delegate);
    // The user's connect still waiting, if any: an automatic reconnection answers it. When
    // none waits, an automatic request on behalf of the user's last connect, unless standIn is
    // false (then none).
    std::shared_ptr<ConnectRequest> waitingConnect(bool standIn = true) const;
    // The request's login was made as userId: its success is told once her own information has
    // been read, or at once when the connection ends before that (connectionEnded).
    void loginMade(const std::shared_ptr<ConnectRequest>& request, const std::string& userId);
    // A status ended the connection (a loss, a refusal, a login elsewhere): a login still
    // waiting for her information is told its success now, before the status.
    void connectionEnded();
    // Answers the request once; success sets the connected flag (for a connect with a
    // delegate), unless a disconnect came after the request began (then the answer is the
    // disconnect's failure). An automatic request tells the user's last delegate a success when
    // its connect found no server, and a refusal (not a login elsewhere, which is a status)
    // once; tellStatus: the connection status delegate hears that refusal as well. 3002, a
    // lookup answered with an HTTP error, is told as 2004.
    void answerConnect(const std::shared_ptr<ConnectRequest>& request, int64_t code,
                       const std::string& userId, bool tellStatus = false);
    // The user's last connect found no server and has not heard of a connection since.
    bool userAwaitsConnection() const;

private:
    QXIMClient();
    void startReachabilityWatch();
    void backgroundPass();
    void retryAfterBackoff(uint64_t ticket);
    void scheduleRetry(uint64_t ticket, int64_t delayMs);
    void stopRetrying();
    // What the app ends itself (a disconnect, a newer connect): the user's waiting connect is
    // marked answered and its delegate returned, to hear QXConnectErrorDisconnected outside the
    // lock; a success owed to a login goes untold.
    std::shared_ptr<QXConnectDelegate> endPendingLocked();
    std::shared_ptr<QXMessage> sendDirect(uint64_t conversationType, const std::string& targetId,
                                          std::shared_ptr<QXMessageContent> content,
                                          std::shared_ptr<QXSendMessageDelegate> delegate,
                                          std::any object);

    mutable std::mutex stateLock_;
    std::optional<std::string> token_;
    QXUserInfo currentUser_;
    std::shared_ptr<QXConnectionStatusDelegate> statusDelegate_;
    std::shared_ptr<ConnectRequest> waitingConnect_;
    // The request whose login was made while her own information is read.
    std::shared_ptr<ConnectRequest> loggedIn_;
    // The delegate of the user's last connect, while it may still hear of an automatic
    // attempt: until a disconnect, a newer connect, or the refusal it heard.
    std::shared_ptr<QXConnectDelegate> lastUser_;
    bool lastUserFoundNoServer_ = false; // and has heard of no connection since
    uint64_t session_ = 0;               // moved on by every disconnect

    std::atomic<bool> connected_{false};
    std::atomic<int64_t> lastStatus_{0};
    std::atomic<bool> refreshDiscussion_{false};
    std::atomic<bool> autoReconnect_{true};
    std::atomic<int> appState_{QXEnvironmentAppResumed};
    std::atomic<int> lastKind_{0};
    std::shared_ptr<QXReachability> reachability_;

    // The reconnection after the channel has given up; see connectionFailed.
    mutable std::mutex retryLock_;
    bool retryPending_ = false;
    uint64_t retryTicket_ = 0; // moved on by every change, so a superseded wait does nothing
    int64_t retryDelayMs_ = 0; // 0: the first delay
};
