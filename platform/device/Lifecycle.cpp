#include "Lifecycle.h"

#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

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

// Written by the signal's handler, read on the main thread: a handler may do no more than a
// write.
int terminationPipe[2] = {-1, -1};

void noteTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

void Lifecycle::endOnTerminationSignal() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || terminationPipe[0] >= 0 ||
        ::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    // The handler goes with its first signal: the next one ends the process as it would have.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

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
