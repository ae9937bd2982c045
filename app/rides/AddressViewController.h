#pragma once

#include "BaseViewController.h"
#include "PlaceSearch.h"
#include "RideDelegates.h"
#include "SearchBar.h"
#include "TableView.h"

#include <memory>
#include <optional>
#include <vector>

// Picks a start or destination place by name: the place search's tips within the user's
// current city as the user types; a tapped tip is geocoded and the first result goes back.
class AddressViewController : public BaseViewController,
                              public platform::SearchBarDelegate,
                              public platform::TableViewDataSource,
                              public platform::TableViewDelegate,
                              public platform::PlaceSearchDelegate,
                              public platform::ScrollViewDelegate {
    KUVO_SCREEN_NAME(AddressViewController)
public:
    void setDelegate(AddressDelegate* delegate) { delegate_ = delegate; }
    void setAddressType(const QString& type) { addressType_ = type; }
    QString addressType() const { return addressType_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void searchAddress(const QString& text);
    void searchGeocode(const QString& name);

    // Search bar.
    void textDidChange(platform::SearchBar*, const QString& text) override;
    void searchButtonClicked(platform::SearchBar*) override;
    void searchBarTextDidBeginEditing(platform::SearchBar*) override;
    void cancelButtonClicked(platform::SearchBar*) override;

    // Table.
    int numberOfRows(platform::TableView*, int) override { return int(addressArray_.size()); }
    platform::TableViewCell* cellForRow(platform::TableView*, platform::IndexPath) override;
    void didSelectRow(platform::TableView*, platform::IndexPath) override;

    void scrollViewWillBeginDragging(platform::ScrollView*) override;

    // Place search.
    void onInputTipsSearchDone(const platform::InputTipsSearchRequest&,
                               const platform::InputTipsSearchResponse&) override;
    void onGeocodeSearchDone(const platform::GeocodeSearchRequest&,
                             const platform::GeocodeSearchResponse&) override;

    platform::TableView* table = nullptr;
    platform::SearchBar* searchBar() const { return searchBar_; }

private:
    QStringList cityRestriction() const;

    AddressDelegate* delegate_ = nullptr;
    QString addressType_;
    platform::SearchBar* searchBar_ = nullptr;
    std::vector<platform::Tip> addressArray_;
    std::unique_ptr<platform::PlaceSearch> search_;
    // The place asked for and the kind it was asked as. An answer is delivered only for it:
    // leaving the screen abandons it, so a late answer is never taken for a later pick.
    struct PendingPlace {
        platform::GeocodeSearchRequest request;
        QString addressType;
    };
    std::optional<PendingPlace> pendingPlace_;
};
