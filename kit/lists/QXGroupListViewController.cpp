/*
 * Lists the conversations of type 3, filled from the client library each time the screen appears
 * or the app returns to the foreground. Every refresh empties groupStore, filters the fetched
 * conversations into it and reloads the table through the base class, which reads the same vector
 * through rows(). Connection states arrive by way of a receiver that holds the list strongly and
 * passes each one to the main queue. Taps open a chat, and menu choices come back from the base
 * class through togglePin.
 */
#include "QXGroupListViewController.h"

#include "Dispatch.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "QXIMClient.h"
#include "Style.h"
#include "Timing.h"

#include <algorithm>

namespace {

// The client facade's status receiver for a group list. The facade may call it, and drop
// its last copy, on the channel thread: the list itself is let go on the main queue only.
class GroupListStatusReceiver : public QXConnectionStatusDelegate {
public:
    // The strong reference keeps the list alive for as long as the receiver exists, even when no
    // navigation stack holds it.
    explicit GroupListStatusReceiver(std::shared_ptr<QXGroupListViewController> list)
        : list_(std::move(list)) {}
    ~GroupListStatusReceiver() override {
        if (!list_)
            return;
        if (platform::MainQueue::isMainThread()) {
            list_.reset();
            return;
        }
        // Moving the pointer into the queued work leaves list_ empty, so ending this destructor on
        // another thread cannot destroy the list and its widgets there.
        platform::MainQueue::async([list = std::move(list_)]() mutable { list.reset(); });
    }
    void responseConnectionStatus(int64_t status) override {
        // The queued work holds the list weakly, so dropping that work on any thread cannot be
        // what frees the list. A strong reference is taken only on the main queue, for the length
        // of the call.
        std::weak_ptr<QXGroupListViewController> weak = list_;
        platform::MainQueue::async([weak, status] {
            if (auto list = weak.lock())
                list->responseConnectionStatus(status);
        });
    }

private:
    std::shared_ptr<QXGroupListViewController> list_;
};

} // namespace

QXGroupListViewController::QXGroupListViewController() {
    QXGroupListViewController* self = this;
    observations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("UIApplicationWillEnterForegroundNotification"),
        [self](const platform::Notification&) {
            // The cast holds because only this class registers the work, with itself as the
            // target. A list whose view is not loaded yet ignores the refresh.
            self->onMain([](QXConversationListBase* s) {
                static_cast<QXGroupListViewController*>(s)->refreshGroupList();
            });
        }));
}

std::shared_ptr<QXGroupListViewController> QXGroupListViewController::create() {
    // The constructor is protected, so std::make_shared cannot reach it and plain new is used.
    std::shared_ptr<QXGroupListViewController> list(new QXGroupListViewController);
    // The newest group list gets every status from now on, also once popped.
    QXIMClient::sharedQXIMClient().setConnectionStatusDelegate(
        std::make_shared<GroupListStatusReceiver>(list));
    return list;
}

QXGroupListViewController::~QXGroupListViewController() {
    // Cleared here and not only in the base destructor, because the observer works on this derived
    // part, which is gone by the time the base destructor runs.
    observations_.clear();
}

void QXGroupListViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    installTable();
    groupStore.clear();
    setNavigationTitle(QStringLiteral("我的群组"), Qt::white);
}

void QXGroupListViewController::configureNavigationBar() {
    installBackButton();
}

void QXGroupListViewController::viewWillAppear(bool) {
    if (platform::NavigationController* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    // Fetched on every appearance, so changes made while another screen was on top are picked up.
    refreshGroupList();
}

void QXGroupListViewController::viewDidAppear(bool) {
    checkReachability();
}

void QXGroupListViewController::refreshGroupList() {
    // Before the view is loaded there is no table to reload; viewWillAppear does the first fetch.
    if (!isViewLoaded())
        return;
    groupStore.clear();
    auto list = QXIMClient::sharedQXIMClient().getConversationList({1, 2, 3, 6});
    // Without a list from the client library the store stays empty and the table is reloaded with
    // no rows.
    if (list)
        fetchGroupListData(*list);
    // Rows found again take the place of the empty view, so groups never hide behind it.
    if (!groupStore.empty() && platform::viewWithTag(view(), kEmptyViewTag))
        dismissConversationStoreEmptyView();
    reloadRows();
}

// Appends without clearing, so the caller empties groupStore first. The incoming order is kept,
// while null entries and types other than 3 are skipped.
void QXGroupListViewController::fetchGroupListData(
    const std::vector<std::shared_ptr<QXConversation>>& list) {
    for (const auto& c : list)
        if (c && c->conversationType == 3)
            groupStore.push_back(c);
}

QString QXGroupListViewController::formatPhraseByRules(const QXConversation& c) {
    // A draft wins over the last message. fillRow compares with this very text to colour it red.
    if (!c.draft.empty())
        return QStringLiteral("［草稿］");
    return kitscreens::localizedDescription(c.lastestMessage);
}

platform::TableViewCell* QXGroupListViewController::cellForRow(platform::TableView*,
                                                               platform::IndexPath ip) {
    // Made without a reuse identifier: never handed out again.
    auto* cell = new ConversationListItemCell(QString());
    cell->setMenuActionDelegate(this);
    cell->setPortraitStyle(int(portraitStyle));
    // A row outside the store still gets a cell, only left unfilled.
    if (ip.row < 0 || size_t(ip.row) >= groupStore.size())
        return cell;
    fillRow(cell, groupStore[size_t(ip.row)], ip.row, true);
    return cell;
}

void QXGroupListViewController::didSelectRow(platform::TableView* table, platform::IndexPath ip) {
    // Done before the checks, so a refused tap does not leave its row selected.
    table->deselectRow(ip);
    if (selectionBlocked(ip.row))
        return;
    if (ip.row < 0 || size_t(ip.row) >= groupStore.size())
        return;
    onSelectedTableRow(groupStore[size_t(ip.row)]);
}

void QXGroupListViewController::onSelectedTableRow(const std::shared_ptr<QXConversation>& c) {
    if (c)
        openChat(c->targetId, 3, c->conversationTitle);
}

void QXGroupListViewController::togglePin(const std::shared_ptr<QXConversation>& c) {
    // The place of an un-pinned row depends on the rest of the order, so the list is fetched
    // again. menuChooseIndex has told the client library of the change before this runs.
    if (c->isTop) {
        c->isTop = false;
        refreshGroupList();
        return;
    }
    // Pinned: to the front at once, without asking the store again.
    c->isTop = true;
    // Matches the object itself, not its id. Pinning C in A, B, C gives C, A, B. The argument must
    // not be a reference to an element of groupStore, as the erase would shift another
    // conversation into it; menuChooseIndex passes its own copy.
    auto at = std::find(groupStore.begin(), groupStore.end(), c);
    if (at != groupStore.end())
        groupStore.erase(at);
    groupStore.insert(groupStore.begin(), c);
    reloadRows();
}
