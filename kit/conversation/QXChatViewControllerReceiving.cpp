/*
 * Takes in arriving messages and answers gestures on the rows. A notification is matched to the
 * conversation on the thread that posts it, and the work on the list is handed to the main thread.
 * The message menu remembers its message, and copy and delete look it up again when chosen, since
 * the list may have changed meanwhile. Tapped links and numbers are sorted by type and scheme, and
 * a number is dialled only after a sheet confirms it. Menu and sheet callbacks hold a weak life
 * token and do nothing once the screen is gone.
 */
#include "AcceptVoipViewController.h"
#include "Dialogs.h"
#include "KitScreenSupport.h"
#include "Log.h"
#include "MenuController.h"
#include "NavigationController.h"
#include "QXAttributedLabel.h"
#include "QXChatSessionInputBarView.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXKitUtility.h"
#include "QXTextMessageCell.h"
#include "Services.h"
#include "Timing.h"

#include <QRegularExpression>

// Receiving: messages that arrive while the screen lives, and what a gesture on a row leads
// to (the message menu, links and numbers, portraits).

void QXChatViewController::onReceivedMessageNotification(const platform::Notification& n) {
    auto message = n.object.value<std::shared_ptr<QXMessage>>();
    if (!message)
        return;
    // The conversation's type and target are fixed before the screen observes anything, so
    // they are read here on the posting thread.
    if (int(message->conversationType) == conversationType_ &&
        QString::fromStdString(message->targetId) == currentTarget_)
        onMain([message](QXChatViewController* self) { self->received(message); });
    else
        onMain([](QXChatViewController* self) { self->showUnreadMessageCountOnNavigation(); });
}

void QXChatViewController::received(const std::shared_ptr<QXMessage>& message) {
    if (!conversionDataSource_)
        return;
    conversionDataSource_->addMessage(message);
    applyRemovalRule(message->content);
    // An incoming call opens its screen only when no other call is running and the message is less
    // than 60 seconds old, so one delivered late does not ring. sentTime is in milliseconds and
    // the integer division drops the fraction: sent at 100900 ms it counts as second 100, so it
    // still rings at 159.5 s but not at 160 s.
    if (isExactly<QXVoipCallMessage>(message->content) && !QXKitUtility::getIsVoipRunningOrNot()) {
        const double now = double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
        if (now - double(message->sentTime / 1000) < 60) {
            cancelRunningRecording();
            auto screen = std::make_shared<AcceptVoipViewController>();
            screen->setTargetId(currentTarget_);
            screen->setVoipMsg(message->content);
            if (platform::NavigationController* nav = navigationController())
                nav->present(std::make_shared<platform::NavigationController>(screen), true);
        }
    }
    // The position has to be tested before the reload: the new row makes the content taller, and a
    // list that was at its end might no longer seem so. A user who has scrolled up to older
    // messages, with the bottom area at rest, is not scrolled away from them.
    if (!isBottomAreaAtRest() || isAtTheBottomOfTableView()) {
        if (conversionDataSource_->chatCellRepository.empty())
            return;
        reloadMessages();
        scrollToBottom(false);
    } else {
        reloadMessages();
    }
}

// Being within 20 pixels of the end counts as the end. With a table 600 high and content 1000
// high, any offset from 380 up qualifies. Content shorter than the table qualifies at any offset,
// and so does a missing table.
bool QXChatViewController::isAtTheBottomOfTableView() const {
    if (!chatListTableView_)
        return true;
    const int frame = chatListTableView_->height();
    const int content = chatListTableView_->contentSize().height();
    return content < frame || chatListTableView_->contentOffset().y() >= content - frame - 20;
}

bool QXChatViewController::isBottomAreaAtRest() const {
    // The keyboard, the board or the panel up means the user is at the conversation's end.
    return currentBottomBarStatus_ == 0;
}

// --- the message menu

int QXChatViewController::indexOfCell(const QXMessageCell* cell) const {
    // Cells are compared by address, and -1 stands for a null cell, no data source or a cell no
    // longer listed.
    if (!cell || !conversionDataSource_)
        return -1;
    const auto& cells = conversionDataSource_->chatCellRepository;
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i].data() == cell)
            return int(i);
    return -1;
}

// Matches the remembered object itself or, failing that, its id, so the message is found even if
// the list now holds another object for it. Ids of zero or less are not compared, because
// unrelated messages without a store id could share one.
int QXChatViewController::indexOfMenuMessage() const {
    if (!menuMessage_ || !conversionDataSource_)
        return -1;
    const auto& listed = conversionDataSource_->chatDataRepository;
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i] == menuMessage_ ||
            (menuMessage_->messageId > 0 && listed[i]->messageId == menuMessage_->messageId))
            return int(i);
    return -1;
}

// The flag is mirrored into the text input when there is one. Showing the menu sets it; copy and
// delete clear it before their early returns, so it is lifted even when the message has gone.
void QXChatViewController::setBlockActionMenu(bool block) {
    blockActionMenu_ = block;
    if (chatSessionInputBarView_ && chatSessionInputBarView_->msgColumnTextView)
        chatSessionInputBarView_->msgColumnTextView->setBlockActionMenu(block);
}

void QXChatViewController::showPopupMenu(const platform::Notification& n) {
    QPointer<QXMessageCell> cell = n.object.value<QPointer<QXMessageCell>>();
    // Every cached chat screen hears a long press: only the row's own screen answers.
    if (!cell || cell->chatViewController.lock().get() != this || indexOfCell(cell) < 0)
        return;
    setBlockActionMenu(true);
    menuCell_ = cell;
    menuMessage_ = cell->messageItem;
    // The bubble's position is mapped from the content view into the screen's view, the same view
    // the menu is given for its target. If either part is missing the rectangle stays empty.
    QRect target;
    if (cell->bubbleBg && cell->messageContentView)
        target = QRect(cell->messageContentView->mapTo(view(), cell->bubbleBg->pos()),
                       cell->bubbleBg->size());
    QList<platform::MenuItem> items;
    std::weak_ptr<int> life = life_;
    // Binds a menu item to a method of this screen. The raw pointer is used only after the life
    // token locks, as the shared menu can outlast the screen.
    auto act = [this, life](void (QXChatViewController::*what)()) {
        return [this, life, what] {
            if (life.lock())
                (this->*what)();
        };
    };
    if (dynamic_cast<QXTextMessageCell*>(cell.data()))
        items.push_back({QStringLiteral("复制"), act(&QXChatViewController::copyMessage)});
    items.push_back({QStringLiteral("删除"), act(&QXChatViewController::deleteMessage)});
    auto& menu = platform::MenuController::shared();
    menu.setMenuItems(items);
    menu.setTargetRect(target, view());
    menu.setMenuVisible(true);
}

void QXChatViewController::copyMessage() {
    setBlockActionMenu(false);
    // The message may have gone (deleted, cleared) while its menu was up: then nothing is
    // copied.
    const int index = indexOfMenuMessage();
    if (index < 0)
        return;
    const std::shared_ptr<QXMessage> message =
        conversionDataSource_->chatDataRepository[size_t(index)];
    if (auto text = std::dynamic_pointer_cast<QXTextMessage>(message->content))
        platform::Pasteboard::setString(QString::fromStdString(text->content.value_or("")));
}

void QXChatViewController::deleteMessage() {
    setBlockActionMenu(false);
    const int index = indexOfMenuMessage();
    if (index < 0)
        return;
    const std::shared_ptr<QXMessage> message =
        conversionDataSource_->chatDataRepository[size_t(index)];
    // Posted while the message is still in the store and the list. It carries no id, so deleting
    // any voice message posts it, playing or not.
    if (std::dynamic_pointer_cast<QXVoiceMessage>(message->content))
        platform::NotificationCenter::defaultCenter().post(
            QStringLiteral("KNotificationConcersationCellReceiveStopPalyNotification"));
    QXIMClient::sharedQXIMClient().deleteMessages({message->messageId});
    conversionDataSource_->removeMessageAt(size_t(index));
    // With the remembered message cleared, a later menu action finds index -1 and does nothing.
    menuCell_ = nullptr;
    menuMessage_.reset();
    reloadMessages();
}

// --- portraits, cards, links and numbers

void QXChatViewController::didTapUserPortait(const platform::Notification& n) {
    // Only the screen the user sees answers: a cached screen below or off the stack does not.
    if (!isScreenInView())
        return;
    QXUserPortraitClickBlock block = QXKitDataCenter::shareData().userPortraitclickBlock();
    if (block)
        block(this, n.object.value<std::shared_ptr<QXUserInfo>>());
}

void QXChatViewController::didTapMessageCell(const std::shared_ptr<QXMessage>& message) {
    if (messageTapHandler)
        messageTapHandler(message);
}

// Type 3 opens the place of a location message and is ignored for other content. Type 2 needs the
// clicked text in extraInfo, which then goes to the dialling sheet or to the link rules below.
// Other types do nothing.
void QXChatViewController::messageCellOnGestureEvent(QXMessageCell* cell,
                                                     platform::GestureRecognizer*, int clickedType,
                                                     QWidget*, const QVariant& extraInfo) {
    if (clickedType == 3) {
        if (cell && cell->messageItem)
            if (auto place =
                    std::dynamic_pointer_cast<QXLocationMessage>(cell->messageItem->content))
                openLocation(place->location,
                             QString::fromStdString(place->locationName.value_or("")));
        return;
    }
    if (clickedType != 2 || !extraInfo.canConvert<QXAttributedLabelClickedTextInfo>())
        return;
    const auto info = extraInfo.value<QXAttributedLabelClickedTextInfo>();
    if (info.textCheckingType == 2048) {
        handleTelString(info.text);
        return;
    }
    if (info.textCheckingType != 32)
        return;
    const QUrl url(info.text, QUrl::TolerantMode);
    QString scheme = url.scheme().toLower();
    // "host:port" reads as a scheme with a dot in it: it is a bare address.
    if (scheme.contains(QLatin1Char('.')))
        scheme.clear();
    if (scheme == QLatin1String("tel")) {
        // The number alone: "tel:" and any "//" after it go.
        QString number = info.text.mid(info.text.indexOf(QLatin1Char(':')) + 1);
        while (number.startsWith(QLatin1Char('/')))
            number.remove(0, 1);
        handleTelString(number);
    } else if (scheme.isEmpty()) {
        const bool mail = info.text.contains(QLatin1Char('@')) && !info.text.contains('/');
        openURL(QUrl((mail ? QStringLiteral("mailto:") : QStringLiteral("http://")) + info.text,
                     QUrl::TolerantMode));
    } else if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
               scheme == QLatin1String("mailto")) {
        openURL(url);
    } else {
        // file:, javascript: and other handlers are never opened from a message.
        platform::Log::line(QStringLiteral("chat: link with scheme \"%1\" not opened").arg(scheme));
    }
}

void QXChatViewController::openURL(const QUrl& url) {
    platform::Application::openURL(url);
}

void QXChatViewController::handleTelString(const QString& text) {
    currentPhoneNumber_ = text.contains(QStringLiteral("tel://"), Qt::CaseInsensitive)
                              ? text
                              : QStringLiteral("tel://") + text;
    QString shown = text;
    shown.remove(QStringLiteral("tel://"), Qt::CaseInsensitive);
    auto* sheet = new platform::ActionSheet(QStringLiteral("电话号码: %1").arg(shown), nullptr,
                                            QStringLiteral("取消"), QStringLiteral("呼叫"), {});
    sheet->setParent(view()); // goes with the screen if it is never answered
    sheet->deleteWhenAnswered();
    // Read now and captured by value, so the click handler need not touch the sheet.
    const int destructive = sheet->destructiveButtonIndex();
    std::weak_ptr<int> life = life_;
    sheet->onClick = [this, life, destructive](int index) {
        if (life.lock())
            actionSheetDidDismissWithButtonIndex(index, destructive);
    };
    sheet->showInView(view());
}

// The number is cleared whichever button was pressed, so a cancelled number cannot be dialled by a
// later answer.
void QXChatViewController::actionSheetDidDismissWithButtonIndex(int index, int destructiveIndex) {
    if (index == destructiveIndex && !currentPhoneNumber_.isEmpty())
        openURL(QUrl(currentPhoneNumber_));
    currentPhoneNumber_.clear();
}
