#pragma once

#include "BookingActions.h"
#include "BookingFlags.h"
#include "Dialogs.h"
#include "LocationPermission.h"
#include "MapView.h"
#include "QXChatViewController.h"
#include "QXIM.h"
#include "Records.h"
#include "RideTrack.h"
#include "Timing.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class QLabel;
namespace platform {
class Button;
class NavigationController;
} // namespace platform

// The app's chat screen. With a ride partner it is the kit's chat screen plus the booking
// bar: the state of the ride that links the user and the partner, the buttons of the next
// step, the automatic texts to the partner and the position upload while driving. With the
// two system conversations ("kuvo", "system") it is the kit's screen with the app's
// navigation bar and nothing of the booking.
//
// Its source is split by concern: the screen and its bar (here), the booking actions and
// the position upload (ChatBooking.cpp).
class ChatViewController : public QXChatViewController,
                           public QXIMReceiveMessageDelegate,
                           public QXIMUserInfoFetcherDelegagte,
                           public platform::AlertViewDelegate,
                           public platform::LocationManagerDelegate,
                           public platform::MapViewDelegate,
                           public QXSendMessageDelegate {
public:
    ChatViewController();
    ~ChatViewController() override;

    // --- set by the opener ---
    void setTargerId(const QString& targerId) { targerId_ = targerId; }
    void setTargetName(const QString& targetName) { targetName_ = targetName; }
    QString targerId() const { return targerId_; }
    QString targetName() const { return targetName_; }
    // Neither "kuvo" nor "system": the chat has the booking bar, the position upload and
    // the person button.
    bool isPartnerChat() const;

    // The one chat screen of the private conversation with a user, wherever it is opened
    // from: the one in the kit's cache of chat screens (where the Messages tab keeps it), or
    // a new one added there. Its partner and names are set.
    static std::shared_ptr<ChatViewController> chatWithUser(const QString& userId,
                                                            const QString& name);
    // Shows a chat on `navigation`: goes back to it when it is on that stack already; else
    // takes it off any other stack it is on (which goes back to the screen below it) and
    // pushes it. Every screen keeps its way back.
    static void showChat(const std::shared_ptr<ChatViewController>& chat,
                         platform::NavigationController* navigation, bool animated);

    // The route marker carried in the extra of an automatic text: compact UTF-8 JSON
    // {"mmg_type":"route","mmg_content":{"route_id":...,"target_id":...}}.
    static std::string routeMarker(const QString& routeId, const QString& targetId);

    // A new chat screen with the target (private conversation, not yet shown). When a text
    // is given it first goes to the target as an automatic text, marked with the route
    // `routeId`, through the kit with `delegate` as send delegate; the sent message is not
    // used. The operation of the screens that open a chat after a booking request.
    static std::shared_ptr<ChatViewController>
    sendMessageWithTargetId(const QString& targetId, const QString& targetName,
                            const std::optional<QString>& content, const QString& routeId,
                            const std::shared_ptr<QXSendMessageDelegate>& delegate);
    // The same from this screen: the text is marked with this screen's record `Id` and
    // `targerId`, this screen being the send delegate.
    std::shared_ptr<ChatViewController> sendMessageWithTargetId(const QString& targetId,
                                                                const QString& targetName,
                                                                const QString& content);

    // --- hooks ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The app's navigation bar: "nav_arrow_left" and, for a partner, "nav_person".
    void configureNavigationBar() override;
    // Opens the partner's page instead of the kit's chat settings.
    void rightBarButtonItemPressed() override;
    // Pushes the partner's page ("Home"/"personalDetail") on this screen's stack.
    void showFriendDetailInfo();

    // --- what the screen answers to the kit ---
    // A route-marked text from this chat's partner reloads the ride record on the main
    // thread; another sender's is left alone.
    void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) override;
    // The first cached name and avatar of the user, at once on the caller's thread, or
    // nothing.
    void
    getUserInfoWithUserId(const QString& userId,
                          std::function<void(std::shared_ptr<QXUserInfo>)> completion) override;
    // The results of the automatic texts this screen sends and of the kit's own sends:
    // the kit's handling, on the main thread.
    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override;
    void responseProgress(int32_t progress, int64_t messageId, const std::any& object) override;
    void responseError(int32_t code, int64_t messageId, const std::any& object) override;

    // --- the booking bar ---
    // Hides the bar and asks the app server for the ride record with the partner.
    void getRelateRote();
    // Derives the mode, role and texts from the record, then lays the bar out.
    void configureChatViewWithStatus(const ReelatedStatusModel& record);
    // Lays out the bar for the current mode (the time is not used).
    void judgeStatusViewAndTime(const QString& time);

    // --- the booking actions (ChatBooking.cpp) ---
    // Every bar button: runs the action of its tag.
    void reply(platform::Button* button);
    void replyRouteWithTag(int tag);
    // The request step of every booking action.
    void getHttpRequestWithUrl(const QString& path, const QVariantMap& params);
    // The cancel warning: "确认" (0) cancels, "取消" (1) only closes it.
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;
    // Reloads the message table.
    void refreshChat();

    // Posted on the main thread by a chat screen after a successful booking request, with
    // the partner's id as object: the other screens of that chat reload the ride record.
    static constexpr const char* RideChangedNotification = "KuvoChatRideChangedNotification";

    // --- the position upload (ChatBooking.cpp) ---
    void initMapView();
    // "uploadLocation": starts this screen's 300-second upload timer; one running for the
    // same record goes on with its period.
    void beginUploadLocation();
    // One timer step: a sample and its leg.
    void uploadLocation();
    // Posts "route/location" with the last leg.
    void uploadLocationToSevr();
    // Going to the background.
    void enterBackGround();
    void stopUpdateLocation();
    void mapViewDidUpdateUserLocation(platform::MapView* mapView,
                                      const platform::UserLocation& location,
                                      bool updatingLocation) override;

    // --- state ---
    // The bar mode 0 to 8 (0: none yet) and the user's role, 1 drives, 2 rides.
    int status = 0;
    int type = 0;
    // The automatic text to send after the next successful booking request.
    QString infoStr;
    // The ride record linking the user and the partner: made at the first reply that
    // carries one, then filled again at every reload.
    std::optional<ReelatedStatusModel> routeModel;
    BookingFlags flags;
    // The cancel warning, made once.
    std::unique_ptr<platform::AlertView> alterView;

    // The bar (120 points, at the top) with its text and three button holders, and the strip
    // (50 points) with its text. Built, hidden, when a partner chat loads.
    QPointer<QWidget> otherView;
    QPointer<QLabel> infoLab;
    QPointer<QWidget> refuseView;
    QPointer<platform::Button> refuseBtn;
    QPointer<QWidget> pullBlackView;
    QPointer<platform::Button> pullBlackBtn;
    QPointer<QWidget> agreeView;
    QPointer<platform::Button> agreeBtn;
    QPointer<QWidget> labBackView;
    QPointer<QLabel> notiLab;

    // Position tracking and the ride's samples (ChatBooking.cpp).
    std::unique_ptr<platform::LocationManager> locationManager;
    QPointer<platform::MapView> mapView;
    platform::Coordinate coordinate;
    // The ride's samples, its last leg and its total distance.
    kuvo::messages::RideTrack rideTrack;
    platform::RepeatingTimer updateTimer;

private:
    void initStatusView();
    void configureLabView();
    // The portrait action, holding this screen weakly.
    void registerPortraitAction();
    std::shared_ptr<ChatViewController> self();
    // Runs the work at once on the main thread; from another thread, on the main thread
    // while this screen lives (the screen held weakly across the hop).
    void onMainThread(std::function<void(ChatViewController*)> work);
    // The booking actions' helpers (ChatBooking.cpp).
    kuvo::messages::ActionContext bookingContext() const;
    QString recordId() const;
    void zeroTableInsets();
    void hideBarAfterReply();
    void handleBookingReply(const QString& path, int press, const kuvo::ReplyEnvelope& reply);
    void showCancelWarning();
    void openEvaluation();
    void pullBlack(const kuvo::messages::BookingAction& action);
    void blacklistKitSucceeded(int press);
    void refuseAfterBlacklist();
    void stopUploadTimer();
    void observeRideChanges();
    // The partner's route-marked texts reload this screen's record, whether it is shown or
    // not.
    void observePartnerTexts();
    // After a reload: (re)starts the upload for a driving ride, stops it in any state but
    // the user's ride under way.
    void followRideWithUpload(bool driving);
    // Whether the reply to the reload numbered `asked`, sent for `partner`, is still news:
    // the screen still shows that partner and no newer reload has been answered.
    bool takesRelatedReply(int asked, const QString& partner);

    QString targerId_;
    QString targetName_;
    std::vector<platform::ObservationToken> bookingObservations_;
    // This screen's blacklisting: its refusal waits for the app server and the kit.
    kuvo::messages::BlacklistJoin blacklistJoin_;
    int blacklistPress_ = 0;
    // The reloads of the ride record sent so far, and the newest of them answered.
    int relatedAsked_ = 0;
    int relatedAnswered_ = 0;
};
