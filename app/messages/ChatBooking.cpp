// The chat screen's booking actions, their request step and automatic texts, the cancel
// warning, the blacklisting, and the position upload while the ride is driving.
#include "ChatViewController.h"
#include "Controls.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "KuvoGlobal.h"
#include "MapView.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "RecordFields.h"
#include "ReplyEnvelope.h"
#include "Request.h"
#include "RouteIdTarget.h"
#include "Style.h"
#include "TableView.h"

#include <QPointer>

using namespace kuvo::messages;

namespace {

constexpr int UploadPeriodMs = 300 * 1000;

} // namespace

// ---- The actions -------------------------------------------------------------------------

QString ChatViewController::recordId() const {
    return routeModel ? kuvo::field::text(routeModel->Id).valueOr(QString()) : QString();
}

kuvo::messages::ActionContext ChatViewController::bookingContext() const {
    ActionContext context;
    context.mode = status;
    context.role = type;
    context.partnerId = targerId();
    context.routeId = recordId();
    context.latitude = coordinate.latitude;
    context.longitude = coordinate.longitude;
    context.totalDistance = rideTrack.totalDistance();
    context.address = KuvoGlobal::sharedKuvo().address;
    context.provinceId = KuvoGlobal::sharedKuvo().hometownId;
    return context;
}

void ChatViewController::zeroTableInsets() {
    if (auto* table = chatListTableView())
        table->setContentInset({});
}

void ChatViewController::reply(platform::Button* button) {
    replyRouteWithTag(platform::tag(button));
}

void ChatViewController::replyRouteWithTag(int tag) {
    zeroTableInsets();
    BookingAction action = actionFor(tag, bookingContext(), flags);
    switch (action.kind) {
    case BookingAction::Kind::Nothing:
        return;
    case BookingAction::Kind::CancelWarning:
        showCancelWarning();
        return;
    case BookingAction::Kind::Evaluate:
        openEvaluation();
        return;
    case BookingAction::Kind::PullBlack:
        pullBlack(action);
        return;
    case BookingAction::Kind::Request:
        break;
    }
    if (action.infoStr)
        infoStr = *action.infoStr;
    if (action.stopsUpload)
        stopUpdateLocation();
    getHttpRequestWithUrl(action.path, action.parameters);
}

void ChatViewController::getHttpRequestWithUrl(const QString& path, const QVariantMap& parameters) {
    kuvo::Request request;
    request.path = path;
    request.parameters = parameters;
    request.overlay = kuvo::Request::Overlay::None;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Toast;
    const int press = blacklistPress_;
    // The flow holds the screen until the reply has been handled.
    request.onSuccess = [this, path, press](const kuvo::ReplyEnvelope& reply) {
        handleBookingReply(path, press, reply);
    };
    kuvo::requestFor(*this, std::move(request));
}

void ChatViewController::handleBookingReply(const QString& path, int press,
                                            const kuvo::ReplyEnvelope& reply) {
    const ReplyStep step = replyStep(path, reply, infoStr, flags);
    switch (step.kind) {
    case ReplyStep::Kind::Nothing:
    case ReplyStep::Kind::Toast: // told by the request flow
        return;
    case ReplyStep::Kind::BlacklistAccepted:
        if (blacklistJoin_.serverAccepted(press, flags))
            refuseAfterBlacklist();
        return;
    case ReplyStep::Kind::Proceed:
        break;
    }
    hideBarAfterReply();
    if (step.sendsText)
        sendMessageWithTargetId(targerId(), currentTargetName(), infoStr);
    refreshChat();
    if (step.reloadsRecord)
        getRelateRote();
    // The ride has moved on: another screen of this chat follows it (one still uploading
    // stops once it sees the ride has ended for the user).
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(RideChangedNotification), targerId(),
        {{QStringLiteral("screen"), QVariant::fromValue(quintptr(this))}});
}

void ChatViewController::observeRideChanges() {
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    bookingObservations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(RideChangedNotification), [weak](const platform::Notification& n) {
            auto screen = weak.lock();
            auto* chat = static_cast<ChatViewController*>(screen.get());
            if (!chat ||
                n.userInfo.value(QStringLiteral("screen")).value<quintptr>() == quintptr(chat))
                return;
            if (n.object.toString() == chat->targerId())
                chat->getRelateRote();
        }));
}

void ChatViewController::hideBarAfterReply() {
    if (otherView)
        otherView->hide();
    zeroTableInsets();
}

void ChatViewController::refreshChat() {
    if (!isViewLoaded())
        return;
    for (auto* table : view()->findChildren<platform::TableView*>(Qt::FindDirectChildrenOnly))
        table->reloadData();
}

// ---- The cancel warning ------------------------------------------------------------------

void ChatViewController::showCancelWarning() {
    if (!alterView)
        alterView = std::make_unique<platform::AlertView>(
            "提示", "此时取消预订将降低您的信用评级", this, QString(), QStringList{"确认", "取消"});
    alterView->show();
}

void ChatViewController::alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) {
    if (alert != alterView.get() || index != 0)
        return;
    BookingAction action = confirmedCancel(bookingContext());
    infoStr = *action.infoStr;
    getHttpRequestWithUrl(action.path, action.parameters);
}

// ---- The evaluation ------------------------------------------------------------------------

void ChatViewController::openEvaluation() {
    hideBarAfterReply();
    auto comment = KuvoGlobal::obtainVcFromStoryBoard("Infomation", "comment");
    if (!comment)
        return;
    if (auto* target = dynamic_cast<RouteIdTarget*>(comment.get()))
        target->setRoute_id(recordId());
    if (auto* navigation = navigationController())
        navigation->push(comment, true);
}

// ---- The blacklist -------------------------------------------------------------------------

void ChatViewController::pullBlack(const BookingAction& action) {
    blacklistPress_ = blacklistJoin_.start();
    const int press = blacklistPress_;
    // The kit answers on a messaging thread; the join belongs to the screen on the main
    // thread. A screen gone by then has no booking left to refuse. A kit error refuses
    // nothing (the app server's blacklist stands).
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QXIM::sharedQXIM().addToBlacklist(
        targerId(),
        [weak, press] {
            platform::MainQueue::async([weak, press] {
                if (auto screen = weak.lock())
                    static_cast<ChatViewController*>(screen.get())->blacklistKitSucceeded(press);
            });
        },
        [](int64_t) {});
    getHttpRequestWithUrl(action.path, action.parameters);
}

void ChatViewController::blacklistKitSucceeded(int press) {
    if (blacklistJoin_.kitSucceeded(press, flags))
        refuseAfterBlacklist();
}

void ChatViewController::refuseAfterBlacklist() {
    BookingAction action = kuvo::messages::refusalAfterBlacklist(bookingContext());
    infoStr = *action.infoStr;
    getHttpRequestWithUrl(action.path, action.parameters);
}

// ---- The position upload -------------------------------------------------------------------

void ChatViewController::initMapView() {
    using platform::LocationManager;
    locationManager = std::make_unique<LocationManager>();
    if (LocationManager::authorizationStatus() ==
        LocationManager::AuthorizationStatus::NotDetermined) {
        if (LocationManager::offersAlwaysRequest())
            locationManager->requestAlwaysAuthorization();
        if (LocationManager::offersWhenInUseRequest())
            locationManager->requestWhenInUseAuthorization();
    }
    // Never placed on the screen: it only feeds the fix.
    mapView = new platform::MapView(view());
    mapView->hide();
    mapView->setShowsUserLocation(true);
    mapView->setDelegate(this);
    locationManager->setDelegate(this);
    locationManager->startUpdatingLocation();
}

void ChatViewController::mapViewDidUpdateUserLocation(platform::MapView*,
                                                      const platform::UserLocation& location,
                                                      bool updatingLocation) {
    if (updatingLocation)
        coordinate = location.coordinate();
}

void ChatViewController::beginUploadLocation() {
    const bool running = updateTimer.isActive();
    const bool sameRide = running && recordId() == rideTrack.routeId();
    rideTrack.drivingReload(recordId(), running);
    // A reload within the running ride keeps its period: reloads come with every booking text
    // of the partner, and restarting at each would put the next upload off for as long as
    // they come more often than the period.
    if (sameRide)
        return;
    stopUploadTimer();
    // The timer never holds the screen: a screen let go stops uploading with it.
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    updateTimer = platform::Timers::every(view(), UploadPeriodMs, [weak] {
        if (auto screen = weak.lock())
            static_cast<ChatViewController*>(screen.get())->uploadLocation();
    });
}

void ChatViewController::stopUploadTimer() {
    updateTimer.stop();
    updateTimer = {};
}

void ChatViewController::uploadLocation() {
    if (!routeModel)
        return;
    std::optional<std::pair<double, double>> fix;
    if (coordinate.latitude != 0 || coordinate.longitude != 0)
        fix = std::pair{coordinate.latitude, coordinate.longitude};
    if (rideTrack.step(fix))
        uploadLocationToSevr();
}

void ChatViewController::uploadLocationToSevr() {
    if (!routeModel)
        return;
    kuvo::Request request;
    request.path = "route/location";
    request.parameters = rideTrack.uploadParameters(recordId());
    request.overlay = kuvo::Request::Overlay::None;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    kuvo::requestFor(*this, std::move(request));
}

void ChatViewController::enterBackGround() {
    // The timer runs on the Qt event loop, which has no run-loop modes to add it to: in the
    // background it fires as it does in the foreground, so there is nothing to change.
    if (!flags.isDriving || !updateTimer.isActive())
        return;
}

void ChatViewController::stopUpdateLocation() {
    if (locationManager)
        locationManager->stopUpdatingLocation();
    stopUploadTimer();
}
