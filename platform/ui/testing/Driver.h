#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace platform {
struct IndexPath;
class PickerView;
class TableView;
class Window;
} // namespace platform

namespace platform::testing {

// Drives the app's window as a user would: finds what is shown, taps it with real mouse
// presses and releases (hit-tested by the window, so whatever covers a control takes
// the tap), types with key presses (each edit goes through the text field's delegate),
// answers alerts and sheets, waits while the event loop turns, and grabs the window.
//
// Making a driver shows the window, activates it and makes animations instant.
class Driver {
public:
    explicit Driver(Window* window = nullptr); // default: the key window
    Window* window() const { return window_; }

    // The topmost shown widget whose object name (or tag) or shown text equals the key:
    // alerts and sheets first, then presented screens, newest first, then the root.
    QWidget* find(const QString& nameOrText) const;
    template <class T> T* find(const QString& nameOrText) const {
        return qobject_cast<T*>(find(nameOrText));
    }
    bool isShown(const QString& nameOrText) const { return find(nameOrText) != nullptr; }
    // Every text shown: labels, buttons, text fields, in stacking order (bottom first).
    QStringList shownTexts() const;
    // The text a label, button or text field shows.
    static QString textOf(const QWidget* widget);

    // A tap at the control's centre. False when nothing shown matches.
    bool tap(const QString& nameOrText);
    bool tap(QWidget* widget);
    // Taps the field, then types the text character by character. False when the tap did
    // not give the field the focus (something covers it, or it refused to begin editing).
    bool type(const QString& nameOrText, const QString& text);
    bool type(QWidget* field, const QString& text);
    // A key press and release at the focused widget (Backspace, Return ...).
    void pressKey(Qt::Key key);
    // A drag with the finger (the left button) across the widget, from one point of it to
    // another, in a few steps.
    bool drag(QWidget* widget, const QPoint& from, const QPoint& to);
    // A finger held on the control's centre (hit-tested like tap) past the long-press time,
    // then let go: under the timers' manual clock the clock is stepped, otherwise the event
    // loop turns for that long.
    bool longPress(QWidget* widget);
    // A finger put down on the control's centre and kept there: the test moves the clock
    // (Timers::advance) while it is held, slides it and lets it go.
    bool press(QWidget* widget);
    // Moves the held finger to a point given from the pressed control's centre.
    bool slide(const QPoint& offsetFromCentre);
    // Moves the held finger well beyond the control's grown touch frame, or back onto it.
    bool slideOut();
    bool slideIn() { return slide(QPoint(0, 0)); }
    // Lets the held finger go where it is.
    bool release();
    // Taps the item with that title on the shared edit menu; false when the menu does not
    // show it.
    bool tapMenuItem(const QString& title);
    // The clipboard's text.
    static QString clipboardText();
    // The widget's frame in window coordinates.
    QRect frameInWindow(const QWidget* widget) const;
    // Turns the wheel over the widget's centre by whole notches (positive: away from the user).
    bool scroll(QWidget* widget, int notches);
    // Zooms a zoom view (or the one inside the widget) to the scale, as a pinch ending there.
    bool zoom(QWidget* widget, double scale);

    // The photo pickers skip their album and answer with this picture file (a file that does
    // not read as a picture answers as a cancel); an empty path brings the album back.
    static void injectPictureFile(const QString& path);

    // A finger drag: pressed at the widget's centre, moved by dy points in steps, let go.
    bool drag(QWidget* widget, int dy);
    // Pulls the table down from its top past the refresh header's trigger, and lets go.
    bool pullDown(TableView* table);
    // Pulls the table up past its last row (the load-more footer's trigger), and lets go.
    bool pullUp(TableView* table);
    // Swipes the row to the left with the finger (scrolled into view first), as a user
    // does to bring out its delete button. False when the row has no cell in view.
    bool swipeRow(TableView* table, const IndexPath& row);
    // Swipes the row and taps the delete button that came out. False when none came out
    // (the row may not be edited).
    bool swipeToDelete(TableView* table, const IndexPath& row);
    // Turns the picker's column until the row rests in the band, as a finger would.
    bool chooseRow(PickerView* picker, int row, int component);

    // The dialog (alert or action sheet) on top, if any.
    bool isAlertShown() const;
    QString alertTitle() const;
    QString alertMessage() const;
    // Button titles of the dialog on top, by index.
    QStringList alertButtons() const;
    // Taps the button with that index (or title) on the dialog on top.
    bool answerAlert(int index);
    bool answerAlert(const QString& buttonTitle);

    // How long a wait for what does come may take: a wait ends the moment its condition holds,
    // so the bound is as long as a screen may take to fill on a busy machine (a sanitizer
    // build, a CI machine's two cores shared with other work, ten times its quiet pace and
    // more), and only a failing case pays it.
    static constexpr int kWaitMilliseconds = 30000;

    // Whether a toast with that text has shown since this driver was made, waiting for one
    // up to the timeout. Each toast answers once. A toast lasts a second, which a loaded
    // machine can spend between two looks at the screen.
    bool takeToast(const QString& text, int timeoutMilliseconds = kWaitMilliseconds);

    // Turns the event loop until the condition holds or the time is up. A wait that is to see
    // nothing happen gives its own, short time.
    bool waitFor(const std::function<bool()>& condition,
                 int timeoutMilliseconds = kWaitMilliseconds);
    // Runs what is already queued (posted closures, deferred deletions).
    void settle();

    bool grab(const QString& pngPath) const;

private:
    QWidget* topDialog() const;
    Window* window_;
    class ToastLog;
    std::shared_ptr<ToastLog> toasts_;
    QPoint held_;
    QPoint heldCentre_;
    bool holding_ = false;
};

} // namespace platform::testing
