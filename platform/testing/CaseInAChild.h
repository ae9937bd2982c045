#pragma once

// Runs one case of the calling test program again in a child process, for what only shows at
// the end of a process (after main returns, when the application object has gone) or on an
// event loop the test programs do not run on.
#ifdef __linux__

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iomanip>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kuvotest {

// How long a child may run before it is killed, unless its case gives another bound: a
// sanitizer's start and a case's work on a machine whose two cores are shared with other work
// (ten times their quiet pace and more).
inline constexpr int kChildSeconds = 100;

// The bound of the test this process runs, in seconds: the TIMEOUT CTest gives it (the build
// puts it in the test's environment), or a child's own bound, which its parent gives it there;
// 0 when unknown (a program run by hand).
inline double secondsOfThisTest() {
    const char* given = std::getenv("KUVO_TEST_SECONDS");
    return given ? std::atof(given) : 0;
}

inline double secondsNow() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
}

// The child's exit status, with more environment entries than the parent has (the first of
// a name wins); -1 when it did not exit on its own within `seconds` (it is killed then), was
// ended by a signal, or was not started. The child's temporary folder (TMPDIR) is one the
// parent makes for it inside its own and removes once the child has ended, also after a kill
// or a signal, when the child could not remove what it made there. A child that ends on its
// own must have removed what it made: then the folder goes only when empty, and what is left
// shows in the tests' folders check.
//
// The bounds of a test's children together stay within three quarters of the test's own, the
// rest left to the parent's work and its report: otherwise CTest could end the test while a
// child still runs, killing the parent before it has cleaned up. A child that would pass that
// share is not started, whatever the machine's pace, and its case fails.
inline int exitOfCaseInAChild(const char* testCase, std::initializer_list<const char*> entries,
                              int seconds = kChildSeconds) {
    static int children = 0;
    static int givenSeconds = 0;
    const double testSeconds = secondsOfThisTest();
    if (testSeconds > 0 && givenSeconds + seconds > testSeconds * 3 / 4) {
        std::fprintf(stderr,
                     "%s: a child of %d s after %d s given to others passes three quarters of "
                     "the test's %g s: not started\n",
                     testCase, seconds, givenSeconds, testSeconds);
        return -1;
    }
    givenSeconds += seconds;
    std::error_code ignored;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(ignored) /
        ("kuvo-child-" + std::to_string(getpid()) + "-" + std::to_string(++children));
    std::filesystem::remove_all(folder, ignored);
    if (!std::filesystem::create_directory(folder, ignored))
        return -1;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    // The child's bound is its test's: its own children share it.
    std::vector<std::string> environment{"KUVO_TEST_SECONDS=" + std::to_string(seconds)};
    environment.insert(environment.end(), entries.begin(), entries.end());
    environment.push_back("TMPDIR=" + folder.string());
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string filter = std::string("--gtest_filter=") + testCase;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const char* argv[] = {"/proc/self/exe", filter.c_str(), nullptr};
        execve("/proc/self/exe", const_cast<char**>(argv), envp.data());
        _exit(127);
    }
    int status = -1;
    bool ended = child <= 0;
    bool exited = false;
    const double killAt = secondsNow() + seconds;
    while (!ended && secondsNow() < killAt) {
        int waited = 0;
        if (waitpid(child, &waited, WNOHANG) == child) {
            exited = WIFEXITED(waited);
            status = exited ? WEXITSTATUS(waited) : -1;
            ended = true;
        } else {
            usleep(50'000);
        }
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::fprintf(stderr, "%s: still running in a child after %d s, killed\n", testCase,
                     seconds);
    }
    if (exited)
        std::filesystem::remove(folder, ignored);
    else
        std::filesystem::remove_all(folder, ignored);
    return status;
}

inline int exitOfCaseInAChild(const char* testCase, const char* entry,
                              int seconds = kChildSeconds) {
    return exitOfCaseInAChild(testCase, {entry}, seconds);
}

// How soon a process is gone once its test has ended, as at a window's close: the case runs
// again in a child, which stamps the moment its test ends (main then takes the program down),
// and the parent times the child's exit from that stamp. Both sides share a folder of the
// parent's, which the parent makes at once (for what the child is to find there) and removes;
// the child learns it from its flag.
class EndTiming {
public:
    // The bound of an end that waits for nothing: a fifth of a second on a quiet machine, some
    // seconds when the two cores of a CI machine are shared with other work. A case makes what
    // an end must not wait for (a decode, a tile's deadline) last far longer than this, so that
    // a waiting end is still told from a prompt one; how fast the end is belongs to a bench.
    static constexpr double kPromptEndSeconds = 20;

    // `name` names the folder; `childFlag`, set in the child's environment, tells it it is one.
    EndTiming(const char* name, const char* childFlag)
        : m_flag(childFlag), m_child(std::getenv(childFlag) != nullptr),
          m_folder(m_child ? std::filesystem::path(std::getenv(childFlag))
                           : std::filesystem::temp_directory_path() /
                                 (std::string(name) + "-" + std::to_string(getpid()))) {
        std::error_code ignored;
        if (!m_child) {
            std::filesystem::remove_all(m_folder, ignored);
            std::filesystem::create_directories(m_folder, ignored);
        }
    }
    ~EndTiming() {
        std::error_code ignored;
        if (!m_child)
            std::filesystem::remove_all(m_folder, ignored);
    }
    EndTiming(const EndTiming&) = delete;
    EndTiming& operator=(const EndTiming&) = delete;

    bool inChild() const { return m_child; }
    std::string path(const char* file) const { return m_folder / file; }

    // The parent's: the seconds from the child's stamp to its exit; -1 when the child failed or
    // stamped nothing, or ran past `seconds`. A leak checker's look at the whole heap, once
    // main has returned, is no part of what is timed.
    double secondsToEnd(const char* testCase, int seconds = kChildSeconds) const {
        std::error_code ignored;
        std::filesystem::remove(path("ended"), ignored);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string entries[] = {m_flag + "=" + m_folder.string(),
                                       std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                           ":detect_leaks=0"};
        if (exitOfCaseInAChild(testCase, {entries[0].c_str(), entries[1].c_str()}, seconds) != 0)
            return -1;
        const double exitedAt = secondsNow();
        std::ifstream stamp(path("ended"));
        double endedAt = 0;
        return stamp >> endedAt ? exitedAt - endedAt : -1;
    }
    // The child's, as the last thing its test does.
    bool stampEnd() const {
        std::ofstream stamp(path("ended"));
        stamp << std::fixed << std::setprecision(6) << secondsNow();
        return bool(stamp);
    }

private:
    const std::string m_flag;
    const bool m_child;
    const std::filesystem::path m_folder;
};

} // namespace kuvotest

#endif
