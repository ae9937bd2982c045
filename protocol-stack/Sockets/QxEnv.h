// Process-wide services of the messaging stack that tests replace: the steady
// clock behind every period, the pause, the host resolver, the length of one
// select turn, and the diagnostic log switch.
#pragma once

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>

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
};

// The clock in use; the system clock unless a test installed another.
Clock& GetClock();
// Installs a clock (not owned); null restores the system clock.
void SetClock(Clock* clock);

inline int64_t NowMs() {
    return GetClock().SteadyMs();
}
inline int64_t NowSeconds() {
    return GetClock().SteadyMs() / 1000;
}

// Resolves a host text to an IPv4 address (network order). The default accepts
// dotted quads without a lookup and asks getaddrinfo for anything else.
using Resolver = std::function<bool(const std::string& host, in_addr* out)>;
bool Resolve(const std::string& host, in_addr* out);
void SetResolver(Resolver resolver); // empty restores the default
bool IsDottedQuad(const std::string& host);
// The default resolver's logic without getaddrinfo: "localhost" and dotted quads only.
bool ResolveLoopbackOnly(const std::string& host, in_addr* out);

// Length of one select turn of the channel thread (1000 ms unless a test shortens it).
int LoopTurnMs();
void SetLoopTurnMs(int ms);

// Channel log lines go to standard output only while this is on.
void SetChannelLogging(bool on);
bool ChannelLogging();
// "[(%x)%s][%s,%d] " + message, when logging is on.
void Log(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace qx

#define QX_CHANNEL_LOG(...) ::qx::Log(__func__, __LINE__, __VA_ARGS__)
