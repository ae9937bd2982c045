#include "Lifecycle.h"

#include "NotificationCenter.h"

#include <QEvent>
#include <QWidget>
#include <atomic>

namespace platform {

namespace {

std::atomic<bool> inBackground{false};

// Minimised or hidden: background; restored or shown again: foreground. Activation and
// focus events are not looked at.
class LifecycleFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::WindowStateChange && type != QEvent::Hide && type != QEvent::Show)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window)
            return false;
        if (window->isHidden() || window->isMinimized())
            Lifecycle::enterBackground();
        else
            Lifecycle::enterForeground();
        return false;
    }
};

} // namespace

void Lifecycle::watch(QWidget* window) {
    if (window)
        window->installEventFilter(new LifecycleFilter(window));
}

bool Lifecycle::isInBackground() {
    return inBackground.load();
}

void Lifecycle::enterBackground() {
    if (inBackground.exchange(true))
        return;
    NotificationCenter::defaultCenter().post(kDidEnterBackground);
}

void Lifecycle::enterForeground() {
    if (!inBackground.exchange(false))
        return;
    NotificationCenter::defaultCenter().post(kWillEnterForeground);
}

void Lifecycle::reset() {
    inBackground = false;
}

} // namespace platform
