// The client's start-up against two plain Qt windows, in the same run.
//
// Starts, in turn and several times, app_start_empty_window (a QApplication with an
// empty 390 x 844 window), app_start_text_window (the same window with one line of
// Chinese text in the client's CJK font) and app_start_client (the client's own start-up
// calls), all on the offscreen platform, the client with KUVO_HOME in a fresh temporary
// folder. Each child reports its first frame and, after a second of idle event loop, its
// resident memory. Times run from just before the process is spawned to the end of its
// first frame.
//
//   app_start_bench [rounds] [--verbose]
//
// One figure per line, "name value target" (bench/BenchFigures.h):
//   start time:  client at most 1.3 times the text window; against the empty window it is
//                given for information, as a first screen that draws Chinese text cannot
//                come within 1.3 of a window that draws nothing (the text window alone
//                takes 1.2 to 1.4 times the empty one)
//   idle memory: client at most 40 MB above either window
// The processor time of each child is given too, with its ratios, as a check when the
// machine is busy with other work, and the shared libraries each had mapped at its first
// frame: what its start had to load.
#include "../BenchFigures.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kTimeRatioTextTarget = 1.3;
constexpr double kMemoryTargetMb = 40.0;
constexpr int kChildTimeoutMs = 60000;

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Run {
    double startMs = 0;               // spawn to the end of the first frame
    std::map<std::string, double> at; // start-up points, ms after spawn
    double rssMb = 0, anonMb = 0, fileMb = 0;
    double cpuMs = 0;     // user and system time of the whole child, start to exit
    double libraries = 0; // shared libraries mapped at the first frame
};

fs::path selfDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::vector<std::string> childEnvironment(const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("KUVO_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    if (!home.empty())
        env.push_back("KUVO_HOME=" + home);
    return env;
}

// Starts the child, reads its report from fd 3 until it closes, waits for it.
std::optional<Run> runChild(const fs::path& program, bool client, bool verbose) {
    std::string home;
    if (client) {
        char tmpl[] = "/tmp/kuvo-start-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("mkdtemp");
            return std::nullopt;
        }
        home = tmpl;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (!verbose) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> env = childEnvironment(home);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};

    pid_t pid = 0;
    const long long t0 = nowNs();
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(spawned));
        close(fds[0]);
        return std::nullopt;
    }

    std::string text;
    bool timedOut = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, kChildTimeoutMs);
        if (ready == 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!home.empty())
        fs::remove_all(home);

    Run run;
    const auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    bool shown = false, measured = false;
    std::istringstream lines(text);
    std::string kind;
    while (lines >> kind) {
        if (kind == "mark") {
            std::string name;
            long long ns = 0;
            lines >> name >> ns;
            run.at[name] = double(ns - t0) / 1e6;
        } else if (kind == "shown") {
            long long ns = 0;
            lines >> ns;
            run.startMs = double(ns - t0) / 1e6;
            shown = true;
        } else if (kind == "libraries") {
            lines >> run.libraries;
        } else if (kind == "rss") {
            long rss = 0, anon = 0, file = 0;
            lines >> rss >> anon >> file;
            run.rssMb = double(rss) / 1024.0;
            run.anonMb = double(anon) / 1024.0;
            run.fileMb = double(file) / 1024.0;
            // A field the child could not read comes as -1: no memory was measured.
            measured = rss > 0 && anon > 0 && file > 0;
        }
    }
    if (timedOut || !shown || !measured || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (%s); run with --verbose to see its output\n", path.c_str(),
                     timedOut ? "timed out" : "no full report or non-zero exit");
        return std::nullopt;
    }
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F> double medianOf(const std::vector<Run>& runs, F field) {
    std::vector<double> values;
    for (const Run& r : runs)
        values.push_back(field(r));
    return median(values);
}

// The median time from one start-up point to the next.
double medianStep(const std::vector<Run>& runs, const char* from, const char* to) {
    return medianOf(runs, [&](const Run& r) {
        const double a = from ? r.at.at(from) : 0.0;
        const double b = to ? r.at.at(to) : r.startMs;
        return b - a;
    });
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    const fs::path dir = selfDir();
    struct Child {
        const char* name;
        fs::path program;
        bool client;
        std::vector<Run> runs;
    };
    enum { kEmpty, kText, kClient };
    Child children[] = {{"empty_window", dir / "app_start_empty_window", false, {}},
                        {"text_window", dir / "app_start_text_window", false, {}},
                        {"client", dir / "app_start_client", true, {}}};
    constexpr int kChildren = 3;

    // One of each first, not counted: the disk cache and the font cache warm up.
    for (const Child& child : children)
        if (!runChild(child.program, child.client, verbose))
            return 1;

    for (int i = 0; i < rounds; ++i) {
        // Each round starts with the next child, so none always follows the same one.
        for (int k = 0; k < kChildren; ++k) {
            Child& child = children[(i + k) % kChildren];
            auto run = runChild(child.program, child.client, verbose);
            if (!run)
                return 1;
            if (verbose)
                std::printf("# %s start %.1f ms, cpu %.1f ms, rss %.1f MB\n", child.name,
                            run->startMs, run->cpuMs, run->rssMb);
            child.runs.push_back(*run);
        }
    }

    const auto start = [](const Run& r) { return r.startMs; };
    const auto rss = [](const Run& r) { return r.rssMb; };
    const auto cpu = [](const Run& r) { return r.cpuMs; };
    const auto anon = [](const Run& r) { return r.anonMb; };
    const auto file = [](const Run& r) { return r.fileMb; };
    const std::vector<Run>& emptyRuns = children[kEmpty].runs;
    const std::vector<Run>& textRuns = children[kText].runs;
    const std::vector<Run>& clientRuns = children[kClient].runs;
    const double emptyMs = medianOf(emptyRuns, start);
    const double textMs = medianOf(textRuns, start);
    const double clientMs = medianOf(clientRuns, start);
    const double emptyMb = medianOf(emptyRuns, rss);
    const double textMb = medianOf(textRuns, rss);
    const double clientMb = medianOf(clientRuns, rss);

    const auto ratioLine = [](const char* name, double ratio, double target) {
        char bound[16];
        std::snprintf(bound, sizeof bound, "<=%.1f", target);
        bench::figure(name, ratio, bound);
    };
    const auto memoryLine = [](const char* name, double diff) {
        bench::figure(name, diff, ("<=" + std::to_string(int(kMemoryTargetMb))).c_str(), 1);
    };
    bench::figure("rounds", rounds, "-", 0);
    bench::figure("empty_window_start_ms", emptyMs, "-", 1);
    bench::figure("text_window_start_ms", textMs, "-", 1);
    bench::figure("client_start_ms", clientMs, "-", 1);
    bench::figure("start_ratio_vs_empty_window", clientMs / emptyMs, "info");
    ratioLine("start_ratio_vs_text_window", clientMs / textMs, kTimeRatioTextTarget);
    // Processor time is less swayed than wall time by other work on the machine: a check
    // on the ratios above when the machine is busy. It covers the whole child, whose idle
    // second costs next to nothing.
    const double emptyCpu = medianOf(emptyRuns, cpu);
    const double textCpu = medianOf(textRuns, cpu);
    const double clientCpu = medianOf(clientRuns, cpu);
    bench::figure("empty_window_cpu_ms", emptyCpu, "-", 1);
    bench::figure("text_window_cpu_ms", textCpu, "-", 1);
    bench::figure("client_cpu_ms", clientCpu, "-", 1);
    bench::figure("cpu_ratio_vs_empty_window", clientCpu / emptyCpu, "info");
    bench::figure("cpu_ratio_vs_text_window", clientCpu / textCpu, "info");
    bench::figure("empty_window_idle_rss_mb", emptyMb, "-", 1);
    bench::figure("text_window_idle_rss_mb", textMb, "-", 1);
    bench::figure("client_idle_rss_mb", clientMb, "-", 1);
    memoryLine("idle_rss_diff_vs_empty_window_mb", clientMb - emptyMb);
    memoryLine("idle_rss_diff_vs_text_window_mb", clientMb - textMb);
    // Where the time and memory go: medians of each step, ms.
    bench::figure("empty_window_spawn_to_main_ms", medianStep(emptyRuns, nullptr, "main"), "-", 1);
    bench::figure("empty_window_qapplication_ms", medianStep(emptyRuns, "main", "application"), "-",
                  1);
    bench::figure("empty_window_show_to_frame_ms", medianStep(emptyRuns, "launched", nullptr), "-",
                  1);
    bench::figure("text_window_spawn_to_main_ms", medianStep(textRuns, nullptr, "main"), "-", 1);
    bench::figure("text_window_qapplication_ms", medianStep(textRuns, "main", "application"), "-",
                  1);
    bench::figure("text_window_fonts_ms", medianStep(textRuns, "application", "fonts"), "-", 1);
    bench::figure("text_window_build_ms", medianStep(textRuns, "fonts", "launched"), "-", 1);
    bench::figure("text_window_show_to_frame_ms", medianStep(textRuns, "launched", nullptr), "-",
                  1);
    bench::figure("client_spawn_to_main_ms", medianStep(clientRuns, nullptr, "main"), "-", 1);
    bench::figure("client_qapplication_ms", medianStep(clientRuns, "main", "application"), "-", 1);
    bench::figure("client_fonts_ms", medianStep(clientRuns, "application", "fonts"), "-", 1);
    bench::figure("client_register_screens_ms", medianStep(clientRuns, "fonts", "screens"), "-", 1);
    bench::figure("client_did_finish_launching_ms", medianStep(clientRuns, "screens", "launched"),
                  "-", 1);
    bench::figure("client_launch_to_frame_ms", medianStep(clientRuns, "launched", nullptr), "-", 1);
    // What each start had to load before its first frame: modules a screen does not show
    // are opened when first used, not here.
    const auto libraries = [](const Run& r) { return r.libraries; };
    bench::figure("empty_window_libraries_at_frame", medianOf(emptyRuns, libraries), "-", 0);
    bench::figure("text_window_libraries_at_frame", medianOf(textRuns, libraries), "-", 0);
    bench::figure("client_libraries_at_frame", medianOf(clientRuns, libraries), "-", 0);
    bench::figure("empty_window_idle_anon_mb", medianOf(emptyRuns, anon), "-", 1);
    bench::figure("empty_window_idle_file_mb", medianOf(emptyRuns, file), "-", 1);
    bench::figure("text_window_idle_anon_mb", medianOf(textRuns, anon), "-", 1);
    bench::figure("text_window_idle_file_mb", medianOf(textRuns, file), "-", 1);
    bench::figure("client_idle_anon_mb", medianOf(clientRuns, anon), "-", 1);
    bench::figure("client_idle_file_mb", medianOf(clientRuns, file), "-", 1);
    return bench::status();
}
