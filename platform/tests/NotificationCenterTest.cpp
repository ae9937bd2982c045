/*
 * Pins down the threading rules of the notification center by posting from one thread while
 * another adds or ends observations. A post runs the matching callbacks on the posting thread, in
 * the order they were added, and an observation lasts until its token is reset. Resetting waits
 * for a callback still running on another thread, but not when called from inside that callback,
 * where the wait would never end.
 */
#include "NotificationCenter.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, ObserversRunOnThePostingThreadInOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    std::thread::id seenOn;
    auto first = center.addObserver("changeBadge", [&](const Notification& n) {
        calls.push_back("first:" + n.userInfo.value("left").toString().toStdString());
        seenOn = std::this_thread::get_id();
    });
    auto second =
        center.addObserver("changeBadge", [&](const Notification&) { calls.push_back("second"); });
    auto other =
        center.addObserver("other", [&](const Notification&) { calls.push_back("other"); });

    std::thread poster([&] { center.post("changeBadge", {}, {{"left", 3}}); });
    // Read before join(), after which the thread object has no id left to compare with.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(calls, (std::vector<std::string>{"first:3", "second"}));
    EXPECT_EQ(seenOn, posterId);

    first.reset();
    calls.clear();
    center.post("changeBadge");
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

TEST(NotificationCenter, EndingAnObservationWaitsForACallbackOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> inside{false}, release{false}, finished{false};
    std::atomic<int> calls{0};
    auto token = center.addObserver("n", [&](const Notification&) {
        ++calls;
        inside = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    });
    std::thread poster([&] { center.post("n"); });
    while (!inside)
        std::this_thread::yield();

    // A third thread lets the callback go only after 20 ms, so a reset() that did not wait would
    // most likely return with finished still false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    token.reset(); // must not return while the callback still runs
    EXPECT_TRUE(finished);
    poster.join();
    releaser.join();

    center.post("n"); // none starts after the end
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ACallbackMayEndItsOwnObservation) {
    NotificationCenter center;
    int calls = 0;
    platform::ObservationToken token;
    token = center.addObserver("n", [&](const Notification&) {
        ++calls;
        token.reset();
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, ConcurrentPostsAndObservations) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto token = center.addObserver("n", [&](const Notification&) { ++calls; });
                center.post("n");
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Four threads post 200 times each, which makes 800. Observers of the other threads that are
    // alive during a post can only raise the count, so this is a lower bound.
    EXPECT_GE(calls.load(), 800); // each post reaches at least its own observer
}
