/*
 * Runs two table screens: the community tab, which mixes boards and posts in one table, and the
 * paged post list of a single board. Each appearance sends a request. A successful reply replaces
 * or extends the arrays that the table callbacks read, while a refusal or failure shows a hint
 * only if there are no rows. Selecting a row stores a copy of its record and performs a segue, and
 * prepareForSegue then hands that copy to the destination through PlacardReceiver or PostReceiver.
 */
#include "CommunityScreens.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "ListPaging.h"
#include "Localization.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "TabBarController.h"
#include "Values.h"
#include "Window.h"

using namespace platform;

namespace {

// The table is a child of root and goes with it, so the pointer the screens keep does not own it.
// Each screen passes itself as both source and delegate.
TableView* makeTable(QWidget* root, int height, TableViewDataSource* source,
                     TableViewDelegate* delegate) {
    auto* table = new TableView(root);
    table->setObjectName("table");
    table->setGeometry(0, 0, Window::kWidth, height);
    table->setDataSource(source);
    table->setTableDelegate(delegate);
    return table;
}

} // namespace

// ---- The Community tab

void KuvoCommunityController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    // The tab bar covers the bottom.
    table = makeTable(root, root->height() - TabBar::kHeight, this, this);
    setView(root);
}

// No request is sent here. The progress text shown at the end covers the one that viewWillAppear
// starts, which is why that request leaves the overlay to the screen.
void KuvoCommunityController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, QStringLiteral("社区"));
    placards.clear();
    posts.clear();
    // The first load, from the first appearance, runs under this.
    showHUDwithStr(localized("infoWaiting"));
}

void KuvoCommunityController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
    obtainPlacard(false);
}

// With showsProgress false the request brings no progress text of its own. That suits the first
// load, which already has one, and later silent reloads.
void KuvoCommunityController::obtainPlacard(bool showsProgress) {
    kuvo::Request request;
    request.path = "placard/getList";
    request.overlay =
        showsProgress ? kuvo::Request::Overlay::Text : kuvo::Request::Overlay::ShownByScreen;
    request.overlayText = localized("infoWaiting");
    request.messageKey = "errors";
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        const QVariantMap info = reply.infoMap();
        const auto placardList = kuvo::field::list(info, "placards");
        const auto postList = kuvo::field::list(info, "posts");
        // Both lists must be present, but one of them may be empty. Three boards with an empty
        // post list rebuild the rows, whereas a reply without "posts" leads to the hint even if it
        // carries boards.
        if (placardList.hasValue() && postList.hasValue() &&
            !(placardList.value().isEmpty() && postList.value().isEmpty())) {
            initializePlacardArray(placardList.value(), postList.value());
            return;
        }
        // The rows shown before stay under the hint.
        showNotiView(table, false, nullptr);
    };
    request.onRefusal = [this](const kuvo::ReplyEnvelope&) { hintWhenEmpty(); };
    request.onFailure = [this](const HttpError&) { hintWhenEmpty(); };
    // The class name is needed because the local variable request hides the member function of the
    // same name.
    SuperViewController::request(std::move(request));
}

// A failed reload stays silent while older rows are on screen. Without rows, the hint gets
// showView as its callback so the load can be repeated.
void KuvoCommunityController::hintWhenEmpty() {
    if (placards.isEmpty() && posts.isEmpty())
        showNotiView(table, true, weakly(&KuvoCommunityController::showView));
}

// Both arrays are replaced before the single reload, because numberOfRows and cellForRow read them
// together and a half-updated pair would map rows to the wrong records.
void KuvoCommunityController::initializePlacardArray(const QVariantList& placardList,
                                                     const QVariantList& postList) {
    hiddenNotiView();
    placards = kuvo::paging::recordsOf<KuvoPlacard>(placardList);
    posts = kuvo::paging::recordsOf<KuvoPosts>(postList);
    table->reloadData();
}

// Unlike the reload on appearance, this one asks for the progress text, since the hint has just
// been removed and the table is empty when hintWhenEmpty offered it.
void KuvoCommunityController::showView() {
    hiddenNotiView();
    obtainPlacard(true);
}

TableViewCell* KuvoCommunityController::cellForRow(TableView* tableView, IndexPath indexPath) {
    const int row = indexPath.row;
    if (row < placards.size())
        return kuvo::community::placardCell(tableView, placards.at(row));
    // Posts are numbered after the boards: with 3 boards, row 3 is posts[0] and row 7 is posts[4].
    // There is no range check, so the row must be below numberOfRows.
    return kuvo::community::postCell(tableView, posts.at(row - placards.size()));
}

int KuvoCommunityController::heightForRow(TableView*, IndexPath indexPath) {
    const int row = indexPath.row;
    if (row < placards.size())
        return kuvo::community::kPlacardRowHeight;
    if (row - placards.size() < posts.size())
        return kuvo::community::postRowHeight(posts.at(row - placards.size()));
    // A row beyond both lists gets the text row's height instead of reading past the end.
    return kuvo::community::kPostRowHeight;
}

void KuvoCommunityController::didSelectRow(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRow(indexPath);
    const int row = indexPath.row;
    if (row < 0 || row >= placards.size() + posts.size())
        return;
    if (row < placards.size()) {
        // A copy is kept rather than the row number, so a reload that replaces the lists cannot
        // change which record is handed over.
        selectedPlacard_ = placards.at(row);
        performSegue("placardDetail");
    } else {
        selectedPost_ = posts.at(row - placards.size());
        performSegue("postDetail");
    }
}

// The identifiers must match those given to performSegue in didSelectRow. A destination that does
// not implement the receiver interface gets nothing, but the selection is dropped all the same, so
// it cannot reach a later segue.
void KuvoCommunityController::prepareForSegue(Segue& segue) {
    if (segue.identifier == QLatin1String("placardDetail") && selectedPlacard_) {
        if (auto* receiver = dynamic_cast<PlacardReceiver*>(segue.destination.get()))
            receiver->setPlacard(*selectedPlacard_);
        selectedPlacard_.reset();
    } else if (segue.identifier == QLatin1String("postDetail") && selectedPost_) {
        if (auto* receiver = dynamic_cast<PostReceiver*>(segue.destination.get()))
            receiver->setPost(*selectedPost_);
        selectedPost_.reset();
    }
}

// ---- A board's post list

void KuvoPlacardViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    // The table takes the full height here, with no strip left for a tab bar.
    table = makeTable(root, root->height(), this, this);
    setView(root);
}

// setPlacard must have been called by now: the title and the state of the write button are read
// from the board once, here. The paging helper also gets its table here, before viewWillAppear
// asks for the first page.
void KuvoPlacardViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    postArray.clear();
    paged_.setTable(table, this);
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, textForm(placard.name));
    auto* create = new Button(QStringLiteral("发帖"), nullptr);
    create->setObjectName("createPostBtn");
    create->setTitleFont(Fonts::named("STHeitiSC-Medium", 15));
    create->setTitleColor(Qt::white);
    create->setTitleColor(QColor(255, 255, 255, 110), Button::Disabled);
    create->resize(56, 32);
    // Shown on every board, usable only where users may write.
    create->setEnabled(placard.isWriteable());
    // The button is also the connection's context object, so the connection ends when the button
    // is destroyed.
    QObject::connect(create, &QAbstractButton::clicked, create,
                     [this] { performSegue("createPost"); });
    navigationItem().setRightItem(create);
    createButton = create;
    auto* header = new RefreshTableHeaderView;
    // Through the delegate a pull reaches refreshViewDidTrigger, and refreshViewIsLoading answers
    // from the paging state.
    header->setDelegate(this);
    table->setRefreshHeader(header);
    header->refreshLastUpdatedDate();
}

// Coming back from a post or from the editor loads the first page again, so pages appended earlier
// are replaced.
void KuvoPlacardViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    obtainPosts(false);
}

// The paging helper builds the request for the first or next page of this board. Every outcome
// must end in paged_.lay or paged_.finish; the paths that lay no page call finish themselves.
void KuvoPlacardViewController::obtainPosts(bool more) {
    kuvo::Request request = paged_.request("posts/getList", {{"placard_id", placard.ID}}, more);
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = localized("infoWaiting");
    request.onSuccess = [this, more](const kuvo::ReplyEnvelope& reply) {
        // A reply without a list is treated as an empty page. It is still laid when posts are
        // already held, and only an empty list on both sides leads to the hint.
        const QVariantList list = reply.hasInfoList() ? reply.infoList() : QVariantList{};
        if (!list.isEmpty() || !postArray.isEmpty()) {
            initializePosts(list, more);
        } else {
            paged_.finish();
            showNotiView(view(), false, nullptr);
        }
    };
    request.onRefusal = [this](const kuvo::ReplyEnvelope&) {
        paged_.finish();
        hintWhenEmpty();
    };
    request.onFailure = [this](const HttpError&) {
        paged_.finish();
        hintWhenEmpty();
    };
    SuperViewController::request(std::move(request));
}

// Posts already loaded stay visible without a hint when a further page or a refresh fails.
void KuvoPlacardViewController::hintWhenEmpty() {
    if (postArray.isEmpty())
        showNotiView(view(), true, weakly(&KuvoPlacardViewController::showView));
}

void KuvoPlacardViewController::initializePosts(const QVariantList& page, bool more) {
    // The footer follows the whole list: there while it holds full pages only.
    paged_.lay(postArray, page, more, kuvo::paging::Footer::FollowsList);
    // The hint goes only once there are rows to take its place.
    if (!postArray.isEmpty())
        hiddenNotiView();
}

void KuvoPlacardViewController::showView() {
    hiddenNotiView();
    obtainPosts(false);
}

void KuvoPlacardViewController::refreshViewDidTrigger(RefreshView* view) {
    // A pull on the footer asks for the next page, a pull on the header for the first.
    obtainPosts(view->kind() == RefreshView::Kind::Footer);
}

TableViewCell* KuvoPlacardViewController::cellForRow(TableView* tableView, IndexPath indexPath) {
    return kuvo::community::postCell(tableView, postArray.at(indexPath.row));
}

int KuvoPlacardViewController::heightForRow(TableView*, IndexPath indexPath) {
    // The row is checked against the current list, with the text row's height as the fallback.
    if (indexPath.row < 0 || indexPath.row >= postArray.size())
        return kuvo::community::kPostRowHeight;
    return kuvo::community::postRowHeight(postArray.at(indexPath.row));
}

void KuvoPlacardViewController::didSelectRow(TableView* tableView, IndexPath indexPath) {
    tableView->deselectRow(indexPath);
    if (indexPath.row < 0 || indexPath.row >= postArray.size())
        return;
    selectedPost_ = postArray.at(indexPath.row);
    performSegue("postDetail");
}

void KuvoPlacardViewController::prepareForSegue(Segue& segue) {
    if (segue.identifier == QLatin1String("postDetail") && selectedPost_) {
        if (auto* receiver = dynamic_cast<PostReceiver*>(segue.destination.get()))
            receiver->setPost(*selectedPost_);
        selectedPost_.reset();
    } else if (segue.identifier == QLatin1String("createPost")) {
        // The editor gets the board this screen holds, so no stored selection is needed or cleared
        // for this segue.
        if (auto* receiver = dynamic_cast<PlacardReceiver*>(segue.destination.get()))
            receiver->setPlacard(placard);
    }
}
