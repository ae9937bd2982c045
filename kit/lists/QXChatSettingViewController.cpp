/*
 * Builds and runs the settings screen of one conversation, whose type decides the rows, the member
 * grid and the footer. Loading creates the rows first, then fetches settings, then hands both to
 * the table; the target id and type must be set before that. Messaging answers return through weak
 * pointers and the main queue, where applyDiscussion stores the new record and initViewData
 * rebuilds the grid from it. Taps are told apart by tag and lead to a confirmation sheet, a modal
 * screen or a messaging call. Leaving a discussion or creating one ends with a pop of the
 * navigation stack.
 */
#include "QXChatSettingViewController.h"

#include "Dispatch.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "QXChatListViewController.h"
#include "QXKitDataCenter.h"
#include "Style.h"
#include "Window.h"

#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {

constexpr int kTileWidth = QXHeadIconView::kWidth;
constexpr int kTileHeight = QXHeadIconView::kHeight;

std::string str(const QString& s) {
    return s.toStdString();
}

} // namespace

QXChatSettingViewController::QXChatSettingViewController() = default;
QXChatSettingViewController::~QXChatSettingViewController() = default;

// Needs a shared pointer to own the screen already, because sharedFromThis has nothing to share
// before that; it can't be used from the constructor.
std::shared_ptr<QXChatSettingViewController> QXChatSettingViewController::self() {
    return std::static_pointer_cast<QXChatSettingViewController>(sharedFromThis());
}

// Callbacks hold this instead of a strong pointer, so an answer still on its way doesn't keep a
// closed screen alive. Each one locks it first and does nothing when the screen has gone.
std::weak_ptr<QXChatSettingViewController> QXChatSettingViewController::weakSelf() {
    return self();
}

QString QXChatSettingViewController::currentUserId() const {
    return QXKitDataCenter::shareData().currentUserId();
}

// --- loading

void QXChatSettingViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    setNavigationTitle(QStringLiteral("设置"), Qt::white);
    // The rows come before getSettingInfo, since refreshNotificationSwitch returns at once while
    // messageControl_ is null and the first status request would be lost.
    createCellArray();
    iconArray_.clear();
    // tableView_ is still null here, so for a private chat initViewData builds the grid at once
    // but leaves it hidden. setTableHeaderView below then takes it up.
    getSettingInfo();
    tableView_ = new platform::TableView(view(), platform::TableViewStyle::Grouped);
    tableView_->setObjectName(QStringLiteral("settingTableView"));
    tableView_->setGeometry(view()->rect());
    // The rows are kept in cellArray_ and handed out again for the same index, so the table must
    // not delete or recycle them.
    tableView_->setCellsOwnedByDataSource(true);
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
    tableView_->show();
    kitscreens::onResize(view(), [this] { fitTable(); });
    // Null for groups and customer service, which have no grid, and for a discussion whose record
    // hasn't arrived yet. In the latter case initViewData sets the header later.
    tableView_->setTableHeaderView(outerHeadPad_);
    if (conversationType_ == 2) {
        const int width = platform::Window::kWidth;
        auto* footer = new QWidget;
        footer->resize(width, 45);
        auto* quit = new platform::Button(QStringLiteral("删除并退出"), footer);
        platform::setTag(quit, kQuitTag);
        // Centres the button in the footer with 21 points free on either side when view and window
        // are equally wide: at 375 it is 333 wide and starts at (375 - 333) / 2 = 21.
        quit->setGeometry((width - (view()->width() - 42)) / 2, 0, view()->width() - 42, 45);
        quit->setTitleFont(platform::Fonts::system(17));
        quit->setTitleColor(Qt::white);
        quit->setBackgroundImage(kitscreens::kitImage(QStringLiteral("red_background")));
        // A guarded pointer reads null once the button is gone, and buttonAction accepts null.
        QPointer<platform::Button> sender = quit;
        std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
        QObject::connect(quit, &platform::Button::clicked, [weak, sender] {
            if (auto screen = weak.lock())
                screen->buttonAction(sender);
        });
        tableView_->setTableFooterView(footer);
    }
    tableView_->reloadData();
}

// Runs on each resize of the view. The table is held through a guarded pointer, so a resize
// without a table does nothing.
void QXChatSettingViewController::fitTable() {
    if (tableView_)
        tableView_->setGeometry(view()->rect());
}

void QXChatSettingViewController::configureNavigationBar() {
    auto* back = new QPushButton;
    back->setObjectName(QStringLiteral("settingBack"));
    back->setFixedSize(22, 22);
    back->setFlat(true);
    back->setIcon(QIcon(kitscreens::kitImage(QStringLiteral("navigator_btn_back"))));
    back->setIconSize(QSize(22, 22));
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    QObject::connect(back, &QPushButton::clicked, [weak] {
        if (auto screen = weak.lock())
            screen->leftBarButtonItemPressed();
    });
    navigationItem().setLeftItem(back);
}

void QXChatSettingViewController::leftBarButtonItemPressed() {
    if (platform::NavigationController* nav = navigationController()) {
        // The pop may drop the stack's reference to this screen while its own method is still
        // running; the local shared pointer holds it until the method returns.
        auto keep = sharedFromThis();
        nav->pop(true);
    }
}

// Appends the new row to cellArray_, so the order of the calls is the order on screen and a row's
// index in the array is its table index.
platform::TableViewCell* QXChatSettingViewController::makeRow(const QString& text) {
    // The rows belong to this screen (no reuse): parented to its view until the table
    // shows them, so a row never shown still goes with the screen.
    auto* cell = new platform::TableViewCell({}, view());
    cell->hide();
    QLabel* label = platform::makeLabel(cell, text, platform::Fonts::system(15), Qt::black);
    label->setGeometry(10, 2, 140, 40);
    cellArray_.push_back(cell);
    return cell;
}

// Puts a switch at the right of the row and routes its changes to switchAction, which learns from
// the tag which setting is meant. The handler checks both the screen and the switch, as either may
// be gone.
platform::Switch* QXChatSettingViewController::makeSwitch(platform::TableViewCell* cell, int tag) {
    auto* control = new platform::Switch;
    control->setGeometry(240, 5, 90, 35);
    platform::setTag(control, tag);
    cell->setAccessoryView(control);
    QPointer<platform::Switch> sender = control;
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    control->onValueChanged = [weak, sender](bool) {
        if (auto screen = weak.lock(); screen && sender)
            screen->switchAction(sender);
    };
    return control;
}

// Picks the rows by conversation type. They are appended without clearing cellArray_, so a second
// call would add a second set. The switches for notifications and invitations get their state
// later, from the messaging answers.
void QXChatSettingViewController::createCellArray() {
    const auto type = uint64_t(conversationType_);
    auto pinRow = [&] {
        platform::TableViewCell* cell = makeRow(QStringLiteral("置顶聊天"));
        topControl_ = makeSwitch(cell, kTopTag);
        // The pin state is read directly, without a callback. A conversation the client doesn't
        // return shows as not pinned.
        auto conversation = QXIMClient::sharedQXIMClient().getConversation(type, str(targetId_));
        topControl_->setOn(conversation && conversation->isTop);
    };
    auto notifyRow = [&] {
        platform::TableViewCell* cell = makeRow(QStringLiteral("新消息通知"));
        messageControl_ = makeSwitch(cell, kNotifyTag);
    };
    auto clearRow = [&](const QString& text) {
        platform::TableViewCell* cell = makeRow(text);
        // The tag sits on the row itself, because didSelectRow looks at the row's tag to choose an
        // action. The pin and notification rows carry theirs on the switch, so tapping those rows
        // does nothing more than deselect them.
        platform::setTag(cell, kClearTag);
    };
    switch (conversationType_) {
    case 1:
    case 3:
        pinRow();
        notifyRow();
        clearRow(QStringLiteral("清空聊天记录"));
        break;
    case 5:
        notifyRow();
        clearRow(QStringLiteral("清空客服记录"));
        break;
    // Discussions (type 2) come here, and so does any type not listed above.
    default: {
        platform::TableViewCell* name = makeRow(QStringLiteral("讨论组名称"));
        platform::setTag(name, kNameTag);
        name->setAccessoryType(platform::TableViewCell::AccessoryType::DisclosureIndicator);
        discussionNameLabel_ =
            platform::makeLabel(name, QStringLiteral("讨论组"), platform::Fonts::system(15),
                                Qt::black, Qt::AlignCenter);
        discussionNameLabel_->setObjectName(QStringLiteral("discussionNameLabel"));
        // Ends 30 points before the right edge, clear of the disclosure arrow: in a view 375 wide
        // the label covers 255 to 345.
        discussionNameLabel_->setGeometry(view()->width() - 90 - 30, 2, 90, 40);
        pinRow();
        notifyRow();
        platform::TableViewCell* invite = makeRow(QStringLiteral("开放成员邀请"));
        // Row and switch share this tag for different readers: applyDiscussion finds the row by it
        // to remove it, and switchAction recognises the switch by it.
        platform::setTag(invite, kInviteTag);
        inviteControl_ = makeSwitch(invite, kInviteTag);
        clearRow(QStringLiteral("清空聊天记录"));
        break;
    }
    }
}

// A private chat needs no request for its grid, as the partner's id is the target id. A discussion
// must fetch its record first, and when that fails the screen stays without a grid. Groups and
// customer service get a title and the notification state.
void QXChatSettingViewController::getSettingInfo() {
    switch (conversationType_) {
    case 1:
        initViewData({targetId_});
        break;
    case 2: {
        std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
        QXIMClient::sharedQXIMClient().getDiscussion(
            str(targetId_),
            [weak](std::shared_ptr<QXDiscussion> discussion) {
                // Widgets may be touched on the main thread alone, so the answer is passed on to
                // the main queue. The weak pointer is locked there, at the moment of use.
                platform::MainQueue::async([weak, discussion] {
                    if (auto screen = weak.lock())
                        screen->applyDiscussion(discussion, Variant::Initial);
                });
            },
            [](int64_t) {});
        break;
    }
    case 3:
    case 5:
        setNavigationTitle(conversationType_ == 3 ? QStringLiteral("群消息设置")
                                                  : QStringLiteral("客服消息设置"),
                           Qt::white);
        // Skipped during loading, when the table doesn't exist yet; it takes effect when the
        // method is called again later.
        if (tableView_) {
            tableView_->setTableHeaderView(nullptr);
            tableView_->reloadData();
        }
        refreshNotificationSwitch();
        break;
    default:
        break;
    }
}

// Asks for the notification state and sets the switch when the answer comes. Type and target are
// copied beforehand, so the background task doesn't read members that the main thread may be
// changing.
void QXChatSettingViewController::refreshNotificationSwitch() {
    if (!messageControl_)
        return;
    const auto type = uint64_t(conversationType_);
    const std::string target = str(targetId_);
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    platform::BackgroundQueue::async([weak, type, target] {
        // The answer comes on the messaging thread and goes on to the main queue without
        // waiting there: a messaging thread blocked on the main thread deadlocks whenever
        // the main thread waits for that thread (an orderly exit, a test's teardown).
        QXIMClient::sharedQXIMClient().getConversationNotificationStatus(
            type, target,
            [weak](int32_t status) {
                platform::MainQueue::async([weak, status] {
                    auto screen = weak.lock();
                    // Checked again because the switch may have gone between request and answer.
                    if (!screen || !screen->messageControl_)
                        return;
                    // 1 means notifications are on and 0 that they are off. Any other status
                    // leaves the switch as it is, and so does a failed request.
                    if (status == 1)
                        screen->messageControl_->setOn(true);
                    else if (status == 0)
                        screen->messageControl_->setOn(false);
                });
            },
            [](int64_t) {});
    });
}

// --- discussion records

void QXChatSettingViewController::setInviteFromStatus(int32_t status) {
    if (!inviteControl_)
        return;
    // The status runs opposite to the switch: 0 is open to invitations and turns it on, 1 turns it
    // off. Other values change nothing.
    if (status == 0)
        inviteControl_->setOn(true);
    else if (status == 1)
        inviteControl_->setOn(false);
}

// Takes in a discussion record and brings the grid, name and invitation switch in line with it.
// Initial is the first load and may also remove the invitation row; Changed follows later edits
// and also takes over the record's id as target. A null record changes nothing. Must run on the
// main thread.
void QXChatSettingViewController::applyDiscussion(std::shared_ptr<QXDiscussion> discussion,
                                                  Variant variant) {
    if (!discussion)
        return;
    // Stored before initViewData, which reads the creator and invitation status from it to decide
    // on the add and delete tiles.
    discussionInfo_ = discussion;
    std::vector<QString> members;
    for (const std::string& id : discussion->memberIdList)
        members.push_back(QString::fromStdString(id));
    const QString name = QString::fromStdString(discussion->discussionName);
    if (variant == Variant::Initial) {
        if (discussionNameLabel_)
            discussionNameLabel_->setText(name);
        initViewData(members);
        setInviteFromStatus(discussion->inviteStatus);
        // Members other than the creator don't get to switch invitations, so their row is removed
        // again after createCellArray made it.
        if (QString::fromStdString(discussion->creatorId) != currentUserId()) {
            std::vector<QPointer<platform::TableViewCell>> removed;
            // Walks backwards so that erasing a row doesn't shift the ones still to be visited.
            // With five rows and the invitation at index 3, index 4 is seen first, then 3 is
            // erased, then 2 to 0 follow.
            for (size_t i = cellArray_.size(); i-- > 0;) {
                if (cellArray_[i] && platform::tag(cellArray_[i]) == kInviteTag) {
                    removed.push_back(cellArray_[i]);
                    cellArray_.erase(cellArray_.begin() + std::ptrdiff_t(i));
                }
            }
            // Cleared before the reload and the delete, so that nothing reaches the switch while
            // its row is on the way out. Later calls of setInviteFromStatus then return at once.
            inviteControl_ = nullptr;
            // The table lets go of the rows before they go.
            if (tableView_)
                tableView_->reloadData();
            // Guarded pointers: if the reload has already destroyed a row, data() is null and the
            // delete does nothing.
            for (const auto& cell : removed)
                delete cell.data();
        }
        return;
    }
    initViewData(members);
    if (discussionNameLabel_)
        discussionNameLabel_->setText(name);
    setInviteFromStatus(discussion->inviteStatus);
    // Clearing, quitting, removing members and the switches address the discussion by targetId_,
    // so it has to follow the record.
    targetId_ = QString::fromStdString(discussion->discussionId);
}

void QXChatSettingViewController::needUpdateDiscussionInfo(
    std::shared_ptr<QXDiscussion> discussion) {
    applyDiscussion(std::move(discussion), Variant::Changed);
}

// Rebuilds the grid from the new member list and follows the discussion's id, but leaves
// discussionInfo_ alone. The add and delete tiles are therefore still decided by the record stored
// before.
void QXChatSettingViewController::didInviteMembers(std::shared_ptr<QXDiscussion> discussion) {
    if (!discussion)
        return;
    std::vector<QString> members;
    for (const std::string& id : discussion->memberIdList)
        members.push_back(QString::fromStdString(id));
    initViewData(members);
    targetId_ = QString::fromStdString(discussion->discussionId);
}

// Goes through the main queue like the other messaging answers, so the caller's thread doesn't
// matter. The discussion is captured by value and stays alive until the task has run.
void QXChatSettingViewController::responseDiscussionInfoSuccess(
    const std::shared_ptr<QXDiscussion>& discussion, const std::any&) {
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    platform::MainQueue::async([weak, discussion] {
        if (auto screen = weak.lock())
            screen->applyDiscussion(discussion, Variant::Changed);
    });
}

void QXChatSettingViewController::responseCreateDiscussionSuccess(
    const std::shared_ptr<QXDiscussion>& discussion, const std::any&) {
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    platform::MainQueue::async([weak, discussion] {
        if (auto screen = weak.lock())
            screen->didCreateDiscussion(discussion);
    });
}

// Code 0 is not treated as a failure and shows no alert. The alert needs nothing from the screen,
// so it appears even if the screen has gone by then.
void QXChatSettingViewController::responseCreateDiscussionError(int64_t code) {
    if (code == 0)
        return;
    platform::MainQueue::async([] {
        platform::AlertView::show({}, QStringLiteral("创建讨论组失败"), {},
                                  {QStringLiteral("确定")});
    });
}

// --- rows

platform::TableViewCell* QXChatSettingViewController::cellForRow(platform::TableView*,
                                                                 platform::IndexPath ip) {
    // The sign is tested first, since a negative row cast to size_t would turn into a huge number.
    if (ip.row < 0 || size_t(ip.row) >= cellArray_.size())
        return nullptr;
    return cellArray_[size_t(ip.row)];
}

// Deselects before anything else, so the highlight goes away for rows without an action too. The
// entry itself can be null, as cellArray_ holds guarded pointers, and is checked before its tag is
// read.
void QXChatSettingViewController::didSelectRow(platform::TableView* table, platform::IndexPath ip) {
    table->deselectRow(ip, true);
    if (ip.row < 0 || size_t(ip.row) >= cellArray_.size() || !cellArray_[size_t(ip.row)])
        return;
    switch (platform::tag(cellArray_[size_t(ip.row)])) {
    case kClearTag:
        showSheet(QStringLiteral("清空聊天记录"), kClearTag);
        break;
    case kNameTag:
        renameDiscussionName(conversationType_, targetId_,
                             discussionNameLabel_ ? discussionNameLabel_->text() : QString());
        break;
    default:
        break;
    }
}

// The screen owns the sheet, and showing another one destroys the one before. The tag travels with
// the sheet and tells actionSheetClickedButtonAtIndex what was confirmed.
void QXChatSettingViewController::showSheet(const QString& title, int tag) {
    sheet_ = std::make_unique<platform::ActionSheet>(title, this, QStringLiteral("取消"),
                                                     QStringLiteral("确定"), QStringList{});
    sheet_->tag = tag;
    sheet_->showInView(view());
}

void QXChatSettingViewController::actionSheetClickedButtonAtIndex(platform::ActionSheet* sheet,
                                                                  int index) {
    // Index 0 confirms. Every other button leaves the conversation untouched.
    if (index != 0)
        return;
    if (sheet->tag == kClearTag)
        clearMessages();
    else if (sheet->tag == kQuitTag)
        quitDiscussion();
}

void QXChatSettingViewController::clearMessages() {
    if (!QXIMClient::sharedQXIMClient().clearMessages(uint64_t(conversationType_), str(targetId_)))
        return;
    // Posted after a successful clear and not otherwise, so listeners don't empty a chat whose
    // messages are still stored. The object is a shared pointer to this class, and a listener has
    // to unwrap exactly that type.
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationClearConversationMessage"), QVariant::fromValue(self()));
}

// Opens the confirmation and no more; quitDiscussion runs once the sheet is confirmed.
void QXChatSettingViewController::buttonAction(QWidget* sender) {
    if (!sender || platform::tag(sender) != kQuitTag)
        return;
    showSheet(QStringLiteral("删除并且退出讨论组"), kQuitTag);
}

// Leaves the discussion and, after success, goes back past the chat it belonged to. On failure the
// screen stays where it is.
void QXChatSettingViewController::quitDiscussion() {
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    QXIMClient::sharedQXIMClient().quitDiscussion(
        str(targetId_),
        [weak](std::shared_ptr<QXDiscussion>) {
            platform::MainQueue::async([weak] {
                auto screen = weak.lock();
                if (!screen)
                    return;
                platform::NavigationController* nav = screen->navigationController();
                if (!nav)
                    return;
                // A copy of the stack: its shared pointers keep the screens alive while popTo
                // takes them off.
                const auto stack = nav->viewControllers();
                if (stack.size() < 3)
                    return;
                const auto at = std::find(stack.begin(), stack.end(), screen);
                // The target is two places below this screen. In a stack of list, chat, settings
                // this one is at 2, so the pop goes to the list at 0. With fewer than two screens
                // beneath it, the iterator would run before the beginning.
                if (at == stack.end() || at - stack.begin() < 2)
                    return;
                nav->popTo((at - 2)->get(), true);
            });
        },
        [](int64_t) {});
}

// Sends the switch's new value to the messaging client. The switch has already moved when this
// runs, so isOn() is the wanted state and not the old one.
void QXChatSettingViewController::switchAction(platform::Switch* sender) {
    const auto type = uint64_t(conversationType_);
    const std::string target = str(targetId_);
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    // A refused change puts the switch back as it was.
    auto flipBack = [weak](QPointer<platform::Switch> QXChatSettingViewController::*control) {
        return [weak, control](int64_t) {
            platform::MainQueue::async([weak, control] {
                auto screen = weak.lock();
                if (screen && (screen.get()->*control))
                    (screen.get()->*control)->setOn(!(screen.get()->*control)->isOn());
            });
        };
    };
    switch (platform::tag(sender)) {
    case kTopTag:
        // Takes no callbacks, so unlike the two settings below there is no flipping back here.
        QXIMClient::sharedQXIMClient().setConversationToTop(type, target, sender->isOn());
        break;
    case kNotifyTag:
        // The flag is the inverse of the switch: turning notifications off passes true.
        QXIMClient::sharedQXIMClient().setConversationNotificationStatus(
            type, target, !sender->isOn(), [](int32_t) {},
            flipBack(&QXChatSettingViewController::messageControl_));
        break;
    case kInviteTag:
        QXIMClient::sharedQXIMClient().setDiscussionInviteStatus(
            target, sender->isOn(), [] {}, flipBack(&QXChatSettingViewController::inviteControl_));
        break;
    default:
        break;
    }
}

// Opens the rename screen modally in a navigation controller of its own, with this one's bar
// background copied over. The result comes back through didRenameDiscussonName.
void QXChatSettingViewController::renameDiscussionName(int conversationType,
                                                       const QString& targetId,
                                                       const QString& oldName) {
    auto rename = std::make_shared<QXRenameViewController>();
    rename->delegate = std::static_pointer_cast<RenameViewControllerDelegate>(self());
    rename->targetId = targetId;
    rename->oldName = oldName;
    rename->conversationType = (unsigned long long)conversationType;
    auto nav = std::make_shared<platform::NavigationController>(rename);
    if (platform::NavigationController* mine = navigationController())
        nav->navigationBar()->setBackgroundImage(mine->navigationBar()->backgroundImage());
    present(nav, true);
}

// Updates the label alone; discussionInfo_ keeps the old name until the next record arrives.
void QXChatSettingViewController::didRenameDiscussonName(const QString& name) {
    if (discussionNameLabel_)
        discussionNameLabel_->setText(name);
}

// --- the member grid

QXChatSettingViewController::GridLayout QXChatSettingViewController::gridLayout(int width,
                                                                                int tileCount) {
    // For a width of 375 and six tiles of 75 by 90: inner is 355, four tiles fit a row, and (6 +
    // 3) / 4 gives two rows. The pad is 355 by 180, the header 375 by 200. Columns are 88.75 wide,
    // so the sixth tile (row 1, column 1) starts at 6.875 + 88.75 = 95.625, rounded to 96, and at
    // y 90.
    GridLayout g;
    const int inner = width - 20;
    // At least one tile a row, even on a width too small for it; a zero would break the divisions
    // below.
    g.perRow = std::max(1, inner / kTileWidth);
    // Rounds up without floating point. No tiles give no rows, leaving a header 20 points high.
    g.rows = (tileCount + g.perRow - 1) / g.perRow;
    g.pad = QRect(10, 10, inner, kTileHeight * g.rows);
    g.header = QSize(width, kTileHeight * g.rows + 20);
    // Kept as a fraction and rounded once per tile, so rounding errors don't add up across a row.
    const double column = double(inner) / g.perRow;
    for (int i = 0; i < tileCount; ++i) {
        const int r = i / g.perRow;
        const int c = i % g.perRow;
        const double x = (column - kTileWidth) / 2 + column * c;
        g.tiles.push_back(QRect(int(std::lround(x)), kTileHeight * r, kTileWidth, kTileHeight));
    }
    return g;
}

// Throws the old grid away and builds a new one: a tile for each id, then the add and delete tiles
// where allowed. Afterwards it becomes the table's header, or waits hidden for the table. Reads
// discussionInfo_, so a new record has to be stored before the call.
void QXChatSettingViewController::initViewData(const std::vector<QString>& userIds) {
    iconArray_.clear();
    delete outerHeadPad_.data(); // the pad and its tiles go with it
    // The pad is a child of the outer view, so this pointer normally reads null by now and the
    // delete does nothing.
    delete headsPad_.data();
    const QString me = currentUserId();
    const QPixmap portrait = kitscreens::kitImage(QStringLiteral("default_portrait"));
    // The tiles are made without a parent first, because the pad's size depends on how many there
    // are.
    std::vector<QXHeadIconView*> tiles;
    for (const QString& id : userIds) {
        auto* tile = new QXHeadIconView(QRect(0, 0, kTileWidth, kTileHeight), id, portrait, id);
        tile->type = 0;
        tiles.push_back(tile);
    }
    // False while no record is stored, so no delete tile shows up before the creator is known.
    const bool creator =
        discussionInfo_ && QString::fromStdString(discussionInfo_->creatorId) == me;
    // A private chat can always be extended into a discussion. In a discussion the tile needs open
    // invitations (status 0) or the creator: with status 1 an ordinary member gets neither of the
    // two button tiles.
    const bool addTile =
        conversationType_ == 1 || (conversationType_ == 2 && discussionInfo_ &&
                                   (discussionInfo_->inviteStatus == 0 || creator));
    const bool deleteTile = conversationType_ == 2 && creator;
    auto buttonTile = [&](const QString& image, int tag) {
        // Button tiles have no user id and type 1, by which headIconClicked tells them from
        // members.
        auto* tile = new QXHeadIconView(QRect(0, 0, kTileWidth, kTileHeight), QString(),
                                        kitscreens::kitImage(image), std::nullopt);
        tile->type = 1;
        platform::setTag(tile, tag);
        tiles.push_back(tile);
    };
    if (addTile)
        buttonTile(QStringLiteral("add_members"), kAddTileTag);
    if (deleteTile)
        buttonTile(QStringLiteral("delete_members"), kDeleteTileTag);

    const int width = platform::Window::kWidth;
    const GridLayout g = gridLayout(width, int(tiles.size()));
    auto* outer = new QWidget(view());
    outer->setObjectName(QStringLiteral("OuterHeadPadView"));
    outer->setGeometry(QRect(QPoint(0, 0), g.header));
    auto* pad = new QWidget(outer);
    pad->setObjectName(QStringLiteral("HeadsPadView"));
    pad->setGeometry(g.pad);
    pad->setAttribute(Qt::WA_StyledBackground);
    // The selector names the pad, so the grey background and round corners don't spread to the
    // tiles inside it.
    pad->setStyleSheet(
        QStringLiteral("#HeadsPadView { background: rgb(213, 213, 213); border-radius: 4px; }"));
    for (size_t i = 0; i < tiles.size(); ++i) {
        QXHeadIconView* tile = tiles[i];
        tile->setParent(pad);
        tile->setGeometry(g.tiles[i]);
        tile->delegate = this;
        tile->setPortraitStyle(portraitStyle);
        // Qt hides a widget when its parent changes, so the tile has to be shown after setParent.
        tile->show();
        iconArray_.push_back(tile);
    }
    pad->show();
    headsPad_ = pad;
    outerHeadPad_ = outer;
    if (tableView_) {
        tableView_->setTableHeaderView(outer);
        tableView_->reloadData();
    } else {
        outer->hide(); // the table takes it as its header once it exists
    }
    // Each rebuild of the grid also asks for the notification state again. For private chats and
    // discussions this is where the switch gets its first value.
    refreshNotificationSwitch();
}

// Handles taps on all tiles. The delete tile changes the delete mark on the members; a tap on a
// marked member then removes that member, while an unmarked one goes to the app's own portrait
// handler, if one is set.
void QXChatSettingViewController::headIconClicked(QXHeadIconView* tile) {
    if (!tile)
        return;
    const QString me = currentUserId();
    if (tile->type == 1) {
        if (platform::tag(tile) == kAddTileTag) {
            onAddButtonClicked(conversationType_);
        } else if (platform::tag(tile) == kDeleteTileTag) {
            // Passes over the button tiles and the current user, so the creator can't be removed
            // from the grid this way.
            for (const auto& member : iconArray_)
                if (member && member->type == 0 && member->userId && *member->userId != me)
                    member->changeDeleteTipVisiable();
        }
        return;
    }
    if (!tile->deleteTipShown()) {
        if (auto block = QXKitDataCenter::shareData().userPortraitclickBlock())
            block(this, tile->userInfo);
        return;
    }
    if (!tile->userId)
        return;
    std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
    QXIMClient::sharedQXIMClient().removeMemberFromDiscussion(
        str(targetId_), str(*tile->userId),
        [weak](std::shared_ptr<QXDiscussion> discussion) {
            platform::MainQueue::async([weak, discussion] {
                // The grid changes when the client confirms the removal, not at the tap, and an
                // answer without a record leaves it as it was.
                if (auto screen = weak.lock(); screen && discussion)
                    screen->applyDiscussion(discussion, Variant::Changed);
            });
        },
        [](int64_t) {});
}

// Opens the person picker for adding members to a discussion (mode 2) or for turning a private
// chat into a new one (mode 1). The mode comes back with the picker in didSelectedPersons. Other
// types open nothing.
void QXChatSettingViewController::onAddButtonClicked(int conversationType) {
    auto picker = std::make_shared<QXSelectPersonViewController>();
    if (conversationType == 2) {
        picker->setIsMultiSelect(true);
        picker->useMode = 2;
        const std::string me = str(currentUserId());
        if (discussionInfo_)
            for (const std::string& id : discussionInfo_->memberIdList)
                if (id != me)
                    picker->preSelectedUserIds.push_back(QString::fromStdString(id));
        picker->discussionInfo_invite = discussionInfo_;
    } else if (conversationType == 1) {
        picker->setIsMultiSelect(true);
        picker->useMode = 1;
        // didSelectedPersons reads the partner from the front of this list, so the id has to be in
        // it.
        picker->preSelectedUserIds = {targetId_};
    } else {
        return;
    }
    auto nav = std::make_shared<platform::NavigationController>(picker);
    if (platform::NavigationController* mine = navigationController())
        nav->navigationBar()->setBackgroundImage(mine->navigationBar()->backgroundImage());
    picker->delegate = std::static_pointer_cast<QXSelectPersonViewControllerDelegate>(self());
    present(nav, true);
}

std::shared_ptr<QXUserInfo>
QXChatSettingViewController::getUserInfoWithUserId(const QString& userId) {
    // Only an answer given before the provider's call returns counts; a later one finds the
    // shared slot closed and is dropped.
    struct Slot {
        std::mutex lock;
        bool open = true;
        std::shared_ptr<QXUserInfo> user;
    };
    // Shared with the callback, which may run after this method has returned and would otherwise
    // write into a dead stack frame.
    auto slot = std::make_shared<Slot>();
    QXKitDataCenter::getUserInfoFromProviderWithUserId(userId,
                                                       [slot](std::shared_ptr<QXUserInfo> user) {
                                                           std::lock_guard g(slot->lock);
                                                           if (slot->open)
                                                               slot->user = std::move(user);
                                                       });
    // Closing the slot and reading the user happen under one lock, so an answer from another
    // thread either counts in full or not at all.
    std::lock_guard g(slot->lock);
    slot->open = false;
    return slot->user;
}

// Acts on the picker's mode: 1 creates a discussion from the partner and the chosen persons, 2
// adds the chosen persons to the current one. Without a picker there is no mode to go by, so
// nothing happens.
void QXChatSettingViewController::didSelectedPersons(const std::vector<QXUserInfo>& persons,
                                                     QXSelectPersonViewController* picker) {
    if (!picker)
        return;
    if (picker->useMode == 1) {
        QString name;
        std::vector<std::string> ids;
        if (!picker->preSelectedUserIds.empty()) {
            const QString partner = picker->preSelectedUserIds.front();
            // The new discussion is named after its members: partner Ann with Bo and Cy chosen
            // gives "Ann,Bo,Cy". If the provider has no immediate answer the name is "Bo,Cy", but
            // the partner's id is still added below.
            if (auto user = getUserInfoWithUserId(partner))
                name += QString::fromStdString(user->name()) + QStringLiteral(",");
            ids.push_back(str(partner));
        }
        for (size_t i = 0; i < persons.size(); ++i) {
            name += QString::fromStdString(persons[i].name());
            if (i + 1 < persons.size())
                name += QStringLiteral(",");
            ids.push_back(persons[i].userId);
        }
        std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
        QXIMClient::sharedQXIMClient().createDiscussion(
            str(name), ids,
            [weak](std::shared_ptr<QXDiscussion> discussion) {
                platform::MainQueue::async([weak, discussion] {
                    if (auto screen = weak.lock())
                        screen->didCreateDiscussion(discussion);
                });
            },
            [](int64_t code) {
                if (code == 0)
                    return;
                platform::MainQueue::async([] {
                    platform::AlertView::show({}, QStringLiteral("创建讨论组失败"), {},
                                              {QStringLiteral("确定")});
                });
            });
        return;
    }
    if (picker->useMode == 2) {
        std::vector<std::string> ids;
        for (const QXUserInfo& p : persons)
            ids.push_back(p.userId);
        const std::string discussionId = discussionInfo_ ? discussionInfo_->discussionId : "";
        std::weak_ptr<QXChatSettingViewController> weak = weakSelf();
        QXIMClient::sharedQXIMClient().addMemberToDiscussion(
            discussionId, ids,
            [weak](std::shared_ptr<QXDiscussion> discussion) {
                platform::MainQueue::async([weak, discussion] {
                    if (auto screen = weak.lock(); screen && discussion)
                        screen->needUpdateDiscussionInfo(discussion);
                });
            },
            [](int64_t) {});
    }
}

// Goes back to the chat list if the stack has one, and stays put otherwise. The new discussion
// itself isn't used.
void QXChatSettingViewController::didCreateDiscussion(std::shared_ptr<QXDiscussion>) {
    platform::NavigationController* nav = navigationController();
    if (!nav)
        return;
    for (const auto& screen : nav->viewControllers()) {
        if (!screen)
            continue;
        const auto& shown = *screen;
        // Compares the object's actual class, so a subclass of the list screen doesn't match.
        if (typeid(shown) == typeid(QXChatListViewController)) {
            auto keep = sharedFromThis();
            nav->popTo(screen.get(), true);
            // Returns at once, so the loop doesn't go on over a stack that the pop has changed.
            return;
        }
    }
}
