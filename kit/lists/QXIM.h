#pragma once

#include "QXAVLibCaller.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXMessage.h"
#include "QXMessageUtility.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QXChatViewController;
namespace platform {
class ViewController;
}

// The app's side of the kit: receives every message the kit delivers, on the messaging
// thread that delivered it; `left` is how many of the same batch still follow.
class QXIMReceiveMessageDelegate {
public:
    virtual ~QXIMReceiveMessageDelegate() = default;
    virtual void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) = 0;
};

// Notification names of the kit.
inline const QString kQXDidReceiveMessageNotification =
    QStringLiteral("QXDidReceiveMessageNotification");
inline const QString kConnectionStateChangeNotification =
    QStringLiteral("KConnectionStateChangeNotification");
inline const QString kConverationDidClearNotification =
    QStringLiteral("ConverationDidClearNotification");
// Every message the facade hands on for sending, whoever sends it, on the main thread; the
// object is the returned `QXMessage` (its sent status 10, or 20 for a content that could not
// be encoded). The chat screens of its conversation show it.
inline const QString kQXDidSendMessageNotification = QStringLiteral("QXDidSendMessageNotification");
// Every result the client library reports for such a send, after the sender's own delegate
// has heard it, on the main thread. User info: "ConversationType", "TargetId", "MessageId"
// and one of "Status" (the send result), "Progress" (an upload's percent) or "Error" (an
// upload's or the encoding's failure code). The chat screens showing the message follow it.
inline const QString kQXSendMessageResultNotification =
    QStringLiteral("QXSendMessageResultNotification");

// The one object through which the app reaches the messaging kit. It starts the client
// library, connects and reports the outcome on the main thread (the latest pair of blocks
// wins), keeps the app's receive delegate, dispatches received messages (delegate,
// notification, sound, local notification) on the delivering thread, and forwards to the
// client facade. Every delegate it holds for a screen is let go on the main thread.
class QXIM : public QXConnectDelegate,
             public QXReceiveMessageDelegate,
             public QXConnectionStatusDelegate {
public:
    using ConnectSuccessBlock = std::function<void(const QString& userId)>;
    using ConnectErrorBlock = std::function<void(int status)>;

    static QXIM& sharedQXIM();
    static QString getLibraryVersion() { return QStringLiteral("1.3.4"); }

    // --- initialisation and connection ---

    // Every call: the client library, the call manager's key, the kit's five types, the call
    // flag off, foreground, the lifecycle observers (once) and the receive delegate.
    static void initWithAppKey(const QString& appKey,
                               const std::optional<QByteArray>& deviceToken = std::nullopt);
    // The outcome reaches the blocks of the latest connect, on the main queue, after this
    // call has returned (-1000 for a bad token included).
    static void connectWithToken(const QString& token, ConnectSuccessBlock completion,
                                 ConnectErrorBlock error);
    static void registerMessageType(const QXContentClass& type);
    template <class T> static void registerMessageType() {
        registerMessageType(QXContentClass::of<T>());
    }
    // The cache flag has no effect.
    static void
    setUserInfoFetcherWithDelegate(std::shared_ptr<QXIMUserInfoFetcherDelegagte> provider,
                                   bool isCacheUserInfo = false);
    static void setFriendsFetcherWithDelegate(std::shared_ptr<QXIMFriendsFetcherDelegate> provider);
    static void
    setGroupInfoFetcherWithDelegate(std::shared_ptr<QXIMGroupInfoFetcherDelegate> provider);

    void setDeviceToken(const QByteArray& deviceToken);
    // Held strongly; the last setter wins; a replaced one is let go on the main thread.
    void setReceiveMessageDelegate(std::shared_ptr<QXIMReceiveMessageDelegate> delegate);
    std::shared_ptr<QXIMReceiveMessageDelegate> receiveMessageDelegate() const;
    void setUserPortraitClickEvent(QXUserPortraitClickBlock block);
    // Ends the connection (isReceivePush false: the user leaves, the server keeps no pushes for
    // them and the client closes their store), then empties the cache of chat screens.
    void disconnect(bool isReceivePush = true);
    // Held strongly; the facade becomes the client facade's status delegate.
    void setConnectionStatusDelegate(std::shared_ptr<QXConnectionStatusDelegate> delegate);
    void appEnterBackgroud();
    void appEnterForegroud();
    bool isForeground() const;

    // Lets go of everything the kit holds for the app: the receive and status delegates, the
    // connect blocks, and the data center's providers, portrait action, chat screen cache and
    // player. Main thread. The app calls it at its end, while the application object still
    // exists, and the facade does so itself when the application's event loop ends: no screen
    // lives on into the process's exit, where what it uses may already be gone.
    void releaseAppObjects();

    // The end of messaging, first in the app's end (main thread, after the event loop, while
    // the application object exists): the client library's threads end (the channel, the
    // client core's, the transfers', the reachability watch) and a pulled batch stops being
    // handed on; the user is not logged out, and what was stored stays stored. Nothing of
    // messaging reaches the app or the kit after; then the kit lets go of what it holds for
    // the app (releaseAppObjects). Whether every thread ended within its bound.
    bool shutDownMessaging();

    // The blocks of the latest connect.
    ConnectSuccessBlock connectSuccessBlock() const;
    ConnectErrorBlock connectErrorBlock() const;

    // --- delegate operations the client facade calls ---

    void responseConnectSuccess(const std::string& userId) override;
    void responseConnectError(int64_t code) override;
    void responseConnectionStatus(int64_t status) override;
    // The receive dispatch, on the delivering thread.
    void responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t left,
                            const std::any& object) override;

    // --- summaries, local notification, incoming call ---

    static std::optional<QString> formatPhraseByRules(const std::shared_ptr<QXMessage>& message);
    // One kit notification at a time, firing a second from now; any thread.
    static void postLocalNotification(const QString& text);
    // Cancels the app's notifications whose user info "key1" is 9999; the others stay.
    static void cancelLocalNotification();
    // Whether a call message opens the incoming-call screen now: exactly a call content,
    // no call running, and now minus its send time (whole seconds) under 60 seconds.
    static bool isFreshVoipCall(const std::shared_ptr<QXMessage>& message);
    // Presents the incoming-call screen (`AcceptVoipViewController`, the caller's id as its
    // target, the call as its message) in a navigation controller of its own from the screen,
    // on the main queue, for a fresh call; nothing once the screen is gone.
    void invokeVoIPCall(platform::ViewController* screen,
                        const std::shared_ptr<QXMessage>& message);

    // --- chat launching ---

    std::shared_ptr<QXChatViewController> createPrivateChat(const QString& targetId,
                                                            const QString& title,
                                                            std::function<void()> completion = {});
    void launchPrivateChat(platform::ViewController* from, const QString& targetId,
                           const QString& title, std::function<void()> completion = {});
    std::shared_ptr<QXChatViewController> createGroupChat(const QString& groupId,
                                                          const QString& title,
                                                          std::function<void()> completion = {});
    void launchGroupChat(platform::ViewController* from, const QString& groupId,
                         const QString& title, std::function<void()> completion = {});
    std::shared_ptr<QXChatViewController>
    createDiscussionChat(const QString& discussionId, const QString& title,
                         std::function<void()> completion = {});
    std::shared_ptr<QXChatViewController>
    createCustomerService(const QString& serviceId, const QString& title,
                          std::function<void()> completion = {});
    void launchCustomerServiceChat(platform::ViewController* from, const QString& serviceId,
                                   const QString& title, std::function<void()> completion = {});
    // A new conversation list screen (the completion runs before it is returned).
    std::shared_ptr<platform::ViewController>
    createConversationList(std::function<void()> completion = {});
    // Pushes a new conversation list on the screen's navigation stack (nothing without
    // one), then runs the completion.
    void launchConversationList(platform::ViewController* from,
                                std::function<void()> completion = {});

    // --- forwards to the client facade ---

    // The send delegate's last reference is let go on the main thread. The message and its
    // results are also posted (kQXDidSendMessageNotification, kQXSendMessageResultNotification)
    // for the chat screens that show its conversation.
    std::shared_ptr<QXMessage> sendMessage(int conversationType, const QString& targetId,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::shared_ptr<QXSendMessageDelegate> delegate,
                                           const QVariant& object = {});
    // The same without the picture's upload: every content goes as it stands (a picture whose
    // upload has succeeded before, with its address).
    std::shared_ptr<QXMessage> sendNotification(int conversationType, const QString& targetId,
                                                std::shared_ptr<QXMessageContent> content,
                                                std::shared_ptr<QXSendMessageDelegate> delegate,
                                                const QVariant& object = {});
    std::shared_ptr<QXMessage>
    sendTextMessage(int conversationType, const QString& targetId,
                    const std::shared_ptr<QXTextMessage>& textMessage,
                    const std::shared_ptr<QXSendMessageDelegate>& delegate,
                    const QVariant& object = {});
    std::shared_ptr<QXMessage>
    sendImageMessage(int conversationType, const QString& targetId,
                     const std::shared_ptr<QXImageMessage>& imageMessage,
                     const std::shared_ptr<QXSendMessageDelegate>& delegate,
                     const QVariant& object = {});
    std::shared_ptr<QXMessage>
    sendVoiceMessage(int conversationType, const QString& targetId,
                     const std::shared_ptr<QXVoiceMessage>& voiceMessage,
                     const std::shared_ptr<QXSendMessageDelegate>& delegate,
                     const QVariant& object = {});
    std::shared_ptr<QXMessage>
    sendRichContentMessage(int conversationType, const QString& targetId,
                           const std::shared_ptr<QXRichContentMessage>& richContentMessage,
                           const std::shared_ptr<QXSendMessageDelegate>& delegate,
                           const QVariant& object = {});
    std::shared_ptr<QXMessage>
    sendLocationMessage(int conversationType, const QString& targetId,
                        const std::shared_ptr<QXLocationMessage>& locationMessage,
                        const std::shared_ptr<QXSendMessageDelegate>& delegate,
                        const QVariant& object = {});
    int getTotalUnreadCount();
    int totalUnreadCount() { return getTotalUnreadCount(); }
    int getUnreadCount(int conversationType, const QString& targetId);
    // The unread messages of the conversations of these types.
    int getUnreadCount(const std::vector<int>& conversationTypes);
    std::vector<std::shared_ptr<QXConversation>> getConversationList(const std::vector<int>& types);
    // Posts "ConverationDidClearNotification" on YES.
    bool removeConversation(int conversationType, const QString& targetId);
    bool clearMessages(int conversationType, const QString& targetId);
    bool setConversationToTop(int conversationType, const QString& targetId, bool isTop);
    bool clearConversations(const std::vector<int>& types);
    void getConversationNotificationStatus(int conversationType, const QString& targetId,
                                           QXStatusBlock completion, QXErrorBlock error);
    void setConversationNotificationStatus(int conversationType, const QString& targetId,
                                           bool isBlocked, QXStatusBlock completion,
                                           QXErrorBlock error);
    void syncGroups(const std::vector<QXGroup>& groups, QXCompletionBlock completion,
                    QXErrorBlock error);
    void joinGroup(const QString& groupId, const QString& groupName, QXCompletionBlock completion,
                   QXErrorBlock error);
    void quitGroup(const QString& groupId, QXCompletionBlock completion, QXErrorBlock error);
    void joinChatRoom(const QString& chatRoomId, int32_t messageCount, QXCompletionBlock completion,
                      QXErrorBlock error);
    void quitChatRoom(const QString& chatRoomId, QXCompletionBlock completion, QXErrorBlock error);
    void addToBlacklist(const QString& userId, QXCompletionBlock completion, QXErrorBlock error);
    void removeFromBlacklist(const QString& userId, QXCompletionBlock completion,
                             QXErrorBlock error);
    void getBlacklistStatus(const QString& userId, std::function<void(int32_t)> completion,
                            QXErrorBlock error);
    void getBlacklist(std::function<void(std::optional<std::vector<std::string>>)> completion,
                      QXErrorBlock error);

    // --- the platform binding ---

    // Binds the client library's platform to the app's: the dispatcher to the main queue
    // (and a worker thread), Documents to the app's, user defaults to a file there, and its
    // lifecycle to the layer's background and foreground notifications. Call before the first
    // use of the library.
    static void installClientPlatform();

    // Test support, until the app's tests reach a messaging server: while a recorder is set,
    // the library's start, connects, disconnects, the device token, the unread count and sends go
    // to it in place of the client library. Everything else of the facade runs as it does.
    class CallRecorder {
    public:
        virtual ~CallRecorder() = default;
        virtual void init(const QString& appKey, const std::optional<QByteArray>& deviceToken) = 0;
        // Answers through QXIM::sharedQXIM().responseConnectSuccess / responseConnectError.
        virtual void connect(const QString& token) = 0;
        virtual void setDeviceToken(const QByteArray& deviceToken) = 0;
        virtual int getTotalUnreadCount() = 0;
        // The scripted count serves every choice of types unless a recorder tells them apart.
        virtual int getUnreadCount(const std::vector<int>&) { return getTotalUnreadCount(); }
        virtual void disconnect(bool /*isReceivePush*/) {}
        virtual std::shared_ptr<QXMessage>
        sendMessage(int conversationType, const QString& targetId,
                    std::shared_ptr<QXMessageContent> content,
                    std::shared_ptr<QXSendMessageDelegate> delegate, const QVariant& object) = 0;
    };
    static void setCallRecorder(std::shared_ptr<CallRecorder> recorder);

private:
    QXIM() = default;
    std::shared_ptr<QXMessage> send(int conversationType, const QString& targetId,
                                    std::shared_ptr<QXMessageContent> content,
                                    std::shared_ptr<QXSendMessageDelegate> delegate,
                                    const QVariant& object, bool upload);
};
