/*
 * Sends the text of a search field to the server as a key and lists the users that come back;
 * tapping a row opens that user's page. Both a change of the text and the search key lead to
 * findFriend, whose reply goes through initializeContactArray into resultArray, the one list the
 * table callbacks read. A reply without users leaves that list alone and lays a hint over it.
 */
#include "FindFriendViewController.h"

#include "KuvoContactsViewController.h"
#include "KuvoGlobal.h"
#include "Localization.h"
#include "NavigationController.h"
#include "PersonPageTarget.h"
#include "Window.h"

#include <utility>

using namespace platform;

void FindFriendViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    tView = new QWidget(root);
    tView->setObjectName("tView");
    tView->setGeometry(root->rect());
    table = contactTable(tView);
    table->setDataSource(this);
    table->setTableDelegate(this);
    // Besides rows and taps, the screen needs the scroll events: scrollViewWillBeginDragging puts
    // the keyboard away.
    table->setDelegate(this);
    setView(root);
}

void FindFriendViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    searchBar_ = new SearchBar;
    searchBar_->setObjectName("searchBar");
    // The bar centres its title view: only the size tells.
    const int width = Window::kWidth - 120;
    searchBar_->setGeometry(-width / 2, -10, width, 40);
    searchBar_->setBarTintColor(QColor(129, 216, 208));
    searchBar_->setTintColor(QColor(151, 151, 151));
    searchBar_->setDelegate(this);
    navigationItem().setTitleView(searchBar_);
    // The keyboard comes up at once: as soon as the bar has taken the field in.
    giveKeyboard_ = true;
    resultArray.clear();
}

void FindFriendViewController::viewDidAppear(bool animated) {
    BaseViewController::viewDidAppear(animated);
    // Reading the flag also clears it, so the keyboard comes up at the first appearance after
    // loading and not again on the way back from a person's page.
    if (std::exchange(giveKeyboard_, false))
        searchBar_->becomeFirstResponder();
}

void FindFriendViewController::findFriend(const QString& key) {
    // Emptying the field sends nothing and returns before the hint is touched, so the earlier
    // results, or the hint over them, stay.
    if (key.isEmpty())
        return;
    hiddenNotiView();
    kuvo::Request request;
    request.path = "user_info/getList";
    request.parameters = {{"key", key}};
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.messageKey = "errors";
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    request.hintIn = tView;
    // The hint's button only takes the hint away (the base screen's showView): the search
    // runs again when the text changes or the search key is pressed.
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        const QVariantList records = reply.hasInfoList() ? reply.infoList() : QVariantList();
        initializeContactArray(records);
        // The same test as in initializeContactArray, so the hint shows exactly when the table was
        // not refilled: a list of one map and one string gives one row and no hint, a lone string
        // gives the hint.
        bool any = false;
        for (const QVariant& record : records)
            any = any || record.typeId() == QMetaType::QVariantMap;
        if (!any)
            showNotiView(tView, false, nullptr); // over the earlier results
    };
    // The class name is needed, because the plain name here means the local variable.
    SuperViewController::request(std::move(request));
}

void FindFriendViewController::initializeContactArray(const QVariantList& records) {
    // Gathered aside, so that resultArray is replaced only once at least one user is known.
    QList<KuvoUserModles> users;
    for (const QVariant& record : records) {
        if (record.typeId() != QMetaType::QVariantMap)
            continue;
        KuvoUserModles user;
        user.setValuesForKeysWithDictionary(record.toMap());
        users << user;
    }
    if (users.isEmpty())
        return;
    resultArray = users;
    table->reloadData();
}

void FindFriendViewController::searchBarTextDidBeginEditing(SearchBar* bar) {
    bar->setShowsCancelButton(true, true);
}

void FindFriendViewController::textDidChange(SearchBar*, const QString& text) {
    findFriend(text);
}

void FindFriendViewController::searchButtonClicked(SearchBar* bar) {
    bar->setShowsCancelButton(false, true);
    bar->resignFirstResponder();
    findFriend(bar->text());
}

// Cancel ends the editing only: the text and the results stay, and no search is sent.
void FindFriendViewController::cancelButtonClicked(SearchBar* bar) {
    bar->setShowsCancelButton(false, true);
    bar->resignFirstResponder();
}

TableViewCell* FindFriendViewController::cellForRow(TableView* tableView, IndexPath indexPath) {
    auto* cell = dynamic_cast<ContactTableViewCell*>(
        tableView->dequeueReusableCell(ContactTableViewCell::kIdentifier));
    if (!cell)
        cell = new ContactTableViewCell;
    // A row outside the list yields an empty user here, and so a blank cell.
    const KuvoUserModles user = resultArray.value(indexPath.row);
    cell->complate(user.nick_name, user.thumb_avatar_img);
    return cell;
}

int FindFriendViewController::heightForRow(TableView*, IndexPath) {
    return ContactTableViewCell::kHeight;
}

void FindFriendViewController::didSelectRow(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRow(indexPath);
    if (indexPath.row < 0 || indexPath.row >= resultArray.size())
        return;
    auto page = KuvoGlobal::obtainVcFromStoryBoard("Home", "personalDetail");
    auto* target = dynamic_cast<UserInfoTarget*>(page.get());
    NavigationController* navigation = navigationController();
    if (!target || !navigation)
        return;
    // The page gets its user before it is pushed, so it has the record by the time it is shown.
    target->setUserInfo(resultArray.at(indexPath.row));
    navigation->push(page, true);
}

void FindFriendViewController::scrollViewWillBeginDragging(ScrollView*) {
    searchBar_->resignFirstResponder();
}
