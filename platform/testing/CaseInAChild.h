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

// The child's exit status, with more environment entries than the parent has (the first of
// a name wins); -1 when it did not exit on its own within a minute (it is killed then) or was
// ended by a signal.
inline int exitOfCaseInAChild(const char* testCase, std::initializer_list<const char*> entries) {
    std::vector<std::string> environment(entries.begin(), entries.end());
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
    if (child < 0)
        return -1;
    int status = 0;
    for (int i = 0; i < 600; ++i) { // a minute: a sanitizer's start is slow
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(100'000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

inline int exitOfCaseInAChild(const char* testCase, const char* entry) {
    return exitOfCaseInAChild(testCase, {entry});
}

// How soon a process is gone once its test has ended, as at a window's close: the case runs
// again in a child, which stamps the moment its test ends (main then takes the program down),
// and the parent times the child's exit from that stamp. Both sides share a folder named after
// the parent, which the parent makes at once (for what the child is to find there) and removes.
class EndTiming {
public:
    // `name` names the folder; `childFlag`, set in the child's environment, tells it it is one.
    EndTiming(const char* name, const char* childFlag)
        : m_flag(childFlag), m_child(std::getenv(childFlag) != nullptr),
          m_folder(std::filesystem::temp_directory_path() /
                   (std::string(name) + "-" + std::to_string(m_child ? getppid() : getpid()))) {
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
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string entries[] = {m_flag + "=1", std::string("ASAN_OPTIONS=") +
                                                          (asan ? asan : "") + ":detect_leaks=0"};
        if (exitOfCaseInAChild(testCase, {entries[0].c_str(), entries[1].c_str()}) != 0)
            return -1;
        const double exitedAt = now();
        std::ifstream stamp(path("ended"));
        double endedAt = 0;
        return stamp >> endedAt ? exitedAt - endedAt : -1;
    }
    // The child's, as the last thing its test does.
    bool stampEnd() const {
        std::ofstream stamp(path("ended"));
        stamp << std::fixed << std::setprecision(6) << now();
        return bool(stamp);
    }

private:
    static double now() {
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
    }
    const std::string m_flag;
    const bool m_child;
    const std::filesystem::path m_folder;
};

} // namespace kuvotest

#endif
