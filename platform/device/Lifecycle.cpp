#include "Lifecycle.h"

#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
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

sigset_t terminationSignals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    return both;
}

// The first signal of either kind hands both back to the system, so that a second one, of
// either kind, ends the process at once.
void noteTermination(int) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGTERM, &fallback, nullptr);
    sigaction(SIGINT, &fallback, nullptr);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

void takeTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = noteTermination;
    // While the handler runs, the other signal waits, and then finds the system's action.
    action.sa_mask = terminationSignals();
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Reads the pipe on the main thread; disabled once it has quit the loop.
QPointer<QSocketNotifier> terminationNotifier;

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
    terminationNotifier = notifier;
    takeTerminationSignals();
    // One held back during the start comes now.
    const sigset_t held = terminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void Lifecycle::holdTerminationSignals() {
    const sigset_t held = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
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
    // A termination signal taken ends the event loop again, as the first one did.
    if (terminationNotifier && !terminationNotifier->isEnabled()) {
        char taken[16];
        while (::read(terminationPipe[0], taken, sizeof taken) > 0) {
        }
        takeTerminationSignals();
        terminationNotifier->setEnabled(true);
    }
}

} // namespace platform
