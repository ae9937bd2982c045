#pragma once

#include "Dialogs.h"
#include "HometownTable.h"
#include "ListPaging.h"
#include "LocationPermission.h"
#include "MapView.h"
#include "PackedRecords.h"
#include "PlaceSearch.h"
#include "Records.h"
#include "SuperViewController.h"
#include "TableView.h"

#include <QPointer>
#include <memory>
#include <optional>

class HomeTableViewCell;

// The Home tab's root: published routes of the other role near the user's last position,
// paged, with pull-down refresh and pull-up load-more; the role switch, the search options,
// the publish sheet and the publishers' pages. It also takes the position fixes (the first
// one starts the list and the app-wide position upload), turns each fix into a place, and at
// load fetches the messaging token, checks for a newer version and offers the promotional
// page.
class KuvoHomeViewController : public SuperViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public platform::RefreshViewDelegate,
                               public platform::MapViewDelegate,
                               public platform::PlaceSearchDelegate {
    KUVO_SCREEN_NAME(KuvoHomeViewController)
public:
    KuvoHomeViewController();
    ~KuvoHomeViewController() override;

    // The role whose routes are listed: "owner" or "passenger".
    QString roleType;
    int page() const { return paged_.page(); }
    // The listed routes, kept as data: a row's record is unpacked when the table asks for it.
    kuvo::PackedRecords<KuvoCurrentRoute> routeArray;
    std::optional<QVariantMap> selectOptions;
    bool isShowToast = false;
    QString publishType;
    KuvoCurrentRoute currentRoute;
    // The live current place, shared with the publishing screen.
    std::shared_ptr<KuvoAddress> currentAddress = std::make_shared<KuvoAddress>();
    QList<KuvoCityModel> provinceArr;
    QVariantMap versionResult;
    QString urlStr;

    platform::TableView* table = nullptr;
    QWidget* routeView = nullptr;
    platform::Button* passengerBtn = nullptr;
    platform::Button* ownerBtn = nullptr;
    platform::Button* publishBtn = nullptr;
    platform::Button* optionBtn = nullptr;

    bool reloadRoute() const { return reloadRoute_; }
    void setReloadRoute(bool reload) { reloadRoute_ = reload; }

    // The one list request, with the current search options (every trigger passes them).
    void obtainRoute(bool isMore, bool showHUD);
    void showView() override;
    void switchRole(platform::Button* sender);
    void publishRoute();
    void changeOption(const QVariantMap& options);

    // Position.
    void initMapView();
    void uploadLocation();
    void searcheAddress();
    void getInfoFromFile();
    QString homeTownIdGet(const QString& province) const;

    // Start-up duties.
    void getQXToken();
    void connectQXWithToken(const QString& token);
    void checkNewVersion();
    void showAdPage();
    platform::AlertView* upgradeAlert() const { return upgradeAlert_.get(); }
    platform::ActionSheet* publishSheet() const { return publishSheet_.get(); }

    // Hooks.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setNavigationBarView() override;
    void prepareForSegue(platform::Segue& segue) override;
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;
    void actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet, int index) override;

    int numberOfRows(platform::TableView*, int) override { return int(routeArray.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    int heightForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;
    void refreshViewDidTrigger(platform::RefreshView* view) override;
    bool refreshViewIsLoading(platform::RefreshView*) override { return paged_.isReloading(); }
    void mapViewDidUpdateUserLocation(platform::MapView*, const platform::UserLocation& location,
                                      bool updatingLocation) override;
    void onReGeocodeSearchDone(const platform::ReGeocodeSearchRequest&,
                               const platform::ReGeocodeSearchResponse& response) override;

private:
    // A page that came for the request that asked for a further page (`more`) or a refresh.
    void listReplied(const kuvo::ReplyEnvelope& reply, bool more);

    kuvo::paging::PagedTable paged_;
    bool reloadRoute_ = true;
    // Whether this screen has asked for its list yet: its first fix asks unless it has.
    bool listAsked_ = false;
    std::unique_ptr<platform::LocationManager> locationManager_;
    std::unique_ptr<platform::PlaceSearch> search_;
    std::unique_ptr<platform::AlertView> upgradeAlert_;
    std::unique_ptr<platform::ActionSheet> publishSheet_;
    // The whole area table: its cities name the province of a place whose province is unnamed.
    kuvo::HometownTable hometown_;
};
