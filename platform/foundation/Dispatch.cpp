#include "Dispatch.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <sched.h>
#endif

namespace platform {

namespace {
std::atomic<bool> runsInPlace{false};
std::atomic<bool> backgroundInPlace{false};
std::atomic<bool> backgroundEnded{false};

// The pool of the background queue: its own, so a long job of the app never waits behind
// Qt's internal work on the global pool.
WorkerPool& backgroundPool() {
    static WorkerPool pool;
    return pool;
}

// The thread of the work that runs to its end: one, as the user saves one thing at a time.
WorkerPool& completionPool() {
    static WorkerPool pool{1};
    return pool;
}
// Held while such work is handed to its thread, and while the queue is ended: work handed
// over is then sure to be waited for, work posted later to run where it was posted.
std::mutex completionHandOver;

// The queue's threads run as batch work: they get their fair share of the CPU, but the
// wake-up of one never preempts the thread running on its core. Without it, a job posted
// from the main thread woke its worker on the main thread's own core, in its place: the
// eight photos of an album, read while a screen waited for its other replies, held the main
// thread for a millisecond and more each time the other cores were busy.
void runAsBatchWork() {
#ifdef __linux__
    thread_local bool batch = false;
    if (batch)
        return;
    batch = true;
    sched_param parameters{};
    sched_setscheduler(0, SCHED_BATCH, &parameters);
#endif
}
} // namespace

void configureEventLoop() {
    // Qt reads it when the application object makes the main thread's event dispatcher.
    setenv("QT_NO_GLIB", "1", 0);
}

WorkerPool::WorkerPool(int maxThreads) : m_pool(std::make_unique<QThreadPool>()) {
    if (maxThreads > 0)
        m_pool->setMaxThreadCount(maxThreads);
}

WorkerPool::~WorkerPool() {
    waitForDone();
}

void WorkerPool::start(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
    }
    m_pool->start([this, work = std::move(work)] {
        // Counted as run even should the closure throw.
        struct Done {
            WorkerPool* pool;
            ~Done() { pool->finished(); }
        } done{this};
        work();
    });
}

void WorkerPool::finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_pending == 0)
        m_drained.notify_all();
}

void WorkerPool::waitForDone() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_drained.wait(lock, [this] { return m_pending == 0; });
}

bool WorkerPool::waitForDone(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_drained.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return m_pending == 0; });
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

void MainQueue::discardPending() {
    if (!QCoreApplication::instance() || !isMainThread())
        return;
    // Qt deletes the events it removes after letting go of the queue's lock. A closure's
    // screen may queue events of its own as it goes: those are let go of too.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::removePostedEvents(nullptr);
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

void MainQueue::sync(std::function<void()> work) {
    if (runsInPlace.load() || isMainThread()) {
        work();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || backgroundEnded.load())
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::BlockingQueuedConnection);
}

void BackgroundQueue::async(std::function<void()> work) {
    if (backgroundEnded.load())
        return;
    if (backgroundInPlace.load()) {
        work();
        return;
    }
    backgroundPool().start([work = std::move(work)] {
        if (backgroundEnded.load())
            return; // still waiting when the queue ended
        runAsBatchWork();
        work();
    });
}

void BackgroundQueue::asyncToCompletion(std::function<void()> work) {
    if (!backgroundInPlace.load()) {
        std::lock_guard<std::mutex> lock(completionHandOver);
        if (!backgroundEnded.load()) {
            completionPool().start([work = std::move(work)] {
                runAsBatchWork();
                work();
            });
            return;
        }
    }
    work();
}

void BackgroundQueue::waitForDone() {
    completionPool().waitForDone();
    backgroundPool().waitForDone();
}

void BackgroundQueue::shutDown(int milliseconds) {
    if (!MainQueue::isMainThread())
        return;
    {
        std::lock_guard<std::mutex> lock(completionHandOver);
        if (backgroundEnded.exchange(true))
            return;
    }
    const auto start = std::chrono::steady_clock::now();
    completionPool().waitForDone();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!backgroundPool().waitForDone(std::max(0, milliseconds - int(waited.count()))))
        std::fprintf(stderr, "kuvo: background work still running at the exit\n");
}

bool BackgroundQueue::isShutDown() {
    return backgroundEnded.load();
}

void BackgroundQueue::setRunsInPlace(bool inPlace) {
    backgroundInPlace.store(inPlace);
}

bool BackgroundQueue::runsInPlace() {
    return backgroundInPlace.load();
}

} // namespace platform
