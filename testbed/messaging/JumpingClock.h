// The system clock of the messaging stack, moved ahead by hand: the channel's waits stay real,
// but minutes of pings, connect time-outs and query time-outs pass in a few jumps.
#pragma once

#include "QxClock.h"

#include <atomic>
#include <cstdint>

namespace testbed {

class JumpingClock : public qx::Clock {
public:
    int64_t SteadyMs() override { return qx::SystemClock().SteadyMs() + ahead_.load(); }
    int64_t LookupSeconds() override { return qx::SystemClock().LookupSeconds(); }
    void Pause(int64_t ms) override { qx::SystemClock().Pause(ms); }
    int64_t WallMs() override { return qx::SystemClock().WallMs(); }
    void Jump(int64_t ms) { ahead_ += ms; }

private:
    std::atomic<int64_t> ahead_{0};
};

} // namespace testbed
