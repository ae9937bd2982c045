/*
 * Lets the user choose a place by moving a map under a fixed pin. When the map has moved far
 * enough from the last search, the data source asks a geocoder about its centre and hands the
 * result to the callback the screen registered. The screen shows the map above and the results in
 * a table below, ticks the chosen row, and on finishing gives its delegate the map's centre, a
 * name and a snapshot. Position updates also move the map, which leads into the same search.
 * Callbacks that may outlive the screen check its life_ token first.
 */
#include "QXLocationPickerViewController.h"

#include "Controls.h"
#include "KitScreenSupport.h"
#include "Log.h"
#include "NavigationController.h"
#include "QXLocationViewController.h"
#include "Style.h"
#include "Timing.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <cmath>

namespace {

double pickerMetresBetween(QXLocationCoordinate2D a, QXLocationCoordinate2D b) {
    return platform::metersBetweenCoordinates({a.latitude, a.longitude}, {b.latitude, b.longitude});
}

// The largest system font up to 17 points in which the text fits the width (at least 9).
QFont locationRowFont(const QString& text, int width) {
    // Tries 17 down to 10 and takes the first size that fits; 9 is returned unmeasured, so a very
    // long name can still be wider than the row.
    for (int size = 17; size > 9; --size) {
        const QFont font = platform::Fonts::system(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= width)
            return font;
    }
    return platform::Fonts::system(9);
}

} // namespace

// --- the data source

QXLocationPickerMKMapViewDataSource::QXLocationPickerMKMapViewDataSource() {
    // The map and the pin start without a parent. Once a screen adopts them their parent deletes
    // them, and the destructor deletes them only if they have none.
    map_ = new platform::MapView;
    map_->setObjectName(QStringLiteral("pickerMapView"));
    map_->setGeometry(0, 0, 100, 100);
    map_->setDelegate(this);
    map_->setShowsUserLocation(true);
    auto* pin = new QLabel;
    pin->setObjectName(QStringLiteral("pickerAnnotationLayer"));
    pin->resize(35, 35);
    pin->setScaledContents(true);
    pin->setPixmap(kitscreens::kitImage(QStringLiteral("map_annotation")));
    pin->setAttribute(Qt::WA_TransparentForMouseEvents);
    annotationLayer_ = pin;
}

QXLocationPickerMKMapViewDataSource::~QXLocationPickerMKMapViewDataSource() {
    // The geocoder and the map were both given this object to report to; dropping the one and
    // detaching the other keeps a map that outlives the source from calling into it.
    geocoder_.reset();
    if (map_) {
        map_->setShowsUserLocation(false);
        map_->setDelegate(nullptr);
        // Never placed on a screen: nothing else would delete it.
        if (!map_->parent())
            delete map_.data();
    }
    if (annotationLayer_ && !annotationLayer_->parent())
        delete annotationLayer_.data();
}

QWidget* QXLocationPickerMKMapViewDataSource::mapView() {
    return map_;
}

QWidget* QXLocationPickerMKMapViewDataSource::annotationLayer() {
    return annotationLayer_;
}

std::optional<QString> QXLocationPickerMKMapViewDataSource::titleOfPlaceMark(const std::any& p) {
    // The pointer form of any_cast yields null for another type instead of throwing, so a foreign
    // placemark simply has no title.
    if (const auto* placemark = std::any_cast<QXPlacemark>(&p))
        return placemark->name;
    return std::nullopt;
}

QXLocationCoordinate2D
QXLocationPickerMKMapViewDataSource::locationCoordinate2DOfPlaceMark(const std::any& p) {
    if (const auto* placemark = std::any_cast<QXPlacemark>(&p))
        return placemark->coordinate;
    return {};
}

void QXLocationPickerMKMapViewDataSource::setMapViewCenter(QXLocationCoordinate2D center,
                                                           bool animated) {
    if (map_)
        map_->setCenterCoordinate({center.latitude, center.longitude}, animated);
}

void QXLocationPickerMKMapViewDataSource::setMapViewCoordinateRegion(
    const platform::CoordinateRegion& region, bool animated) {
    if (map_)
        map_->setRegion(region, animated);
}

QXLocationCoordinate2D QXLocationPickerMKMapViewDataSource::mapViewCenter() {
    if (!map_)
        return {};
    const platform::Coordinate c = map_->centerCoordinate();
    return {c.latitude, c.longitude};
}

void QXLocationPickerMKMapViewDataSource::beginFetchPoisOfCurrentLocation() {
    // Places come only from moves of the map, and never announce more.
    if (!completion_)
        platform::Log::line(
            QStringLiteral("请先使用函数setOnPoiSearchResult来设置POI搜索结果的回调block"));
}

QImage QXLocationPickerMKMapViewDataSource::mapViewScreenShot() {
    if (!map_)
        return {};
    QImage shot = map_->snapshot();
    QPainter painter(&shot);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The pin is a separate widget and not part of the map, so it is painted in with its bottom
    // middle on the centre: on a 400 x 300 shot its top left is (184, 118).
    const QPixmap pin = kitscreens::kitImage(QStringLiteral("map_annotation"));
    const QPointF centre(shot.width() / 2.0, shot.height() / 2.0);
    painter.drawPixmap(QRectF(centre.x() - 16, centre.y() - 32, 32, 32), pin, pin.rect());
    painter.end();
    shot.setDevicePixelRatio(1);
    return shot;
}

void QXLocationPickerMKMapViewDataSource::mapViewDidUpdateUserLocation(
    platform::MapView* map, const platform::UserLocation& location, bool) {
    const platform::Coordinate at = location.coordinate();
    // A position at or west of the prime meridian is taken for no position at all.
    if (at.longitude < 0.000001)
        return;
    const QDateTime now = platform::Clock::now();
    if (!firstTimeLocationChanged_)
        firstTimeLocationChanged_ = now;
    // The window counts from the first accepted position and is not extended by later ones; after
    // it the map no longer follows the user from here.
    if (firstTimeLocationChanged_->msecsTo(now) > kFollowMilliseconds)
        return;
    userLocationUpdated_ = true;
    // The second span is stretched by the map's shape: 400 x 200 gives 0.01 by 0.02. A map without
    // height counts as square.
    const double aspect = map->height() > 0 ? double(map->width()) / map->height() : 1.0;
    map->setRegion({at, {0.01, 0.01 * aspect}}, false);
}

void QXLocationPickerMKMapViewDataSource::mapViewRegionDidChangeAnimated(platform::MapView*, bool) {
    fetchPOIInfo();
}

void QXLocationPickerMKMapViewDataSource::fetchPOIInfo() {
    const QXLocationCoordinate2D centre = mapViewCenter();
    // The distance is measured from the last searched centre, not from the last move, so several
    // short moves in one direction add up until a search is made.
    if (lastPoiLocation_ && pickerMetresBetween(*lastPoiLocation_, centre) < kSearchDistance)
        return;
    lastPoiLocation_ = centre;
    // A new geocoder each time: an answer for a place the map has left is dropped with the old.
    geocoder_ = platform::PlaceSearch::create(this);
    platform::ReGeocodeSearchRequest request;
    request.location = {centre.latitude, centre.longitude};
    geocoder_->searchReGeocode(request);
}

void QXLocationPickerMKMapViewDataSource::onReGeocodeSearchDone(
    const platform::ReGeocodeSearchRequest& request,
    const platform::ReGeocodeSearchResponse& response) {
    // Without an address, a callback or a name the list stays as it was.
    if (!response.regeocode || !completion_)
        return;
    const platform::ReGeocode& found = *response.regeocode;
    const QString name = found.name.isEmpty() ? found.formattedAddress : found.name;
    if (name.isEmpty())
        return;
    // The place takes the coordinate that was asked for, not one from the answer. It is the single
    // entry of a list that replaces the old one, with no more to follow, so the footer stays
    // hidden.
    const std::vector<std::any> placemarks{
        QXPlacemark{name, {request.location.latitude, request.location.longitude}}};
    completion_(placemarks, true, false, QString());
}

// --- the screen

QXLocationPickerViewController::QXLocationPickerViewController(
    std::shared_ptr<QXLocationPickerViewControllerDataSource> dataSource)
    : dataSource_(std::move(dataSource)) {
    if (!dataSource_)
        return;
    // The source is shared and may outlive the screen. The token expires in the destructor, after
    // which the callback no longer touches the screen.
    std::weak_ptr<int> life = life_;
    dataSource_->setOnPoiSearchResult([this, life](const std::vector<std::any>& pois, bool clear,
                                                   bool hasMore, const QString& error) {
        if (life.lock())
            onPoiSearchResult(pois, clear, hasMore, error);
    });
}

QXLocationPickerViewController::~QXLocationPickerViewController() {
    // Expiring the token comes first, so the guarded callbacks are already silent while the rest
    // is taken down.
    life_.reset();
    if (locationManager_)
        locationManager_->setDelegate(nullptr);
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setTableDelegate(nullptr);
        tableView_->setDelegate(nullptr);
    }
}

QString QXLocationPickerViewController::coordinateText(QXLocationCoordinate2D location) {
    // Longitude comes first and %lf prints six decimals: latitude 39.9 and longitude 116.4 give
    // 经度:116.400000 纬度:39.900000.
    return QString::asprintf("经度:%lf 纬度:%lf", location.longitude, location.latitude);
}

void QXLocationPickerViewController::configureNavigationBar() {
    std::weak_ptr<int> life = life_;
    navigationItem().setLeftItem(QXLocationViewController::makeBackButton([this, life] {
        if (!life.lock())
            return;
        if (platform::NavigationController* nav = navigationController()) {
            // Popping may release the last reference to this screen while its own handler is
            // running; keep holds it until the handler returns.
            auto keep = sharedFromThis();
            nav->pop(true);
        }
    }));
    auto* done = new QPushButton(QStringLiteral("完成"));
    done->setObjectName(QStringLiteral("locationPickerDone"));
    done->setFlat(true);
    done->setFont(platform::Fonts::system(16));
    done->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; color: white; padding: 0 4px; }"));
    QObject::connect(done, &QPushButton::clicked, [this, life] {
        if (life.lock())
            onFinishButtonClicked();
    });
    navigationItem().setRightItem(done);
    setNavigationTitle(title(), Qt::white);
}

void QXLocationPickerViewController::viewDidLoad() {
    // Set before the base class loads, so whatever reads title() from there on finds the default.
    if (title().isEmpty())
        setTitle(QStringLiteral("选取位置"));
    QXBasicViewController::viewDidLoad();
    QWidget* root = view();
    const QRect bounds = root->rect();
    if (!mapViewContainer_) {
        mapViewContainer_ = new QWidget(root);
        mapViewContainer_->setObjectName(QStringLiteral("mapViewContainer"));
        mapViewContainer_->setGeometry(bounds.x(), bounds.y(), bounds.width(), bounds.height() / 2);
    }
    if (dataSource_) {
        mapView_ = dataSource_->mapView();
        if (mapView_) {
            auto* shadow = new QGraphicsDropShadowEffect(mapView_);
            shadow->setColor(QColor(0, 0, 0, int(0.6 * 255 + 0.5)));
            shadow->setBlurRadius(3);
            shadow->setOffset(0, -3);
            mapView_->setGraphicsEffect(shadow);
            // setParent() hides a widget, so show() has to follow. The container now owns the map.
            mapView_->setParent(mapViewContainer_);
            mapView_->setGeometry(mapViewContainer_->rect());
            mapView_->show();
            QXLocationViewController::keepSwipeOffMap(mapView_, this);
        }
        annotationLayer_ = dataSource_->annotationLayer();
        if (annotationLayer_) {
            annotationLayer_->setParent(mapViewContainer_);
            annotationLayer_->show();
            annotationLayer_->raise();
        }
    }
    tableView_ = new platform::TableView(root);
    tableView_->setObjectName(QStringLiteral("locationTableView"));
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
    tableView_->setDelegate(this);

    tableViewFooterView_ = new QWidget(root);
    tableViewFooterView_->setObjectName(QStringLiteral("tableViewFooterView"));
    tableViewFooterView_->setGeometry(0, 0, root->width(), 44);
    moreLabel_ = platform::makeLabel(tableViewFooterView_, QStringLiteral("更多"),
                                     platform::Fonts::system(15), Qt::black, Qt::AlignCenter);
    moreLabel_->setGeometry(tableViewFooterView_->rect());
    busyIndicator_ = new platform::ActivityIndicator(tableViewFooterView_, Qt::gray);
    busyIndicator_->setGeometry(root->width() / 2 - 10, 12, 20, 20);
    busyIndicator_->hide();
    // Created last, so it lies over the label and the indicator and takes clicks across the whole
    // footer; its transparent style lets both show through.
    auto* more = new QPushButton(tableViewFooterView_);
    more->setObjectName(QStringLiteral("loadMorePoi"));
    more->setFlat(true);
    more->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    more->setGeometry(tableViewFooterView_->rect());
    std::weak_ptr<int> life = life_;
    QObject::connect(more, &QPushButton::clicked, [this, life] {
        if (life.lock())
            loadMorePoi();
    });
    tableViewFooterView_->hide();

    layoutHalves();
    kitscreens::onResize(root, [this] { layoutHalves(); });
    // Comes last because a position moves the map, and by now the map, the table and the footer
    // are in place.
    startLocationUpdates();
}

void QXLocationPickerViewController::layoutHalves() {
    QWidget* root = view();
    if (!root || !mapViewContainer_ || !tableView_)
        return;
    const QRect bounds = root->rect();
    // An odd point goes to the table: 601 high gives 300 for the map and 301 below. With the
    // footer attached the table is 257 high and the footer starts at 557.
    const int half = bounds.height() / 2;
    mapViewContainer_->setGeometry(bounds.x(), bounds.y(), bounds.width(), half);
    if (mapView_ && mapView_->parent() == mapViewContainer_)
        mapView_->setGeometry(mapViewContainer_->rect());
    // QRect::center() of a 320 wide container gives 159, hence the added 1; a pin 35 wide then
    // starts at 160 - 17 = 143.
    if (annotationLayer_) {
        // Its bottom middle on the container's centre.
        const QPoint centre = mapViewContainer_->rect().center() + QPoint(1, 1);
        annotationLayer_->move(centre.x() - annotationLayer_->width() / 2,
                               centre.y() - annotationLayer_->height());
    }
    int tableHeight = bounds.height() - half;
    if (footerAttached_ && tableViewFooterView_) {
        tableHeight -= 44;
        tableViewFooterView_->setGeometry(0, bounds.y() + half + tableHeight, bounds.width(), 44);
    }
    tableView_->setGeometry(bounds.x(), bounds.y() + half, bounds.width(), tableHeight);
}

// --- position updates

void QXLocationPickerViewController::startLocationUpdates() {
    if (!locationManager_) {
        locationManager_ = std::make_unique<platform::LocationManager>();
        locationManager_->setDelegate(this);
        locationManager_->setDesiredAccuracy(platform::LocationManager::kAccuracyKilometer);
        locationManager_->setDistanceFilter(200);
    }
    requestOrStart();
}

void QXLocationPickerViewController::requestOrStart() {
    using Status = platform::LocationManager::AuthorizationStatus;
    // An undecided status only asks; the answer arrives in
    // locationManagerDidChangeAuthorization(), which calls back here to start. When refused
    // nothing starts, and the list can still fill from moves of the map.
    switch (platform::LocationManager::authorizationStatus()) {
    case Status::NotDetermined:
        if (platform::LocationManager::offersWhenInUseRequest())
            locationManager_->requestWhenInUseAuthorization();
        break;
    case Status::Always:
    case Status::WhenInUse:
        locationManager_->startUpdatingLocation();
        break;
    case Status::Restricted:
    case Status::Denied:
        break;
    }
}

void QXLocationPickerViewController::locationManagerDidChangeAuthorization(
    platform::LocationManager*, platform::LocationManager::AuthorizationStatus status) {
    using Status = platform::LocationManager::AuthorizationStatus;
    if (!locationManager_)
        return;
    if (status == Status::NotDetermined) {
        if (platform::LocationManager::offersWhenInUseRequest())
            locationManager_->requestWhenInUseAuthorization();
    } else if (status == Status::WhenInUse) {
        platform::Log::line(QStringLiteral("Got authorization, start tracking location"));
        requestOrStart();
    } else if (status == Status::Always) {
        requestOrStart();
    }
}

void QXLocationPickerViewController::locationManagerDidUpdateLocation(
    platform::LocationManager*, const platform::LocationFix& fix) {
    // There is no time window here: each fix recentres the map, and the distance filter of 200
    // holds back smaller moves.
    if (dataSource_)
        dataSource_->setMapViewCoordinateRegion({{fix.latitude, fix.longitude}, {0.01, 0.01}},
                                                true);
}

// --- results and the list

void QXLocationPickerViewController::onPoiSearchResult(const std::vector<std::any>& pois,
                                                       bool clear, bool hasMore, const QString&) {
    if (!pois_)
        pois_.emplace();
    // Replacing the list ticks its first row; appending keeps the index, which still points at the
    // same place.
    if (clear) {
        pois_->clear();
        currentSelectedPoi_ = 0;
    }
    pois_->insert(pois_->end(), pois.begin(), pois.end());
    // The callback is registered in the constructor, so a result may come before viewDidLoad() has
    // made the table.
    if (tableView_)
        tableView_->reloadData();
    setBusyIndicator(false, !hasMore);
}

void QXLocationPickerViewController::setBusyIndicator(bool busy, bool hidden) {
    if (!tableViewFooterView_)
        return;
    // hidden wins over busy. layoutHalves() reads footerAttached_ to take 44 off the table, so the
    // flag has to change before the layout runs.
    if (hidden) {
        footerAttached_ = false;
        tableViewFooterView_->hide();
        layoutHalves();
        return;
    }
    if (!footerAttached_) {
        footerAttached_ = true;
        tableViewFooterView_->show();
        layoutHalves();
    }
    moreLabel_->setVisible(!busy);
    busyIndicator_->setVisible(busy);
    if (busy)
        busyIndicator_->startAnimating();
    else
        busyIndicator_->stopAnimating();
}

void QXLocationPickerViewController::loadMorePoi() {
    // Set before the fetch, so a source that answers within the call can still clear it.
    setBusyIndicator(true, false);
    if (dataSource_)
        dataSource_->beginFetchPoisOfCurrentLocation();
}

bool QXLocationPickerViewController::nearListEnd() const {
    if (!tableView_)
        return false;
    // Content 1000 high, scrolled by 680 in a viewport of 300, has 20 left and counts as the end.
    // A list shorter than the viewport gives a negative rest and counts too.
    return tableView_->contentSize().height() - tableView_->contentOffset().y() -
               tableView_->viewport()->height() <
           30;
}

void QXLocationPickerViewController::scrollViewDidEndDecelerating(platform::ScrollView*) {
    // A result without more to follow detaches the footer, so scrolling a finished list fetches
    // nothing.
    if (!footerAttached_ || !nearListEnd() || !dataSource_)
        return;
    dataSource_->beginFetchPoisOfCurrentLocation();
    setBusyIndicator(true, false);
}

int QXLocationPickerViewController::numberOfRows(platform::TableView*, int) {
    return pois_ ? int(pois_->size()) : 0;
}

platform::TableViewCell* QXLocationPickerViewController::cellForRow(platform::TableView* table,
                                                                    platform::IndexPath ip) {
    const QString identifier = QStringLiteral("LocationCell");
    platform::TableViewCell* cell = table->dequeueReusableCell(identifier);
    if (!cell)
        cell = new platform::TableViewCell(identifier);
    // Cells are reused, so text, font and tick are all set on each call; a row out of range gets
    // an empty text.
    QString text;
    if (pois_ && ip.row >= 0 && size_t(ip.row) < pois_->size() && dataSource_)
        text = dataSource_->titleOfPlaceMark((*pois_)[size_t(ip.row)]).value_or(QString());
    // The font is fitted to the table's width less 60, so 320 leaves 260 for the text; 40 is the
    // least assumed.
    cell->textLabel()->setText(text);
    // Room for the checkmark at the trailing edge.
    cell->textLabel()->setFont(locationRowFont(text, std::max(40, table->width() - 15 - 45)));
    cell->setAccessoryType(ip.row == currentSelectedPoi_
                               ? platform::TableViewCell::AccessoryType::Checkmark
                               : platform::TableViewCell::AccessoryType::None);
    return cell;
}

void QXLocationPickerViewController::didSelectRow(platform::TableView* table,
                                                  platform::IndexPath ip) {
    if (!pois_ || ip.row < 0 || size_t(ip.row) >= pois_->size())
        return;
    if (dataSource_)
        dataSource_->userSelectPlaceMark((*pois_)[size_t(ip.row)]);
    // Set before the reload, since cellForRow() compares each row with it to move the checkmark.
    currentSelectedPoi_ = ip.row;
    table->reloadData();
}

// --- finishing

void QXLocationPickerViewController::onFinishButtonClicked() {
    auto delegate = delegate_.lock();
    if (!delegate || !dataSource_)
        return;
    // The position is the map's centre at this moment; only the name comes from the ticked row.
    const QXLocationCoordinate2D location = dataSource_->mapViewCenter();
    QString name;
    if (pois_ && currentSelectedPoi_ >= 0 && size_t(currentSelectedPoi_) < pois_->size())
        if (auto title = dataSource_->titleOfPlaceMark((*pois_)[size_t(currentSelectedPoi_)]))
            name = *title;
    // name is still null when there are no results or the source has no title for the row; the
    // coordinates then serve as the name.
    if (name.isNull())
        name = coordinateText(location);
    const QImage shot = dataSource_->mapViewScreenShot();
    delegate->locationPickerDidSelectLocation(this, location, name, shot);
}
