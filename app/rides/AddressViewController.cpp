/*
 * Turns typed text into a place with coordinates in two searches. Text from the search bar asks
 * for tips, which fill addressArray_ and the table; a tapped row sends the tip's name to the
 * geocoder, and the first match goes to the delegate before the screen pops. Both searches share
 * search_ and the same city limit, and pendingPlace_ ties a geocoding answer to the pick that
 * asked for it.
 */
#include "AddressViewController.h"

#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Window.h"

using namespace platform;

void AddressViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    table = new TableView(root);
    table->setObjectName("table");
    table->setGeometry(root->rect());
    table->setDataSource(this);
    table->setTableDelegate(this);
    table->setDelegate(this);
    setView(root);
}

void AddressViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    searchBar_ = new SearchBar;
    searchBar_->setObjectName("searchBar");
    searchBar_->resize(Window::kWidth - 120, 40);
    searchBar_->setPlaceholder(QStringLiteral("输入地点名称"));
    searchBar_->setDelegate(this);
    navigationItem().setTitleView(searchBar_);
    searchBar_->becomeFirstResponder();
}

// Dragging the list puts the keyboard away.
void AddressViewController::scrollViewWillBeginDragging(ScrollView*) {
    searchBar_->resignFirstResponder();
}

// An unknown city gives an empty list, so the search then names no city at all.
QStringList AddressViewController::cityRestriction() const {
    const QString city = KuvoGlobal::sharedKuvo().city;
    return city.isEmpty() ? QStringList() : QStringList{city};
}

void AddressViewController::searchAddress(const QString& text) {
    // The assignment destroys the search object of the request before, so one search is held at a
    // time, whether for tips or for geocoding.
    search_ = PlaceSearch::create(this);
    search_->searchInputTips(InputTipsSearchRequest{text, cityRestriction()});
    showNotiView(view(), false, nullptr);
}

void AddressViewController::searchGeocode(const QString& name) {
    const GeocodeSearchRequest request{name, cityRestriction()};
    // Recorded before the search starts, so that its answer finds the pick. The address type is
    // copied here because setAddressType may change it before the answer comes.
    pendingPlace_ = PendingPlace{request, addressType_};
    search_ = PlaceSearch::create(this);
    search_->searchGeocode(request);
}

void AddressViewController::viewWillDisappear(bool animated) {
    BaseViewController::viewWillDisappear(animated);
    pendingPlace_.reset();
}

void AddressViewController::textDidChange(SearchBar*, const QString& text) {
    searchAddress(text);
}

void AddressViewController::searchButtonClicked(SearchBar* bar) {
    bar->setShowsCancelButton(false, true);
    bar->resignFirstResponder();
    searchAddress(bar->text());
}

void AddressViewController::searchBarTextDidBeginEditing(SearchBar* bar) {
    bar->setShowsCancelButton(true, true);
}

void AddressViewController::cancelButtonClicked(SearchBar* bar) {
    bar->setShowsCancelButton(false, true);
    bar->resignFirstResponder();
}

TableViewCell* AddressViewController::cellForRow(TableView* tableView, IndexPath indexPath) {
    TableViewCell* cell = tableView->dequeueReusableCell("addressCell");
    if (!cell)
        cell = new TableViewCell("addressCell");
    // Rows index addressArray_ directly, so the array may be replaced only together with a
    // reloadData, as onInputTipsSearchDone does.
    const Tip& tip = addressArray_[size_t(indexPath.row)];
    cell->textLabel()->setText(tip.name);
    cell->detailTextLabel()->setText(tip.district);
    return cell;
}

void AddressViewController::didSelectRow(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRow(indexPath);
    if (indexPath.row >= 0 && size_t(indexPath.row) < addressArray_.size())
        searchGeocode(addressArray_[size_t(indexPath.row)].name);
}

void AddressViewController::onInputTipsSearchDone(const InputTipsSearchRequest&,
                                                  const InputTipsSearchResponse& response) {
    if (response.tips.empty())
        return;
    addressArray_ = response.tips;
    hiddenNotiView();
    table->reloadData();
}

void AddressViewController::onGeocodeSearchDone(const GeocodeSearchRequest& request,
                                                const GeocodeSearchResponse& response) {
    if (!pendingPlace_ || pendingPlace_->request.address != request.address ||
        pendingPlace_->request.city != request.city)
        return; // abandoned, or an answer to another pick
    if (response.geocodes.empty())
        return;
    const Geocode& geocode = response.geocodes.front();
    KuvoAddress address;
    address.address = geocode.formattedAddress;
    // "%f" writes six decimals: 30.5 becomes "30.500000".
    address.longitude = QString::asprintf("%f", geocode.location.longitude);
    address.latitude = QString::asprintf("%f", geocode.location.latitude);
    address.city = geocode.city;
    address.type = pendingPlace_->addressType;
    // Cleared before the delegate is called, so a second answer to the same request is dropped by
    // the check above. The type had to be read first.
    pendingPlace_.reset();
    // The screen may go with the pop; keep it until this call is done.
    auto self = shared_from_this();
    // The delegate has the address before the pop starts, so the screen below is filled in by the
    // time it shows.
    if (delegate_)
        delegate_->showAddress(address);
    if (auto* navigation = navigationController())
        navigation->pop(true);
}
