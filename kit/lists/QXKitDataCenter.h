#pragma once

#include "AudioPlayer.h"
#include "NotificationCenter.h"
#include "QXMessage.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QXChatViewController;
namespace platform {
class ViewController;
}

// The app's user-info provider. It calls the completion exactly once, with the user or
// nothing, at once or later, on any thread.
class QXIMUserInfoFetcherDelegagte {
public:
    virtual ~QXIMUserInfoFetcherDelegagte() = default;
    virtual void
    getUserInfoWithUserId(const QString& userId,
                          std::function<void(std::shared_ptr<QXUserInfo>)> completion) = 0;
};

// The app's group-info provider; the kit reads the group's name.
class QXIMGroupInfoFetcherDelegate {
public:
    virtual ~QXIMGroupInfoFetcherDelegate() = default;
    virtual void
    getGroupInfoWithGroupId(const QString& groupId,
                            std::function<void(std::shared_ptr<QXGroup>)> completion) = 0;
};

// The app's friends provider (the member picker).
class QXIMFriendsFetcherDelegate {
public:
    virtual ~QXIMFriendsFetcherDelegate() = default;
    virtual std::vector<std::shared_ptr<QXUserInfo>> getFriends() = 0;
};

using QXUserPortraitClickBlock =
    std::function<void(platform::ViewController* screen, std::shared_ptr<QXUserInfo> user)>;

// The kit's shared state: the connected user, the app's providers, the portrait-tap block,
// the cache of open chat screens and the voice-message player with its proximity handling.
// Providers and user are guarded for messaging threads; the cache and the player are used on
// the main thread only.
class QXKitDataCenter {
public:
    static QXKitDataCenter& shareData();

    static void setUserInfoProvider(std::shared_ptr<QXIMUserInfoFetcherDelegagte> provider);
    static void setGroupInfoProvider(std::shared_ptr<QXIMGroupInfoFetcherDelegate> provider);
    static void setFriendsProvider(std::shared_ptr<QXIMFriendsFetcherDelegate> provider);
    static std::shared_ptr<QXIMUserInfoFetcherDelegagte> userInfoProvider();
    // Without a provider nothing happens and the completion is never called.
    static void
    getUserInfoFromProviderWithUserId(const QString& userId,
                                      std::function<void(std::shared_ptr<QXUserInfo>)> completion);
    static void getGroupInfoWithGroupId(const QString& groupId,
                                        std::function<void(std::shared_ptr<QXGroup>)> completion);
    // Switches proximity monitoring off, then removeRegisteredNotification.
    static void disableProximityMonitoring();
    // Ends the observation of the proximity notification.
    static void removeRegisteredNotification();

    std::shared_ptr<QXUserInfo> mainUser() const;
    void setMainUser(std::shared_ptr<QXUserInfo> user);
    QString currentUserId() const;
    void setCurrentUserId(const QString& userId);
    // Asks the friends provider each time; nothing without one. The setter's value is
    // never answered.
    std::optional<std::vector<std::shared_ptr<QXUserInfo>>> friendList() const;
    void setFriendList(std::vector<std::shared_ptr<QXUserInfo>>) {}
    QXUserPortraitClickBlock userPortraitclickBlock() const;
    void setUserPortraitclickBlock(QXUserPortraitClickBlock block);

    // The cache of open chat screens, in the order they were added.
    std::vector<std::shared_ptr<QXChatViewController>> conversationControllerList() const;
    void addConversationController(std::shared_ptr<QXChatViewController> screen);
    std::shared_ptr<QXChatViewController> getConversationController(const QString& targetId,
                                                                    int conversationType) const;
    // Removes every screen that is neither sending nor on a navigation stack, last to first.
    void removeInactiveController();
    // Removes every screen of another target that is not sending, last to first.
    void removeOtherController(const QString& targetId);
    // Empties the cache (a disconnect).
    void removeAllControllers();

    // Plays voice data (WAV): proximity on and observed, playback on the loudspeaker, the
    // player made, prepared and started. Answers whether it started; proximity stays on when
    // it did not, until disableProximityMonitoring.
    bool playAudio(const QByteArray& data, std::weak_ptr<platform::AudioPlayerDelegate> delegate);
    void stopPlayAudio();
    platform::AudioPlayer* audioPlayer() const { return audioPlayer_.get(); }
    // The proximity handler: one evaluation a second after the first change of a burst.
    void sensorStateChange(const platform::Notification& notification);

    // Lets go of what may hold a screen or a Qt object: the providers, the portrait action,
    // the cache of chat screens and the player (the app's end). The user stays.
    void releaseAppObjects();
    // Test support: providers, user, cache and player back to none.
    void reset();

private:
    QXKitDataCenter() = default;

    mutable std::mutex stateLock_;
    std::shared_ptr<QXUserInfo> mainUser_;
    QString currentUserId_;
    QXUserPortraitClickBlock portraitBlock_;
    std::vector<std::shared_ptr<QXChatViewController>> controllers_;
    std::unique_ptr<platform::AudioPlayer> audioPlayer_;
    platform::ObservationToken proximityObservation_;
};
