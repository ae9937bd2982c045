/*
 * Keeps the chat's messages and their ready-made rows in two lists that change together, and
 * answers the table from them. Messages come in at the front from history pages or at the back one
 * at a time. Both ways note the id in oldestSeen_, the mark the next page is asked from, then
 * build the row, and a message without a row is dropped. Neither way reloads the table, so the
 * caller must, whereas removal reloads it before freeing rows. Scrolling drives the spinner and,
 * after a far enough pull, starts a delayed load.
 */
#include "QXConversionDataSource.h"

#include "KitScreenSupport.h"
#include "QXChatViewController.h"
#include "QXIMClient.h"
#include "QXImageMessageCell.h"
#include "QXLocationMessageCell.h"
#include "QXRichContentMessageCell.h"
#include "QXTextMessageCell.h"
#include "QXVoiceMessageCell.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

const QString QXConversionDataSource::kReuseIdentifier =
    QStringLiteral("com.qexon.imkit.conversation.cell");

QXConversationTableHeaderView::QXConversationTableHeaderView(QWidget* parent) : QWidget(parent) {
    indicatorView = new platform::ActivityIndicator(this, Qt::gray);
    indicatorView->resize(20, 20);
    indicatorView->setHidesWhenStopped(true);
    indicatorView->hide();
}

void QXConversationTableHeaderView::resizeEvent(QResizeEvent*) {
    indicatorView->move((width() - 20) / 2, (height() - 20) / 2);
}

QXConversionDataSource::~QXConversionDataSource() {
    // A row that was already destroyed elsewhere has a null QPointer, and deleting null does
    // nothing. Rows given to releaseRows have left this list, so they aren't deleted twice.
    for (const QPointer<QXMessageCell>& cell : chatCellRepository)
        delete cell.data();
}

// The caller owns the new row. The tests ask for the exact class, so their order doesn't matter
// and a subclass of a listed kind gets no row of its own.
QXMessageCell* QXConversionDataSource::makeCell(const std::shared_ptr<QXMessage>& message) {
    if (!message || !message->content)
        return nullptr;
    const QXMessageContent& kind = *message->content;
    const bool owner = message->messageDirection == 1;
    // Pictures, voice, places, cards and notices get their rows with their own kinds.
    if (isExactly<QXTextMessage>(kind))
        return new QXTextMessageCell(kReuseIdentifier, owner);
    if (isExactly<QXLocationMessage>(kind))
        return new QXLocationMessageCell(kReuseIdentifier, owner);
    if (isExactly<QXImageMessage>(kind))
        return new QXImageMessageCell(kReuseIdentifier, owner);
    if (isExactly<QXRichContentMessage>(kind))
        return new QXRichContentMessageCell(kReuseIdentifier, owner);
    if (isExactly<QXDiscussionNotification>(kind))
        return new QXNotificationMessageCell(kReuseIdentifier, owner);
    if (isExactly<QXInfomationNotificationMessage>(kind))
        return new QXInfomationNotificationMessageCell(kReuseIdentifier, owner);
    if (isExactly<QXVoiceMessage>(kind))
        return new QXVoiceMessageCell(kReuseIdentifier, owner);
    return nullptr;
}

QXMessageCell* QXConversionDataSource::buildCell(const std::shared_ptr<QXMessage>& message) {
    QXMessageCell* cell = makeCell(message);
    if (!cell)
        return nullptr;
    cell->configWithMessage(message);
    if (chatViewController) {
        cell->chatViewController =
            std::static_pointer_cast<QXChatViewController>(chatViewController->sharedFromThis());
        cell->actionDelegate = chatViewController;
    }
    cell->setAutoFillBackground(false);
    cell->setClearBackground(true);
    // Read at build time: a later change of portraitStyle doesn't reach rows built before, so set
    // it ahead of the first load.
    cell->setPortraitStyle(portraitStyle);
    return cell;
}

// Ids of 0 or less are skipped, as -1 stands for none seen: ids 42, 0, 40, 45 leave 40.
void QXConversionDataSource::saw(const std::shared_ptr<QXMessage>& message) {
    if (message && message->messageId > 0 && (oldestSeen_ < 0 || message->messageId < oldestSeen_))
        oldestSeen_ = message->messageId;
}

void QXConversionDataSource::pushOldMessage(const std::shared_ptr<QXMessage>& message) {
    saw(message);
    QXMessageCell* cell = buildCell(message);
    if (!cell)
        return;
    // Each call goes in front of the last, so a page has to be passed newest first: 30, 29, 28
    // ends up as 28, 29, 30.
    chatDataRepository.insert(chatDataRepository.begin(), message);
    chatCellRepository.insert(chatCellRepository.begin(), cell);
}

void QXConversionDataSource::addMessage(const std::shared_ptr<QXMessage>& message) {
    if (!message)
        return;
    // A message without a store id (not stored, or refused before it was) is only itself.
    for (const auto& listed : chatDataRepository)
        if (message->messageId > 0 ? listed->messageId == message->messageId : listed == message)
            return;
    saw(message);
    QXMessageCell* cell = buildCell(message);
    if (!cell)
        return;
    chatDataRepository.push_back(message);
    chatCellRepository.push_back(cell);
}

void QXConversionDataSource::removeMessageAt(size_t index) {
    if (index >= chatDataRepository.size())
        return;
    chatDataRepository.erase(chatDataRepository.begin() + ptrdiff_t(index));
    // Copied before the erase because releaseRows still needs the row. Both lists must be equally
    // short before the table reloads.
    QPointer<QXMessageCell> cell = chatCellRepository[index];
    chatCellRepository.erase(chatCellRepository.begin() + ptrdiff_t(index));
    releaseRows({cell});
}

// The lists are emptied first, so the reload finds no rows. oldestSeen_ stays, so a later
// loadMoreHistoryMessage goes on below the oldest id seen before.
void QXConversionDataSource::removeAll() {
    std::vector<QPointer<QXMessageCell>> cells;
    cells.swap(chatCellRepository);
    chatDataRepository.clear();
    releaseRows(cells);
}

void QXConversionDataSource::releaseRows(const std::vector<QPointer<QXMessageCell>>& cells) {
    // The table lets go of the rows before they are freed: it must never hold a cell that
    // is gone, whether or not the caller reloads it.
    if (tableView)
        tableView->reloadData();
    for (const QPointer<QXMessageCell>& cell : cells)
        if (cell) {
            // The row lives on until the event loop deletes it; hiding keeps it from being drawn
            // meanwhile.
            cell->hide();
            cell->deleteLater(); // not at once: the removal may come from the row's own event
        }
}

// Meant for an empty list: rows already there are kept, so a second call could list the same page
// twice.
void QXConversionDataSource::loadLatestHistoryMessage() {
    auto latest = QXIMClient::sharedQXIMClient().getLatestMessages(
        uint64_t(conversationType), currentTarget.toStdString(), kPageSize);
    if (latest)
        for (const auto& message : *latest)
            pushOldMessage(message);
    if (!tableView)
        return;
    tableView->reloadData();
    if (!chatCellRepository.empty())
        tableView->scrollToRowAtBottom({0, int(chatCellRepository.size()) - 1}, false);
}

// Leaves isLoading_ alone; scrollViewDidScroll clears it once the list is back. The table is
// reloaded even when the page is empty.
void QXConversionDataSource::loadMoreHistoryMessage() {
    if (conversationType == 4)
        return;
    // Older than every message seen so far, shown or not: a page whose messages all lack a
    // row still moves the next page on.
    auto older = QXIMClient::sharedQXIMClient().getHistoryMessages(
        uint64_t(conversationType), currentTarget.toStdString(), oldestSeen_, kPageSize);
    if (older)
        for (const auto& message : *older)
            pushOldMessage(message);
    if (tableView)
        tableView->reloadData();
}

// Compares with the row just above, not with the last row whose time is shown: in a run of
// messages 50 s apart, only the first shows its time. The first row answers false and so keeps its
// time.
bool QXConversionDataSource::isHideCellTimeLabel(platform::IndexPath ip) const {
    if (ip.row <= 0 || size_t(ip.row) >= chatDataRepository.size())
        return false;
    // Own messages (direction 1) count by sentTime, others by receivedTime, so two neighbours may
    // be compared by different fields.
    auto moment = [](const QXMessage& m) {
        return m.messageDirection == 1 ? m.sentTime : m.receivedTime;
    };
    const int64_t now = moment(*chatDataRepository[size_t(ip.row)]);
    const int64_t before = moment(*chatDataRepository[size_t(ip.row) - 1]);
    // Stored times are whatever a peer or an old store says (0, negative, far ahead): the
    // gap is taken in unsigned arithmetic, which cannot overflow.
    const uint64_t gap =
        now >= before ? uint64_t(now) - uint64_t(before) : uint64_t(before) - uint64_t(now);
    // In milliseconds: a gap of 60999 hides the time, 61000 shows it.
    return gap < 61000;
}

platform::TableViewCell* QXConversionDataSource::cellForRow(platform::TableView*,
                                                            platform::IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= chatCellRepository.size())
        return nullptr;
    QXMessageCell* cell = chatCellRepository[size_t(ip.row)];
    if (cell)
        cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    return cell;
}

// Also lays out the row: the time band is added or removed here, because the need for it depends
// on the row above. When an older page is put in front, the former first row may lose its band at
// the next height query.
int QXConversionDataSource::heightForRow(platform::TableView*, platform::IndexPath ip) {
    if (ip.row < 0 || size_t(ip.row) >= chatCellRepository.size())
        return QXMessageCell::kMinimumRowHeight;
    QXMessageCell* cell = chatCellRepository[size_t(ip.row)];
    if (!cell)
        return QXMessageCell::kMinimumRowHeight;
    const int W = platform::Window::kWidth;
    const bool hide = isHideCellTimeLabel(ip);
    // Rows without a time band (the notices) keep their own layout.
    if (cell->messageContentView && cell->msgtimeLabel) {
        QWidget* content = cell->messageContentView;
        // isShowTimeLabel tells whether the height already includes the band, so repeated queries
        // don't add or subtract kTimeBand twice.
        if (hide && cell->isShowTimeLabel) {
            content->setGeometry(0, 0, W, content->height());
            cell->resize(W, cell->height() - QXMessageCell::kTimeBand);
            cell->msgtimeLabel->hide();
            cell->isShowTimeLabel = false;
        } else if (!hide && !cell->isShowTimeLabel) {
            content->setGeometry(0, QXMessageCell::kTimeBand, W, content->height());
            cell->resize(W, cell->height() + QXMessageCell::kTimeBand);
            cell->msgtimeLabel->show();
            cell->isShowTimeLabel = true;
        }
    }
    return std::max(cell->height(), QXMessageCell::kMinimumRowHeight);
}

void QXConversionDataSource::didSelectRow(platform::TableView* table, platform::IndexPath ip) {
    table->deselectRow(ip, true);
}

void QXConversionDataSource::scrollViewDidScroll(platform::ScrollView* scroll) {
    // Found once: the search runs through every row the table holds, and did-scroll comes
    // many times a drag.
    if (!pullHeader_)
        pullHeader_ =
            qobject_cast<QXConversationTableHeaderView*>(platform::viewWithTag(scroll, 1999));
    QXConversationTableHeaderView* header = pullHeader_;
    // The spinner appears sooner than a load: at -10 it turns, but a release there loads nothing,
    // as scrollViewDidEndDragging wants an offset below -15.
    if (scroll->contentOffset().y() < -5) {
        if (header) {
            header->indicatorView->show();
            header->indicatorView->startAnimating();
        }
    } else {
        if (header)
            header->indicatorView->stopAnimating();
        // Back at -5 or above, a new pull may load again; until then a second release is ignored.
        isLoading_ = false;
    }
}

void QXConversionDataSource::scrollViewWillBeginDragging(platform::ScrollView*) {
    if (chatViewController)
        chatViewController->drag4ResetDefaultBottomBarStatus();
}

void QXConversionDataSource::scrollViewDidEndDragging(platform::ScrollView* scroll) {
    if (scroll->contentOffset().y() >= kPullToLoad || isLoading_)
        return;
    isLoading_ = true;
    QPointer<platform::TableView> table = tableView;
    // The timer is tied to the scroll view, not to this object, which may go first. The closure
    // therefore tests its own copies, the table pointer and the weak life_, before it uses this.
    platform::Timers::after(scroll, 500, [this, table, life = std::weak_ptr<int>(life_)] {
        if (table && life.lock())
            loadMoreHistoryMessage();
    });
}
