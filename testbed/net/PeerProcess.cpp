/*
 * Starts the running test binary again as a child that executes a single test case, and talks to
 * it in lines of text over two pipes. The constructor sets up the pipes, the environment and the
 * spawn; line and send then exchange text, and finish collects the exit code. A child not
 * collected by finish is killed and reaped by the destructor. A pid_ of -1 marks that there is no
 * child left to wait for.
 */
#include "PeerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace testbed {

// Looks in the buffer before the descriptor, so a line that came along with an earlier one is
// returned at once: from "a\nb\n" the first call gives "a" and the next "b". The deadline covers
// the whole call, however many pieces the line comes in.
std::optional<std::string> LineReader::next(int realMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return text;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd wait{fd_, POLLIN, 0};
        // Clamped at 0 because a negative time-out makes poll wait for ever. Bytes already there
        // are still taken after the deadline.
        const int ready = ::poll(&wait, 1, int(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        // At the end of the stream, text without a closing newline is not returned as a line.
        if (got <= 0)
            return std::nullopt;
        buffer_.append(chunk, size_t(got));
    }
}

bool WriteLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    return ::write(fd, text.data(), text.size()) == ssize_t(text.size());
}

PeerProcess::PeerProcess(const std::string& testCase, const std::vector<std::string>& environment) {
    // up carries the child's lines to this process, down carries commands to the child. In each
    // pair, 0 is the read end and 1 the write end.
    int up[2], down[2];
    if (::pipe(up) != 0)
        return;
    if (::pipe(down) != 0) {
        ::close(up[0]);
        ::close(up[1]);
        return;
    }
    // Every end above the child's two descriptors and closed on exec: the duplicates made
    // for the child are the only ends it keeps, and no end is overwritten by the other's.
    for (int* fd : {&up[0], &up[1], &down[0], &down[1]}) {
        const int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
        ::close(*fd);
        *fd = high;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, up[1], kLinesFd);
    posix_spawn_file_actions_adddup2(&actions, down[0], kCommandsFd);
    // Nothing else of this process: a socket it closes later must not stay open in the
    // child (a server waiting for the end of a connection would wait for the child).
    posix_spawn_file_actions_addclosefrom_np(&actions, kCommandsFd + 1);
    // The given entries replace this process's entries of the same names.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& given : environment)
            replaced = replaced || nameOf(given) == nameOf(entry);
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn. The null entry marks the end of the list.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=" + testCase;
    char* argv[] = {self.data(), filter.data(), nullptr};
    // posix_spawn returns an error number and may leave the pid undefined on failure, so it is set
    // to -1 for finish and the destructor.
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid_ = -1;
    // The child's ends are closed here next: while this process held up[1] itself, reading the
    // child's lines would never reach an end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(up[1]);
    ::close(down[0]);
    lines_ = up[0];
    commands_ = down[1];
    reader_.emplace(lines_);
}

PeerProcess::~PeerProcess() {
    if (commands_ >= 0)
        ::close(commands_);
    if (lines_ >= 0)
        ::close(lines_);
    // The check matters: kill with -1 would signal every process this one is allowed to.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// An empty string stands for a time-out, a closed pipe or a child that never started, and also for
// an empty line.
std::string PeerProcess::line(int realMs) {
    return reader_ ? reader_->next(realMs).value_or("") : "";
}

bool PeerProcess::send(const std::string& command) {
    return commands_ >= 0 && WriteLine(commands_, command);
}

int PeerProcess::finish(int realMs) {
    if (pid_ <= 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    int status = 0;
    pid_t ended = 0;
    // WNOHANG gives 0 while the child still runs, so this looks every 10 ms until it ends or the
    // time is up.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until)
        ::usleep(10000);
    if (ended != pid_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }
    // The child is reaped, and its pid may be given to another process, so the destructor must not
    // signal it.
    pid_ = -1;
    // A child ended by a signal has no exit code and gives -1, like one that ran out of time.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testbed
