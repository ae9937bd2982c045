#include "QxClock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace qx {
namespace {

class RealClock : public Clock {
public:
    int64_t SteadyMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t LookupSeconds() override {
        time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        utc.tm_isdst = -1;
        return int64_t(mktime(&utc));
    }
    void Pause(int64_t ms) override {
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    int64_t WallMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// Never destroyed: the channel and client threads read the clock until the process ends,
// also while its exit destroys what it made.
RealClock& realClock() {
    static auto* clock = new RealClock;
    return *clock;
}

// Null: the real clock.
std::atomic<Clock*> g_clock{nullptr};

} // namespace

Clock& GetClock() {
    Clock* clock = g_clock.load();
    return clock ? *clock : realClock();
}

void SetClock(Clock* clock) {
    g_clock.store(clock);
}

Clock& SystemClock() {
    return realClock();
}

} // namespace qx
