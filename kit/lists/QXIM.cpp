/*
 * Puts one process-wide facade between an app and the messaging client library. Calls go down to
 * the client, or for some operations to a recorder when one is set; connection results, status
 * changes and incoming messages come back to the facade, which passes them to the app's blocks and
 * delegates and posts them as notifications for the kit's screens. Callbacks may arrive on
 * messaging threads, so shared state is copied out under a lock, used after it is released, and
 * screens are handed to the main thread to be freed. initWithAppKey comes first, then
 * connectWithToken. The rest builds chat screens, alerts for messages received in the background,
 * and thin conversions from Qt types to the client's.
 */
#include "QXIM.h"

#include "AcceptVoipViewController.h"
#include "Dispatch.h"
#include "LocalNotifications.h"
#include "Localization.h"
#include "NavigationController.h"
#include "QXChatListViewController.h"
#include "QXChatViewController.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXSoundPlayer.h"
#include "QXVoipManager.h"
#include "ViewController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <typeinfo>
#include <utility>

namespace {

// Guards the delegates, blocks and recorder: all may be read on messaging threads.
std::mutex facadeLock;
// These are read by copying under facadeLock and calling the copy after the lock is released. The
// mutex is not recursive, so a delegate called under it would deadlock as soon as it set or read a
// delegate itself.
std::shared_ptr<QXIMReceiveMessageDelegate> receiver;
std::shared_ptr<QXConnectionStatusDelegate> statusDelegate;
// Both blocks stay stored after they have run, until the next connectWithToken replaces them or
// releaseAppObjects clears them, so a later answer of the same connection runs them again.
QXIM::ConnectSuccessBlock successBlock;
QXIM::ConnectErrorBlock errorBlock;
// When set, it takes the client's place for init, connect, disconnect, the device token, sends,
// and the unread counts in total and by types. The other forwards go to the client even then, and
// releaseAppObjects leaves it in place.
std::shared_ptr<QXIM::CallRecorder> recorder;

// 1 in the foreground, 0 in the background; written on the main thread, read anywhere.
std::atomic<int> foreground{1};

// The one local notification object, shared by every posting.
std::mutex localNotificationLock;
// Returns a reference to shared state, so the caller must hold localNotificationLock for as long
// as it fills or reads the object.
platform::LocalNotification& localNotification() {
    static platform::LocalNotification notification;
    return notification;
}

// The returned copy keeps the recorder alive through the caller's use of it, even if
// setCallRecorder replaces it on another thread meanwhile.
std::shared_ptr<QXIM::CallRecorder> currentRecorder() {
    std::lock_guard hold(facadeLock);
    return recorder;
}

// Delegates the kit holds for screens: a reference dropped on a messaging thread may be the
// last one, and a screen must be freed on the main thread. Every copy of the posted closure
// shares one box, so the reference is let go only when the closure runs there.
template <class T> void releaseOnMainThread(std::shared_ptr<T> held) {
    // On the main thread nothing needs posting: the by-value parameter is dropped as this call
    // ends, which is already the right thread. Callers must move their reference in, because a
    // copy kept by the caller could still turn out to be the last one.
    if (!held || platform::MainQueue::isMainThread())
        return;
    // Moved, not copied: a second reference left in this frame could outlive the reset on the main
    // thread and free the object here after all.
    auto box = std::make_shared<std::shared_ptr<T>>(std::move(held));
    platform::MainQueue::async([box] { box->reset(); });
}

// The client library frees its send listener, and with it the delegate, on the channel
// thread after the last answer; the screen behind the delegate goes back to the main thread.
class MainReleasedSendDelegate : public QXSendMessageDelegate {
public:
    // The inner delegate must not be null, since the three callbacks use it unchecked. QXIM::send
    // wraps only a delegate that was given.
    explicit MainReleasedSendDelegate(std::shared_ptr<QXSendMessageDelegate> inner)
        : inner_(std::move(inner)) {}
    // Moving the member out leaves it empty, so the member destruction that follows this body
    // frees nothing on the channel thread.
    ~MainReleasedSendDelegate() override { releaseOnMainThread(std::move(inner_)); }
    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override {
        // Answers are passed on directly, on whatever thread they arrive. Only the release of the
        // delegate changes thread, so a delegate that touches its screen has to hop by itself.
        inner_->responseSendMessageStatus(status, messageId, object);
    }
    void responseProgress(int32_t progress, int64_t messageId, const std::any& object) override {
        inner_->responseProgress(progress, messageId, object);
    }
    void responseError(int32_t status, int64_t messageId, const std::any& object) override {
        inner_->responseError(status, messageId, object);
    }

private:
    std::shared_ptr<QXSendMessageDelegate> inner_;
};

// The results of one send: first to the sender's delegate, then posted on the main thread
// for every chat screen of the conversation, so that a screen that did not send the message
// (the app's automatic texts, a second screen of the conversation) follows it too. Posted
// through the main queue: a screen observes with a hop of its own, so a result is handled
// after the row that the send's own notification added.
class SendResultBroadcast : public QXSendMessageDelegate {
public:
    // Unlike the wrapper above, this one accepts a null inner delegate: a send without a delegate
    // is still announced to the chat screens.
    SendResultBroadcast(std::shared_ptr<QXSendMessageDelegate> inner, int conversationType,
                        const QString& targetId)
        : inner_(std::move(inner)), conversationType_(conversationType), targetId_(targetId) {}
    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override {
        if (inner_)
            inner_->responseSendMessageStatus(status, messageId, object);
        // The cast fixes the type held by the QVariant: int64_t is a plain long on some platforms,
        // for which QVariant has no constructor of its own. Progress and errors are 32-bit and
        // stay int.
        post(messageId, QStringLiteral("Status"), qlonglong(status), true);
    }
    void responseProgress(int32_t progress, int64_t messageId, const std::any& object) override {
        if (inner_)
            inner_->responseProgress(progress, messageId, object);
        // Not the last answer, so the delegate is not carried along; more progress or a final
        // status may still need it here.
        post(messageId, QStringLiteral("Progress"), progress, false);
    }
    void responseError(int32_t status, int64_t messageId, const std::any& object) override {
        if (inner_)
            inner_->responseError(status, messageId, object);
        post(messageId, QStringLiteral("Error"), status, true);
    }

private:
    // A status or an error is the send's last answer: the sender's delegate then goes to the
    // main thread in the same closure, held until it has run there. When the client library
    // lets go of the send right after, the delegate's last reference is that closure's, and
    // freeing it on the main thread needs no hand-over of its own.
    void post(int64_t messageId, const QString& key, const QVariant& value, bool last) const {
        // Each notification names the conversation and the message and carries exactly one of
        // Status, Progress or Error; an observer tells the kind of result by the key that is
        // present. A progress of 40 for message 12 gives MessageId 12 and Progress 40, with no
        // Status or Error entry.
        QVariantMap info{{QStringLiteral("ConversationType"), conversationType_},
                         {QStringLiteral("TargetId"), targetId_},
                         {QStringLiteral("MessageId"), qlonglong(messageId)},
                         {key, value}};
        // The box is shared by all copies of the closure. For progress it holds null and the reset
        // below does nothing.
        auto held =
            std::make_shared<std::shared_ptr<QXSendMessageDelegate>>(last ? inner_ : nullptr);
        platform::MainQueue::async([info, held] {
            platform::NotificationCenter::defaultCenter().post(kQXSendMessageResultNotification, {},
                                                               info);
            // Emptied by hand after the observers have been called. Any copy of the closure
            // destroyed later, on whatever thread, then holds no delegate to free.
            held->reset();
        });
    }
    std::shared_ptr<QXSendMessageDelegate> inner_;
    // The conversation is kept by value because the answers come after send has returned, when the
    // caller's arguments may be gone.
    const int conversationType_;
    const QString targetId_;
};

// The aliasing constructor with an empty owner gives a pointer that is not null but has no control
// block, so dropping it deletes nothing. A weak_ptr made from it would be expired at once, so
// whoever receives it has to keep the shared_ptr itself.
std::shared_ptr<QXConnectDelegate> facadeAsConnectDelegate() {
    // The facade lives for the whole process: no ownership to share.
    return std::shared_ptr<QXConnectDelegate>(std::shared_ptr<void>(), &QXIM::sharedQXIM());
}

// Order and duplicates are kept. The conversion wraps for negative values: -1 would become the
// largest 64-bit number, so only real conversation types belong in the list.
std::vector<uint64_t> typesOf(const std::vector<int>& types) {
    std::vector<uint64_t> out;
    for (int t : types)
        out.push_back(uint64_t(t));
    return out;
}

// An absent text becomes an empty string, so that the callers can join or post it without a check.
QString textOr(const std::optional<QString>& text) {
    return text ? *text : QString();
}

// The two-argument arg() fills both places in one pass, so a name that itself contains "%2" is not
// taken for a placeholder. The name Ann and the summary hi give "Ann:hi".
void postComposed(const QString& name, const QString& summary) {
    QXIM::postLocalNotification(QStringLiteral("%1:%2").arg(name, summary));
}

// The alert text of a message received in the background, once its conversation's
// notifications are known to be on.
void composeAndPost(const std::shared_ptr<QXMessage>& message) {
    // Worked out before any lookup and captured by value, since the lookups may answer after this
    // function has returned.
    const QString summary = textOr(QXIM::formatPhraseByRules(message));
    const QString target = QString::fromStdString(message->targetId);
    // The conversation type decides whose name stands before the text: the group's or the
    // discussion's own name, a fixed label for customer service, and the sender's name for
    // everything else.
    switch (message->conversationType) {
    case QXConversationTypeGroup:
        // The name comes from the app's group provider alone. If it answers with no group, nothing
        // is posted.
        QXKitDataCenter::getGroupInfoWithGroupId(target, [summary](std::shared_ptr<QXGroup> group) {
            if (group)
                postComposed(QString::fromStdString(group->groupName), summary);
        });
        return;
    case QXConversationTypeDiscussion: {
        // The cast gives null for empty content and also accepts classes derived from the
        // notification type. With the discussion found, an ordinary message is posted as
        // "name:summary" and a notice is not posted.
        const bool isNotice =
            dynamic_cast<const QXDiscussionNotification*>(message->content.get()) != nullptr;
        QXIMClient::sharedQXIMClient().getDiscussion(
            message->targetId,
            [summary, isNotice](std::shared_ptr<QXDiscussion> discussion) {
                if (!isNotice && discussion)
                    postComposed(QString::fromStdString(discussion->discussionName), summary);
            },
            [summary](int64_t) { QXIM::postLocalNotification(summary); });
        return;
    }
    // The only case that needs no lookup: the label is a localised constant, so the alert is
    // posted before this call returns.
    case QXConversationTypeReception:
        postComposed(platform::Localization::text(QStringLiteral("客服")), summary);
        return;
    default: {
        // The sender's name is searched in two steps. The app's provider is asked first; only if
        // it has no user is the messaging service asked, and if that fails the summary is posted
        // without a name. The id is copied because the second step runs from inside the first
        // one's callback.
        const std::string sender = message->senderUserId;
        QXKitDataCenter::getUserInfoFromProviderWithUserId(
            QString::fromStdString(sender), [summary, sender](std::shared_ptr<QXUserInfo> user) {
                if (user) {
                    postComposed(QString::fromStdString(user->name()), summary);
                    return;
                }
                QXIMClient::sharedQXIMClient().getUserInfo(
                    sender,
                    [summary](std::shared_ptr<QXUserInfo> found) {
                        if (found)
                            postComposed(QString::fromStdString(found->name()), summary);
                    },
                    [summary](int64_t) { QXIM::postLocalNotification(summary); });
            });
        return;
    }
    }
}

} // namespace

// Built on first use, which C++ makes thread-safe for a local static. The raw and non-owning
// pointers to it that are handed to the client rely on this object never being replaced.
QXIM& QXIM::sharedQXIM() {
    static QXIM shared;
    return shared;
}

// Passing null puts the client library back in charge of the recorded operations. Each call looks
// the recorder up afresh, so the change takes effect from the next call.
void QXIM::setCallRecorder(std::shared_ptr<CallRecorder> r) {
    std::lock_guard hold(facadeLock);
    recorder = std::move(r);
}

// --- initialisation and connection ---

void QXIM::initWithAppKey(const QString& appKey, const std::optional<QByteArray>& deviceToken) {
    // The recorder stands in for the client's init only. The steps below, among them the message
    // types and the receive delegate, go to the real client in both cases.
    if (auto r = currentRecorder()) {
        r->init(appKey, deviceToken);
    } else {
        // Stays an optional, so that having no token at all remains distinct from an empty one.
        std::optional<std::vector<uint8_t>> token;
        if (deviceToken)
            token = std::vector<uint8_t>(deviceToken->begin(), deviceToken->end());
        QXIMClient::init(appKey.toStdString(), token);
    }
    QXVoipManager::sharedVoipManager().setCurrentAppKey(appKey.toStdString());
    // Registered before the facade is set as receive delegate further down, so on the first call
    // these content types are known before a message can reach responseOnReceived.
    registerMessageType<QXHandShakeMessage>();
    registerMessageType<QXSuspendMessage>();
    registerMessageType<QXVoipAcceptMessage>();
    registerMessageType<QXVoipCallMessage>();
    registerMessageType<QXVoipFinishMessage>();
    QXKitUtility::setVoipRunning(false);
    // Initialising counts as being in the foreground. Until the first enter-background
    // notification, messages therefore raise no local alert.
    foreground = 1;
    // Once for the process: the handlers are idempotent.
    static platform::ObservationToken background =
        platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("UIApplicationDidEnterBackgroundNotification"),
            [](const platform::Notification&) { sharedQXIM().appEnterBackgroud(); });
    static platform::ObservationToken foregroundWatch =
        platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("UIApplicationWillEnterForegroundNotification"),
            [](const platform::Notification&) { sharedQXIM().appEnterForegroud(); });
    // The client is given the facade, not the app's delegate. responseOnReceived looks the app's
    // delegate up for each message, so that one can be exchanged at any time without telling the
    // client.
    QXIMClient::sharedQXIMClient().setReceiveMessageDelegate(&sharedQXIM(), {});
    // Once for the process: when the application's event loop ends, the screens the kit holds
    // go with the application, not with the process's exit.
    static const bool releasedAtTheEnd = [] {
        // The application object must exist before the first initWithAppKey. Without it nothing is
        // connected, and since the static is initialised all the same, a later call does not try
        // again.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit,
                             [] { sharedQXIM().releaseAppObjects(); });
        return true;
    }();
    (void)releasedAtTheEnd;
}

void QXIM::connectWithToken(const QString& token, ConnectSuccessBlock completion,
                            ConnectErrorBlock error) {
    QXVoipManager::sharedVoipManager().setConnectToken(token.toStdString());
    {
        std::lock_guard hold(facadeLock);
        // Stored before the connect starts, because the answer may arrive on another thread before
        // this function returns. Either block may be empty; the response methods check before they
        // call.
        successBlock = std::move(completion);
        errorBlock = std::move(error);
    }
    if (auto r = currentRecorder())
        r->connect(token);
    else
        QXIMClient::connect(token.toStdString(), facadeAsConnectDelegate());
}

// Both user ids are set on the calling thread before the block is posted, so the app's success
// block already finds the new current user.
void QXIM::responseConnectSuccess(const std::string& userId) {
    QXVoipManager::sharedVoipManager().setCurrentUserId(userId);
    QXKitDataCenter::shareData().setCurrentUserId(QString::fromStdString(userId));
    const QString id = QString::fromStdString(userId);
    // The blocks stored at the moment the step runs: a later connect's.
    platform::MainQueue::async([id] {
        if (auto block = sharedQXIM().connectSuccessBlock())
            block(id);
    });
}

// Leaves the stored ids as they were. The code is narrowed to int for the app's block, which runs
// on the main thread.
void QXIM::responseConnectError(int64_t code) {
    platform::MainQueue::async([code] {
        if (auto block = sharedQXIM().connectErrorBlock())
            block(int(code));
    });
}

QXIM::ConnectSuccessBlock QXIM::connectSuccessBlock() const {
    std::lock_guard hold(facadeLock);
    return successBlock;
}

QXIM::ConnectErrorBlock QXIM::connectErrorBlock() const {
    std::lock_guard hold(facadeLock);
    return errorBlock;
}

void QXIM::registerMessageType(const QXContentClass& type) {
    QXIMClient::registerMessageType(type);
}

// The second parameter is unnamed and has no effect here.
void QXIM::setUserInfoFetcherWithDelegate(std::shared_ptr<QXIMUserInfoFetcherDelegagte> provider,
                                          bool) {
    QXKitDataCenter::setUserInfoProvider(std::move(provider));
}

void QXIM::setFriendsFetcherWithDelegate(std::shared_ptr<QXIMFriendsFetcherDelegate> provider) {
    QXKitDataCenter::setFriendsProvider(std::move(provider));
}

void QXIM::setGroupInfoFetcherWithDelegate(std::shared_ptr<QXIMGroupInfoFetcherDelegate> provider) {
    QXKitDataCenter::setGroupInfoProvider(std::move(provider));
}

void QXIM::setDeviceToken(const QByteArray& deviceToken) {
    if (auto r = currentRecorder()) {
        r->setDeviceToken(deviceToken);
        return;
    }
    QXIMClient::sharedQXIMClient().setDeviceToken(
        std::vector<uint8_t>(deviceToken.begin(), deviceToken.end()));
}

void QXIM::setReceiveMessageDelegate(std::shared_ptr<QXIMReceiveMessageDelegate> delegate) {
    // The old delegate is taken out under the lock but let go after it. Its destructor may call
    // back into the facade, which would deadlock on the non-recursive mutex.
    std::shared_ptr<QXIMReceiveMessageDelegate> previous;
    {
        std::lock_guard hold(facadeLock);
        previous = std::exchange(receiver, std::move(delegate));
    }
    releaseOnMainThread(std::move(previous));
}

std::shared_ptr<QXIMReceiveMessageDelegate> QXIM::receiveMessageDelegate() const {
    std::lock_guard hold(facadeLock);
    return receiver;
}

void QXIM::setUserPortraitClickEvent(QXUserPortraitClickBlock block) {
    QXKitDataCenter::shareData().setUserPortraitclickBlock(std::move(block));
}

// Must run on the main thread, as the locals below are freed on the calling one. It is reached
// both from the end of the event loop and from shutDownMessaging; a second run finds everything
// empty and does no harm.
void QXIM::releaseAppObjects() {
    std::shared_ptr<QXIMReceiveMessageDelegate> heldReceiver;
    std::shared_ptr<QXConnectionStatusDelegate> heldStatus;
    ConnectSuccessBlock heldSuccess;
    ConnectErrorBlock heldError;
    {
        std::lock_guard hold(facadeLock);
        heldReceiver = std::move(receiver);
        heldStatus = std::move(statusDelegate);
        heldSuccess = std::move(successBlock);
        heldError = std::move(errorBlock);
        // A moved-from std::function has an unspecified state and might still test as callable, so
        // the blocks have to be set to null explicitly. For the shared pointers the move alone
        // already leaves null.
        receiver.reset();
        statusDelegate.reset();
        successBlock = nullptr;
        errorBlock = nullptr;
    }
    QXKitDataCenter::shareData().releaseAppObjects();
    // The held objects go here, on the main thread, outside the lock.
}

bool QXIM::shutDownMessaging() {
    // Bounded: a channel's end waits for its DISCONNECT to go out, a transfer for its socket.
    constexpr int64_t kEndWaitMs = 10'000;
    // The client is stopped before the app's objects are released, so callbacks that arrive while
    // it winds down still find their delegates. The objects are released even when the 10 seconds
    // run out; the return value tells the caller which of the two happened.
    const bool ended = QXIMClient::sharedQXIMClient().shutDown(kEndWaitMs);
    if (!ended)
        std::fprintf(stderr, "kuvo: messaging still running at the exit\n");
    releaseAppObjects();
    return ended;
}

void QXIM::disconnect(bool isReceivePush) {
    if (auto r = currentRecorder())
        r->disconnect(isReceivePush);
    else
        QXIMClient::sharedQXIMClient().disconnect(isReceivePush);
    // Without push the user counts as gone and the current id is cleared; with push it is kept.
    // The kit's controllers are removed in both cases.
    if (!isReceivePush)
        QXKitDataCenter::shareData().setCurrentUserId(QString());
    QXKitDataCenter::shareData().removeAllControllers();
}

void QXIM::setConnectionStatusDelegate(std::shared_ptr<QXConnectionStatusDelegate> delegate) {
    std::shared_ptr<QXConnectionStatusDelegate> previous;
    {
        std::lock_guard hold(facadeLock);
        previous = std::exchange(statusDelegate, std::move(delegate));
    }
    releaseOnMainThread(std::move(previous));
    // The client always gets the facade as its listener, even when the app's delegate is null.
    // Status changes then still go out as notifications, which responseConnectionStatus posts
    // before it looks for a delegate.
    QXIMClient::sharedQXIMClient().setConnectionStatusDelegate(
        std::shared_ptr<QXConnectionStatusDelegate>(std::shared_ptr<void>(), &sharedQXIM()));
}

void QXIM::responseConnectionStatus(int64_t status) {
    // Posted directly on the calling thread, without the hop to the main queue that the connect
    // blocks get.
    platform::NotificationCenter::defaultCenter().post(kConnectionStateChangeNotification,
                                                       QVariant::fromValue<qint64>(status));
    std::shared_ptr<QXConnectionStatusDelegate> delegate;
    {
        std::lock_guard hold(facadeLock);
        delegate = statusDelegate;
    }
    if (!delegate)
        return;
    delegate->responseConnectionStatus(status);
    // The delegate may have been replaced while it ran, which would make this local copy the last
    // reference.
    releaseOnMainThread(std::move(delegate));
}

void QXIM::appEnterBackgroud() {
    foreground = 0;
}

void QXIM::appEnterForegroud() {
    foreground = 1;
}

bool QXIM::isForeground() const {
    return foreground.load() == 1;
}

// --- receive dispatch ---

void QXIM::responseOnReceived(const std::shared_ptr<QXMessage>& message, int32_t left,
                              const std::any&) {
    if (!message)
        return;
    // A non-zero left keeps a message quiet. Of three messages arriving with left 2, 1 and 0, all
    // three reach the delegate and may be posted to the screens, but only the third can play a
    // sound or raise an alert.
    QVariantMap userInfo{{QStringLiteral("left"), QVariant::fromValue<int>(left)}};

    // No lock is held while the delegate runs: it may set another delegate.
    if (auto delegate = receiveMessageDelegate()) {
        // Runs synchronously on the receiving thread, before any screen is notified, so a slow
        // delegate holds up everything below.
        delegate->didReceivedMessage(message, left);
        // It may have been replaced meanwhile, leaving this the last reference.
        releaseOnMainThread(std::move(delegate));
    }

    // Decides on the notification to the screens and on the background alert. The app's delegate
    // and the sound do not depend on it.
    const bool important = QXMessageUtility::isImpTheMessage(message->content);
    if (important)
        platform::NotificationCenter::defaultCenter().post(kQXDidReceiveMessageNotification,
                                                           QVariant::fromValue(message), userInfo);

    const auto& content = message->content;
    // Only these four kinds of content make a sound; rich content and notices do not. The
    // foreground state is not asked here.
    if (left == 0 &&
        (isExactly<QXTextMessage>(content) || isExactly<QXImageMessage>(content) ||
         isExactly<QXVoiceMessage>(content) || isExactly<QXLocationMessage>(content))) {
        // The message is captured by value, so it lives until the answer comes. Only status 1
        // plays the sound, and the empty error callback means that a failed lookup stays silent.
        getConversationNotificationStatus(
            int(message->conversationType), QString::fromStdString(message->targetId),
            [message](int32_t status) {
                if (status == 1)
                    QXSoundPlayer::defaultPlayer().playMessage(message);
            },
            [](int64_t) {});
    }

    // In the foreground, or with more messages to come, an alert still pending is withdrawn. In
    // the background with left 2, 1 and 0, the first two messages cancel and the third, if
    // important, asks for the status and posts. An unimportant last message leaves a pending alert
    // alone.
    if (left != 0 || foreground.load() == 1) {
        cancelLocalNotification();
    } else if (important) {
        getConversationNotificationStatus(
            int(message->conversationType), QString::fromStdString(message->targetId),
            [message](int32_t status) {
                if (status == 1)
                    composeAndPost(message);
            },
            [](int64_t) {});
    }
}

// Null gives no phrase at all, which composeAndPost turns into an empty text through textOr.
std::optional<QString> QXIM::formatPhraseByRules(const std::shared_ptr<QXMessage>& message) {
    if (!message)
        return std::nullopt;
    return QXMessageUtility::localizedDescription(message->content);
}

void QXIM::postLocalNotification(const QString& text) {
    // Held from the cancel to the schedule, because the one shared object is filled field by field
    // and two threads would otherwise mix their texts. cancelLocalNotification is called with the
    // lock held and so must not take it.
    std::lock_guard hold(localNotificationLock);
    // Withdrawing the previous alert first means that a burst of messages leaves one pending
    // alert, the newest.
    cancelLocalNotification();
    platform::LocalNotification& n = localNotification();
    n.timeZone = QTimeZone::systemTimeZone();
    n.repeatInterval = 2; // the era: it does not repeat
    n.alertAction = platform::Localization::text(QStringLiteral("显示"));
    n.alertBody = text;
    // One second ahead, so the fire time is not already past when the notification is scheduled.
    n.fireDate = QXKitUtility::now().addSecs(1);
    n.soundName = platform::kLocalNotificationDefaultSoundName;
    // Marks the notification as the kit's own. cancelLocalNotification looks for exactly this key
    // and value, so the two places must change together.
    n.userInfo = {{QStringLiteral("key1"), QString::number(9999)}};
    platform::LocalNotifications::schedule(n);
}

void QXIM::cancelLocalNotification() {
    platform::LocalNotifications::cancelIf([](const platform::LocalNotification& n) {
        bool ok = false;
        // A notification without the key gives an empty string, for which toInt reports failure.
        // Notifications the app scheduled for itself therefore stay, unless they carry the same
        // mark.
        const int value = n.userInfo.value(QStringLiteral("key1")).toString().toInt(&ok);
        return ok && value == 9999;
    });
}

// True only for a call message, with no call running, less than 60 seconds after it was sent.
bool QXIM::isFreshVoipCall(const std::shared_ptr<QXMessage>& message) {
    if (!message || !isExactly<QXVoipCallMessage>(message->content))
        return false;
    if (QXKitUtility::getIsVoipRunningOrNot())
        return false;
    const double now = double(QXKitUtility::now().toMSecsSinceEpoch()) / 1000.0;
    // Dropping the remainder makes a call look up to 999 ms older than it is. Sent at 1,000,900 ms
    // it counts as second 1000; at 1059.5 the difference is 59.5 and it is fresh, at 1060.0 it is
    // 60.0 and no longer fresh, though its true age is 59.1. A send time ahead of this clock gives
    // a negative difference and counts as fresh.
    const int64_t sent = message->sentTime / 1000; // whole seconds, the remainder dropped
    return now - double(sent) < 60.0;
}

void QXIM::invokeVoIPCall(platform::ViewController* screen,
                          const std::shared_ptr<QXMessage>& message) {
    if (!screen || !isFreshVoipCall(message))
        return;
    // The static cast relies on isFreshVoipCall having checked the content's type just above.
    auto call = std::static_pointer_cast<QXVoipCallMessage>(message->content);
    const QString fromId = call->fromId ? QString::fromStdString(*call->fromId) : QString();
    // A weak reference, so the posted step does not keep a closed screen alive. The screen must be
    // owned by a shared_ptr: otherwise this stays empty and nothing is presented.
    std::weak_ptr<platform::ViewController> from = screen->weak_from_this();
    platform::MainQueue::async([from, fromId, call] {
        auto presenter = from.lock();
        if (!presenter)
            return;
        // Created inside the posted closure because screens belong to the main thread, while this
        // method may be called from another.
        auto incoming = std::make_shared<AcceptVoipViewController>();
        incoming->setTargetId(fromId);
        incoming->setVoipMsg(call);
        presenter->present(std::make_shared<platform::NavigationController>(incoming), true);
    });
}

// --- chat launching ---

namespace {

// Target, type and title are set before the screen is returned, so they are in place before anyone
// shows it. The callers then switch off the features that do not suit the conversation type.
std::shared_ptr<QXChatViewController> makeChat(const QString& targetId, int type,
                                               const QString& title) {
    auto chat = std::make_shared<QXChatViewController>();
    chat->setCurrentTarget(targetId);
    chat->setConversationType(type);
    chat->setCurrentTargetName(title);
    return chat;
}

void push(platform::ViewController* from, const std::shared_ptr<platform::ViewController>& screen) {
    // With no screen, or one outside a navigation controller, nothing is shown and no error is
    // reported. The launch methods run their completion all the same.
    if (!from)
        return;
    if (auto* navigation = from->navigationController())
        navigation->push(screen, true);
}

// Takes the ordinary send path with no delegate, so the handshake is announced to the screens like
// any other message.
void sendHandShake(const QString& serviceId) {
    QXIM::sharedQXIM().sendMessage(QXConversationTypeReception, serviceId,
                                   std::make_shared<QXHandShakeMessage>(), nullptr);
}

} // namespace

std::shared_ptr<QXChatViewController> QXIM::createPrivateChat(const QString& targetId,
                                                              const QString& title,
                                                              std::function<void()> completion) {
    auto chat = makeChat(targetId, QXConversationTypePrivate, title);
    chat->enableSettings = false;
    // Runs before the return, so the completion cannot yet use the chat being created. The other
    // create methods do the same.
    if (completion)
        completion();
    return chat;
}

void QXIM::launchPrivateChat(platform::ViewController* from, const QString& targetId,
                             const QString& title, std::function<void()> completion) {
    // The completion is not handed to createPrivateChat, which would run it before the push. It
    // runs here instead, once and after the push; launchGroupChat follows the same order.
    push(from, createPrivateChat(targetId, title));
    if (completion)
        completion();
}

std::shared_ptr<QXChatViewController> QXIM::createGroupChat(const QString& groupId,
                                                            const QString& title,
                                                            std::function<void()> completion) {
    auto chat = makeChat(groupId, QXConversationTypeGroup, title);
    chat->enableVoIP = false;
    if (completion)
        completion();
    return chat;
}

void QXIM::launchGroupChat(platform::ViewController* from, const QString& groupId,
                           const QString& title, std::function<void()> completion) {
    push(from, createGroupChat(groupId, title));
    if (completion)
        completion();
}

std::shared_ptr<QXChatViewController> QXIM::createDiscussionChat(const QString& discussionId,
                                                                 const QString& title,
                                                                 std::function<void()> completion) {
    auto chat = makeChat(discussionId, QXConversationTypeDiscussion, title);
    chat->enableVoIP = false;
    if (completion)
        completion();
    return chat;
}

std::shared_ptr<QXChatViewController>
QXIM::createCustomerService(const QString& serviceId, const QString& title,
                            std::function<void()> completion) {
    auto chat = makeChat(serviceId, QXConversationTypeReception, title);
    chat->enableVoIP = false;
    // Sent as soon as the chat is created, before the caller has had a chance to show it.
    sendHandShake(serviceId);
    if (completion)
        completion();
    return chat;
}

void QXIM::launchCustomerServiceChat(platform::ViewController* from, const QString& serviceId,
                                     const QString& title, std::function<void()> completion) {
    // Built here rather than through createCustomerService, which would send the handshake before
    // the push. In this order the screen is pushed first and the handshake goes out once, after
    // it.
    auto chat = makeChat(serviceId, QXConversationTypeReception, title);
    chat->enableVoIP = false;
    push(from, chat);
    sendHandShake(serviceId);
    if (completion)
        completion();
}

std::shared_ptr<platform::ViewController>
QXIM::createConversationList(std::function<void()> completion) {
    auto list = std::make_shared<QXChatListViewController>();
    if (completion)
        completion();
    return list;
}

void QXIM::launchConversationList(platform::ViewController* from,
                                  std::function<void()> completion) {
    push(from, std::make_shared<QXChatListViewController>());
    if (completion)
        completion();
}

// --- forwards ---

std::shared_ptr<QXMessage> QXIM::sendMessage(int conversationType, const QString& targetId,
                                             std::shared_ptr<QXMessageContent> content,
                                             std::shared_ptr<QXSendMessageDelegate> delegate,
                                             const QVariant& object) {
    // The last argument is the only difference from sendNotification: it selects the client's
    // sendMessage or its sendNotification.
    return send(conversationType, targetId, std::move(content), std::move(delegate), object, true);
}

std::shared_ptr<QXMessage> QXIM::sendNotification(int conversationType, const QString& targetId,
                                                  std::shared_ptr<QXMessageContent> content,
                                                  std::shared_ptr<QXSendMessageDelegate> delegate,
                                                  const QVariant& object) {
    return send(conversationType, targetId, std::move(content), std::move(delegate), object, false);
}

std::shared_ptr<QXMessage> QXIM::send(int conversationType, const QString& targetId,
                                      std::shared_ptr<QXMessageContent> content,
                                      std::shared_ptr<QXSendMessageDelegate> delegate,
                                      const QVariant& object, bool upload) {
    // The wrappers nest as broadcast, main-thread release, app delegate. The null check has to
    // come first, because MainReleasedSendDelegate cannot hold null, while the broadcast around it
    // is added in any case.
    if (delegate)
        delegate = std::make_shared<MainReleasedSendDelegate>(std::move(delegate));
    delegate =
        std::make_shared<SendResultBroadcast>(std::move(delegate), conversationType, targetId);
    std::shared_ptr<QXMessage> sent;
    // The recorder has a single entry for both kinds of send, so upload plays no part when one is
    // set.
    if (auto r = currentRecorder())
        sent = r->sendMessage(conversationType, targetId, std::move(content), std::move(delegate),
                              object);
    else if (upload)
        sent = QXIMClient::sharedQXIMClient().sendMessage(
            uint64_t(conversationType), targetId.toStdString(), std::move(content),
            std::move(delegate), std::any(object));
    else
        sent = QXIMClient::sharedQXIMClient().sendNotification(
            uint64_t(conversationType), targetId.toStdString(), std::move(content),
            std::move(delegate), std::any(object));
    // Nothing is announced when the send gave no message back.
    if (sent) {
        const QVariant shown = QVariant::fromValue(sent);
        // On the main thread the observers are called before send returns, while results go
        // through the main queue even there, so the new row comes before its first result. From
        // another thread the announcement is queued too. The message travels in the variant as a
        // shared pointer and stays alive until then.
        if (platform::MainQueue::isMainThread())
            platform::NotificationCenter::defaultCenter().post(kQXDidSendMessageNotification,
                                                               shown);
        else
            platform::MainQueue::async([shown] {
                platform::NotificationCenter::defaultCenter().post(kQXDidSendMessageNotification,
                                                                   shown);
            });
    }
    return sent;
}

std::shared_ptr<QXMessage>
QXIM::sendTextMessage(int conversationType, const QString& targetId,
                      const std::shared_ptr<QXTextMessage>& textMessage,
                      const std::shared_ptr<QXSendMessageDelegate>& delegate,
                      const QVariant& object) {
    // The five typed sends differ only in the content class they accept. They add no checks, and
    // wrapping, recorder and notifications are all left to send.
    return sendMessage(conversationType, targetId, textMessage, delegate, object);
}

std::shared_ptr<QXMessage>
QXIM::sendImageMessage(int conversationType, const QString& targetId,
                       const std::shared_ptr<QXImageMessage>& imageMessage,
                       const std::shared_ptr<QXSendMessageDelegate>& delegate,
                       const QVariant& object) {
    return sendMessage(conversationType, targetId, imageMessage, delegate, object);
}

std::shared_ptr<QXMessage>
QXIM::sendVoiceMessage(int conversationType, const QString& targetId,
                       const std::shared_ptr<QXVoiceMessage>& voiceMessage,
                       const std::shared_ptr<QXSendMessageDelegate>& delegate,
                       const QVariant& object) {
    return sendMessage(conversationType, targetId, voiceMessage, delegate, object);
}

std::shared_ptr<QXMessage>
QXIM::sendRichContentMessage(int conversationType, const QString& targetId,
                             const std::shared_ptr<QXRichContentMessage>& richContentMessage,
                             const std::shared_ptr<QXSendMessageDelegate>& delegate,
                             const QVariant& object) {
    return sendMessage(conversationType, targetId, richContentMessage, delegate, object);
}

std::shared_ptr<QXMessage>
QXIM::sendLocationMessage(int conversationType, const QString& targetId,
                          const std::shared_ptr<QXLocationMessage>& locationMessage,
                          const std::shared_ptr<QXSendMessageDelegate>& delegate,
                          const QVariant& object) {
    return sendMessage(conversationType, targetId, locationMessage, delegate, object);
}

int QXIM::getTotalUnreadCount() {
    if (auto r = currentRecorder())
        return r->getTotalUnreadCount();
    return int(QXIMClient::sharedQXIMClient().getTotalUnreadCount());
}

// This overload asks the client even when a recorder is set, unlike the total and the count by
// types.
int QXIM::getUnreadCount(int conversationType, const QString& targetId) {
    return int(QXIMClient::sharedQXIMClient().getUnreadCount(uint64_t(conversationType),
                                                             targetId.toStdString()));
}

int QXIM::getUnreadCount(const std::vector<int>& conversationTypes) {
    if (auto r = currentRecorder())
        return r->getUnreadCount(conversationTypes);
    return int(QXIMClient::sharedQXIMClient().getUnreadCount(typesOf(conversationTypes)));
}

std::vector<std::shared_ptr<QXConversation>>
QXIM::getConversationList(const std::vector<int>& types) {
    auto list = QXIMClient::sharedQXIMClient().getConversationList(typesOf(types));
    // The client may have no list to give. The caller then gets an empty vector and cannot tell
    // this from a list without conversations.
    return list ? *list : std::vector<std::shared_ptr<QXConversation>>();
}

bool QXIM::removeConversation(int conversationType, const QString& targetId) {
    const bool removed = QXIMClient::sharedQXIMClient().removeConversation(
        uint64_t(conversationType), targetId.toStdString());
    // Posted only after a successful removal, on the calling thread. clearMessages and
    // clearConversations post nothing, so their callers have to refresh the screens themselves.
    if (removed)
        platform::NotificationCenter::defaultCenter().post(kConverationDidClearNotification);
    return removed;
}

bool QXIM::clearMessages(int conversationType, const QString& targetId) {
    return QXIMClient::sharedQXIMClient().clearMessages(uint64_t(conversationType),
                                                        targetId.toStdString());
}

bool QXIM::setConversationToTop(int conversationType, const QString& targetId, bool isTop) {
    return QXIMClient::sharedQXIMClient().setConversationToTop(uint64_t(conversationType),
                                                               targetId.toStdString(), isTop);
}

bool QXIM::clearConversations(const std::vector<int>& types) {
    return QXIMClient::sharedQXIMClient().clearConversations(typesOf(types));
}

void QXIM::getConversationNotificationStatus(int conversationType, const QString& targetId,
                                             QXStatusBlock completion, QXErrorBlock error) {
    // The facade adds no hop to the main thread here or in the forwards below: callbacks run
    // wherever the client calls them, so a screen that passes one must change threads itself.
    QXIMClient::sharedQXIMClient().getConversationNotificationStatus(
        uint64_t(conversationType), targetId.toStdString(), std::move(completion),
        std::move(error));
}

void QXIM::setConversationNotificationStatus(int conversationType, const QString& targetId,
                                             bool isBlocked, QXStatusBlock completion,
                                             QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().setConversationNotificationStatus(
        uint64_t(conversationType), targetId.toStdString(), isBlocked, std::move(completion),
        std::move(error));
}

void QXIM::syncGroups(const std::vector<QXGroup>& groups, QXCompletionBlock completion,
                      QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().syncGroups(groups, std::move(completion), std::move(error));
}

void QXIM::joinGroup(const QString& groupId, const QString& groupName, QXCompletionBlock completion,
                     QXErrorBlock error) {
    // toStdString gives UTF-8, so group names outside ASCII reach the client intact.
    QXIMClient::sharedQXIMClient().joinGroup(groupId.toStdString(), groupName.toStdString(),
                                             std::move(completion), std::move(error));
}

void QXIM::quitGroup(const QString& groupId, QXCompletionBlock completion, QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().quitGroup(groupId.toStdString(), std::move(completion),
                                             std::move(error));
}

void QXIM::joinChatRoom(const QString& chatRoomId, int32_t messageCount,
                        QXCompletionBlock completion, QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().joinChatRoom(chatRoomId.toStdString(), messageCount,
                                                std::move(completion), std::move(error));
}

void QXIM::quitChatRoom(const QString& chatRoomId, QXCompletionBlock completion,
                        QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().quitChatRoom(chatRoomId.toStdString(), std::move(completion),
                                                std::move(error));
}

void QXIM::addToBlacklist(const QString& userId, QXCompletionBlock completion, QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().addToBlacklist(userId.toStdString(), std::move(completion),
                                                  std::move(error));
}

void QXIM::removeFromBlacklist(const QString& userId, QXCompletionBlock completion,
                               QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().removeFromBlacklist(userId.toStdString(), std::move(completion),
                                                       std::move(error));
}

void QXIM::getBlacklistStatus(const QString& userId, std::function<void(int32_t)> completion,
                              QXErrorBlock error) {
    QXIMClient::sharedQXIMClient().getBlacklistStatus(userId.toStdString(), std::move(completion),
                                                      std::move(error));
}

void QXIM::getBlacklist(std::function<void(std::optional<std::vector<std::string>>)> completion,
                        QXErrorBlock error) {
    // The completion receives an optional list and must check that it holds a value before reading
    // it.
    QXIMClient::sharedQXIMClient().getBlacklist(std::move(completion), std::move(error));
}
