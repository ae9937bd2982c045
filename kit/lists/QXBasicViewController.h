#pragma once

#include "Gestures.h"
#include "ViewController.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <optional>

// The base of every kit screen: a white root that can show toasts, a hook for styling the
// navigation bar, a right swipe that goes back, and a title label in the navigation bar.
class QXBasicViewController : public platform::ViewController {
public:
    QXBasicViewController();
    ~QXBasicViewController() override;

    void loadView() override;
    // Subclasses call it first: then configureNavigationBar, then the swipe.
    void viewDidLoad() override;

    // Empty here; a subclass styles its navigation bar. Called once, from viewDidLoad.
    virtual void configureNavigationBar() {}
    void addSwipeRecognizer();
    // The swipe's action: pops this screen when its stack holds more than one screen.
    void returnAction();
    // A new title label (tag 1000, (0, 0, 100, 44), system font 18, centred) in the
    // navigation item; it shows the title when one is given.
    void setNavigationTitle(const std::optional<QString>& title, const QColor& textColor);
    // A short message over the screen.
    void showToast(const QString& text);

    platform::SwipeGestureRecognizer* swipeRecognizer() const { return swipe_; }
    void setSwipeRecognizer(platform::SwipeGestureRecognizer* recognizer) { swipe_ = recognizer; }

private:
    QPointer<platform::SwipeGestureRecognizer> swipe_;
};
