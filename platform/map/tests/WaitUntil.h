// Runs the event loop until a condition holds or a bound passes; the map tests' one wait. The
// bound is for what does come: it ends the wait the moment the condition holds, so it is as
// long as a busy machine may take (a CI machine's two cores shared with other work, tens of TLS
// handshakes under a sanitizer), and only a failing case pays it.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace maptest {

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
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
