/*
 * Checks repeating timers and the settable clock, first on manual time and then on the real event
 * loop. The Repeating fixture switches manual time on, so Timers::advance alone decides when a
 * callback runs and counts can be compared exactly. The last test uses no fixture: it waits on the
 * running event loop, so it checks that a count is reached and then stays still after the end.
 */
#include "Timing.h"

#include <QObject>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using platform::Clock;
using platform::Timers;

class Repeating : public ::testing::Test {
protected:
    void SetUp() override { Timers::setManual(true); }
    void TearDown() override {
        // This runs after the test body, whose locals the callbacks capture by reference, so each
        // test ends its timers before it returns. The advance moves the manual clock, so it comes
        // before manual mode is switched off.
        Timers::advance(24 * 60 * 60 * 1000);
        Timers::setManual(false);
        Clock::setNow({});
    }
};

TEST_F(Repeating, ARepeatingTimerRunsOncePerPeriodPassedUntilStopped) {
    int runs = 0;
    platform::RepeatingTimer timer = Timers::every(nullptr, 600000, [&] { ++runs; });
    struct Step {
        int advance;
        int runsAfter;
    };
    // The steps add up: 600000 ms gives run 1, 1800000 gives run 3 after two periods in one
    // advance, and 2399999 stops 1 ms short of run 4.
    for (const Step s : {Step{599999, 0}, Step{1, 1}, Step{1200000, 3}, Step{599999, 3}}) {
        Timers::advance(s.advance);
        EXPECT_EQ(runs, s.runsAfter) << s.advance;
    }
    EXPECT_TRUE(timer.isActive());
    platform::RepeatingTimer copy = timer; // copies share the timer
    copy.stop();
    EXPECT_FALSE(timer.isActive());
    Timers::advance(3600000);
    EXPECT_EQ(runs, 3);
}

TEST_F(Repeating, ItEndsWithItsContextAndMayStopItselfFromItsWork) {
    int contextRuns = 0;
    auto context = std::make_unique<QObject>();
    platform::RepeatingTimer withContext =
        Timers::every(context.get(), 1000, [&] { ++contextRuns; });
    int selfRuns = 0;
    // Declared before the timer is made, so the callback can capture it by reference and stop the
    // timer through the handle assigned next.
    platform::RepeatingTimer self;
    self = Timers::every(nullptr, 1000, [&] {
        if (++selfRuns == 2)
            self.stop();
    });
    Timers::advance(2000);
    context.reset();
    Timers::advance(5000);
    EXPECT_EQ(contextRuns, 2);
    EXPECT_FALSE(withContext.isActive());
    EXPECT_EQ(selfRuns, 2);
    EXPECT_FALSE(self.isActive());
    // A period of zero still moves on: once per millisecond, never endlessly at one moment.
    int zeroRuns = 0;
    platform::RepeatingTimer zero = Timers::every(nullptr, 0, [&] { ++zeroRuns; });
    Timers::advance(5);
    EXPECT_EQ(zeroRuns, 5);
    zero.stop();
}

TEST_F(Repeating, ASetNowMovesOnWithTheManualClockAndAnInvalidOneGivesTheRealTime) {
    const QDateTime moment(QDate(2026, 3, 5), QTime(23, 55));
    Clock::setNow(moment);
    EXPECT_TRUE(Clock::isSet());
    EXPECT_EQ(Clock::now(), moment);
    EXPECT_EQ(Clock::msecsSinceEpoch(), moment.toMSecsSinceEpoch());
    // 600000 ms from 23:55 crosses midnight, so the date must move as well as the time.
    Timers::advance(10 * 60 * 1000);
    EXPECT_EQ(Clock::now(), QDateTime(QDate(2026, 3, 6), QTime(0, 5)));
    EXPECT_EQ(Clock::msecsSinceEpoch(),
              QDateTime(QDate(2026, 3, 6), QTime(0, 5)).toMSecsSinceEpoch());
    Clock::setNow({});
    EXPECT_FALSE(Clock::isSet());
    EXPECT_LE(std::abs(Clock::now().secsTo(QDateTime::currentDateTime())), 5);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 read = Clock::msecsSinceEpoch();
    EXPECT_GE(read, before);
    EXPECT_LE(read, QDateTime::currentMSecsSinceEpoch());
}

TEST(RepeatingOnTheRealClock, ItRepeatsOnTheEventLoopUntilStoppedOrItsContextGoes) {
    ASSERT_FALSE(Timers::isManual());
    int runs = 0;
    platform::RepeatingTimer timer = Timers::every(nullptr, 5, [&] { ++runs; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs >= 3; }, 5000));
    timer.stop();
    // Six periods fit in the 30 ms wait, so a timer still running would change the count.
    const int stoppedAt = runs;
    QTest::qWait(30);
    EXPECT_EQ(runs, stoppedAt);

    int contextRuns = 0;
    auto context = std::make_unique<QObject>();
    platform::RepeatingTimer owned = Timers::every(context.get(), 5, [&] { ++contextRuns; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return contextRuns >= 1; }, 5000));
    context.reset();
    EXPECT_FALSE(owned.isActive());
    const int goneAt = contextRuns;
    QTest::qWait(30);
    EXPECT_EQ(contextRuns, goneAt);
}
