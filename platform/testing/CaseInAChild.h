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

// How long a child may run before it is killed: a sanitizer's start and a case's work on a
// machine whose two cores are shared with other work (ten times their quiet pace and more), yet
// below the bound CTest gives one case, so that the parent is there to clean up after it.
inline constexpr int kChildSeconds = 100;

inline double secondsNow() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
}

// The child's exit status, with more environment entries than the parent has (the first of
// a name wins); -1 when it did not exit on its own within kChildSeconds (it is killed then) or
// was ended by a signal. The child's temporary folder (TMPDIR) is one the parent makes for it
// inside its own and removes once the child has ended, also after a kill, when the child could
// not remove what it made there. A child that ends on its own must have removed what it made:
// then the folder goes only when empty, and what is left shows in the tests' folders check.
inline int exitOfCaseInAChild(const char* testCase, std::initializer_list<const char*> entries) {
    static int children = 0;
    std::error_code ignored;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(ignored) /
        ("kuvo-child-" + std::to_string(getpid()) + "-" + std::to_string(++children));
    std::filesystem::remove_all(folder, ignored);
    if (!std::filesystem::create_directory(folder, ignored))
        return -1;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    std::vector<std::string> environment(entries.begin(), entries.end());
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
    const double killAt = secondsNow() + kChildSeconds;
    while (!ended && secondsNow() < killAt) {
        int waited = 0;
        if (waitpid(child, &waited, WNOHANG) == child) {
            status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
            ended = true;
        } else {
            usleep(50'000);
        }
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::fprintf(stderr, "%s: still running in a child after %d s, killed\n", testCase,
                     kChildSeconds);
        std::filesystem::remove_all(folder, ignored);
    } else {
        std::filesystem::remove(folder, ignored);
    }
    return status;
}

inline int exitOfCaseInAChild(const char* testCase, const char* entry) {
    return exitOfCaseInAChild(testCase, {entry});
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
    // stamped nothing. A leak checker's look at the whole heap, once main has returned, is no
    // part of what is timed.
    double secondsToEnd(const char* testCase) const {
        std::error_code ignored;
        std::filesystem::remove(path("ended"), ignored);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string entries[] = {m_flag + "=" + m_folder.string(),
                                       std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                           ":detect_leaks=0"};
        if (exitOfCaseInAChild(testCase, {entries[0].c_str(), entries[1].c_str()}) != 0)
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
