/*
 * Shows one given route without letting the user edit it. loadView() lays out two address rows and
 * an empty host for the map, then viewDidLoad() fills them from model_ in a single pass.
 * setModel() must therefore come before the view loads, since a later model is stored but not
 * drawn. The search started last answers through onNavigationSearchDone(), which draws the lines,
 * while the map asks the other two callbacks how markers and lines should look.
 */
#include "RouteDetail.h"

#include "Controls.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "PlaceCoordinates.h"
#include "RouteMapStyle.h"
#include "Style.h"
#include "Window.h"

#include <QLabel>

using namespace platform;

namespace {

constexpr int kDetailTop = NavigationBar::kHeight;
constexpr int kAddressRowHeight = 44;

// Returns only the text label, for the caller to fill; the row, badge and divider belong to the
// parent widget and go with it.
QLabel* addressRow(QWidget* parent, int y, const QString& tag, const QColor& colour,
                   const char* name) {
    auto* row = new QWidget(parent);
    row->setGeometry(0, y, Window::kWidth, kAddressRowHeight);
    setBackgroundColor(row, Qt::white);
    auto* badge = new QLabel(tag, row);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(Fonts::system(12));
    badge->setStyleSheet(
        QStringLiteral("color: white; background: %1; border-radius: 10px").arg(colour.name()));
    // The 20 pixel square and the 10 pixel border radius together make the badge a circle.
    badge->setGeometry(15, 12, 20, 20);
    auto* label = new ElidedLabel(row); // a place too long for the row ends in "…"
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(Fonts::system(15));
    // The text starts at 45, and the width is reduced by 60 to leave 15 pixels free on the right.
    label->setGeometry(45, 0, Window::kWidth - 60, kAddressRowHeight);
    auto* line = new QWidget(row);
    line->setGeometry(15, kAddressRowHeight - 1, Window::kWidth - 15, 1);
    setBackgroundColor(line, QColor(224, 224, 224));
    return label;
}

} // namespace

void RouteDetail::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - kDetailTop);
    setBackgroundColor(root, QColor(239, 239, 244));
    startLocation =
        addressRow(root, 0, QStringLiteral("起"), QColor(29, 150, 140), "startLocation");
    endLocation = addressRow(root, kAddressRowHeight, QStringLiteral("终"), QColor(230, 67, 64),
                             "endLocation");
    mapBackView = new QWidget(root);
    mapBackView->setObjectName("mapBackView");
    // Two rows of 44 and a gap of 10 put the map at y = 98.
    mapBackView->setGeometry(0, 2 * kAddressRowHeight + 10, Window::kWidth, kMapHeight);
    setView(root);
}

void RouteDetail::viewDidLoad() {
    BaseViewController::viewDidLoad();
    // Texts.
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("行程详情"));
    startLocation->setText(model_.from_addr.toString());
    endLocation->setText(model_.to_addr.toString());

    // Markers.
    const Coordinate from = kuvo::coordinateOf(model_.from_lat, model_.from_lng);
    const Coordinate to = kuvo::coordinateOf(model_.to_lat, model_.to_lng);
    annotations_ = {std::make_shared<PointAnnotation>(from, QStringLiteral("起点")),
                    std::make_shared<PointAnnotation>(to, QStringLiteral("终点"))};

    // Map.
    if (!theMapView) {
        theMapView = new MapView(mapBackView);
        theMapView->setObjectName("theMapView");
        theMapView->setGeometry(mapBackView->rect());
    }
    // Set before the markers are added, so that the map's requests for their views reach this
    // screen.
    theMapView->setDelegate(this);
    theMapView->setGeometry(0, 0, Window::kWidth, kMapHeight);
    theMapView->show();
    theMapView->addAnnotations(annotations_);

    // Search, once for the screen's life.
    search_ = PlaceSearch::create(this);
    NavigationSearchRequest request;
    request.searchType = kSearchType;
    request.requireExtension = false;
    // The same coordinates serve the markers and the search, so the route is asked for between the
    // two marked points.
    request.origin = GeoPoint::locationWithLatitude(from.latitude, from.longitude);
    request.destination = GeoPoint::locationWithLatitude(to.latitude, to.longitude);
    search_->searchNavigation(request);
}

void RouteDetail::onNavigationSearchDone(const NavigationSearchRequest&,
                                         const NavigationSearchResponse& response) {
    kuvo::routemap::showRoute(theMapView, response, lines_);
}

std::unique_ptr<AnnotationView>
RouteDetail::mapViewViewForAnnotation(MapView* map, const std::shared_ptr<Annotation>& annotation) {
    return kuvo::routemap::markerView(map, annotation);
}

std::shared_ptr<OverlayRenderer>
RouteDetail::mapViewRendererForOverlay(MapView*, const std::shared_ptr<Overlay>& overlay) {
    return kuvo::routemap::lineRenderer(overlay);
}
