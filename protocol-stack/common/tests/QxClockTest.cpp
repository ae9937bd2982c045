#include "QxClock.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

// The channel and client threads read the clock until the process ends, also while its exit
// destroys what it made: the clock must still be there for them. In a process of its own.
TEST(QxClockDeathTest, ThreadsReadingTheClockWhileTheProcessExitsEndCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 2; ++i)
                std::thread([] {
                    for (;;)
                        (void)qx::GetClock().SteadyMs();
                }).detach();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
