/*
 * Keeps the input bar, the two panels and the message table in step as the keyboard or a panel
 * comes and goes. A button, tap, drag or keyboard notification picks a status number, and
 * layoutBottomBarWithStatus turns it into frames for all four views and stores it in
 * currentBottomBarStatus_. The bar's currentPosY carries its resting place from one layout to the
 * next, and layoutAnimated_ tells a layout whether to slide or jump. Dropping the input's focus
 * can bring the keyboard's will-hide back into a layout already under way, so the order of steps
 * there matters. The views must be built by initializedInputBar first; until then the layouts do
 * nothing.
 */
#include "Gestures.h"
#include "NavigationController.h"
#include "NotificationCenter.h"
#include "QXChatSessionInputBarView.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "QXMultiActionView.h"
#include "Timing.h"
#include "Window.h"

#include <utility>

// The bottom area: the input bar, the "+" panel and the emoji board below it, and the
// keyboard. The panels wait below the visible area until their button slides them up.

namespace {
// The height the navigation bar and the status bar take over the screen.
constexpr int kBarsHeight = 64;

// The last code point of a text removed, a surrogate pair counting as one: the board's
// emoji are one or two units long, and half of one must never stay behind.
QString withoutLastCodePoint(const QString& text) {
    // For "a" followed by a two-unit emoji the size is 3: cut starts at 2, finds a low surrogate
    // after a high one, drops to 1, and "a" is left.
    qsizetype cut = text.size() - 1;
    if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate())
        --cut;
    // An empty text gives a cut of -1, which the max turns into 0, so the result is empty too.
    return text.left(std::max<qsizetype>(0, cut));
}

// Moves a view to a frame, sliding with a transition and jumping when it is null. The completion
// is handed to the animation in the first case and runs before place returns in the second, so it
// must be fit to run inside the caller's layout.
void place(QWidget* view, const QRect& frame, const platform::Animation::Transition* transition,
           std::function<void()> completion = {}) {
    if (!view)
        return;
    // A slide still running would go on moving the view away from the new frame, so it is stopped
    // even when the new placement is a jump.
    platform::Animation::stop(view, "geometry");
    if (transition) {
        platform::Animation::run(view, "geometry", frame, *transition, std::move(completion));
        return;
    }
    view->setGeometry(frame);
    if (completion)
        completion();
}
} // namespace

QXChatSessionInputBarView* QXChatViewController::chatSessionInputBarView() const {
    return chatSessionInputBarView_;
}

QXEmojiView* QXChatViewController::emojiView() const {
    return emojiView_;
}

QXMultiActionView* QXChatViewController::multiActionView() const {
    return multiActionView_;
}

// Heights here are in the view's own coordinates, so this value is also the top at which a folded
// panel is just out of sight.
int QXChatViewController::usableHeight() const {
    platform::NavigationController* nav = navigationController();
    return platform::Window::kHeight - (nav && !nav->isNavigationBarHidden() ? kBarsHeight : 0);
}

// Builds the views and connects their buttons once the root view exists. The conversation type and
// the enable flags are read here only once, so they must be set before; the table must exist too,
// or it gets no tap recognizer.
void QXChatViewController::initializedInputBar() {
    QWidget* root = view();
    const int w = root->width() > 0 ? root->width() : platform::Window::kWidth;
    const int screenHeight = platform::Window::kHeight;
    std::weak_ptr<int> life = life_;
    // The connections belong to the buttons, not to the screen, so each handler first checks that
    // the screen's life token still exists. Calling through a member pointer keeps the virtual
    // dispatch, so a subclass's override runs.
    const auto guarded = [this, life](void (QXChatViewController::*handler)()) {
        return [this, life, handler] {
            if (life.lock())
                (this->*handler)();
        };
    };

    auto* panel = new QXMultiActionView(QRect(0, 0, w, QXMultiActionView::kPanelHeight), root);
    // The call button shows only for conversation type 1 with enableVoIP set; any other type hides
    // it whatever the flag says.
    panel->setPhonecallBtnHidden(!(conversationType_ == 1 && enableVoIP));
    panel->setLocationBtnHidden(!enablePOI);
    // The panel's handlers take the pressed button as an argument, which guarded cannot pass, so
    // these four connections repeat the life check themselves.
    QObject::connect(panel->albumBtn, &QAbstractButton::clicked,
                     [this, life, sender = panel->albumBtn] {
                         if (life.lock())
                             openSystemAlbum(sender);
                     });
    QObject::connect(panel->cameraBtn, &QAbstractButton::clicked,
                     [this, life, sender = panel->cameraBtn] {
                         if (life.lock())
                             openSystemCamera(sender);
                     });
    QObject::connect(panel->phoneCallBtn, &QAbstractButton::clicked,
                     [this, life, sender = panel->phoneCallBtn] {
                         if (life.lock())
                             openVoipCall(sender);
                     });
    QObject::connect(panel->locationBtn, &QAbstractButton::clicked,
                     [this, life, sender = panel->locationBtn] {
                         if (life.lock())
                             openLocationPicker(sender);
                     });
    multiActionView_ = panel;

    auto* board = new QXEmojiView(QRect(0, 0, w, QXEmojiView::kBoardHeight), root);
    board->delegate = this;
    emojiView_ = board;

    auto* bar = new QXChatSessionInputBarView(
        QRect(0, screenHeight - kBarsHeight - QXChatSessionInputBarView::kBarHeight, w,
              QXChatSessionInputBarView::kBarHeight),
        this, root);
    QObject::connect(bar->audioBtn, &QAbstractButton::clicked,
                     guarded(&QXChatViewController::on_SwitchAudio));
    QObject::connect(bar->emojiBtn, &QAbstractButton::clicked,
                     guarded(&QXChatViewController::on_SwitchEmoji));
    QObject::connect(bar->additionalBtn, &QAbstractButton::clicked,
                     guarded(&QXChatViewController::on_SwitchMultiAction));
    platform::Button* talk = bar->pressTalkButton;
    QObject::connect(talk, &platform::Button::touchDown,
                     guarded(&QXChatViewController::voiceRecordButtonTouchDown));
    // The release goes to voiceRecordBtnStop, which delays the stop, and not straight to
    // voiceRecordButtonTouchUpInside.
    QObject::connect(talk, &platform::Button::touchUpInside,
                     guarded(&QXChatViewController::voiceRecordBtnStop));
    QObject::connect(talk, &platform::Button::touchDragExit,
                     guarded(&QXChatViewController::voiceRecordButtonTouchDragExit));
    QObject::connect(talk, &platform::Button::touchDragEnter,
                     guarded(&QXChatViewController::voiceRecordButtonTouchDragEnter));
    QObject::connect(talk, &platform::Button::touchUpOutside,
                     guarded(&QXChatViewController::voiceRecordButtonTouchUpOutside));
    // The bar starts in text mode.
    talk->hide();
    chatSessionInputBarView_ = bar;

    // A tap anywhere on the table folds the keyboard or a panel away; the rows keep their
    // own taps and long presses.
    if (chatListTableView_) {
        // The recognizer reports other states as well; acting on Ended alone folds the area once
        // per finished tap.
        auto* tap = new platform::TapGestureRecognizer(chatListTableView_);
        tap->action = [this, life](platform::GestureRecognizer* g) {
            if (life.lock() && g->state() == platform::GestureRecognizer::State::Ended)
                tap4ResetDefaultBottomBarStatus();
        };
    }
}

// Repeats the current status for the view's present size, so an open panel stays open. The table's
// old height is passed through because the layout that follows sets the real one.
void QXChatViewController::layoutBottomArea() {
    if (chatListTableView_)
        chatListTableView_->setGeometry(0, 0, view()->width(), chatListTableView_->height());
    // Status 4 would switch the press-to-talk button again; its frames are those of 0.
    layoutBottomBarWithStatus(currentBottomBarStatus_ == 4 ? 0 : currentBottomBarStatus_);
}

// Works out the end frames for a status, then places the views, then records the status. It can be
// entered again from its own clearFocus call, through onKeyboard_hide.
void QXChatViewController::layoutBottomBarWithStatus(int status) {
    QXChatSessionInputBarView* bar = chatSessionInputBarView_;
    if (!bar || !emojiView_ || !multiActionView_ || !chatListTableView_)
        return;
    const platform::Animation::Transition moveBar{QStringLiteral("Move_bar"),
                                                  platform::Animation::Curve::EaseIn, 0.2};
    // Chosen before the focus is dropped, so the nested layout at rest cannot change how this one
    // moves.
    const platform::Animation::Transition* transition = layoutAnimated_ ? &moveBar : nullptr;

    if (status != 1 && bar->msgColumnTextView->hasFocus())
        bar->msgColumnTextView->clearFocus(); // the keyboard goes: will-hide lays out at rest
    // The frames are read only after the focus is gone, because the nested layout may have moved
    // the views and changed currentPosY.
    const int h = usableHeight();
    QRect panel = multiActionView_->geometry();
    QRect board = emojiView_->geometry();
    QRect barFrame = bar->geometry();
    // Frames as they will end, not as a running animation has them now.
    barFrame.moveTop(int(bar->currentPosY) - (barFrame.height() - bar->kBarHeight));
    const int barHeight = barFrame.height();
    switch (status) {
    case 0:
        panel.moveTop(h);
        board.moveTop(h);
        barFrame.moveTop(h - barHeight);
        break;
    case 1:
        // The bar's frame is left as currentPosY gave it: onKeyboard_show has just stored the
        // place above the keyboard there.
        panel.moveTop(h);
        board.moveTop(h);
        break;
    case 2:
    case 3: {
        // The opened panel ends at the bottom edge and the bar sits on it. With a usable height of
        // 500, a panel of 200 and a bar of 50, the panel's top is 300 and the bar's 250.
        const int over = status == 2 ? panel.height() : board.height();
        panel.moveTop(status == 2 ? h - over : h);
        board.moveTop(status == 3 ? h - over : h);
        barFrame.moveTop(h - over - barHeight);
        if (bar->isPressTalkShown())
            bar->showOrHidePressTalk(false);
        break;
    }
    case 4:
        panel.moveTop(h);
        board.moveTop(h);
        barFrame.moveTop(h - barHeight);
        // This is a toggle, so laying out status 4 twice would return to the first mode; the other
        // statuses set frames that can be repeated freely.
        bar->showOrHidePressTalk(!bar->isPressTalkShown());
        break;
    default:
        return;
    }
    place(multiActionView_, panel, transition);
    place(emojiView_, board, transition);
    // For status 1, place would stop the slide started in onKeyboard_show and make the bar jump.
    if (status != 1) // the keyboard's own animation is moving it
        place(bar, barFrame, transition);
    // currentPosY is the bar's top while it is one line high: a grown bar rests lower.
    bar->currentPosY = float(barFrame.y() + barHeight - bar->kBarHeight);
    // Stored last, so it replaces the 0 that a nested layout at rest may have left.
    currentBottomBarStatus_ = status;
    bar->emojiBtn->setSelected(status == 3);
    // The scroll to the last row waits for the table's final height: while the table is
    // still shrinking, the bottom it can reach is short of the last row.
    std::function<void()> toLastRow;
    // With fewer than two rows there is nothing worth scrolling to, and place gets an empty
    // completion.
    if (conversionDataSource_ && conversionDataSource_->chatCellRepository.size() >= 2) {
        std::weak_ptr<int> life = life_;
        toLastRow = [this, life] {
            if (life.lock())
                scrollToBottom(true);
        };
    }
    const QRect table = chatListTableView_->geometry();
    // The table starts at the view's top, so the bar's top is also its height. The bar's end frame
    // is used, since its geometry may still be sliding.
    place(chatListTableView_,
          QRect(table.x(), table.y(), table.width(), bar->isHidden() ? h : barFrame.y()),
          transition, std::move(toLastRow));
}

// The flag holds for this one call only; a layout from elsewhere jumps unless it runs inside such
// a call.
void QXChatViewController::animationLayoutBottomBarWithStatus(int status) {
    layoutAnimated_ = true;
    layoutBottomBarWithStatus(status);
    layoutAnimated_ = false;
}

// Registers the keyboard observers and keeps their tokens in observations_. Each call adds another
// pair, so a second call would handle every keyboard change twice.
void QXChatViewController::resignInKeyBoardEvent() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<int> life = life_;
    // Only the screen in view follows the keyboard; a cached one lays out at its next
    // appearance. The keyboard that closes as this screen leaves is still its own.
    observations_.push_back(center.addObserver(platform::Keyboard::willShowNotification,
                                               [this, life](const platform::Notification& n) {
                                                   if (life.lock() && isScreenInView())
                                                       onKeyboard_show(n);
                                               }));
    observations_.push_back(center.addObserver(
        platform::Keyboard::willHideNotification, [this, life](const platform::Notification& n) {
            if (life.lock() && (isScreenInView() || currentBottomBarStatus_ == 1))
                onKeyboard_hide(n);
        }));
}

void QXChatViewController::onKeyboard_show(const platform::Notification& notification) {
    QXChatSessionInputBarView* bar = chatSessionInputBarView_;
    if (!bar)
        return;
    const QVariantMap info = notification.userInfo;
    const QRect keyboard = info.value(QStringLiteral("frame")).toRect();
    // The keyboard's frame counts from the top of the screen and the bar's from below the bars. A
    // keyboard at 352 and a bar of 50 give 352 - 50 - 64 = 238.
    const int y = keyboard.y() - bar->height() - kBarsHeight;
    const platform::Animation::Transition follow{
        QStringLiteral("Move_bar"), platform::Animation::Curve::Keyboard,
        info.value(QStringLiteral("duration"), platform::Keyboard::kDuration).toDouble()};
    place(bar, QRect(bar->x(), y, bar->width(), bar->height()), &follow);
    // Must be set before the layout below, which takes the bar's end frame, and from it the
    // table's height, from currentPosY. A bar 20 higher than one line with its top at 218 stores
    // 238.
    bar->currentPosY = float(y + bar->height() - bar->kBarHeight);
    layoutBottomBarWithStatus(1);
}

void QXChatViewController::onKeyboard_hide(const platform::Notification&) {
    QXChatSessionInputBarView* bar = chatSessionInputBarView_;
    if (bar && bar->msgColumnTextView->hasFocus())
        bar->msgColumnTextView->clearFocus();
    // At once, also when a panel's animated layout took the keyboard away: that layout then
    // goes on from the resting frames.
    const bool animated = std::exchange(layoutAnimated_, false);
    layoutBottomBarWithStatus(0);
    layoutAnimated_ = animated;
}

void QXChatViewController::on_SwitchAudio() {
    animationLayoutBottomBarWithStatus(4);
}

// The board's position decides, not the status. A folded board's top is the full screen height or
// 64 less, depending on the navigation bar, and both pass the test.
void QXChatViewController::on_SwitchEmoji() {
    // Below the visible area: bring it up; showing: fold it away.
    const bool below = emojiView_ && emojiView_->y() >= platform::Window::kHeight - kBarsHeight;
    animationLayoutBottomBarWithStatus(below ? 3 : 0);
}

// With the emoji board open this panel is still below, so status 2 is chosen and one layout slides
// the board down and the panel up.
void QXChatViewController::on_SwitchMultiAction() {
    const bool below =
        multiActionView_ && multiActionView_->y() >= platform::Window::kHeight - kBarsHeight;
    animationLayoutBottomBarWithStatus(below ? 2 : 0);
}

// From status 4 this goes to 0 without touching the press-to-talk button, so the chosen input mode
// stays. At rest it does nothing, which spares the table a scroll to its end.
void QXChatViewController::tap4ResetDefaultBottomBarStatus() {
    if (currentBottomBarStatus_ != 0)
        animationLayoutBottomBarWithStatus(0);
}

void QXChatViewController::drag4ResetDefaultBottomBarStatus() {
    if (currentBottomBarStatus_ != 0)
        animationLayoutBottomBarWithStatus(0);
}

void QXChatViewController::didTouchEmojiView(QXEmojiView*, const std::optional<QString>& emoji) {
    QXChatSessionInputBarView* bar = chatSessionInputBarView_;
    if (!bar)
        return;
    QXTextView* input = bar->msgColumnTextView;
    const QString text = input->text();
    // No emoji means the delete key. An input already at its limit takes no further emoji but can
    // still be shortened.
    if (emoji) {
        if (text.size() < QXChatSessionInputBarView::kMaxTextUnits)
            input->setText(text + *emoji);
    } else {
        input->setText(withoutLastCodePoint(text));
    }
    input->moveCursor(QTextCursor::End);
    // The height is measured after the new text is in, so the bar grows or shrinks to fit it
    // before the input scrolls to its end.
    bar->fitToContentHeight(input->contentHeight());
    input->scrollToEnd();
}

void QXChatViewController::didSendButtonEvent(QXEmojiView*, platform::Button*) {
    QXChatSessionInputBarView* bar = chatSessionInputBarView_;
    if (!bar)
        return;
    // sendTextMessage takes its text from msgContent_, so the input has to be copied there first;
    // the bar shrinks back once the send has read it.
    setMsgContent(bar->msgColumnTextView->text());
    sendTextMessage();
    bar->resetToOneLine();
}

// Gives the bar's space to the table or takes it back. Later layouts keep the choice, because they
// test the bar's hidden flag when they set the table's height.
void QXChatViewController::setChatSessionInputBarViewHidden(bool hidden) {
    if (!chatSessionInputBarView_)
        return;
    chatSessionInputBarView_->setVisible(!hidden);
    if (chatListTableView_ && isViewLoaded())
        chatListTableView_->resize(chatListTableView_->width(),
                                   hidden ? usableHeight() : chatSessionInputBarView_->y());
}

// A bar not yet built counts as hidden. isHidden looks at the bar's own flag, so a bar on a screen
// that is not shown does not count as hidden for that reason.
bool QXChatViewController::isInputBarHidden() const {
    return !chatSessionInputBarView_ || chatSessionInputBarView_->isHidden();
}

QString QXChatViewController::inputText() const {
    return chatSessionInputBarView_ ? chatSessionInputBarView_->msgColumnTextView->text()
                                    : QString();
}

// Does nothing before the bar exists, so a draft must be restored after initializedInputBar. The
// cursor goes to the end so that typing continues after the text.
void QXChatViewController::setInputText(const QString& text) {
    if (!chatSessionInputBarView_)
        return;
    QXTextView* input = chatSessionInputBarView_->msgColumnTextView;
    input->setText(text);
    input->moveCursor(QTextCursor::End);
}
