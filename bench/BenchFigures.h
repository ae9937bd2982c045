// What every bench prints and where its threads run.
//
// One line per figure, "name value target": the target is the bound the figure is held to
// ("<=1.3", ">=0.98", "<50"), "info" for a figure shown to explain another, or "-" for a
// measured time, size or count on which the ratios stand.
//
// Round-trip and transfer benches run twice in one process: once with every thread on one
// CPU and once on two. In this kind of virtual machine handing work to an idle core costs
// tens of microseconds, and that cost lands on whichever side of a ratio hands more work
// between threads, so a ratio measured across cores says more about the scheduler than about
// the code. On one CPU both sides pay the same switches: that figure is the CPU cost per
// operation and is held to the target. The two-CPU figure is the latency a user sees and is
// printed for information.
//
// A bench whose work failed (a request refused, a reply missing, a round that did not
// complete) or whose held figure cannot be computed says so on standard error through
// `failed` and ends with `status()`, non-zero: a figure measured over failed work is no
// figure, and a held figure printed once the run has failed is printed as not computed. Run
// with KUVO_BENCH_REFUSE set, the fake servers of a bench refuse what it needs of them
// (`refusal`), which shows that the bench does fail then, and soon: every wait on a server is
// bounded, and a bench stops at the first wait that runs out.
#pragma once

#include <arpa/inet.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace bench {

// The failures of this run so far.
inline int& failures() {
    static int count = 0;
    return count;
}

// Notes a failure of the bench's work, on standard error.
inline void failed(const std::string& what) {
    ++failures();
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    std::fflush(stderr);
}

// The exit status: non-zero once anything failed.
inline int status() {
    return failures() > 0 ? 1 : 0;
}

// What the bench's fake servers refuse, from KUVO_BENCH_REFUSE:
//   unset, empty or "0"  nothing: they answer;
//   "answers"            they take the connection and what is sent, and answer nothing that
//                        the bench waits for (a hung server);
//   "login"              the login (the benches that log in);
//   "connection"         the connection: nothing listens where the bench is sent;
//   anything else ("1", "requests")  every request the bench makes of them.
enum class Refusal { None, Requests, Answers, Login, Connection };

inline Refusal refusal() {
    const char* value = std::getenv("KUVO_BENCH_REFUSE");
    if (!value || !*value || std::strcmp(value, "0") == 0) {
        return Refusal::None;
    }
    if (std::strcmp(value, "answers") == 0) {
        return Refusal::Answers;
    }
    if (std::strcmp(value, "login") == 0) {
        return Refusal::Login;
    }
    if (std::strcmp(value, "connection") == 0) {
        return Refusal::Connection;
    }
    return Refusal::Requests;
}

// Whether the bench's fake servers are to refuse every request.
inline bool refusing() {
    return refusal() == Refusal::Requests;
}

// A loopback port where nothing listens: taken from the system, then let go. A connection
// there is refused.
inline uint16_t closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port != 0 ? port : 1; // port 1: nothing listens there either
}

// A held figure (a target of "<", ">", "<=" or ">=") that is no finite number, such as a ratio
// over a baseline of zero, cannot be computed: it is printed as it is, which the sweep does
// not take for a number, and the run fails. Nor is a held figure measured once the run has
// failed a figure: a ratio over round trips that were refused or never answered can come out
// as a fine one. It is printed as not computed, its value on standard error.
inline void figure(const std::string& name, double value, const char* target = "-",
                   int decimals = 2) {
    const bool held = target[0] == '<' || target[0] == '>';
    if (held && !std::isfinite(value)) {
        failed(name + " cannot be computed");
    } else if (held && failures() > 0) {
        std::fprintf(stderr, "bench: %s came to %.*f over failed work: not held\n", name.c_str(),
                     decimals, value);
        std::fflush(stderr);
        value = std::nan("");
    }
    std::printf("%s %.*f %s\n", name.c_str(), decimals, value, target);
    std::fflush(stdout);
}

// The CPUs this process was allowed at start, in order.
inline const std::vector<int>& allowedCpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> found;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c) {
                if (CPU_ISSET(c, &set)) {
                    found.push_back(c);
                }
            }
        }
        return found;
    }();
    return cpus;
}

// Moves every thread of the process onto the given CPUs. Threads started later inherit the
// mask of the thread that starts them, so servers and channels made after this call run
// there too.
inline bool pinProcess(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) {
        CPU_SET(c, &set);
    }
    bool all = true;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (sched_setaffinity(tid, sizeof set, &set) != 0) {
                all = false;
            }
        }
        closedir(tasks);
    } else {
        all = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    return all;
}

struct Placement {
    std::string suffix; // appended to the figures' names: "_1cpu" or "_2cpu"
    std::vector<int> cpus;
    bool held; // the placement whose ratios are held to their targets
};

// One CPU (held to the targets), then two where the process may use two.
inline std::vector<Placement> placements() {
    const auto& cpus = allowedCpus();
    std::vector<Placement> out;
    if (cpus.empty()) {
        out.push_back({"_1cpu", {}, true});
        return out;
    }
    out.push_back({"_1cpu", {cpus[0]}, true});
    if (cpus.size() >= 2) {
        out.push_back({"_2cpu", {cpus[0], cpus[1]}, false});
    }
    return out;
}

// Runs fn(placement) once per placement with the process pinned there, then gives the
// process its whole set back.
template <typename Fn> void underEachPlacement(Fn fn) {
    for (const Placement& p : placements()) {
        if (!p.cpus.empty()) {
            pinProcess(p.cpus);
        }
        fn(p);
    }
    if (!allowedCpus().empty()) {
        pinProcess(allowedCpus());
    }
}

// The target of a ratio under a placement: its bound where it is held, "info" elsewhere.
inline const char* targetFor(const Placement& p, const char* bound) {
    return p.held ? bound : "info";
}

} // namespace bench
