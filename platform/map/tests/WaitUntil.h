// Runs the event loop until a condition holds or a bound passes; the map tests' one wait.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace maptest {

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QEventLoop loop;
    QTimer poll, limit;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(5);
    limit.start(timeoutMs);
    if (!done())
        loop.exec();
    return done();
}

} // namespace maptest
