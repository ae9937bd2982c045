// A second copy of the running test program as the other party of an end-to-end test: it
// is started for one case only, with extra environment, and talks to the test in lines,
// its own through descriptor 3 and the test's commands through descriptor 4.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testbed {

// Lines read from a descriptor, a partial line kept for the next read.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line, or nothing when none is complete within the time (0: only what is
    // there now) or the other end closed.
    std::optional<std::string> next(int realMs);

private:
    int fd_;
    std::string buffer_;
};

// Writes one line (a newline appended); false when it did not go out whole.
bool WriteLine(int fd, const std::string& line);

class PeerProcess {
public:
    // The descriptors the child finds the test on.
    static constexpr int kLinesFd = 3;
    static constexpr int kCommandsFd = 4;

    // Runs this program again with "--gtest_filter=<testCase>" and the environment of this
    // process, the given "NAME=value" entries added or in place of those of the same names.
    PeerProcess(const std::string& testCase, const std::vector<std::string>& environment);
    // Kills a child that is still running.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's next line, or "" when none comes within the time.
    std::string line(int realMs = 20000);
    bool send(const std::string& command);
    // The child's exit status once it ends, waiting up to realMs; -1 when it did not exit
    // normally or was still running then (it is killed: a hung child fails its test rather
    // than holding the suite until its time-out).
    int finish(int realMs = 30000);

private:
    pid_t pid_ = -1;
    int lines_ = -1;
    int commands_ = -1;
    std::optional<LineReader> reader_;
};

} // namespace testbed
