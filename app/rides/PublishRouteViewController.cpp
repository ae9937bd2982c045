/*
 * Builds one publishing form per role, fills both from the user's picks and sends the result as a
 * new route. Places and time are written to both sets of fields, so publishType decides only which
 * form is seen and what is sent. The screens opened from the rows answer through the delegate
 * methods, which store the value; a new place also redraws the markers and starts a route search,
 * whose reply comes later in onNavigationSearchDone(). publishRoute() checks and sends the stored
 * values, and reads only the message from its field.
 */
#include "PublishRouteViewController.h"

#include "AddressViewController.h"
#include "CarScreens.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "Log.h"
#include "NavigationController.h"
#include "PlaceCoordinates.h"
#include "RouteMapStyle.h"
#include "StartTimePicker.h"
#include "Storyboard.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

using namespace platform;
namespace form = kuvo::form;

namespace {

// The two place rows share selectAddress(), which tells them apart by these tags.
constexpr int kStartTag = 1;
constexpr int kDestinationTag = 2;
constexpr int kPublishMessageHeight = 76;

// A place's coordinates as the map takes them (none: 0, 0).
Coordinate coordinateOf(const KuvoAddress* place) {
    return place ? kuvo::coordinateOf(place->latitude, place->longitude) : Coordinate{};
}

// A start without coordinates or with an empty address is no start: the route would reach
// every home list as a person without a place.
bool isComplete(const KuvoAddress* place) {
    return place && !place->address.toString().isEmpty() && !place->latitude.toString().isEmpty() &&
           !place->longitude.toString().isEmpty();
}

// A place the route can run from or to: its coordinates are enough. The live start has none
// of its name between a position fix, which clears it, and that fix's reverse geocoding.
bool hasPlace(const KuvoAddress* place) {
    return place && !place->latitude.toString().isEmpty() && !place->longitude.toString().isEmpty();
}

} // namespace

PublishRouteViewController::Form
PublishRouteViewController::buildForm(QWidget* parent, const char* prefix, bool withCar) {
    const int rows = withCar ? 4 : 3;
    const int width = Window::kWidth - 2 * form::kMargin;
    // The message area takes 76 pixels under the last row, so the owner's card is exactly one row
    // taller than the passenger's.
    RoundedView* card = form::card(
        parent, QRect(form::kMargin, 12, width, rows * form::kRowHeight + kPublishMessageHeight));
    card->setObjectName(QStringLiteral("%1View").arg(QLatin1String(prefix)));
    // The prefix keeps the twin fields apart by object name: "o" and "StartField" give
    // "oStartField", "p" gives "pStartField".
    auto name = [prefix](const char* field) {
        return QLatin1String(prefix) + QLatin1String(field);
    };
    // The text field only displays the choice. A button as wide as the card, created after it and
    // so stacked above it, takes the tap for the whole row.
    auto row = [&](int index, const char* field, const char* label, const char* placeholder,
                   std::function<void()> action) {
        TextField* text = form::field(card, index, name(field), QString::fromUtf8(label),
                                      QString::fromUtf8(placeholder));
        text->setReadOnly(true);
        auto* tapArea = new Button(card);
        tapArea->setObjectName(name(field) + QStringLiteral("Row"));
        tapArea->setGeometry(0, index * form::kRowHeight, width, form::kRowHeight);
        // The place rows pass no action: their handler needs the button itself, which exists only
        // once row() has returned, so they are connected further down.
        if (action)
            QObject::connect(tapArea, &Button::clicked, card, std::move(action));
        if (index > 0)
            form::separator(card, index);
        return std::pair{text, tapArea};
    };
    Form built{};
    built.view = card;
    auto [start, startRow] = row(0, "StartField", "起点", "从哪里出发", {});
    form::tagKeepingName(startRow, kStartTag);
    // The init capture copies the pointer under a new name, because a plain capture of a
    // structured binding is not allowed before C++20.
    QObject::connect(startRow, &Button::clicked, card, [this, b = startRow] { selectAddress(b); });
    auto [destination, destinationRow] = row(1, "DestinationField", "终点", "要去哪里", {});
    form::tagKeepingName(destinationRow, kDestinationTag);
    QObject::connect(destinationRow, &Button::clicked, card,
                     [this, b = destinationRow] { selectAddress(b); });
    built.start = start;
    built.destination = destination;
    built.time =
        row(2, "TimeField", "时间", "选择出发时间", [this] { showTimePickerView(); }).first;
    // Without this row built.car stays null from the empty initialisation above, and loadView()
    // does not read it for the passenger.
    if (withCar)
        built.car = row(3, "CarField", "座驾", "选择座驾", [this] { selectCar(); }).first;
    form::separator(card, rows);
    built.message = new TextView(card);
    built.message->setObjectName(name("MessageText"));
    built.message->setGeometry(12, rows * form::kRowHeight + 4, width - 24,
                               kPublishMessageHeight - 8);
    built.message->setFrameShape(QFrame::NoFrame);
    // Both message views report to this screen, where one pair of handlers serves the two tips.
    built.message->setDelegate(this);
    built.tip = form::label(card, name("TipLabel"), "留言：说点什么吧，比如途经哪里、可带行李",
                            QRect(16, rows * form::kRowHeight + 6, width - 32, 24), 14,
                            QColor(170, 170, 170));
    // The tip lies over the message view like a placeholder; without this attribute it would catch
    // the click meant to put the cursor there.
    built.tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    return built;
}

void PublishRouteViewController::loadView() {
    QWidget* root = form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    const Form owner = buildForm(root, "o", true);
    ownerView = owner.view;
    oStartField = owner.start;
    oDestinationField = owner.destination;
    oTimeField = owner.time;
    oCarField = owner.car;
    oMessageText = owner.message;
    oTipLabel = owner.tip;
    const Form passenger = buildForm(root, "p", false);
    passengerView = passenger.view;
    pStartField = passenger.start;
    pDestinationField = passenger.destination;
    pTimeField = passenger.time;
    pMessageText = passenger.message;
    pTipLabel = passenger.tip;

    // The buttons sit below the four-row owner card in both roles, so they stay in place when the
    // shorter passenger form is shown. The fixed part is 12 above the card, 76 for the message and
    // 12 below, 100 in all plus the rows.
    const int buttonsY = 12 + 4 * form::kRowHeight + kPublishMessageHeight + 12;
    const int width = Window::kWidth - 2 * form::kMargin;
    auto* common = form::choiceButton(root, "selectCommenRoute", "常用路线",
                                      QRect(form::kMargin, buttonsY, 110, 44));
    QObject::connect(common, &Button::clicked, root, [this] { selectCommenRoute(); });
    // 122 is the 110 pixels of the button on the left plus a gap of 12.
    auto* publish = form::primaryButton(root, "publishRoute", "发布行程",
                                        QRect(form::kMargin + 122, buttonsY, width - 122, 44));
    QObject::connect(publish, &Button::clicked, root, [this] { publishRoute(); });

    const int mapY = buttonsY + 56;
    mView = new QWidget(root);
    mView->setObjectName("mView");
    // The map gets the height left under the buttons, so a taller form makes it smaller.
    mView->setGeometry(0, mapY, Window::kWidth, root->height() - mapY);

    // Created last, so that the panel lies above the form and the map when it opens.
    timePickerView_ = new StartTimePanel(root);
    // The three strings can be ignored, since modifyTime() takes the choice from the panel's own
    // rows.
    timePickerView_->onConfirm = [this](const QString&, const QString&, const QString&) {
        modifyTime();
    };
    setView(root);
}

void PublishRouteViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "发布行程");
    // The panel is prepared here, ahead of modifyTime() and selectRoute(), which read its rows.
    timePickerView_->prepare(Clock::now());
    const QString address = starting ? starting->address.toString() : QString();
    oStartField->setText(address);
    pStartField->setText(address);
}

// The form is chosen at each appearance and not once in loadView(), because selectRoute() may have
// changed publishType meanwhile: an owner screen that takes a passenger's route comes back with
// the passenger form. The map is set up before the search, as searchRoute() can centre only a map
// that exists.
void PublishRouteViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    const bool owner = publishType == QLatin1String("owner");
    ownerView->setVisible(owner);
    passengerView->setVisible(!owner && publishType == QLatin1String("passenger"));
    configMapView();
    searchRoute();
}

void PublishRouteViewController::prepareForSegue(Segue& segue) {
    if (auto* address = dynamic_cast<AddressViewController*>(segue.destination.get())) {
        address->setDelegate(this);
        // The type given here is what showAddress() later finds in the answer, and it decides
        // which end of the route is replaced.
        address->setAddressType(
            segue.identifier == QLatin1String("startingAddress") ? "starting" : "destination");
    } else if (auto* cars = dynamic_cast<SelectCarViewController*>(segue.destination.get())) {
        cars->setDelegate(this);
    }
}

// True means that a message was being edited and that this tap was used up in ending it. The row
// handlers then return, so a second tap is needed to open a picker.
bool PublishRouteViewController::endMessageEditing() {
    if (!oMessageText->hasFocus() && !pMessageText->hasFocus())
        return false;
    oMessageText->clearFocus();
    pMessageText->clearFocus();
    return true;
}

void PublishRouteViewController::touchesBegan() {
    endMessageEditing();
}

void PublishRouteViewController::selectAddress(Button* sender) {
    if (endMessageEditing())
        return;
    if (tag(sender) == kStartTag)
        performSegue("startingAddress");
    else if (tag(sender) == kDestinationTag)
        performSegue("destinationAddress");
}

void PublishRouteViewController::selectCar() {
    if (endMessageEditing())
        return;
    // The value is compared as text, and anything but "1" leads to the brand list. Either way the
    // answer comes back through changeBrand().
    if (KuvoUserModles::sharedUseInfo().has_car.toString() == QLatin1String("1")) {
        performSegue("selectCar");
        return;
    }
    auto brands = std::make_shared<CarBrandViewController>();
    // This screen is pushed directly and not through a segue, so prepareForSegue() does not set
    // its delegate.
    brands->setDelegate(this);
    navigationController()->push(brands, true);
}

void PublishRouteViewController::showTimePickerView() {
    if (endMessageEditing())
        return;
    timePickerView_->showPanel();
}

void PublishRouteViewController::cancelTimePickerView() {
    timePickerView_->cancel();
}

void PublishRouteViewController::modifyTime() {
    const StartTimeRows& rows = timePickerView_->rows();
    // The parts are joined as they are, so hour 08 and minute 30 give the date followed by "
    // 08:30". This same text is shown in both forms and sent as start_time.
    time_ = rows.selectDate + ' ' + rows.selectHour + ':' + rows.selectMinute;
    oTimeField->setText(time_);
    pTimeField->setText(time_);
}

void PublishRouteViewController::selectCommenRoute() {
    auto screen = Storyboard::instantiate("Personal", "commenRoute");
    if (!screen)
        return;
    // The cast to the interface lets this screen set up the list without knowing its class. All
    // three settings are made before the push, so they are in place when the list appears.
    if (auto* list = dynamic_cast<CommenRoutePicker*>(screen.get())) {
        list->setType(publishType);
        list->setFlag(2);
        list->setDelegate(this);
    }
    navigationController()->push(screen, true);
}

void PublishRouteViewController::showAddress(const KuvoAddress& address) {
    const QString type = address.type.toString();
    if (type == QLatin1String("starting")) {
        // A new object is made and the shared one is left alone. Writing into it would change the
        // home screen's own place, and its next position fix would then overwrite the user's pick.
        starting = std::make_shared<KuvoAddress>(address);
        oStartField->setText(address.address.toString());
        pStartField->setText(address.address.toString());
    } else if (type == QLatin1String("destination")) {
        destination_ = address;
        oDestinationField->setText(address.address.toString());
        pDestinationField->setText(address.address.toString());
    }
    // The answer shows the new place at once, as the next appearance would.
    showMarkers();
    searchRoute();
}

void PublishRouteViewController::changeBrand(const QString& brand, const QString& brandId) {
    // The name is only for display; the id is what publishRoute() checks and sends.
    oCarField->setText(brand);
    carBrandId_ = brandId;
}

void PublishRouteViewController::selectRoute(const CommenRouteModel& route) {
    KuvoAddress from;
    from.address = route.from_addr;
    from.latitude = route.from_lat;
    from.longitude = route.from_lng;
    starting = std::make_shared<KuvoAddress>(from);
    KuvoAddress to;
    to.address = route.to_addr;
    to.latitude = route.to_lat;
    to.longitude = route.to_lng;
    destination_ = to;
    publishType = route.type.toString();
    // Only the time of day is taken from the common route; the day comes from the picker's list.
    // value(1) gives an empty string if the list has no second entry, and left(5) drops the
    // seconds, so "08:30:00" becomes "08:30".
    time_ = timePickerView_->rows().dayArray.value(1) + ' ' + route.start_time.toString().left(5);
    message_ = route.message.toString();
    carBrandId_ = route.car_brand_id.toString();
    for (TextField* field : {oStartField, pStartField})
        field->setText(from.address.toString());
    for (TextField* field : {oDestinationField, pDestinationField})
        field->setText(to.address.toString());
    oTimeField->setText(time_);
    pTimeField->setText(time_);
    oMessageText->setText(message_);
    pMessageText->setText(message_);
    oCarField->setText(route.car_brand_name.toString());
    setTipsShown(false);
    showMarkers();
    searchRoute();
}

void PublishRouteViewController::setTipsShown(bool shown) {
    oTipLabel->setVisible(shown);
    pTipLabel->setVisible(shown);
}

// An edit at position 0 may empty the text, so the tip is shown first and textViewDidChange()
// hides it again if text remains. Typing a first letter therefore ends with the tip hidden, while
// deleting the only letter leaves it visible.
bool PublishRouteViewController::shouldChangeText(TextView*, TextRange range, const QString&) {
    setTipsShown(range.location == 0);
    return true;
}

void PublishRouteViewController::textViewDidChange(TextView* view) {
    if (!view->text().isEmpty())
        setTipsShown(false);
}

void PublishRouteViewController::publishRoute() {
    const KuvoAddress* start = starting.get();
    if (!isComplete(start) || !destination_ || time_.isEmpty() || publishType.isEmpty()) {
        toastMake(this, QStringLiteral("请填写完整信息"));
        return;
    }
    const bool owner = publishType == QLatin1String("owner");
    // Any type other than "passenger" needs a car id, and it is checked after the general fields,
    // so the user sees one message at a time.
    if (publishType != QLatin1String("passenger") && carBrandId_.isEmpty()) {
        toastMake(this, QStringLiteral("请选择座驾"));
        return;
    }
    // Typing does not update message_, so the text is read now, from the form of the current role,
    // as the two message views can differ.
    message_ = (owner ? oMessageText : pMessageText)->text();
    // This is the distance between the two points, not the length of the driving route on the map.
    // The dereference relies on the check above that a destination was picked.
    const double meters =
        metersBetweenCoordinates(coordinateOf(start), coordinateOf(&*destination_));

    // "%f" writes six decimals, so 1234.5 metres is sent as "1234.500000".
    QVariantMap parameters{{"from_addr", start->address.toString()},
                           {"to_addr", destination_->address.toString()},
                           {"from_lng", start->longitude.toString()},
                           {"from_lat", start->latitude.toString()},
                           {"to_lng", destination_->longitude.toString()},
                           {"to_lat", destination_->latitude.toString()},
                           {"start_time", time_},
                           {"message", message_},
                           {"type", publishType},
                           {"distance", QString::asprintf("%f", meters)}};
    if (owner)
        parameters.insert("car_brand_id", carBrandId_);

    kuvo::Request request;
    request.path = "route/create";
    request.parameters = parameters;
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.messageKey = QStringLiteral("errors");
    // Leaving waits 1000 ms, so that the success message can be read before the screen goes.
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
        toastMake(this, QStringLiteral("您的行程发布成功"));
        Timers::after(view(), 1000, weakly(&PublishRouteViewController::back));
    };
    SuperViewController::request(std::move(request));
}

void PublishRouteViewController::initAnnotations() {
    auto start =
        std::make_shared<PointAnnotation>(coordinateOf(starting.get()), QStringLiteral("起点"));
    auto end = std::make_shared<PointAnnotation>(
        coordinateOf(destination_ ? &*destination_ : nullptr), QStringLiteral("终点"));
    annotations_ = {start, end};
}

// Runs at each appearance but creates the map only once. The delegate is set before the markers
// are added, so that the map can ask this screen for their views.
void PublishRouteViewController::configMapView() {
    if (!mapView_) {
        mapView_ = new MapView(mView);
        mapView_->setObjectName("mapView");
    }
    mapView_->setDelegate(this);
    mapView_->setGeometry(mView->rect());
    mapView_->show();
    showMarkers();
}

void PublishRouteViewController::showMarkers() {
    // Fresh markers in place of the earlier ones, at the places as they are now.
    if (mapView_)
        mapView_->removeAnnotations(annotations_);
    // This overwrites annotations_, so the old markers must be off the map by now: the list is
    // what names them for removal.
    initAnnotations();
    if (mapView_)
        mapView_->addAnnotations(annotations_);
}

void PublishRouteViewController::searchRoute() {
    // The map is centred on the start even when no destination is known and no search follows.
    const Coordinate from = coordinateOf(starting.get());
    if (mapView_)
        mapView_->setCenterCoordinate(from, true);
    // A route needs both ends: a missing one is no place at 0, 0 to drive to. A search still
    // out for an earlier pair of ends is dropped with its client.
    const KuvoAddress* end = destination_ ? &*destination_ : nullptr;
    if (!hasPlace(starting.get()) || !hasPlace(end)) {
        search_.reset();
        return;
    }
    // Kept in a member because the answer comes after this method has returned; a local client
    // would be gone by then.
    search_ = PlaceSearch::create(this);
    NavigationSearchRequest request;
    request.requireExtension = false;
    const Coordinate to = coordinateOf(end);
    request.origin = GeoPoint::locationWithLatitude(from.latitude, from.longitude);
    request.destination = GeoPoint::locationWithLatitude(to.latitude, to.longitude);
    search_->searchNavigation(request);
}

void PublishRouteViewController::onNavigationSearchDone(const NavigationSearchRequest&,
                                                        const NavigationSearchResponse& response) {
    // The lines of a new route replace those of the one before.
    kuvo::routemap::showRoute(mapView_, response, lines_);
}

std::unique_ptr<AnnotationView> PublishRouteViewController::mapViewViewForAnnotation(
    MapView* map, const std::shared_ptr<Annotation>& annotation) {
    // Markers and lines get their look from routemap, which the route detail screen uses too, so a
    // change there shows on both.
    return kuvo::routemap::markerView(map, annotation);
}

std::shared_ptr<OverlayRenderer>
PublishRouteViewController::mapViewRendererForOverlay(MapView*,
                                                      const std::shared_ptr<Overlay>& overlay) {
    return kuvo::routemap::lineRenderer(overlay);
}
