#pragma once

#include "MapView.h"
#include "QXBasicViewController.h"
#include "QXMediaMessages.h"

#include <QPointer>
#include <functional>
#include <memory>

// The pin's data on the viewer's map: the place and its name (no subtitle shows).
class QXLocationViewControllerAnnotation : public platform::Annotation {
public:
    QXLocationViewControllerAnnotation(QXLocationCoordinate2D location,
                                       const QString& locationName);
    platform::Coordinate coordinate() const override {
        return {location.latitude, location.longitude};
    }
    QString title() const override { return locationName; }
    QString subtitle() const override { return {}; }

    QXLocationCoordinate2D location;
    QString locationName;
    QString subTitle;
};

// The place of a location message on a full-screen map, its callout with the name open.
class QXLocationViewController : public QXBasicViewController, public platform::MapViewDelegate {
public:
    QXLocationViewController();
    ~QXLocationViewController() override;

    QXLocationCoordinate2D location;
    QString locationName;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void configureNavigationBar() override;

    platform::MapView* mapView() const { return mapView_; }
    std::shared_ptr<QXLocationViewControllerAnnotation> annotation() const { return annotation_; }

    std::unique_ptr<platform::AnnotationView>
    mapViewViewForAnnotation(platform::MapView* map,
                             const std::shared_ptr<platform::Annotation>& annotation) override;

    // The map screens' back button: the arrow and "返回" in white, calling back on a tap.
    static QWidget* makeBackButton(std::function<void()> tapped);
    // A finger on the map pans it: the screen's swipe back stays off from the press to the
    // release.
    static void keepSwipeOffMap(QWidget* map, QXBasicViewController* screen);

private:
    QPointer<platform::MapView> mapView_;
    std::shared_ptr<QXLocationViewControllerAnnotation> annotation_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
