#pragma once

#include "LocationPermission.h"
#include "MapView.h"
#include "PlaceSearch.h"
#include "QXBasicViewController.h"
#include "QXMediaMessages.h"
#include "TableView.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QXLocationPickerViewController;

namespace platform {
class ActivityIndicator;
}

// A place the data source found: the picker shows its name and hands it back.
struct QXPlacemark {
    QString name;
    QXLocationCoordinate2D coordinate;
};

// Told which place the user chose: the point under the pin, its name and a picture of the map.
// The picker does not close itself.
class QXLocationPickerViewControllerDelegate {
public:
    virtual ~QXLocationPickerViewControllerDelegate() = default;
    virtual void locationPickerDidSelectLocation(QXLocationPickerViewController* picker,
                                                 QXLocationCoordinate2D location,
                                                 const QString& locationName,
                                                 const QImage& mapScreenShot) = 0;
};

// What the picker asks of whoever owns its map and finds its places. The places are the data
// source's own objects; the picker only hands them back.
class QXLocationPickerViewControllerDataSource {
public:
    // The places found, whether the list starts anew, whether more can come, and an error.
    using PoiSearchResult = std::function<void(const std::vector<std::any>& pois, bool clear,
                                               bool hasMore, const QString& error)>;

    virtual ~QXLocationPickerViewControllerDataSource() = default;
    virtual QWidget* mapView() = 0;
    virtual QWidget* annotationLayer() = 0;
    // A place's name (none for anything that is not one of this source's places).
    virtual std::optional<QString> titleOfPlaceMark(const std::any& placemark) = 0;
    virtual QXLocationCoordinate2D locationCoordinate2DOfPlaceMark(const std::any& placemark) = 0;
    virtual void setMapViewCenter(QXLocationCoordinate2D center, bool animated) = 0;
    virtual void setMapViewCoordinateRegion(const platform::CoordinateRegion& region,
                                            bool animated) = 0;
    virtual void userSelectPlaceMark(const std::any& placemark) = 0;
    virtual QXLocationCoordinate2D mapViewCenter() = 0;
    virtual void setOnPoiSearchResult(PoiSearchResult result) = 0;
    virtual void beginFetchPoisOfCurrentLocation() = 0;
    virtual QImage mapViewScreenShot() = 0;
};

// The kit's data source on the platform map and its reverse geocoding: it follows the user for
// the first moments, and each time the map settles more than 5 m from the last search it asks
// for the place under the map's centre.
class QXLocationPickerMKMapViewDataSource : public QXLocationPickerViewControllerDataSource,
                                            public platform::MapViewDelegate,
                                            public platform::PlaceSearchDelegate {
public:
    // How long the map follows the user's position after the first one.
    static constexpr qint64 kFollowMilliseconds = 1500;
    // A centre closer than this to the last search's asks nothing.
    static constexpr double kSearchDistance = 5;

    QXLocationPickerMKMapViewDataSource();
    ~QXLocationPickerMKMapViewDataSource() override;

    QWidget* mapView() override;
    QWidget* annotationLayer() override;
    std::optional<QString> titleOfPlaceMark(const std::any& placemark) override;
    QXLocationCoordinate2D locationCoordinate2DOfPlaceMark(const std::any& placemark) override;
    void setMapViewCenter(QXLocationCoordinate2D center, bool animated) override;
    void setMapViewCoordinateRegion(const platform::CoordinateRegion& region,
                                    bool animated) override;
    void userSelectPlaceMark(const std::any&) override {}
    QXLocationCoordinate2D mapViewCenter() override;
    void setOnPoiSearchResult(PoiSearchResult result) override { completion_ = std::move(result); }
    void beginFetchPoisOfCurrentLocation() override;
    QImage mapViewScreenShot() override;

    platform::MapView* map() const { return map_; }
    bool userLocationUpdated() const { return userLocationUpdated_; }
    std::optional<QXLocationCoordinate2D> lastPoiLocation() const { return lastPoiLocation_; }

    // MapViewDelegate
    void mapViewDidUpdateUserLocation(platform::MapView*, const platform::UserLocation& location,
                                      bool updatingLocation) override;
    void mapViewRegionDidChangeAnimated(platform::MapView*, bool animated) override;
    // PlaceSearchDelegate
    void onReGeocodeSearchDone(const platform::ReGeocodeSearchRequest& request,
                               const platform::ReGeocodeSearchResponse& response) override;

private:
    void fetchPOIInfo();

    QPointer<platform::MapView> map_;
    QPointer<QWidget> annotationLayer_;
    PoiSearchResult completion_;
    std::optional<QDateTime> firstTimeLocationChanged_;
    bool userLocationUpdated_ = false;
    std::optional<QXLocationCoordinate2D> lastPoiLocation_;
    std::unique_ptr<platform::PlaceSearch> geocoder_;
};

// The screen on which the user chooses a place to send: the map in the upper half with a fixed
// pin over its centre, the names found for the place under the pin in the lower half.
class QXLocationPickerViewController : public QXBasicViewController,
                                       public platform::TableViewDataSource,
                                       public platform::TableViewDelegate,
                                       public platform::ScrollViewDelegate,
                                       public platform::LocationManagerDelegate {
public:
    explicit QXLocationPickerViewController(
        std::shared_ptr<QXLocationPickerViewControllerDataSource> dataSource);
    ~QXLocationPickerViewController() override;

    void setDelegate(std::weak_ptr<QXLocationPickerViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    QXLocationPickerViewControllerDataSource* dataSource() const { return dataSource_.get(); }

    void viewDidLoad() override;
    void configureNavigationBar() override;

    // The data source's answer.
    void onPoiSearchResult(const std::vector<std::any>& pois, bool clear, bool hasMore,
                           const QString& error);
    // "更多", and the list scrolled to its end.
    void loadMorePoi();
    void setBusyIndicator(bool busy, bool hidden);
    // "完成": the point under the pin, its name and the map's picture to the delegate.
    void onFinishButtonClicked();

    QWidget* mapViewContainer() const { return mapViewContainer_; }
    platform::TableView* tableView() const { return tableView_; }
    QWidget* tableViewFooterView() const { return tableViewFooterView_; }
    bool isFooterAttached() const { return footerAttached_; }
    platform::LocationManager* locationManager() const { return locationManager_.get(); }
    const std::optional<std::vector<std::any>>& pois() const { return pois_; }
    int currentSelectedPoi() const { return currentSelectedPoi_; }
    // The coordinate text a place without a name gets ("经度:%lf 纬度:%lf").
    static QString coordinateText(QXLocationCoordinate2D location);

    // TableViewDataSource / TableViewDelegate
    int numberOfRows(platform::TableView*, int section) override;
    platform::TableViewCell* cellForRow(platform::TableView* table,
                                        platform::IndexPath indexPath) override;
    void didSelectRow(platform::TableView* table, platform::IndexPath indexPath) override;
    // ScrollViewDelegate
    void scrollViewDidEndDecelerating(platform::ScrollView* scroll) override;
    // LocationManagerDelegate
    void
    locationManagerDidChangeAuthorization(platform::LocationManager*,
                                          platform::LocationManager::AuthorizationStatus) override;
    void locationManagerDidUpdateLocation(platform::LocationManager*,
                                          const platform::LocationFix& fix) override;

private:
    void layoutHalves();
    void startLocationUpdates();
    void requestOrStart();
    bool nearListEnd() const;

    std::shared_ptr<QXLocationPickerViewControllerDataSource> dataSource_;
    std::weak_ptr<QXLocationPickerViewControllerDelegate> delegate_;
    QPointer<QWidget> mapViewContainer_;
    QPointer<QWidget> mapView_;
    QPointer<QWidget> annotationLayer_;
    QPointer<platform::TableView> tableView_;
    QPointer<QWidget> tableViewFooterView_;
    QPointer<QLabel> moreLabel_;
    QPointer<platform::ActivityIndicator> busyIndicator_;
    bool footerAttached_ = false;
    std::unique_ptr<platform::LocationManager> locationManager_;
    std::optional<std::vector<std::any>> pois_;
    int currentSelectedPoi_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
