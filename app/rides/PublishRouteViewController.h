#pragma once

#include "BaseViewController.h"
#include "Controls.h"
#include "HomeLinks.h"
#include "MapView.h"
#include "PlaceSearch.h"
#include "RideDelegates.h"

#include <QLabel>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class Button;
class TextField;
class TextView;
} // namespace platform
class StartTimePanel;

// Publishes a route as a car owner or as a passenger: start and destination through the
// address search, a start time, the car for an owner and a message, or all of it from a common
// route; a map under the form shows both places and the driving route between them.
class PublishRouteViewController : public BaseViewController,
                                   public AddressDelegate,
                                   public ChangeBrandDelegate,
                                   public SelectRouteDelegate,
                                   public platform::TextViewDelegate,
                                   public platform::MapViewDelegate,
                                   public platform::PlaceSearchDelegate,
                                   public HomePublishTarget {
    KUVO_SCREEN_NAME(PublishRouteViewController)
public:
    // "owner" or "passenger".
    QString publishType;
    // The start place. The home screen hands over its own live place, which its position fixes
    // keep changing until the user picks another start here.
    std::shared_ptr<KuvoAddress> starting;
    void setPublishType(const QString& type) override { publishType = type; }
    void setStarting(std::shared_ptr<KuvoAddress> place) override { starting = std::move(place); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::Segue& segue) override;
    void touchesBegan() override;

    void selectAddress(platform::Button* sender);
    void selectCar();
    void showTimePickerView();
    void cancelTimePickerView();
    void modifyTime();
    void selectCommenRoute();
    void publishRoute();

    void showAddress(const KuvoAddress& address) override;
    void changeBrand(const QString& brand, const QString& brandId) override;
    void selectRoute(const CommenRouteModel& route) override;

    bool shouldChangeText(platform::TextView*, platform::TextRange range, const QString&) override;
    void textViewDidChange(platform::TextView* view) override;

    std::unique_ptr<platform::AnnotationView>
    mapViewViewForAnnotation(platform::MapView*,
                             const std::shared_ptr<platform::Annotation>&) override;
    std::shared_ptr<platform::OverlayRenderer>
    mapViewRendererForOverlay(platform::MapView*,
                              const std::shared_ptr<platform::Overlay>&) override;
    void onNavigationSearchDone(const platform::NavigationSearchRequest&,
                                const platform::NavigationSearchResponse&) override;

    platform::MapView* mapView() const { return mapView_; }
    const std::vector<std::shared_ptr<platform::Annotation>>& annotations() const {
        return annotations_;
    }
    const std::vector<std::shared_ptr<platform::Overlay>>& routeLines() const { return lines_; }
    StartTimePanel* timePickerView() const { return timePickerView_; }
    QString carBrandId() const { return carBrandId_; }
    QString time() const { return time_; }

    QWidget* ownerView = nullptr;
    platform::TextField* oStartField = nullptr;
    platform::TextField* oDestinationField = nullptr;
    platform::TextField* oTimeField = nullptr;
    platform::TextField* oCarField = nullptr;
    platform::TextView* oMessageText = nullptr;
    QLabel* oTipLabel = nullptr;
    QWidget* passengerView = nullptr;
    platform::TextField* pStartField = nullptr;
    platform::TextField* pDestinationField = nullptr;
    platform::TextField* pTimeField = nullptr;
    platform::TextView* pMessageText = nullptr;
    QLabel* pTipLabel = nullptr;
    QWidget* mView = nullptr;

private:
    struct Form {
        QWidget* view;
        platform::TextField* start;
        platform::TextField* destination;
        platform::TextField* time;
        platform::TextField* car;
        platform::TextView* message;
        QLabel* tip;
    };
    Form buildForm(QWidget* parent, const char* prefix, bool withCar);
    bool endMessageEditing();
    void setTipsShown(bool shown);
    void configMapView();
    void initAnnotations();
    // Puts the two markers on the map (when there is one) in place of the earlier ones.
    void showMarkers();
    void searchRoute();

    std::optional<KuvoAddress> destination_;
    QString time_;
    QString message_;
    QString carBrandId_;
    StartTimePanel* timePickerView_ = nullptr;
    platform::MapView* mapView_ = nullptr;
    std::vector<std::shared_ptr<platform::Annotation>> annotations_;
    std::vector<std::shared_ptr<platform::Overlay>> lines_;
    std::unique_ptr<platform::PlaceSearch> search_;
};
