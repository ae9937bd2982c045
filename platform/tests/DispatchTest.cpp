#include "Dispatch.h"

#include "CaseInAChild.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using platform::MainQueue;

TEST(MainQueue, ClosuresFromOtherThreadsRunOnTheMainThreadInOrder) {
    std::vector<int> order;
    bool onMain = true;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            MainQueue::async([&, i] {
                order.push_back(i);
                onMain = onMain && MainQueue::isMainThread();
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty()); // nothing runs until the event loop turns
    QElapsedTimer timer;
    timer.start();
    while (order.size() < 3 && timer.elapsed() < 5000)
        QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onMain);
}

#ifdef __linux__
namespace {

// The write system calls the calling thread has made so far, -1 where the kernel keeps no
// count.
long long writesOfThisThread() {
    std::FILE* io = std::fopen("/proc/thread-self/io", "r");
    if (!io)
        return -1;
    char key[32];
    long long value = 0;
    long long writes = -1;
    while (std::fscanf(io, "%31s %lld", key, &value) == 2)
        if (std::string(key) == "syscw:")
            writes = value;
    std::fclose(io);
    return writes;
}

} // namespace

// A run of closures posted while the loop has not turned yet wakes it once. Every wake-up is
// a system call of the posting thread, and a screen being built posts dozens of events from
// the main thread itself (each widget made or shown posts some): a loop that is woken for
// each one pays for each.
TEST(MainQueue, ARunOfPostsWakesTheLoopOnce) {
    // On the client's loop, which the test programs do not run on: in a child that does.
    if (qEnvironmentVariable("QT_NO_GLIB") != "1") {
        EXPECT_EQ(
            kuvotest::exitOfCaseInAChild("MainQueue.ARunOfPostsWakesTheLoopOnce", "QT_NO_GLIB=1"),
            0);
        return;
    }
    constexpr int Posts = 50;
    struct Case {
        const char* from;
        bool otherThread;
    };
    for (const Case& c : {Case{"the main thread", false}, Case{"another thread", true}}) {
        SCOPED_TRACE(c.from);
        // Whatever is pending runs first, so that the loop has no wake-up outstanding.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        int ran = 0;
        long long writes = -1;
        const auto post = [&] {
            const long long before = writesOfThisThread();
            for (int i = 0; i < Posts; ++i)
                MainQueue::async([&ran] { ++ran; });
            const long long after = writesOfThisThread();
            writes = before < 0 || after < 0 ? -1 : after - before;
        };
        if (c.otherThread)
            std::thread(post).join();
        else
            post();
        if (writes < 0)
            GTEST_SKIP() << "no count of a thread's system calls here";
        EXPECT_LE(writes, 1);
        QElapsedTimer timer;
        timer.start();
        while (ran < Posts && timer.elapsed() < 5000)
            QCoreApplication::processEvents();
        EXPECT_EQ(ran, Posts);
    }
}
#endif

#ifdef __linux__
// A closure still queued when the program ends, holding the last reference to an object that
// has events of its own waiting (as a screen has): the end of main lets go of it, rather than
// Qt destroying it in its clean-up, where the object's destructor would wait on the lock held
// there. The case runs again in child processes, which queue both and end: one lets go of
// them as the client's main does before it ends, the other leaves them to the end of this
// program's own main. A child that hangs is killed and fails the case.
TEST(MainQueue, ClosuresStillQueuedAtTheEndGoBeforeTheApplication) {
    const char* kCase = "MainQueue.ClosuresStillQueuedAtTheEndGoBeforeTheApplication";
    if (qEnvironmentVariableIsSet("KUVO_QUEUED_AT_THE_END")) {
        auto held = std::make_shared<QObject>();
        QObject* object = held.get();
        MainQueue::async([held = std::move(held)] {});
        // Queued after the closure: still waiting when the closure goes.
        QCoreApplication::postEvent(object, new QEvent(QEvent::User));
        // As the client's main does before it returns.
        if (qEnvironmentVariable("KUVO_QUEUED_AT_THE_END") != "main")
            MainQueue::discardPending();
        return;
    }
    for (const char* entry : {"KUVO_QUEUED_AT_THE_END=case", "KUVO_QUEUED_AT_THE_END=main"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(kuvotest::exitOfCaseInAChild(kCase, entry), 0);
    }
}
#endif

TEST(MainQueue, RunsInPlaceForTests) {
    MainQueue::setRunsInPlace(true);
    bool ran = false;
    MainQueue::async([&] { ran = true; });
    MainQueue::setRunsInPlace(false);
    EXPECT_TRUE(ran);
}

// A background job runs off the main thread and hands its result over with a synchronous
// call: the value is written on the main thread before the job ends.
TEST(BackgroundQueue, RunsOffTheMainThreadAndHandsOverSynchronously) {
    std::atomic<bool> offMain{false};
    std::atomic<bool> handedOver{false};
    std::atomic<bool> sawHandOverBeforeEnd{false};
    int result = 0;
    platform::BackgroundQueue::async([&] {
        offMain = !MainQueue::isMainThread();
        MainQueue::sync([&] {
            result = 42;
            handedOver = MainQueue::isMainThread();
        });
        sawHandOverBeforeEnd = handedOver.load();
    });
    QElapsedTimer timer;
    timer.start();
    while (!sawHandOverBeforeEnd && timer.elapsed() < 5000)
        QCoreApplication::processEvents();
    platform::BackgroundQueue::waitForDone();
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(handedOver);
    EXPECT_TRUE(sawHandOverBeforeEnd);
    EXPECT_EQ(result, 42);
}

#ifdef __linux__
// Background jobs are batch work: the wake-up of a worker never takes the core from the
// main thread. Several jobs at once, so that more than one of the queue's threads is seen.
TEST(BackgroundQueue, RunsAsBatchWork) {
    constexpr int Jobs = 8;
    std::atomic<int> batch{0};
    std::atomic<int> ran{0};
    for (int i = 0; i < Jobs; ++i)
        platform::BackgroundQueue::async([&] {
            if (sched_getscheduler(0) == SCHED_BATCH)
                ++batch;
            ++ran;
        });
    platform::BackgroundQueue::waitForDone();
    EXPECT_EQ(ran.load(), Jobs);
    EXPECT_EQ(batch.load(), Jobs);
    // The main thread itself stays as it was.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}
#endif

TEST(BackgroundQueue, RunsInPlaceForTests) {
    platform::BackgroundQueue::setRunsInPlace(true);
    bool ran = false;
    bool onMain = false;
    platform::BackgroundQueue::async([&] {
        ran = true;
        // In place, the hand-over runs at once too.
        MainQueue::sync([&] { onMain = MainQueue::isMainThread(); });
    });
    platform::BackgroundQueue::setRunsInPlace(false);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);
}

// Waiting for a pool to drain leaves its threads up: the next closure runs on a thread that
// is already there rather than on one made for it.
TEST(WorkerPool, WaitingForItKeepsItsThreads) {
    static std::atomic<int> threadsSeen{0};
    platform::WorkerPool pool(1);
    std::vector<int> ranOn;
    for (int round = 0; round < 4; ++round) {
        int thread = 0;
        pool.start([&thread] {
            thread_local const int number = ++threadsSeen;
            thread = number;
        });
        pool.waitForDone();
        ranOn.push_back(thread); // written before the wait returned
    }
    EXPECT_EQ(ranOn, std::vector<int>(4, ranOn.front()));
    EXPECT_NE(ranOn.front(), 0);
}

// The wait covers closures handed on by closures, and returns at once with none.
TEST(WorkerPool, WaitCoversClosuresHandedOn) {
    platform::WorkerPool pool(2);
    pool.waitForDone();
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i)
        pool.start([&] {
            pool.start([&] { ++ran; });
            ++ran;
        });
    pool.waitForDone();
    EXPECT_EQ(ran.load(), 16);
}
