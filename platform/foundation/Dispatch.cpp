#include "Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace platform {

namespace {
std::atomic<bool> runsInPlace{false};
}

void MainQueue::async(std::function<void()> work) {
    if (runsInPlace.load()) {
        work();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // no event loop: the process is ending, nothing will run it
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void MainQueue::after(int milliseconds, std::function<void()> work) {
    if (runsInPlace.load()) {
        work();
        return;
    }
    async([milliseconds, work = std::move(work)]() mutable {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(work));
    });
}

bool MainQueue::isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void MainQueue::setRunsInPlace(bool inPlace) {
    runsInPlace.store(inPlace);
}

} // namespace platform
