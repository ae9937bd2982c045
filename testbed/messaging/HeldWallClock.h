// The system clock of the messaging stack, but with the calendar time held at a chosen moment
// while one is set (0 lets it run): the sandbox's seeding tool and the benches write stored
// messages at the times they choose through the client's own paths.
#pragma once

#include "QxClock.h"

#include <atomic>
#include <cstdint>

namespace testbed {

class HeldWallClock : public qx::Clock {
public:
    int64_t SteadyMs() override { return qx::SystemClock().SteadyMs(); }
    int64_t LookupSeconds() override { return qx::SystemClock().LookupSeconds(); }
    void Pause(int64_t ms) override { qx::SystemClock().Pause(ms); }
    int64_t WallMs() override {
        const int64_t held = heldMs_.load();
        return held ? held : qx::SystemClock().WallMs();
    }
    void Hold(int64_t ms) { heldMs_ = ms; }

private:
    std::atomic<int64_t> heldMs_{0};
};

} // namespace testbed
