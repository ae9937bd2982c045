// The one clock of the messaging stack. Every period, time-out, pause and time
// stamp of the channel, the lookup, the store and the client core reads it, so
// that a test can install a clock it moves by hand and run minutes of protocol
// time in milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; only differences are used.
    virtual int64_t SteadyMs() = 0;
    // Seconds of the lookup clock: UTC calendar time read back as local time.
    // Stored in "navcache", so it must stay on this scale.
    virtual int64_t LookupSeconds() = 0;
    // Waits about ms milliseconds.
    virtual void Pause(int64_t ms) = 0;
    // Calendar time: milliseconds since 1970 (UTC). Time stamps kept in the
    // store and sent to the server read this.
    virtual int64_t WallMs() = 0;
};

// The clock in use; the system clock unless a test installed another.
Clock& GetClock();
// Installs a clock (not owned; it must outlive its use); null restores the
// system clock.
void SetClock(Clock* clock);
// The system clock, for a test clock that delegates part of its work.
Clock& SystemClock();

inline int64_t NowMs() {
    return GetClock().SteadyMs();
}
inline int64_t NowSeconds() {
    return GetClock().SteadyMs() / 1000;
}
inline int64_t WallMs() {
    return GetClock().WallMs();
}

// A clock that moves only when told: Pause and Advance move both the steady and
// the calendar time, so a pause of the code under test costs no real time.
// Safe to read and move from any thread.
class ManualClock : public Clock {
public:
    int64_t SteadyMs() override { return steadyMs_.load(); }
    int64_t LookupSeconds() override { return lookupSeconds_.load(); }
    void Pause(int64_t ms) override { Advance(ms); }
    int64_t WallMs() override { return wallMs_.load(); }

    void Advance(int64_t ms) {
        if (ms > 0) {
            steadyMs_ += ms;
            wallMs_ += ms;
        }
    }
    void SetLookupSeconds(int64_t seconds) { lookupSeconds_ = seconds; }
    void SetWallMs(int64_t ms) { wallMs_ = ms; }

private:
    std::atomic<int64_t> steadyMs_{1'000'000'000};
    std::atomic<int64_t> lookupSeconds_{1'700'000'000};
    std::atomic<int64_t> wallMs_{1'700'000'000'000};
};

} // namespace qx
