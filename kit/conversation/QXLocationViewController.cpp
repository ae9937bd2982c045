/*
 * Shows one place on a full-screen map with a green pin whose callout is opened for the user. The
 * location and its name have to be set before viewDidLoad, which copies both into the annotation.
 * viewDidAppear then centres the map and selects that annotation, and the pin's view comes from
 * mapViewViewForAnnotation. The back button and the swipe guard are static, so other map screens
 * can use them as well.
 */
#include "QXLocationViewController.h"

#include "Gestures.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "Style.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Owned by the map as its QObject parent, so it needs no other owner and goes when the map goes.
class SwipeOffOverMap : public QObject {
public:
    SwipeOffOverMap(QWidget* map, QXBasicViewController* screen) : QObject(map), screen_(screen) {
        map->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        platform::SwipeGestureRecognizer* swipe = screen_->swipeRecognizer();
        if (swipe && event->type() == QEvent::MouseButtonPress)
            swipe->setEnabled(false);
        else if (swipe && event->type() == QEvent::MouseButtonRelease)
            swipe->setEnabled(true);
        // False lets the event go on to the map, which still has to pan and take taps.
        return false;
    }

private:
    // The map lives in the screen's view: the screen outlives this filter.
    QXBasicViewController* screen_;
};

} // namespace

void QXLocationViewController::keepSwipeOffMap(QWidget* map, QXBasicViewController* screen) {
    if (map && screen)
        new SwipeOffOverMap(map, screen);
}

QXLocationViewControllerAnnotation::QXLocationViewControllerAnnotation(
    QXLocationCoordinate2D location, const QString& locationName)
    : location(location), locationName(locationName) {}

QXLocationViewController::QXLocationViewController() = default;

QXLocationViewController::~QXLocationViewController() {
    // The map belongs to the view and may outlast this object, so it must not keep a delegate
    // pointer to it.
    if (mapView_)
        mapView_->setDelegate(nullptr);
}

QWidget* QXLocationViewController::makeBackButton(std::function<void()> tapped) {
    auto* back = new QPushButton;
    back->setObjectName(QStringLiteral("navigationBack"));
    back->setFlat(true);
    back->setGeometry(0, 6, 42, 23);
    back->setMinimumSize(42, 23);
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* arrow = new platform::ImageView(back, platform::ImageView::ContentMode::ScaleToFill);
    arrow->setPixmap(kitscreens::kitImage(QStringLiteral("navigator_btn_back")));
    arrow->setGeometry(-10, 0, 22, 22);
    // The arrow and the label cover the button; without this attribute they would take the press
    // and clicked would not fire.
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel* label =
        platform::makeLabel(back, QStringLiteral("返回"), platform::Fonts::system(15), Qt::white);
    label->setGeometry(12, 0, 40, 22);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(back, &QPushButton::clicked, std::move(tapped));
    return back;
}

void QXLocationViewController::configureNavigationBar() {
    std::weak_ptr<int> life = life_;
    navigationItem().setLeftItem(makeBackButton([this, life] {
        // The button can outlive the screen, so the token is tested before anything is read
        // through this.
        if (!life.lock())
            return;
        if (platform::NavigationController* nav = navigationController()) {
            // Popping may drop the stack's reference to this screen; keep holds it until pop
            // returns.
            auto keep = sharedFromThis();
            nav->pop(true);
        }
    }));
    setNavigationTitle(title().isEmpty() ? QStringLiteral("位置信息") : title(), Qt::white);
}

void QXLocationViewController::viewDidLoad() {
    if (title().isEmpty())
        setTitle(QStringLiteral("位置信息"));
    QXBasicViewController::viewDidLoad();
    mapView_ = new platform::MapView(view());
    mapView_->setObjectName(QStringLiteral("locationMapView"));
    mapView_->setGeometry(view()->rect());
    mapView_->setDelegate(this);
    keepSwipeOffMap(mapView_, this);
    kitscreens::onResize(view(), [this] {
        if (mapView_)
            mapView_->setGeometry(view()->rect());
    });
    // The annotation holds copies: a location changed later does not move the pin.
    annotation_ = std::make_shared<QXLocationViewControllerAnnotation>(location, locationName);
    mapView_->addAnnotation(annotation_);
}

void QXLocationViewController::viewDidAppear(bool animated) {
    QXBasicViewController::viewDidAppear(animated);
    if (!mapView_)
        return;
    // Done at each appearance, so a return to this screen centres the place again even if the user
    // had panned away.
    mapView_->setRegion({{location.latitude, location.longitude}, {0.01, 0.01}}, false);
    mapView_->selectAnnotation(annotation_);
}

std::unique_ptr<platform::AnnotationView> QXLocationViewController::mapViewViewForAnnotation(
    platform::MapView* map, const std::shared_ptr<platform::Annotation>& annotation) {
    // Only this screen's own annotation gets a pin here.
    if (!std::dynamic_pointer_cast<QXLocationViewControllerAnnotation>(annotation))
        return nullptr;
    const QString identifier = QStringLiteral("PinAnnotationIdentifier");
    std::unique_ptr<platform::AnnotationView> view = map->dequeueReusableAnnotationView(identifier);
    if (!view)
        view = std::make_unique<platform::PinAnnotationView>(
            identifier, platform::PinAnnotationView::PinColor::Green);
    // Set on reused and new views alike, since the selection in viewDidAppear is meant to open the
    // callout.
    view->canShowCallout = true;
    return view;
}
