#pragma once

// Runs one case of the calling test program again in a child process, for what only shows at
// the end of a process (after main returns, when the application object has gone) or on an
// event loop the test programs do not run on.
#ifdef __linux__

#include <csignal>
#include <cstdio>
#include <initializer_list>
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

} // namespace kuvotest

#endif
