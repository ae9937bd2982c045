#pragma once

// What a start-up child reports to the bench that started it, one line each, on the
// descriptor the bench hands it as fd 3:
//   mark <name> <ns>   a point of the start-up, on the system-wide monotonic clock
//   shown <ns>         the first paint of the window has completed
//   libraries <n>      the shared libraries mapped at that point (counted after the time)
//   rss <kB> <anon kB> <file kB>   resident memory after a second of idle event loop
// Then the child quits. Without fd 3 (started by hand) the lines go to stdout.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace startup_probe {

inline long long nowNs() {
    // steady_clock is CLOCK_MONOTONIC on Linux: the parent's clock too.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void report(const std::string& line) {
    static const int fd = fcntl(3, F_GETFD) != -1 ? 3 : STDOUT_FILENO;
    const std::string text = line + '\n';
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

inline void mark(const char* name) {
    report(std::string("mark ") + name + ' ' + std::to_string(nowNs()));
}

// A field of /proc/self/status in kB ("VmRSS", "RssAnon", "RssFile"), or -1.
inline long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The shared libraries this process has mapped: what its start had to load.
inline size_t mappedLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> paths;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos)
            paths.insert(path);
    }
    return paths.size();
}

// Watches for the first paint of any widget. Painting a window happens in one pass
// from the event loop, so a zero timer started there runs once the whole first frame
// has been drawn. Then it reports, lets the event loop idle for a second, reports the
// resident memory and quits the application.
class FirstFrame : public QObject {
public:
    static void install() {
        auto* probe = new FirstFrame;
        probe->setParent(qApp);
        qApp->installEventFilter(probe);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                report("shown " + std::to_string(nowNs()));
                report("libraries " + std::to_string(mappedLibraries()));
                QTimer::singleShot(1000, this, [] {
                    report("rss " + std::to_string(statusKb("VmRSS")) + ' ' +
                           std::to_string(statusKb("RssAnon")) + ' ' +
                           std::to_string(statusKb("RssFile")));
                    QCoreApplication::quit();
                });
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

} // namespace startup_probe
