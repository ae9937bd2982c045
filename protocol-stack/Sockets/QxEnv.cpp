/*
 * Holds the process-wide settings as atomics and the replaceable host resolver under a mutex, so
 * that threads can read them while a test changes them. Resolve uses the installed resolver, or
 * ResolveDefault when none is set. Log writes a stamped line to standard output and returns at
 * once while logging is off.
 */
#include "QxEnv.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace qx {
namespace {

std::atomic<int> g_turnMs{1000};
std::atomic<int> g_lingerMs{1000};
std::atomic<bool> g_logging{false};
std::mutex g_resolverLock; // guards g_resolver
Resolver g_resolver;

bool ResolveDefault(const std::string& host, in_addr* out) {
    if (IsDottedQuad(host)) {
        return inet_pton(AF_INET, host.c_str(), out) == 1;
    }
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the sockaddr_in cast below hold; the first address in
    // the list is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) {
        return false;
    }
    *out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    char text[INET_ADDRSTRLEN];
    QX_CHANNEL_LOG("%s, IP Address : %s", host.c_str(), inet_ntop(AF_INET, out, text, sizeof text));
    return true;
}

} // namespace

bool IsDottedQuad(const std::string& host) {
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

bool ResolveLoopbackOnly(const std::string& host, in_addr* out) {
    if (host == "localhost") {
        out->s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    return IsDottedQuad(host) && inet_pton(AF_INET, host.c_str(), out) == 1;
}

bool Resolve(const std::string& host, in_addr* out) {
    Resolver resolver;
    {
        // The resolver is copied out and called after the lock is released, so a slow lookup does
        // not hold up SetResolver.
        std::lock_guard<std::mutex> guard(g_resolverLock);
        resolver = g_resolver;
    }
    return resolver ? resolver(host, out) : ResolveDefault(host, out);
}

void SetResolver(Resolver resolver) {
    std::lock_guard<std::mutex> guard(g_resolverLock);
    g_resolver = std::move(resolver);
}

int LoopTurnMs() {
    return g_turnMs.load();
}
void SetLoopTurnMs(int ms) {
    // Zero and negative values become 1, while the linger setter below lets 0 stand.
    g_turnMs.store(ms > 0 ? ms : 1);
}

int DisconnectLingerMs() {
    return g_lingerMs.load();
}

void SetDisconnectLingerMs(int ms) {
    g_lingerMs.store(ms >= 0 ? ms : 0);
}

const char* Secret(const char* text) {
    return text != nullptr && *text != '\0' ? "(hidden)" : "(none)";
}

void SetChannelLogging(bool on) {
    g_logging.store(on);
}
bool ChannelLogging() {
    return g_logging.load();
}

void Log(const char* function, int line, const char* format, ...) {
    if (!g_logging.load()) {
        return;
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    snprintf(stamp, sizeof stamp, "%4d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    char message[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut here.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    printf("[(%lx)%s][%s,%d] %s\n", static_cast<unsigned long>(pthread_self()), stamp, function,
           line, message);
}

} // namespace qx
