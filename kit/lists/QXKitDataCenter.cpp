/*
 * Holds the state that the chat screens and messaging code share through one instance. Providers
 * live in file-level variables under providersLock, while the users and the portrait block are
 * members under stateLock_. Provider lookups copy the pointer under the lock and call it after
 * release, so app code runs unlocked. Playing audio also turns on proximity observation, whose
 * changes come back through sensorStateChange and switch the audio category. The screen list and
 * the player have no lock and rely on staying on one thread.
 */
#include "QXKitDataCenter.h"

#include "AudioSession.h"
#include "Dispatch.h"
#include "Proximity.h"
#include "QXChatViewController.h"
#include "Timing.h"

#include <QCoreApplication>
#include <atomic>

namespace {

// Guards the three pointers below. It is separate from stateLock_, and no method here holds both
// at once.
std::mutex providersLock;
std::shared_ptr<QXIMUserInfoFetcherDelegagte> userProvider;
std::shared_ptr<QXIMGroupInfoFetcherDelegate> groupProvider;
std::shared_ptr<QXIMFriendsFetcherDelegate> friendsProvider;

// A proximity change is waiting for its evaluation.
std::atomic<bool> proximityPending{false};

} // namespace

QXKitDataCenter& QXKitDataCenter::shareData() {
    // Built on first use; C++ makes this initialisation thread-safe, so the first call may come
    // from any thread.
    static QXKitDataCenter shared;
    return shared;
}

void QXKitDataCenter::setUserInfoProvider(std::shared_ptr<QXIMUserInfoFetcherDelegagte> provider) {
    std::lock_guard hold(providersLock);
    userProvider = std::move(provider);
}

void QXKitDataCenter::setGroupInfoProvider(std::shared_ptr<QXIMGroupInfoFetcherDelegate> provider) {
    std::lock_guard hold(providersLock);
    groupProvider = std::move(provider);
}

void QXKitDataCenter::setFriendsProvider(std::shared_ptr<QXIMFriendsFetcherDelegate> provider) {
    std::lock_guard hold(providersLock);
    friendsProvider = std::move(provider);
}

std::shared_ptr<QXIMUserInfoFetcherDelegagte> QXKitDataCenter::userInfoProvider() {
    std::lock_guard hold(providersLock);
    return userProvider;
}

void QXKitDataCenter::getUserInfoFromProviderWithUserId(
    const QString& userId, std::function<void(std::shared_ptr<QXUserInfo>)> completion) {
    // The local copy keeps the provider alive through the call even if another thread replaces it
    // meanwhile.
    auto provider = userInfoProvider();
    if (provider)
        provider->getUserInfoWithUserId(userId, std::move(completion));
}

void QXKitDataCenter::getGroupInfoWithGroupId(
    const QString& groupId, std::function<void(std::shared_ptr<QXGroup>)> completion) {
    std::shared_ptr<QXIMGroupInfoFetcherDelegate> provider;
    {
        // The inner scope ends the lock before the provider runs, since a provider that called one
        // of the setters would otherwise deadlock.
        std::lock_guard hold(providersLock);
        provider = groupProvider;
    }
    if (provider)
        provider->getGroupInfoWithGroupId(groupId, std::move(completion));
}

void QXKitDataCenter::disableProximityMonitoring() {
    platform::Proximity::setMonitoringEnabled(false);
    removeRegisteredNotification();
}

void QXKitDataCenter::removeRegisteredNotification() {
    // Goes through shareData() because the method is static while the token belongs to the
    // instance. Playback is left running.
    shareData().proximityObservation_.reset();
}

std::shared_ptr<QXUserInfo> QXKitDataCenter::mainUser() const {
    std::lock_guard hold(stateLock_);
    return mainUser_;
}

void QXKitDataCenter::setMainUser(std::shared_ptr<QXUserInfo> user) {
    std::lock_guard hold(stateLock_);
    mainUser_ = std::move(user);
}

QString QXKitDataCenter::currentUserId() const {
    std::lock_guard hold(stateLock_);
    return currentUserId_;
}

void QXKitDataCenter::setCurrentUserId(const QString& userId) {
    std::lock_guard hold(stateLock_);
    currentUserId_ = userId;
}

std::optional<std::vector<std::shared_ptr<QXUserInfo>>> QXKitDataCenter::friendList() const {
    std::shared_ptr<QXIMFriendsFetcherDelegate> provider;
    {
        std::lock_guard hold(providersLock);
        provider = friendsProvider;
    }
    // No provider gives nullopt, which differs from the empty vector of a provider that has no
    // friends to offer.
    if (!provider)
        return std::nullopt;
    return provider->getFriends();
}

QXUserPortraitClickBlock QXKitDataCenter::userPortraitclickBlock() const {
    // The caller gets a copy and so runs the block outside stateLock_; the block may then use the
    // locked getters and setters.
    std::lock_guard hold(stateLock_);
    return portraitBlock_;
}

void QXKitDataCenter::setUserPortraitclickBlock(QXUserPortraitClickBlock block) {
    std::lock_guard hold(stateLock_);
    portraitBlock_ = std::move(block);
}

std::vector<std::shared_ptr<QXChatViewController>>
QXKitDataCenter::conversationControllerList() const {
    // A copy of the list, so the caller can loop over it while screens are added or removed. The
    // screens themselves are shared and stay alive as long as the copy does.
    return controllers_;
}

void QXKitDataCenter::addConversationController(std::shared_ptr<QXChatViewController> screen) {
    // Null is dropped because the lookups and removals dereference each entry unchecked.
    // Duplicates are kept.
    if (screen)
        controllers_.push_back(std::move(screen));
}

std::shared_ptr<QXChatViewController>
QXKitDataCenter::getConversationController(const QString& targetId, int conversationType) const {
    // Both target and type must match, as one id may occur under two conversation types. With
    // duplicates the screen added first wins.
    for (const auto& screen : controllers_)
        if (screen->currentTarget() == targetId && screen->conversationType() == conversationType)
            return screen;
    return nullptr;
}

void QXKitDataCenter::removeInactiveController() {
    // A screen still on a navigation stack is open there: it stays, so that opening its
    // conversation again finds it rather than making a second screen that goes stale.
    for (auto i = controllers_.size(); i-- > 0;)
        if (!controllers_[i]->SendingCount() && !controllers_[i]->parentViewController())
            controllers_.erase(controllers_.begin() + std::ptrdiff_t(i));
}

// Compares the target alone, so screens of the same id but another type stay, and being on a
// navigation stack protects nothing here. Walking backwards keeps the indices valid: erasing index
// 1 of 3 shifts only the entry at 2, which was already visited.
void QXKitDataCenter::removeOtherController(const QString& targetId) {
    for (auto i = controllers_.size(); i-- > 0;)
        if (controllers_[i]->currentTarget() != targetId && !controllers_[i]->SendingCount())
            controllers_.erase(controllers_.begin() + std::ptrdiff_t(i));
}

void QXKitDataCenter::removeAllControllers() {
    controllers_.clear();
}

bool QXKitDataCenter::playAudio(const QByteArray& data,
                                std::weak_ptr<platform::AudioPlayerDelegate> delegate) {
    platform::Proximity::setMonitoringEnabled(true);
    // The handler captures nothing and finds the instance through shareData().
    proximityObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::Proximity::kStateDidChangeNotification,
        [](const platform::Notification& n) { shareData().sensorStateChange(n); });
    auto& session = platform::AudioSession::sharedInstance();
    session.setCategory(platform::AudioSession::Category::Playback);
    session.overrideOutputAudioPort(platform::AudioSession::RouteOverride::Speaker);
    session.setCategory(platform::AudioSession::Category::Playback);
    session.setActive(true);
    // The previous clip is stopped before its player is replaced, so two voice messages don't
    // overlap.
    if (audioPlayer_)
        audioPlayer_->stop();
    QString error;
    // When the data can't be turned into a player, audioPlayer_ becomes null and the former player
    // is gone too.
    audioPlayer_ = platform::AudioPlayer::withData(data, &error);
    if (!audioPlayer_)
        return false;
    audioPlayer_->setDelegate(std::move(delegate));
    audioPlayer_->setVolume(1.0);
    audioPlayer_->prepareToPlay();
    return audioPlayer_->play();
}

void QXKitDataCenter::stopPlayAudio() {
    // A player that has finished or never started is kept, so audioPlayer() can still answer it.
    // Proximity monitoring is not touched here.
    if (audioPlayer_ && audioPlayer_->isPlaying()) {
        audioPlayer_->stop();
        audioPlayer_.reset();
    }
}

void QXKitDataCenter::sensorStateChange(const platform::Notification&) {
    // exchange sets the flag and reports its former value in one step, so of several threads
    // arriving together just one schedules the evaluation.
    if (proximityPending.exchange(true))
        return;
    // Several changes within the second make one evaluation, of the state at its end.
    platform::MainQueue::async([] {
        // Started from the main queue, so the timer belongs to that thread whichever thread posted
        // the notification.
        platform::Timers::after(QCoreApplication::instance(), 1000, [] {
            platform::AudioSession::sharedInstance().setCategory(
                platform::Proximity::proximityState()
                    ? platform::AudioSession::Category::PlayAndRecord
                    : platform::AudioSession::Category::Playback);
            // Cleared once the category is set; if it stayed true, later proximity changes would
            // all return early.
            proximityPending = false;
        });
    });
}

void QXKitDataCenter::releaseAppObjects() {
    setUserInfoProvider(nullptr);
    setGroupInfoProvider(nullptr);
    setFriendsProvider(nullptr);
    // Declared outside the locked scope so that the block and whatever it captured are destroyed
    // after stateLock_ is released; a captured object's destructor may then call back into this
    // class.
    QXUserPortraitClickBlock block;
    {
        std::lock_guard hold(stateLock_);
        block = std::move(portraitBlock_);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        portraitBlock_ = nullptr;
    }
    controllers_.clear();
    audioPlayer_.reset();
    proximityObservation_.reset();
    proximityPending = false;
}

void QXKitDataCenter::reset() {
    // Must come before the lock below, because releaseAppObjects takes stateLock_ itself and the
    // mutex is not recursive.
    releaseAppObjects();
    std::lock_guard hold(stateLock_);
    mainUser_.reset();
    currentUserId_.clear();
}
