/*
 * Hands each line to the sink if one is set, else writes it to standard error as UTF-8.
 */
#include "Log.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex sinkLock;
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> current;
    return current;
}
} // namespace

void Log::line(const QString& text) {
    std::function<void(const QString&)> target;
    {
        // The sink is copied here and called unlocked, so it may call setSink without blocking on
        // itself.
        std::lock_guard lock(sinkLock);
        target = sink();
    }
    if (target) {
        target(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
}

void Log::setSink(std::function<void(const QString&)> newSink) {
    std::lock_guard lock(sinkLock);
    sink() = std::move(newSink);
}

} // namespace platform
