#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace platform {

class ViewController;

// The phone's screen: a 390 x 844 window holding the root screen, the screens presented
// over it (each a full-size layer, the newest on top), the status bar, and above all of
// them the layer for alerts and action sheets.
class Window : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 390;
    static constexpr int kHeight = 844;
    static constexpr int kStatusBarHeight = 20;

    Window();
    ~Window() override;

    // The window made key last (the app has one).
    static Window* key();
    void makeKeyAndVisible();
    // Where windows shown from now on go: the index-th of `count` phone windows side by
    // side, centred on the screen (two clients of one run each in a place of its own). A
    // count of 0 leaves the place to the desktop.
    static void setRowPlacement(int index, int count);

    void setRootViewController(std::shared_ptr<ViewController> root);
    ViewController* rootViewController() const { return root_.get(); }
    // The screen on top: the last presented one, or the root.
    ViewController* topPresentedViewController() const;
    // Every screen still on screen leaves as it does when the user leaves it, as the app's
    // end needs before messaging stops (a chat stores its draft and marks what it showed
    // read): viewWillDisappear for each, then viewDidDisappear for each, from the top
    // presentation down to the root, a container before the screen it shows. A presentation
    // under way ends there too: its presenter gets the viewDidDisappear it was waiting for.
    // A screen already gone gets nothing, so a second call, or a later teardown, sends no
    // call twice.
    void makeScreensDisappear();

    // The layer over every screen, for alerts and sheets (full window size).
    QWidget* overlayLayer() const;

    // A picture of the topmost layer (the screen on top, or a dialog over it), the way a
    // screenshot to share is taken; the status bar is not part of it.
    QPixmap snapshotTopLayer() const;

    void setStatusBarHidden(bool hidden, bool animated = false);
    bool isStatusBarHidden() const;
    // Light text for dark and coloured bars (the default), dark for white screens.
    void setStatusBarLightContent(bool light);
    bool isStatusBarLightContent() const;

private:
    friend class ViewController;
    friend class Keyboard;
    void addScreenLayer(QWidget* view);
    // Puts a screen's root widget in its layer without showing it yet.
    void placeScreenLayer(QWidget* view);
    // The simulated keyboard's picture over the bottom of the screens while it is shown.
    void showKeyboard(bool shown);
    void raiseTopLayers();
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    std::shared_ptr<ViewController> root_;
    // Where the window stood while shown: wherever the desktop or the user put it.
    std::optional<QPoint> placed_;
    QWidget* statusBar_;
    QWidget* keyboard_;
    QWidget* overlay_;
};

// The on-screen keyboard, simulated: when focus enters an editable text control the
// keyboard "will show" and then "did show" with a fixed height; when focus leaves them it
// "will hide" and then "did hide" (a text view giving up focus ends its editing first).
// The key window draws a keyboard where it stands, so what a screen lifts above it reads as
// on a phone; taps go through it (the typing comes from the desktop's keys).
// All four are posted on the default notification centre on the main thread, with
// userInfo {"height": 291, "frame": QRect of the keyboard's end frame in window coordinates
// (y 553 when shown, 844 when hidden), "duration": seconds, "curve": kCurve}.
class Keyboard {
public:
    static constexpr int kHeight = 291;
    // The keyboard's own animation: its length and its curve's number in "curve".
    static constexpr double kDuration = 0.25;
    static constexpr int kCurve = 7;
    static const QString willShowNotification; // "KeyboardWillShowNotification"
    static const QString didShowNotification;  // "KeyboardDidShowNotification"
    static const QString willHideNotification; // "KeyboardWillHideNotification"
    static const QString didHideNotification;  // "KeyboardDidHideNotification"

    static bool isShown();
    // Windows install it; safe to call more than once.
    static void install();
};

} // namespace platform
