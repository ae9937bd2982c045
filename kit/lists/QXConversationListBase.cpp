/*
 * Runs a table of conversation rows with swipe menus, an empty view, a sliding offline banner and
 * the way into chats. Subclasses supply the rows, the summary text and the pin handling, and
 * installTable must run before rows are reloaded. Menu reports from cells go through setIsEditing,
 * which puts up or removes the overlay that catches touches, and reloadRows closes an open menu
 * before the table is rebuilt. The empty view and the banner are found by tag in the root view,
 * not kept in members. Queued work checks life_ before it touches the screen.
 */
#include "QXConversationListBase.h"

#include "Dispatch.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "QXChatViewController.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXKitUtility.h"
#include "Style.h"
#include "Timing.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

QXConversationListBase::QXConversationListBase() = default;

QXConversationListBase::~QXConversationListBase() {
    // Observations end before the members they use.
    observations_.clear();
}

// Only a weak reference to life_ travels with the work, so a queued call neither keeps the screen
// alive nor runs on a destroyed one. The check relies on the screen being destroyed on the main
// thread: a release elsewhere could fall between the check and the call.
void QXConversationListBase::onMain(std::function<void(QXConversationListBase*)> work) {
    std::weak_ptr<int> life = life_;
    QXConversationListBase* self = this;
    platform::MainQueue::async([life, self, work = std::move(work)] {
        if (life.lock())
            work(self);
    });
}

void QXConversationListBase::installTable() {
    table_ = new platform::TableView(view());
    table_->setObjectName(QStringLiteral("conversationListView"));
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    table_->setSeparatorColor(Qt::transparent);
    table_->viewport()->setAutoFillBackground(true);
    platform::setBackgroundColor(table_->viewport(), Qt::white);
    layoutTable(0);
    table_->show();
    // These children are placed by hand, so each resize has to place them again. The table goes
    // back to its recorded top, which keeps the banner's offset across a resize.
    kitscreens::onResize(view(), [this] {
        layoutTable(tableTop_);
        if (QWidget* blank = platform::viewWithTag(view(), kEmptyViewTag)) {
            blank->setGeometry(view()->rect());
            if (auto* image = blank->findChild<QLabel*>(QStringLiteral("blankImageView")))
                image->move((blank->width() - image->width()) / 2,
                            (blank->height() - image->height()) / 2 - 60);
        }
        // Only the size changes here; the banner's position stays with whatever slide is running.
        if (QWidget* banner = networkBanner())
            banner->resize(view()->width(), kBannerHeight);
        if (overLay_)
            overLay_->setGeometry(view()->rect());
    });
}

// The top is recorded even while there is no table, because the resize handler reads it back
// through tableTop_.
void QXConversationListBase::layoutTable(int top) {
    tableTop_ = top;
    if (table_)
        table_->setGeometry(0, top, view()->width(), view()->height());
}

void QXConversationListBase::installBackButton() {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("backButton"));
    button->setFixedSize(63, 23);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none}"));
    auto* image = new QLabel(button);
    image->setGeometry(-10, 0, 22, 22);
    image->setScaledContents(true);
    image->setPixmap(kitscreens::kitImage(QStringLiteral("navigator_btn_back")));
    auto* label =
        platform::makeLabel(button, QStringLiteral("返回"), platform::Fonts::system(15), Qt::white);
    label->setGeometry(12, 0, 40, 22);
    // The labels lie on top of the button; letting mouse events pass them sends a press on the
    // picture or the text straight to the button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(button, &QPushButton::clicked, [life = std::weak_ptr<int>(life_), this] {
        if (life.lock())
            leftBarButtonItemPressed();
    });
    navigationItem().setLeftItem(button);
}

void QXConversationListBase::leftBarButtonItemPressed() {
    if (platform::NavigationController* nav = navigationController()) {
        // Popping may drop the last other reference to this screen, so one is held until the
        // method returns.
        auto keep = sharedFromThis();
        nav->pop(true);
    }
}

// --- rows

QStringList QXConversationListBase::menuTitlesFor(const QXConversation& c) {
    // The order is fixed by menuChooseIndex: position 0 pins or un-pins, position 1 deletes. A
    // pinned conversation gets the title that undoes the pin.
    return {c.isTop ? QStringLiteral("取消") : QStringLiteral("置顶"), QStringLiteral("删除")};
}

// Needs the table, whose width sizes the row. The cell keeps the conversation itself, and
// menuChooseIndex later reads type and target from it instead of trusting the row number.
void QXConversationListBase::fillRow(ConversationListItemCell* cell,
                                     const std::shared_ptr<QXConversation>& c, int row,
                                     bool showGroupName) {
    cell->setIsShowGroupName(showGroupName);
    cell->qxConversation = c;
    cell->configWithData(row, menuTitlesFor(*c), QRect(0, 0, table_->width(), kRowHeight));
    platform::setBackgroundColor(cell->cellView,
                                 c->isTop ? ConversationListItemCell::pinnedColor() : Qt::white);
    cell->setUserNameLabelTextWithUserId(c->targetId, c->conversationType);
    const QString summary = formatPhraseByRules(*c);
    cell->lastMsgLabel->setText(summary);
    // The draft colour hangs on an exact match with the text formatPhraseByRules returns,
    // full-width brackets included. Changing the marker in one place only would turn drafts grey.
    platform::setTextColor(cell->lastMsgLabel, summary == QStringLiteral("［草稿］")
                                                   ? QColor(255, 0, 0)
                                                   : QColor(140, 140, 140));
    cell->msgCreateTime->setText(QXKitUtility::ConvertMessageTime(c->sentTime / 1000));
    // A cell filled a second time drops its old bubble first, so bubbles never pile up and a count
    // that fell to 0 leaves none.
    if (cell->bubbleTip) {
        cell->bubbleTip->hide();
        cell->bubbleTip->deleteLater();
        cell->bubbleTip = nullptr;
    }
    if (c->unreadMessageCount >= 1) {
        cell->bubbleTip = new QXMessageBubbleTipView(cell->portraitBg, 1);
        // The 64-bit count is capped before it is narrowed to int: 3000000000 unread messages
        // would be shown as 1073741824 rather than overflow.
        cell->bubbleTip->setBubbleTipNumber(int(std::min<int64_t>(c->unreadMessageCount, 1 << 30)));
    }
    cell->updateConversationSentStatus(c->sentStatus);
}

int QXConversationListBase::indexOfConversation(uint64_t type, const std::string& targetId) const {
    // rows() is not const, hence the cast; the list is only read here. Type and target must both
    // match, since the same id may occur under two types.
    auto& list = const_cast<QXConversationListBase*>(this)->rows();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->conversationType == type && list[i]->targetId == targetId)
            return int(i);
    return -1;
}

// --- swipe menus

void QXConversationListBase::tableMenuDidShowInCell(ConversationListItemCell* cell) {
    // Without a table the row is -1, which selectionBlocked takes as no particular row.
    const platform::IndexPath ip =
        table_ ? table_->indexPathForCell(cell) : platform::IndexPath{-1, -1};
    editingCellNum = ip.row;
    setIsEditing(true);
    activeCell_ = cell;
}

void QXConversationListBase::tableMenuWillShowInCell(ConversationListItemCell* cell) {
    // Both reports share one handler. Running it twice for one opening does no harm, as
    // setIsEditing makes the overlay only when there is none.
    tableMenuDidShowInCell(cell);
}

void QXConversationListBase::tableMenuDidHideInCell(ConversationListItemCell*) {
    editingCellNum = -1;
    setIsEditing(false);
    activeCell_ = nullptr;
}

void QXConversationListBase::tableMenuWillHideInCell(ConversationListItemCell* cell) {
    tableMenuDidHideInCell(cell);
}

void QXConversationListBase::deleteCell(ConversationListItemCell* cell) {
    if (cell)
        cell->lower();
    setIsEditing(false);
}

// The flag is set in every case, but the overlay belongs only to the mode where isAllowScroll is
// not 0. In the other mode the method ends early and also leaves activeCell_ alone, so callers
// that end the editing clear it themselves.
void QXConversationListBase::setIsEditing(bool editing) {
    isEditing_ = editing;
    if (isAllowScroll == 0)
        return;
    if (!editing) {
        activeCell_ = nullptr;
        if (overLay_) {
            overLay_->hide();
            // This can be reached from the overlay's own touch handling through hideMenuActive, so
            // the widget is deleted later. The pointer is cleared now, so that a menu opened in
            // the meantime gets a new overlay and not the dying one.
            overLay_->deleteLater();
            overLay_ = nullptr;
        }
        return;
    }
    if (!overLay_) {
        overLay_ = new OverLayView(view());
        overLay_->setGeometry(view()->rect());
        overLay_->setDelegate(this);
        overLay_->raise();
        overLay_->show();
    }
}

// No completion is passed, so the state is reset by hand right here. activeCell_ turns null by
// itself when its row widget is destroyed, and the lines after it still run in that case.
void QXConversationListBase::closeOpenMenu() {
    if (activeCell_)
        activeCell_->setMenuHidden(true, false, {});
    editingCellNum = -1;
    setIsEditing(false);
    activeCell_ = nullptr;
}

void QXConversationListBase::reloadRows() {
    closeOpenMenu();
    table_->reloadData();
}

void QXConversationListBase::hideMenuActive(bool) {
    if (!activeCell_)
        return;
    std::weak_ptr<int> life = life_;
    // The menu closes with an animation and editing ends only in its completion. Until then the
    // overlay stays up and selectionBlocked keeps refusing taps.
    activeCell_->setMenuHidden(true, true, [life, this] {
        if (life.lock())
            setIsEditing(false);
    });
}

QWidget* QXConversationListBase::overLayViewDidHitPoint(OverLayView* overlay, const QPoint& point) {
    if (activeCell_ && table_) {
        // The point is in overlay coordinates while the cell's geometry is in those of the table's
        // content, which scrolls. Going through global coordinates makes the two comparable at any
        // scroll position.
        const QPoint inContent = table_->contentView()->mapFromGlobal(overlay->mapToGlobal(point));
        if (activeCell_->geometry().contains(inContent))
            return activeCell_; // the open row and its buttons take the touch
    }
    hideMenuActive(true);
    return overlay; // consumed: nothing under the overlay reacts
}

bool QXConversationListBase::shouldHighlightRow(platform::TableView* table,
                                                platform::IndexPath ip) {
    // A touch on the row whose menu is open only closes that menu; refusing the highlight keeps it
    // from looking like a selection.
    if (activeCell_ && table->cellForRow(ip) == activeCell_) {
        hideMenuActive(true);
        return false;
    }
    return true;
}

// With isAllowScroll not 0 an open menu blocks every row. With 0 only the open row is blocked: if
// editingCellNum is 3, a tap on row 3 is refused and one on row 4 goes through.
bool QXConversationListBase::selectionBlocked(int row) const {
    if (isAllowScroll != 0)
        return isEditing_;
    return isEditing_ && editingCellNum != -1 && editingCellNum == row;
}

void QXConversationListBase::menuChooseIndex(ConversationListItemCell* cell, int, int button) {
    hideMenuActive(true);
    if (!cell || !cell->qxConversation)
        return;
    // The conversation the row showed, wherever it is listed now: a reload since the row was
    // built may have moved it, or another conversation to its index.
    const uint64_t type = cell->qxConversation->conversationType;
    const std::string target = cell->qxConversation->targetId;
    const int at = indexOfConversation(type, target);
    if (at < 0)
        return;
    auto& list = rows();
    // A copy of the pointer, not a reference into the list: togglePin may erase, insert or refill
    // the rows while it still uses the conversation.
    auto c = list[size_t(at)];
    if (button == 1) {
        // The row goes whatever the client library answers.
        QXIMClient::sharedQXIMClient().removeConversation(type, target);
        // The list shrinks before the table is told, because numberOfRows answers from the list
        // and must already give the new count when the table asks.
        list.erase(list.begin() + at);
        table_->deleteRows({platform::IndexPath{0, at}}, platform::TableViewRowAnimation::Left);
        if (list.empty())
            showConversationStoreEmptyView(emptyViewAsksCustom());
        reloadRows();
    } else if (button == 0) {
        // The wanted state is worked out from isTop before togglePin flips it. For a pinned row
        // the client library gets false, and togglePin then clears the flag on the row's own
        // object.
        QXIMClient::sharedQXIMClient().setConversationToTop(type, target, !c->isTop);
        togglePin(c);
    }
}

// --- empty view

void QXConversationListBase::showConversationStoreEmptyView(bool askCustom) {
    // Removing an earlier empty view first keeps at most one under the tag. That call also shows
    // the table, so hiding it has to come after.
    dismissConversationStoreEmptyView();
    table_->hide();
    // A custom view that reports true takes over completely, and the table stays hidden behind it.
    if (askCustom && showCustomEmptyBackView())
        return;
    auto* blank = new QWidget(view());
    platform::setTag(blank, kEmptyViewTag);
    blank->setGeometry(view()->rect());
    const QPixmap image = kitscreens::kitImage(QStringLiteral("no_message_img"));
    auto* imageView = new QLabel(blank);
    imageView->setObjectName(QStringLiteral("blankImageView"));
    imageView->setPixmap(image);
    imageView->resize(image.size());
    // Centred, then raised by 60: in a view of 320 by 480 an image of 100 by 100 lands at (110,
    // 130). The resize handler uses the same sum, so the two must change together.
    imageView->move((blank->width() - image.width()) / 2,
                    (blank->height() - image.height()) / 2 - 60);
    blank->show();
    blank->raise();
}

void QXConversationListBase::dismissConversationStoreEmptyView() {
    if (QWidget* blank = platform::viewWithTag(view(), kEmptyViewTag)) {
        blank->hide();
        // Deleted at once and not later, so that a lookup by tag in the same turn no longer finds
        // it.
        delete blank;
    }
    table_->show();
}

// --- banner and connection state

QWidget* QXConversationListBase::networkBanner() const {
    return platform::viewWithTag(const_cast<QXConversationListBase*>(this)->view(), kBannerTag);
}

QWidget* QXConversationListBase::makeBanner() {
    auto* banner = new QWidget(view());
    platform::setTag(banner, kBannerTag);
    // Starts just above the view, at y -33, so that the slide to y 0 brings in its full height.
    banner->setGeometry(0, -kBannerHeight, view()->width(), kBannerHeight);
    platform::setBackgroundColor(banner, QColor(251, 232, 232));
    auto* icon = new QLabel(banner);
    icon->setGeometry(9, 6, 21, 21);
    icon->setScaledContents(true);
    icon->setPixmap(kitscreens::kitImage(QStringLiteral("network_status_warning")));
    auto* text = platform::makeLabel(banner, QStringLiteral("网络连接不可用，请设置网络。"),
                                     platform::Fonts::system(15), QColor(140, 140, 140));
    text->setGeometry(38, 10, 220, 15);
    // The line is wider than its 220 points in this font: it keeps its place and shows whole.
    text->setGeometry(38, 6, 320, 21);
    banner->show();
    banner->raise();
    return banner;
}

void QXConversationListBase::showNetworkStatus() {
    QWidget* banner = networkBanner();
    if (!banner)
        banner = makeBanner();
    banner->raise();
    // The table moves down at once, without waiting for the slide, and on every call, so its top
    // is right even when the banner was already there.
    layoutTable(kBannerHeight);
    if (banner->y() > 0)
        return;
    // From where it is: a shown banner stays put, one sliding out turns back. The slide out
    // is stopped first, as it would remove the banner at its end.
    const int W = view()->width();
    platform::Animation::stop(banner, "geometry");
    platform::Animation::run(banner, "geometry", QRect(0, 0, W, kBannerHeight), 0.2);
}

void QXConversationListBase::hideNetworkStatus() {
    QWidget* banner = networkBanner();
    if (!banner)
        return;
    const int W = view()->width();
    platform::Animation::stop(banner, "geometry");
    // Done before the choice below, so the table takes back the room whether the banner slides out
    // or goes at once.
    layoutTable(0);
    // Not fully in sight (still sliding in, or already sliding out): it goes at once.
    if (banner->y() < 0) {
        removeNetAlert();
        return;
    }
    banner->setGeometry(0, 0, W, kBannerHeight);
    // Two things can vanish during the 0.2 slide: the banner, watched by the guarded pointer, and
    // this screen, watched by life_. The completion needs both.
    QPointer<QWidget> alive(banner);
    std::weak_ptr<int> life = life_;
    platform::Animation::run(banner, "geometry", QRect(0, -kBannerHeight, W, kBannerHeight), 0.2,
                             [alive, life, this] {
                                 if (alive && life.lock())
                                     removeNetAlert();
                             });
}

void QXConversationListBase::removeNetAlert() {
    if (QWidget* banner = networkBanner()) {
        banner->hide();
        // An immediate delete lets a following showNetworkStatus find no banner and make a new
        // one, instead of picking up one about to go.
        delete banner;
    }
}

// Status 1 shows the banner, 3 to 5 take it away and 6 asks whether to reconnect. Other values, 2
// among them, leave the screen as it is.
void QXConversationListBase::responseConnectionStatus(int64_t status) {
    switch (status) {
    case 6: {
        // The member owns the alert, so a further status 6 replaces the one before it and only the
        // latest is kept.
        reconnectAlert_ = std::make_unique<platform::AlertView>(
            QString(), QStringLiteral("您已下线，重新连接？"), this, QStringLiteral("取消"),
            QStringList{QStringLiteral("确定")});
        reconnectAlert_->tag = kAlertTag;
        reconnectAlert_->show();
        break;
    }
    case 1:
        showNetworkStatus();
        break;
    case 3:
    case 4:
    case 5:
        hideNetworkStatus();
        break;
    default:
        break;
    }
}

void QXConversationListBase::alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) {
    // Checks the tag as well as the index, so another alert reporting to this screen cannot start
    // a reconnect.
    if (alert && alert->tag == kAlertTag && index == 1)
        QXIMClient::reconnect(std::shared_ptr<QXConnectDelegate>());
}

void QXConversationListBase::checkReachability() {
    if (kitscreens::netWorkAvailable())
        hideNetworkStatus();
    else
        showNetworkStatus();
}

// --- opening chats

void QXConversationListBase::openChat(const std::string& targetId, uint64_t type,
                                      const std::string& title) {
    auto& center = QXKitDataCenter::shareData();
    auto chat = center.getConversationController(QString::fromStdString(targetId), int(type));
    // A chat already held by the data center is reused. Its target, type and title are still set
    // again below, so a changed title reaches it too.
    if (!chat) {
        chat = std::make_shared<QXChatViewController>();
        center.addConversationController(chat);
    }
    chat->setCurrentTarget(QString::fromStdString(targetId));
    chat->setConversationType(int(type));
    chat->setCurrentTargetName(QString::fromStdString(title));
    if (platform::NavigationController* nav = navigationController())
        if (chat->parentViewController() == nullptr)
            nav->push(chat, true);
}

void QXConversationListBase::startDiscussionChat(const std::vector<QXUserInfo>& users) {
    std::string name;
    std::vector<std::string> ids;
    // Commas go between names only: users A, B and C give "A,B,C", and a single user gives just
    // the name. The ids are gathered in the same order.
    for (size_t i = 0; i < users.size(); ++i) {
        name += users[i].name();
        if (i + 1 < users.size())
            name += ",";
        ids.push_back(users[i].userId);
    }
    std::weak_ptr<int> life = life_;
    QXConversationListBase* self = this;
    QXIMClient::sharedQXIMClient().createDiscussion(
        name, ids,
        [life, self](std::shared_ptr<QXDiscussion> discussion) {
            if (!discussion)
                return;
            // The answer moves to the main queue before life_ is checked, since the rows and the
            // navigation are touched there. self is used only after that check.
            platform::MainQueue::async([life, self, discussion] {
                if (!life.lock())
                    return;
                self->reloadRows();
                self->openChat(discussion->discussionId, 2, discussion->discussionName);
            });
        },
        [life](int64_t code) {
            // Code 0 raises no alert; any other code does, provided the screen still lives.
            if (code == 0)
                return;
            platform::MainQueue::async([life] {
                if (!life.lock())
                    return;
                platform::AlertView::show(QString(), QStringLiteral("创建讨论组失败"), QString(),
                                          {QStringLiteral("确定")});
            });
        });
}
