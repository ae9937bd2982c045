/*
 * Runs the home screen: it asks for routes near the current position, shows them and leads on to
 * the pages opened from them. Appearing, the first position fix, the refresh strips, a role switch
 * and new search options all end in obtainRoute, whose reply goes through listReplied into
 * routeArray, from which the table callbacks build rows. Position fixes are written to the
 * app-wide KuvoGlobal and to currentAddress, and no list request leaves before KuvoGlobal has one.
 * Segues take their data from members, so these must be set before performSegue. Two flags,
 * reloadRoute_ and listAsked_, decide whether appearing or a fix asks for the list.
 */
#include "KuvoHomeViewController.h"

#include "AppUpdate.h"
#include "FormStyle.h"
#include "HomeLinks.h"
#include "HomeRows.h"
#include "HomeTableViewCell.h"
#include "KuvoGlobal.h"
#include "ListPaging.h"
#include "Localization.h"
#include "Log.h"
#include "MessagingSession.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "PlaceCoordinates.h"
#include "PositionUploader.h"
#include "Services.h"
#include "Style.h"
#include "TabBarController.h"
#include "Window.h"

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

using namespace platform;

namespace {

// The tag is what switchRole reads to know the role. Only the title colour follows the selected
// state by itself; the background has to be set by whoever changes the selection.
Button* roleButton(QWidget* parent, const QString& title, int tag, const QRect& frame) {
    auto* button = new Button(title, parent);
    setTag(button, tag);
    button->setGeometry(frame);
    button->setTitleFont(Fonts::named("STHeitiSC-Medium", 15));
    button->setTitleColor(kuvo::form::kDeepTeal, Button::Normal);
    button->setTitleColor(Qt::white, Button::Selected);
    button->setBorder(kuvo::form::kDeepTeal, 1);
    button->setCornerRadius(6);
    return button;
}

} // namespace

KuvoHomeViewController::KuvoHomeViewController() = default;
KuvoHomeViewController::~KuvoHomeViewController() = default;

void KuvoHomeViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    setBackgroundColor(root, QColor(244, 247, 247));
    passengerBtn = roleButton(root, "乘客", 1, QRect(60, 10, 135, 34));
    ownerBtn = roleButton(root, "车主", 2, QRect(195, 10, 135, 34));
    // The button is also the connection's context, so the lambda holding this goes away with the
    // button.
    for (Button* button : {passengerBtn, ownerBtn})
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [this, button] { switchRole(button); });
    routeView = new QWidget(root);
    routeView->setObjectName("routeView");
    // The role buttons end at 10 + 34 = 44, and the list starts 10 below them. The tab bar's
    // height is left free at the bottom.
    routeView->setGeometry(0, 54, root->width(), root->height() - 54 - TabBar::kHeight);
    table = new TableView(routeView);
    table->setObjectName("table");
    table->setGeometry(routeView->rect());
    table->setDataSource(this);
    table->setTableDelegate(this);
    setView(root);
}

void KuvoHomeViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "首页");
    optionBtn = kuvo::form::barButton("optionBtn", "筛选");
    QObject::connect(optionBtn, &QAbstractButton::clicked, optionBtn,
                     [this] { performSegue("selectOption"); });
    navigationItem().setLeftItem(optionBtn);
    publishBtn = kuvo::form::barButton("publishBtn", "发布");
    QObject::connect(publishBtn, &QAbstractButton::clicked, publishBtn, [this] { publishRoute(); });
    navigationItem().setRightItem(publishBtn);
}

void KuvoHomeViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    reloadRoute_ = true;
    getQXToken();
    checkNewVersion();
    // Must exist before initMapView, because each fix writes into it.
    currentAddress = std::make_shared<KuvoAddress>();
    // The screen lists the other role: a passenger sees owners, and a user with any other role, or
    // none, sees passengers.
    roleType = KuvoUserModles::sharedUseInfo().role.toString() == QLatin1String("passenger")
                   ? QStringLiteral("owner")
                   : QStringLiteral("passenger");
    // The selected button names the role being listed, not the user's own.
    ownerBtn->setSelected(roleType == QLatin1String("owner"));
    passengerBtn->setSelected(roleType != QLatin1String("owner"));
    for (Button* button : {passengerBtn, ownerBtn})
        button->setBackgroundColor(button->isSelected() ? kuvo::form::kDeepTeal : Qt::white);
    initMapView();
    routeArray.clear();
    auto* header = new RefreshTableHeaderView;
    header->setDelegate(this);
    table->setRefreshHeader(header);
    header->refreshLastUpdatedDate();
    paged_.setTable(table, this);
    getInfoFromFile();
    // Last, since it may leave for another page at once. That segue clears reloadRoute_, so the
    // list then waits for the first fix instead of viewWillAppear.
    showAdPage();
}

void KuvoHomeViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
    // Coming back from a page opened by a known segue keeps the rows and their scroll position,
    // because prepareForSegue cleared the flag; it lists again once setReloadRoute(true) was
    // called.
    if (!KuvoGlobal::sharedKuvo().kuvoLat.isNull() && reloadRoute_)
        obtainRoute(false, false);
    if (NavigationController* navigation = navigationController())
        navigation->navigationBar()->setTranslucent(false);
}

// ---- The list ------------------------------------------------------------------------------

void KuvoHomeViewController::obtainRoute(bool isMore, bool showHUD) {
    const KuvoGlobal& global = KuvoGlobal::sharedKuvo();
    if (global.kuvoLat.isNull()) {
        toastMake(this, "正在定位...");
        return;
    }
    // Set only past the check for a position: an attempt made without one does not count, and the
    // first fix still asks for the list.
    listAsked_ = true;
    // Pages count from 0: a refresh asks for page 0, and with page 2 shown, loading more asks for
    // page 3.
    const QVariantMap base{{"type", roleType},
                           {"page", QString::number(isMore ? paged_.page() + 1 : 0)},
                           {"per_page", QString::number(kuvo::Pager::PerPage)},
                           {"lng", global.kuvoLng},
                           {"lat", global.kuvoLat}};
    QVariantMap parameters;
    if (selectOptions) {
        // The current values overwrite those kept in the options from an earlier request. If the
        // options still hold type "owner" and the role is now "passenger", the request goes out
        // with "passenger", and likewise with the latest position and page.
        for (auto it = base.begin(); it != base.end(); ++it)
            selectOptions->insert(it.key(), it.value());
        parameters = *selectOptions;
    }
    // Whether the page replaces the rows or extends them is the request's own, not that of
    // whatever was asked for since.
    kuvo::Request request = paged_.request("route/getList", parameters, isMore);
    if (!selectOptions)
        request.parameters = {{"type", roleType}, {"lng", global.kuvoLng}, {"lat", global.kuvoLat}};
    if (showHUD) {
        request.overlay = kuvo::Request::Overlay::Text;
        request.overlayText = localized("infoWaiting");
    }
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    request.hintIn = routeView;
    request.retry = weakly(&KuvoHomeViewController::showView);
    request.onSuccess = [this, isMore](const kuvo::ReplyEnvelope& reply) {
        listReplied(reply, isMore);
    };
    hiddenNotiView();
    request.refusal = kuvo::Notice::Toast;
    // The qualified name is needed: the local variable called request hides the method. The
    // request is moved away here, so everything must be set on it before.
    SuperViewController::request(std::move(request));
}

// A reply without a list counts as an empty page.
void KuvoHomeViewController::listReplied(const kuvo::ReplyEnvelope& reply, bool more) {
    hiddenNotiView();
    paged_.lay(routeArray, reply.hasInfoList() ? reply.infoList() : QVariantList{}, more,
               kuvo::paging::Footer::FollowsPage);
    // This looks at all the rows, not at the page that came, so an empty further page under
    // existing rows brings up no notice.
    if (routeArray.isEmpty())
        showNotiView(routeView, false, nullptr);
    // switchRole raises this flag and the next list reply uses it up, so the user is told of the
    // new role once, and only when its list has come.
    if (isShowToast) {
        isShowToast = false;
        // The message names the user's own role, the opposite of the one listed: listing owners
        // tells the user they are now a passenger.
        toastMake(this, QStringLiteral("身份已经%1")
                            .arg(localized(roleType == QLatin1String("owner") ? "switchPassenger"
                                                                              : "switchOwner")));
    }
}

// Serves the role switch and also a failed request's retry, so it starts from the first page.
void KuvoHomeViewController::showView() {
    hiddenNotiView();
    obtainRoute(false, true);
}

void KuvoHomeViewController::refreshViewDidTrigger(RefreshView* view) {
    // Only the header strip refreshes; the other kind asks for the next page.
    obtainRoute(view->kind() != RefreshView::Kind::Header, true);
    // Without a fix no request leaves: the strip goes back at once.
    if (KuvoGlobal::sharedKuvo().kuvoLat.isNull())
        view->finishLoading();
}

TableViewCell* KuvoHomeViewController::cellForRow(TableView* tableView, IndexPath indexPath) {
    const KuvoCurrentRoute route = routeArray.at(indexPath.row);
    const QString identifier = kuvo::home::cellIdentifier(roleType, route);
    // The cast holds because cellForRow puts only HomeTableViewCell objects into this table. The
    // identifier tells person rows from route rows, and a cell keeps its kind, so the two must not
    // share one.
    auto* cell = static_cast<HomeTableViewCell*>(tableView->dequeueReusableCell(identifier));
    if (!cell)
        cell = new HomeTableViewCell(identifier);
    cell->complate(route, Clock::now());
    return cell;
}

int KuvoHomeViewController::heightForRow(TableView*, IndexPath indexPath) {
    return kuvo::home::rowHeight(roleType, routeArray.at(indexPath.row));
}

void KuvoHomeViewController::didSelectRow(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRow(indexPath);
    // Stored before the segue, as prepareForSegue hands currentRoute to the detail page.
    currentRoute = routeArray.at(indexPath.row);
    performSegue("personalDetail");
}

void KuvoHomeViewController::switchRole(Button* sender) {
    // Both are cleared first so that exactly one ends up selected. The sender must be one of the
    // two role buttons.
    passengerBtn->setSelected(false);
    ownerBtn->setSelected(false);
    if (tag(sender) == 1)
        roleType = QStringLiteral("passenger");
    else if (tag(sender) == 2)
        roleType = QStringLiteral("owner");
    sender->setSelected(true);
    for (Button* button : {passengerBtn, ownerBtn})
        button->setBackgroundColor(button->isSelected() ? kuvo::form::kDeepTeal : Qt::white);
    // Raised before the request, whose reply reads it. Without a position no request leaves, and
    // the flag waits for a later list.
    isShowToast = true;
    showView();
}

void KuvoHomeViewController::changeOption(const QVariantMap& options) {
    // The new options replace the old set as a whole and stay in force for later requests,
    // including those after a role switch.
    selectOptions = options;
    obtainRoute(false, false);
}

void KuvoHomeViewController::publishRoute() {
    // The order of these titles is the index the sheet reports: 0 publishes as owner, 1 as
    // passenger, 2 cancels. It must match actionSheetClickedButtonAtIndex.
    publishSheet_ = std::make_unique<ActionSheet>(
        localized("select"), this, QString(), QString(),
        QStringList{localized("ownerPublish"), localized("passengerPublish"), localized("cancel")});
    publishSheet_->setDestructiveIndex(2);
    publishSheet_->tag = 1;
    publishSheet_->showInView(view());
}

void KuvoHomeViewController::actionSheetClickedButtonAtIndex(ActionSheet* sheet, int index) {
    if (sheet->tag != 1)
        return;
    // Any other index, such as cancel, returns without a segue and leaves the last publishType as
    // it was.
    if (index == 0)
        publishType = QStringLiteral("owner");
    else if (index == 1)
        publishType = QStringLiteral("passenger");
    else
        return;
    performSegue("publishRoute");
}

void KuvoHomeViewController::prepareForSegue(Segue& segue) {
    ViewController* destination = segue.destination.get();
    // A page may come wrapped in a navigation controller; the data is meant for the page on top of
    // it.
    if (auto* navigation = dynamic_cast<NavigationController*>(destination))
        destination = navigation->topViewController();
    if (segue.identifier == QLatin1String("selectOption")) {
        if (auto* target = dynamic_cast<HomeOptionsTarget*>(destination)) {
            // The options page keeps this callback, so it holds the screen weakly: if the screen
            // is gone when options are chosen, nothing happens.
            std::weak_ptr<ViewController> weak = weak_from_this();
            target->setChangeOption([weak](const QVariantMap& options) {
                if (auto self = weak.lock())
                    static_cast<KuvoHomeViewController*>(self.get())->changeOption(options);
            });
        }
    } else if (segue.identifier == QLatin1String("publishRoute")) {
        if (auto* target = dynamic_cast<HomePublishTarget*>(destination)) {
            target->setPublishType(publishType);
            // The same object is passed, not a copy, so an address found by a later fix shows up
            // there too.
            target->setStarting(currentAddress);
        }
    } else if (segue.identifier == QLatin1String("personalDetail")) {
        if (auto* target = dynamic_cast<HomeDetailTarget*>(destination)) {
            target->setRoute(currentRoute);
            // Only the id is filled in; the rest of the publisher's record is left unset.
            KuvoUserModles user;
            user.user_id = currentRoute.publisher_id;
            target->setUserInfo(user);
            target->setPreView(std::static_pointer_cast<KuvoHomeViewController>(
                std::const_pointer_cast<ViewController>(shared_from_this())));
        }
    } else if (segue.identifier == QLatin1String("adPage")) {
        if (auto* target = dynamic_cast<HomeAdTarget*>(destination))
            target->setUrlStr(urlStr);
    } else {
        return;
    }
    // Reached for the four known segues, even if the destination took no data; an unknown one
    // returned earlier and leaves the flag alone.
    reloadRoute_ = false;
}

// ---- Position ------------------------------------------------------------------------------

void KuvoHomeViewController::initMapView() {
    locationManager_ = std::make_unique<LocationManager>();
    // Permission is asked for only while the user has not decided; after a grant or a refusal no
    // prompt is made.
    if (LocationManager::authorizationStatus() ==
        LocationManager::AuthorizationStatus::NotDetermined) {
        if (LocationManager::offersAlwaysRequest())
            locationManager_->requestAlwaysAuthorization();
        if (LocationManager::offersWhenInUseRequest())
            locationManager_->requestWhenInUseAuthorization();
    }
    auto* map = new MapView;
    setMapView(map);
    // The delegate is set before the position is switched on, so no fix goes unheard.
    map->setDelegate(this);
    map->setShowsUserLocation(true);
}

void KuvoHomeViewController::mapViewDidUpdateUserLocation(MapView*, const UserLocation& location,
                                                          bool updatingLocation) {
    // Updates that do not bring a new position are ignored.
    if (!updatingLocation)
        return;
    KuvoGlobal& global = KuvoGlobal::sharedKuvo();
    const Coordinate fix = location.coordinate();
    // The position is kept as text with six decimals, so 22.5431 becomes "22.543100".
    const QString lat = QString::asprintf("%f", fix.latitude);
    const QString lng = QString::asprintf("%f", fix.longitude);
    // Must be read before the position is stored below; afterwards it could no longer tell the
    // first fix. It makes the uploader start once per app run, not once per screen.
    const bool firstOfTheApp = global.kuvoLat.isNull();
    if (firstOfTheApp)
        Log::line(QString::asprintf("latitude : %f,longitude: %f", fix.latitude, fix.longitude));
    // Stored before the list is asked for, because obtainRoute reads the position from here.
    global.kuvoLat = lat;
    global.kuvoLng = lng;
    // The first fix this screen hears lists, unless it has listed already. The app's first
    // fix is not enough: a Home made after a logout, in guest mode or after registering finds
    // a fix from the earlier session, and its promotional page has cleared `reloadRoute_`, so
    // nothing else would fill its list until a manual pull.
    if (!listAsked_)
        obtainRoute(false, true);
    if (firstOfTheApp)
        PositionUploader::shared().start();
    // Written into the existing object, not a new one, since the publishing page may share it. The
    // address is blanked until the place search answers, so an old address never stands beside new
    // coordinates.
    currentAddress->latitude = lat;
    currentAddress->longitude = lng;
    currentAddress->address = QString("");
    searcheAddress();
}

void KuvoHomeViewController::uploadLocation() {
    PositionUploader::uploadLocation();
}

void KuvoHomeViewController::searcheAddress() {
    // Each fix makes a new search, which replaces and destroys the previous one; the member keeps
    // it alive while it waits for its reply.
    search_ = PlaceSearch::create(this);
    ReGeocodeSearchRequest request;
    const Coordinate here = kuvo::coordinateOf(currentAddress->latitude, currentAddress->longitude);
    request.location = GeoPoint::locationWithLatitude(here.latitude, here.longitude);
    request.radius = 10000;
    request.requireExtension = true;
    search_->searchReGeocode(request);
}

void KuvoHomeViewController::onReGeocodeSearchDone(const ReGeocodeSearchRequest&,
                                                   const ReGeocodeSearchResponse& response) {
    // Without a result the address stays blank, and the app-wide city, address and home town keep
    // their earlier values.
    if (!response.regeocode)
        return;
    const ReGeocode& result = *response.regeocode;
    currentAddress->address = result.formattedAddress;
    KuvoGlobal& global = KuvoGlobal::sharedKuvo();
    global.city = result.addressComponent.citycode;
    global.address = result.formattedAddress;
    // A reply in English names the province "Guangdong Province" or not at all; the city
    // then still says which province it is in.
    global.hometownId = kuvo::home::hometownId(hometown_, result.addressComponent.province,
                                               result.addressComponent.city);
}

void KuvoHomeViewController::getInfoFromFile() {
    // Parsed once at load. The provinces serve the lookup by name in homeTownIdGet, while the
    // whole table is kept for the lookup by province and city when a place is found.
    hometown_ = kuvo::HometownTable::parse(kuvo::home::hometownTable());
    provinceArr = hometown_.provinces();
}

QString KuvoHomeViewController::homeTownIdGet(const QString& province) const {
    return kuvo::home::hometownId(provinceArr, province);
}

// ---- Start-up duties -----------------------------------------------------------------------

void KuvoHomeViewController::getQXToken() {
    kuvo::Request request;
    request.path = "qexon/getQXToken";
    // Expiry is handled as a refusal and a refusal shows nothing, so this background request does
    // not disturb the user at start-up.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Nothing;
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        const QVariantMap info = reply.infoMap();
        const QVariant token = info.value("token");
        // Without a token text there is nothing to store or connect with.
        if (token.typeId() != QMetaType::QString)
            return;
        // The token is saved only where a UserInfo file already exists; the copy in memory is set
        // either way.
        if (QFile::exists(KuvoGlobal::getPath("UserInfo")))
            KuvoGlobal::saveUserInfo({{"qxToken", token}});
        KuvoUserModles::sharedUseInfo().qxToken = token;
        connectQXWithToken(token.toString());
    };
    SuperViewController::request(std::move(request));
}

void KuvoHomeViewController::connectQXWithToken(const QString& token) {
    // The shell counted the unread messages before this user's connection: whichever way
    // it ends, the badge counts again, from this user's store or none.
    const auto recount = [] { NotificationCenter::defaultCenter().post("changeBadge"); };
    kuvo::messaging::connect(
        token, [recount](const QString&) { recount(); }, [recount](int) { recount(); });
}

void KuvoHomeViewController::checkNewVersion() {
    // The answer may come after the screen is gone, so the callback holds it weakly and then does
    // nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    kuvo::update::lookUp([weak](const std::optional<QVariantMap>& result) {
        auto self = std::static_pointer_cast<KuvoHomeViewController>(weak.lock());
        if (!self || !result)
            return;
        // Kept even when there is no newer version. The alert's button opens the store page from
        // it later, so it must be stored before the alert shows.
        self->versionResult = *result;
        const auto version = kuvo::update::newerVersion(*result, Application::version());
        if (!version)
            return;
        // 100 is the tag that alertViewClickedButtonAtIndex looks for; the two must stay equal.
        self->upgradeAlert_ = kuvo::update::upgradeAlert(*result, *version, self.get(), 100);
        self->upgradeAlert_->show();
    });
}

void KuvoHomeViewController::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    // Only button 1 of the upgrade alert goes on to the store; any other button or alert is
    // ignored here.
    if (!alert || alert->tag != 100 || index != 1)
        return;
    kuvo::update::openStorePage(versionResult);
}

void KuvoHomeViewController::showAdPage() {
    // Stored before the segue, which passes it to the page. An empty address means no page, and
    // the list then loads as usual.
    urlStr = Analytics::promotionalPageURL();
    if (!urlStr.isEmpty())
        performSegue("adPage");
}
