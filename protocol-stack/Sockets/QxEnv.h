// Process-wide services of the messaging stack that tests replace: the clock
// behind every period and pause (declared in QxClock.h, re-exported here), the
// host resolver, the length of one select turn, the wait after a DISCONNECT, and the
// diagnostic log switch.
#pragma once

#include "QxClock.h"

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>

namespace qx {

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

// How long an ending channel waits after its DISCONNECT before the socket is closed, so the
// frame reaches the server (1000 ms unless a test shortens it).
int DisconnectLingerMs();
void SetDisconnectLingerMs(int ms);

// A token, signature or password as a log line shows it: only whether there is one.
// Logs are read by whoever reads the console; a secret never goes there.
const char* Secret(const char* text);
inline const char* Secret(const std::string& text) {
    return Secret(text.c_str());
}

// Channel log lines go to standard output only while this is on.
void SetChannelLogging(bool on);
bool ChannelLogging();
// "[(%x)%s][%s,%d] " + message, when logging is on.
void Log(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace qx

#define QX_CHANNEL_LOG(...) ::qx::Log(__func__, __LINE__, __VA_ARGS__)
