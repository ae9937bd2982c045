/*
 * Plays a user at the phone window for tests: it looks widgets up by name or text, sends them
 * mouse, wheel and key events, and reads back texts, dialogs and toasts. Clicks, holds, swipes and
 * vertical drags enter through the window's handle, so they reach whatever lies on top at that
 * point, while wheel and key events and point-to-point drags go straight to one widget. Gestures
 * end in settle(), so posted events have run before the caller looks. press, slide and release
 * share one held touch and must come in that order.
 */
#include "Driver.h"

#include "Controls.h"
#include "Gestures.h"
#include "ImagePicker.h"
#include "MenuController.h"
#include "PickerView.h"
#include "Style.h"
#include "TableView.h"
#include "Timing.h"
#include "Window.h"
#include "ZoomView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace platform::testing {

namespace {

// Depth-first, topmost first: later siblings lie above earlier ones.
void collectTopFirst(QWidget* widget, QList<QWidget*>& out) {
    // A child is added after its own descendants: with siblings A and B, and b inside B, the list
    // is b, B, A. A hidden widget takes its whole subtree out, and the starting widget itself is
    // not listed.
    const auto children = widget->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* child = qobject_cast<QWidget*>(*it);
        if (!child || child->isHidden() || child->isWindow())
            continue;
        collectTopFirst(child, out);
        out << child;
    }
}

bool shownInWindow(QWidget* widget, QWidget* window) {
    // Being shown does not mean being uncovered: a widget behind a dialog passes this test too.
    return widget->isVisibleTo(window) && !widget->testAttribute(Qt::WA_WState_Hidden);
}

} // namespace

// Notes the text of every toast as it shows, whatever screen it shows on.
class Driver::ToastLog : public QObject {
public:
    // The filter sits on the application, so a QApplication must exist before a Driver is made.
    ToastLog() { qApp->installEventFilter(this); }
    // Removes a single entry, so a toast that showed twice can be taken twice.
    bool take(const QString& text) { return texts_.removeOne(text); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An application filter runs before the widget gets its event, so the label texts must be
        // set before the toast is shown.
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("toast"))
            for (const QLabel* label : watched->findChildren<QLabel*>())
                texts_ << label->text();
        // Returning false lets the event go on to its widget.
        return false;
    }

private:
    QStringList texts_;
};

// A null argument falls back to the key window. If there is none either, window_ stays null, which
// the lookups and gestures test for before using it. The wait for activation lasts at most a
// second and its result is dropped, so construction goes on even when the desktop does not
// activate the window.
Driver::Driver(Window* window)
    : window_(window ? window : Window::key()), toasts_(std::make_shared<ToastLog>()) {
    Animation::setInstant(true);
    if (window_) {
        window_->show();
        window_->activateWindow();
        QApplication::setActiveWindow(window_);
        (void)QTest::qWaitForWindowActive(window_, 1000);
    }
}

QString Driver::textOf(const QWidget* widget) {
    // Button is tested before the general classes, so its current title is what counts.
    if (auto* button = qobject_cast<const Button*>(widget))
        return button->currentTitle();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* line = qobject_cast<const QLineEdit*>(widget))
        return line->echoMode() == QLineEdit::Normal ? line->text() : QString();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return plain->toPlainText();
    return {};
}

// Three passes, by object name, then by text, then by the placeholder of an empty field. The order
// of the passes outranks the stacking: a widget named "Done" at the bottom is returned before a
// label reading "Done" on top. Within one pass the topmost match wins.
QWidget* Driver::find(const QString& key) const {
    if (!window_)
        return nullptr;
    QList<QWidget*> all;
    collectTopFirst(window_, all);
    // Children come before their parents in `all`; a parent listed later lies below.
    for (QWidget* w : all)
        if (w->objectName() == key && shownInWindow(w, window_))
            return w;
    for (QWidget* w : all)
        if (textOf(w) == key && shownInWindow(w, window_))
            return w;
    for (QWidget* w : all)
        if (auto* line = qobject_cast<QLineEdit*>(w))
            if (line->text().isEmpty() && line->placeholderText() == key &&
                shownInWindow(w, window_))
                return w;
    return nullptr;
}

QStringList Driver::shownTexts() const {
    QStringList texts;
    if (!window_)
        return texts;
    QList<QWidget*> all;
    collectTopFirst(window_, all);
    // Walking the list backwards puts parents before their children and lower layers before upper
    // ones.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        const QString text = textOf(*it);
        if (!text.isEmpty() && shownInWindow(*it, window_))
            texts << text;
    }
    return texts;
}

bool Driver::tap(const QString& nameOrText) {
    return tap(find(nameOrText));
}

bool Driver::tap(QWidget* widget) {
    if (!widget || !window_ || !shownInWindow(widget, window_))
        return false;
    const QPoint at = widget->mapTo(window_, widget->rect().center());
    // The click goes to the window at the widget's centre, so something covering that point
    // receives it instead. The true result says only that the click was sent.
    QTest::mouseClick(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
    return true;
}

bool Driver::longPress(QWidget* widget) {
    if (!widget || !window_ || !shownInWindow(widget, window_))
        return false;
    const QPoint at = widget->mapTo(window_, widget->rect().center());
    QTest::mousePress(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
    // A little longer than the recogniser's minimum, so the press is past the threshold when the
    // wait ends.
    constexpr int kHeldMs = LongPressGestureRecognizer::kMinimumPressMs + 50;
    // With manual timers, real waiting would not move their clock, so it is advanced by hand.
    // Otherwise real time has to pass while events keep running.
    if (Timers::isManual()) {
        Timers::advance(kHeldMs);
    } else {
        QElapsedTimer held;
        held.start();
        waitFor([&] { return held.elapsed() >= kHeldMs; }, kHeldMs * 4);
    }
    settle();
    QTest::mouseRelease(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
    return true;
}

bool Driver::press(QWidget* widget) {
    // One touch can be held at a time; a second press is refused until release().
    if (holding_ || !widget || !window_ || !shownInWindow(widget, window_))
        return false;
    // heldCentre_ stays where the touch began, while held_ follows the pointer. Offsets given to
    // slide() count from the first, so slide(QPoint(0, 0)) brings the touch back to the start.
    heldCentre_ = held_ = widget->mapTo(window_, widget->rect().center());
    QTest::mousePress(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, held_);
    holding_ = true;
    settle();
    return true;
}

bool Driver::slide(const QPoint& offsetFromCentre) {
    if (!holding_ || !window_)
        return false;
    const QPoint to = heldCentre_ + offsetFromCentre;
    constexpr int kSteps = 4;
    // Copied because the loop overwrites held_. Going from the centre to 100 above it visits 25,
    // 50, 75 and 100.
    const QPoint from = held_;
    for (int i = 1; i <= kSteps; ++i) {
        held_ = from + (to - from) * i / kSteps;
        QTest::mouseMove(window_->windowHandle(), held_);
    }
    settle();
    return true;
}

bool Driver::slideOut() {
    // Up, as the finger leaves a talk button: past the grown frame of any control.
    return slide(QPoint(0, -(Button::kTouchSlop + 120)));
}

bool Driver::release() {
    if (!holding_ || !window_)
        return false;
    holding_ = false;
    // Lifts where the last slide ended, or at the centre if there was none.
    QTest::mouseRelease(window_->windowHandle(), Qt::LeftButton, Qt::NoModifier, held_);
    settle();
    return true;
}

bool Driver::tapMenuItem(const QString& title) {
    QWidget* bar = MenuController::shared().menuView();
    if (!bar || !bar->isVisible())
        return false;
    // Items are looked up by object name, so the title "Copy" needs a widget named "menuItem:Copy"
    // inside the bar.
    auto* item = bar->findChild<QWidget*>(QStringLiteral("menuItem:") + title);
    return item && tap(item);
}

QString Driver::clipboardText() {
    return Pasteboard::string();
}

QRect Driver::frameInWindow(const QWidget* widget) const {
    if (!widget || !window_)
        return {};
    return QRect(widget->mapTo(window_, QPoint(0, 0)), widget->size());
}

bool Driver::type(const QString& nameOrText, const QString& text) {
    return type(find(nameOrText), text);
}

// Focus is gained through a tap, as a user would do it, and the keys are then sent to the focused
// widget. The field itself must hold the focus; one that passes it to a child widget gives false.
bool Driver::type(QWidget* field, const QString& text) {
    if (!field || !tap(field))
        return false;
    QWidget* target = QApplication::focusWidget();
    if (target != field)
        return false; // the tap landed on something covering it, or the field refused focus
    for (const QChar c : text) {
        // Qt's codes for letters and digits equal their upper-case ASCII values: 'b' becomes 66,
        // which is Qt::Key_B. Other characters apart from the space go as Key_unknown, and the
        // event's text carries the actual character and its case.
        const ushort u = c.unicode();
        int key = Qt::Key_unknown;
        if (u < 128 && c.isLetterOrNumber())
            key = c.toUpper().unicode();
        else if (u == ' ')
            key = Qt::Key_Space;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
    settle();
    return true;
}

// Sends the events straight to the widget, so nothing lying over it can take them, unlike the
// overload that takes a vertical distance.
bool Driver::drag(QWidget* widget, const QPoint& from, const QPoint& to) {
    if (!widget || !window_ || !shownInWindow(widget, window_))
        return false;
    // The finger moves over the screen: its points are fixed where the widget was when it went
    // down, even when the drag moves the widget (a row sliding under the finger).
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    // A handler may delete the widget in the middle of the drag; the remaining events are then
    // skipped and the result is still true.
    QPointer<QWidget> alive(widget);
    auto send = [widget, origin, &alive](QEvent::Type type, const QPoint& at,
                                         Qt::MouseButtons buttons) {
        if (!alive)
            return;
        const QPoint global = origin + at;
        // The local position is worked out afresh for every event: once a row has slid 30 to the
        // left, the same screen point lies 30 further right inside it. A move names no button of
        // its own and reports the held one through buttons.
        QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i)
        send(QEvent::MouseMove, from + (to - from) * i / kSteps, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    settle();
    return true;
}

bool Driver::scroll(QWidget* widget, int notches) {
    if (!widget || !window_ || !shownInWindow(widget, window_))
        return false;
    const QPointF at = widget->rect().center();
    // One notch is 120 units, and a positive count turns the wheel up. No modifier is set, so a
    // ZoomView ignores this event; zoom() is the way to scale one.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    settle();
    return true;
}

bool Driver::zoom(QWidget* widget, double scale) {
    if (!widget || !window_ || !shownInWindow(widget, window_))
        return false;
    // Accepts the zoom view itself or a widget that contains one.
    auto* view = qobject_cast<ZoomView*>(widget);
    if (!view)
        view = widget->findChild<ZoomView*>();
    if (!view || !view->isVisible())
        return false;
    // The view keeps the scale within its limits, so true does not promise the scale asked for:
    // with limits of 1 to 3, asking for 5 gives 3.
    view->setZoomScale(scale);
    settle();
    return true;
}

void Driver::injectPictureFile(const QString& path) {
    if (path.isEmpty()) {
        // An empty path takes the chooser away again. Until then it stays set, as nothing here
        // ties it to the Driver's lifetime.
        ImagePickerController::setChooser({});
        return;
    }
    ImagePickerController::setChooser(
        [path](ImagePickerController::SourceType, ImagePickerController::Reply reply) {
            // The file is read when the picker asks, not when the path is injected, so it may be
            // written in between. A file that cannot be loaded as an image is answered with no
            // picture.
            const QImage image(path);
            reply(image.isNull() ? std::nullopt : std::optional<QImage>(image));
        });
}

void Driver::pressKey(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    if (!target)
        return;
    // Return and Backspace carry the control character a real key press would; other keys are sent
    // with empty text.
    QString text;
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        text = QStringLiteral("\r");
    else if (key == Qt::Key_Backspace)
        text = QStringLiteral("\b");
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
    settle();
}

QWidget* Driver::topDialog() const {
    if (!window_)
        return nullptr;
    // Qt keeps siblings in stacking order, so the backward walk meets the topmost first. Only
    // direct children of the window marked with the platformOverlay property count as dialogs.
    const auto children = window_->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        auto* w = qobject_cast<QWidget*>(*it);
        if (w && !w->isHidden() && w->property("platformOverlay").toBool())
            return w;
    }
    return nullptr;
}

bool Driver::isAlertShown() const {
    return topDialog() != nullptr;
}

QString Driver::alertTitle() const {
    QWidget* dialog = topDialog();
    if (!dialog)
        return {};
    // An alert's title is looked for first, then an action sheet's; a dialog with neither label
    // gives an empty string.
    for (const char* name : {"alertTitle", "actionSheetTitle"})
        if (auto* label = dialog->findChild<QLabel*>(QLatin1String(name)))
            return label->text();
    return {};
}

QString Driver::alertMessage() const {
    QWidget* dialog = topDialog();
    auto* label = dialog ? dialog->findChild<QLabel*>(QStringLiteral("alertMessage")) : nullptr;
    return label ? label->text() : QString();
}

QStringList Driver::alertButtons() const {
    QStringList titles;
    QWidget* dialog = topDialog();
    if (!dialog)
        return titles;
    const auto buttons = dialog->findChildren<Button*>();
    for (Button* b : buttons) {
        const int index = b->property("buttonIndex").toInt();
        // Titles are placed by index, not by the order the buttons are found in. The list grows
        // with blanks as needed: buttons 2 and 0 alone give three entries with the middle one
        // empty.
        while (titles.size() <= index)
            titles << QString();
        titles[index] = b->currentTitle();
    }
    return titles;
}

bool Driver::answerAlert(int index) {
    QWidget* dialog = topDialog();
    if (!dialog)
        return false;
    const auto buttons = dialog->findChildren<Button*>();
    // The answer is a real tap on the button, so it fails if the button is not shown.
    for (Button* b : buttons)
        if (b->property("buttonIndex").isValid() && b->property("buttonIndex").toInt() == index)
            return tap(b);
    return false;
}

bool Driver::answerAlert(const QString& buttonTitle) {
    // With equal titles the first index wins; an unknown title gives -1 and no tap.
    const int index = int(alertButtons().indexOf(buttonTitle));
    return index >= 0 && answerAlert(index);
}

bool Driver::waitFor(const std::function<bool()>& condition, int timeoutMilliseconds) {
    // Events keep being processed between checks, so the condition can come true through timers
    // and posted work.
    return QTest::qWaitFor(condition, timeoutMilliseconds);
}

bool Driver::takeToast(const QString& text, int timeoutMilliseconds) {
    // Toasts are logged from construction on, so one that showed before this call still counts. A
    // match is used up, and waiting for the same text again needs another toast.
    return waitFor([&] { return toasts_->take(text); }, timeoutMilliseconds);
}

void Driver::settle() {
    // Deferred deletes are sent explicitly because processEvents() alone may leave them queued.
    // Handling events and deleting objects can post more events, hence the repeated rounds. Timers
    // not yet due are not waited for.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool Driver::drag(QWidget* widget, int dy) {
    if (!widget || !window_ || !shownInWindow(widget, window_))
        return false;
    QWindow* handle = window_->windowHandle();
    QPoint at = widget->mapTo(window_, widget->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    // Steps of at most 20 points, like a finger's moves between frames.
    const int steps = std::max(1, (std::abs(dy) + 19) / 20);
    // A dy of 50 makes 3 steps, at 16, 33 and 50; a dy of 0 still makes one move.
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(handle, at + QPoint(0, dy * i / steps));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(0, dy));
    settle();
    return true;
}

bool Driver::pullDown(TableView* table) {
    if (!table)
        return false;
    // The drag first has to use up the distance to the top: from an offset of 200 it covers 200,
    // the trigger distance and 15 to spare.
    return drag(table->viewport(), table->contentOffset().y() + RefreshView::kTriggerDistance + 15);
}

bool Driver::pullUp(TableView* table) {
    if (!table)
        return false;
    // What is left to scroll before the end; the drag is negative because the finger moves up to
    // bring later rows in.
    const int toEnd = table->verticalScrollBar()->maximum() - table->contentOffset().y();
    return drag(table->viewport(), -(toEnd + RefreshView::kTriggerDistance + 15));
}

bool Driver::swipeRow(TableView* table, const IndexPath& row) {
    if (!table || !window_)
        return false;
    // A row without a cell is scrolled to first, and the cell is then asked for again.
    if (!table->cellForRow(row))
        table->scrollToRow(row);
    TableViewCell* cell = table->cellForRow(row);
    if (!cell || !shownInWindow(cell, window_))
        return false;
    QWindow* handle = window_->windowHandle();
    // Starting at three quarters of the width leaves room for the swipe: in a 390 wide cell it
    // runs from 292 to 132.
    const QPoint at = cell->mapTo(window_, QPoint(cell->width() * 3 / 4, cell->height() / 2));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    constexpr int kDistance = 160;
    for (int i = 1; i <= kDistance / 20; ++i)
        QTest::mouseMove(handle, at - QPoint(i * 20, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at - QPoint(kDistance, 0));
    settle();
    return true;
}

bool Driver::swipeToDelete(TableView* table, const IndexPath& row) {
    // The swiped row is compared with the one asked for, so the delete button of another row is
    // not tapped.
    if (!swipeRow(table, row) || !table->deleteButton() || !(table->swipedRow() == row))
        return false;
    return tap(table->deleteButton());
}

bool Driver::chooseRow(PickerView* picker, int row, int component) {
    if (!picker || !window_ || !shownInWindow(picker, window_) || row < 0 ||
        row >= picker->numberOfRows(component))
        return false;
    const QRect column = picker->rectForComponent(component);
    QWindow* handle = window_->windowHandle();
    const QPoint at = picker->mapTo(window_, column.center());
    // Later rows are reached by dragging up: from row 2 to row 5 at a height of 40 gives -120,
    // made in 6 moves.
    const int dy = (picker->selectedRow(component) - row) * picker->rowHeight();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
    const int steps = std::max(1, (std::abs(dy) + 19) / 20);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(handle, at + QPoint(0, dy * i / steps));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(0, dy));
    settle();
    // The picker decides where the drag comes to rest, so the result is read back instead of
    // assumed.
    return picker->selectedRow(component) == row;
}

bool Driver::grab(const QString& pngPath) const {
    return window_ && window_->grab().save(pngPath, "PNG");
}

} // namespace platform::testing
