#include "Dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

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

TEST(MainQueue, RunsInPlaceForTests) {
    MainQueue::setRunsInPlace(true);
    bool ran = false;
    MainQueue::async([&] { ran = true; });
    MainQueue::setRunsInPlace(false);
    EXPECT_TRUE(ran);
}
