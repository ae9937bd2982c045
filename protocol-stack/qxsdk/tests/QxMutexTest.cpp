#include "QxMutex.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Four threads add to one counter under the mutex; a lost update would show in
// the total (and the ThreadSanitizer run reports any unguarded access).
TEST(QxMutexTest, SerialisesThreads) {
    QxMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.Lock();
                ++counter;
                mutex.Unlock();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 80000);
}

// Lock and Unlock are virtual, in that order, so a subclass can watch them.
TEST(QxMutexTest, OperationsAreVirtual) {
    struct Counting : QxMutex {
        int locks = 0, unlocks = 0;
        void Lock() override {
            ++locks;
            QxMutex::Lock();
        }
        void Unlock() override {
            ++unlocks;
            QxMutex::Unlock();
        }
    } counting;
    QxMutex& base = counting;
    base.Lock();
    base.Unlock();
    base.Lock();
    base.Unlock();
    EXPECT_EQ(counting.locks, 2);
    EXPECT_EQ(counting.unlocks, 2);
}
