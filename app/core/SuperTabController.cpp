/*
 * Runs the five-tab shell: it loads the tab screens, draws a custom bar over them and keeps the
 * unread badge current. A tap on the bar becomes a tag, and selectVc turns that into an index for
 * both the controller and the bar. The badge is set once at load and again after each
 * "changeBadge" notification, both times through applyBadge. Methods that touch the bar need
 * viewDidLoad to have run, since the bar is created there.
 */
#include "SuperTabController.h"

#include "Controls.h"
#include "Dispatch.h"
#include "KuvoGlobal.h"
#include "MessagingSession.h"
#include "Style.h"
#include "Window.h"

using namespace platform;

namespace {

struct Tab {
    const char* set;
    const char* identifier;
};
// The position here is the tab index. titles() and the picture names are matched to it by
// position, so reordering tabs means changing all three lists, and kHomeIndex if Home moves.
constexpr Tab kTabs[] = {{"Infomation", "KuvoInfoNav"},
                         {"Contacts", "KuvoContactsNav"},
                         {"Home", "KuvoHomeNav"},
                         {"Community", "KuvoCommunityNav"},
                         {"Personal", "KuvoPersonalNav"}};
constexpr int kHomeIndex = 2;

} // namespace

SuperTabController::SuperTabController() = default;

SuperTabController::~SuperTabController() {
    // Before anything is torn down: no badge callback runs or starts after this.
    badgeObservation_.reset();
}

const QStringList& SuperTabController::titles() {
    static const QStringList names{"消息", "联系人", "首页", "社区", "个人"};
    return names;
}

void SuperTabController::viewDidLoad() {
    // The order matters: screens are installed before one is selected, and customTabBar creates
    // the bar that the last two steps use.
    getVC();
    customTabBar();
    defaultSelectVc();
    showBadgeNum();
}

void SuperTabController::viewWillAppear(bool) {
    // One observation for the shell's life; a badge update still queued for the main thread
    // when the shell goes is dropped.
    if (badgeObservation_)
        return;
    // Taken here and not in the constructor, because a shared pointer to the object does not exist
    // until construction has finished.
    self_ = std::static_pointer_cast<SuperTabController>(sharedFromThis());
    badgeObservation_ = NotificationCenter::defaultCenter().addObserver(
        "changeBadge", [this](const Notification&) { changeBadgeNum(); });
}

void SuperTabController::getVC() {
    std::vector<std::shared_ptr<ViewController>> screens;
    for (const Tab& tab : kTabs)
        screens.push_back(KuvoGlobal::obtainVcFromStoryBoard(tab.set, tab.identifier));
    // Home is selected at start: only its stack loads now.
    setViewControllers(std::move(screens), kHomeIndex);
}

// A selected picture is named after the plain one: `tab_home` gives `tab_home_on`. Clearing first
// keeps a second call from appending duplicates.
void SuperTabController::getImagesName() {
    images_ = {"tab_info", "tab_contacts", "tab_home", "tab_community", "tab_personal"};
    selectedImages_.clear();
    for (const QString& name : images_)
        selectedImages_ << name + "_on";
}

void SuperTabController::customTabBar() {
    getImagesName();
    QList<TabBar::Item> items;
    for (int i = 0; i < images_.size(); ++i)
        items.append({titles().at(i), images_.at(i), selectedImages_.at(i)});
    bar_ = new TabBar(items, view());
    buttonWidth_ = float(Window::kWidth) / float(items.size());
    // Button tags start at 2000, so a tap on Home, index 2, arrives in selectVc as 2002.
    bar_->onTap = [this](int index) { selectVc(2000 + index); };
    bar_->raise();
}

void SuperTabController::defaultSelectVc() {
    setSelectedIndex(kHomeIndex);
    bar_->setSelectedIndex(kHomeIndex);
    bar_->raise(); // over the tab's screen
}

// Expects a tag from 2000 to 2004, not an index. The controller and the bar hold separate
// selections, so both are set, and the bar is raised again to stay above the newly selected
// screen.
void SuperTabController::selectVc(int tag) {
    const int index = tag - 2000;
    setSelectedIndex(index);
    bar_->setSelectedIndex(index);
    bar_->raise();
}

QWidget* SuperTabController::btnWithTag(int tag) const {
    return bar_->button(tag - 2000);
}
// Labels have their own tag range from 3000: 3002 is Home's label, as 2002 is its button.
QWidget* SuperTabController::labWithTag(int tag) const {
    return bar_->label(tag - 3000);
}

void SuperTabController::showTabBar() {
    bar_->setShown(true, true);
}
void SuperTabController::hiddenTabBar() {
    bar_->setShown(false, true);
}
bool SuperTabController::isTabBarShown() const {
    return bar_->isShown();
}

QWidget* SuperTabController::badgeView() const {
    return bar_->badgeView();
}
QLabel* SuperTabController::numLab() const {
    return bar_->badgeLabel();
}

void SuperTabController::showBadgeNum() {
    applyBadge(kuvo::messaging::listedUnreadCount());
}

void SuperTabController::changeBadgeNum() {
    const int count = kuvo::messaging::listedUnreadCount();
    // The count travels by value, so the main thread shows the number read when the notification
    // was posted.
    MainQueue::async([self = self_, count] {
        if (auto shell = self.lock())
            shell->applyBadge(count);
    });
}

// Touches widgets, so it belongs on the main thread. Zero or less hides the badge, 99 shows as
// "99", and 100 shows as "99+" in a smaller font.
void SuperTabController::applyBadge(int count) {
    if (count < 1) {
        badgeView()->hide();
        return;
    }
    badgeView()->show();
    if (count <= 99) {
        numLab()->setFont(Fonts::named("HelveticaNeue", 10));
        numLab()->setText(QString::number(count));
    } else {
        numLab()->setFont(Fonts::system(7));
        numLab()->setText("99+");
    }
}
