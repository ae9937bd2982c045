// Messaging transport figures, each against a baseline measured in the same run:
//   - building a signed, scrambled 1 KiB PUBLISH against an MD5 of the same bytes;
//   - PUBLISH -> PUBACK round trip through a real channel and a lean QMTP peer,
//     p50 and p99, against a raw TCP ping-pong of the same sizes on loopback;
//   - publishes per second with 100 in flight against a raw pipelined TCP echo
//     with the same window.
// One figure per line: "name value target". The round trips and the rate run once with every
// thread on one CPU (held to the targets) and once on two (for information). A publish that is
// refused or not acknowledged fails the run, at the first one; with KUVO_BENCH_REFUSE set the
// responder refuses every publish, the login or every answer after the login, or nothing
// listens where the lookup sends the channel.
#include "../BenchFigures.h"
#include "../WakeCount.h"
#include "CMd5.h"
#include "FakeLookupServer.h"
#include "LeanResponder.h"
#include "LoopbackSockets.h"
#include "QmtpPacket.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

volatile uint8_t g_sink;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

void BuildVersusMd5() {
    std::vector<uint8_t> payload(1024);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = uint8_t(i * 7);
    }
    // Short stretches of each side in turns, the one that goes first alternating, and the
    // median of the trials' own ratios: a slow phase of the machine then meets both sides of
    // the trials it lands on, where the best of a few long stretches of each could come from
    // different phases.
    const int rounds = 40000, trials = 25;
    const auto build = [&] {
        auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            CQmtpPublish p(uint16_t(i), payload.data(), payload.size(), "pmsg", "peer-id", 1,
                           nullptr);
            g_sink = p.Data()[p.Size() - 1];
        }
        return NsSince(t0) / rounds;
    };
    const auto md5 = [&] {
        auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            payload[0] = uint8_t(i);
            CMd5 md5;
            md5.Update(payload.data(), payload.size());
            g_sink = md5.Digest()[0];
        }
        return NsSince(t0) / rounds;
    };
    build();
    md5();
    std::vector<double> builds, md5s, ratios;
    for (int trial = 0; trial < trials; ++trial) {
        double b = 0, m = 0;
        if (trial % 2 == 0) {
            b = build();
            m = md5();
        } else {
            m = md5();
            b = build();
        }
        builds.push_back(b);
        md5s.push_back(m);
        ratios.push_back(b / m);
    }
    bench::figure("publish_build_1k_ns", Percentile(builds, 0.5), "-", 0);
    bench::figure("md5_1k_ns", Percentile(md5s, 0.5), "-", 0);
    bench::figure("publish_build_vs_md5", Percentile(ratios, 0.5), "<=1.15");
}

// Runs fn with the standard output silenced, so that the lookup's lines do not
// mix with the figures.
template <typename Fn> auto Quietly(Fn fn) {
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    auto result = fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return result;
}

// How long the bench waits for one answer of the responder on loopback, which takes
// microseconds: past it the responder is taken for hung.
constexpr int kAnswerSeconds = 10;

// Counts answers to publishes, and among them the refusals; the bench waits on it. A wait that
// ends without its answer counts as a failure too.
class AckCounter : public ICallback {
public:
    void Callme(const uint8_t*, size_t) override {}
    void Error(int code, const char*) override {
        if (code != 0) {
            failures++;
        }
        acked.Raise();
    }
    void WaitFor(uint64_t n) {
        if (!acked.WaitFor(uint32_t(n), kAnswerSeconds)) {
            failures++;
        }
    }
    // Waits without sleeping, so that the figure holds the stack's hops only; the clock is
    // read only every so many turns.
    void SpinFor(uint64_t n) {
        const auto deadline = Clock::now() + std::chrono::seconds(kAnswerSeconds);
        for (unsigned turn = 1; acked.Value() < n; ++turn) {
            if (turn % 4096 == 0 && Clock::now() > deadline) {
                failures++;
                return;
            }
            std::this_thread::yield();
        }
    }
    bench::WakeCount acked;
    std::atomic<int> failures{0};
};

class ConnectWait : public ICallback {
public:
    void Callme(const uint8_t*, size_t) override {}
    void Error(int code, const char*) override {
        std::lock_guard<std::mutex> g(lock);
        result = code;
        answered = true;
        cv.notify_one();
    }
    bool Wait() {
        std::unique_lock<std::mutex> g(lock);
        cv.wait_for(g, std::chrono::seconds(kAnswerSeconds), [&] { return answered; });
        return answered && result == 0;
    }
    std::string What() {
        std::lock_guard<std::mutex> g(lock);
        return answered ? "refused, code " + std::to_string(result) : "no answer";
    }
    std::mutex lock;
    std::condition_variable cv;
    bool answered = false;
    int result = -1;
};

// Context switches of every thread of the process so far, voluntary and forced.
long ProcessSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// roundTripsOnly: the one-at-a-time round trips alone, for profiling the channel loop.
// dir: this run's own folder for the channel's files. False when the channel never connected.
bool ChannelVersusRaw(bool roundTripsOnly, const bench::Placement& at, const std::string& dir) {
    const auto name = [&](const char* figure) { return std::string(figure) + at.suffix; };
    qx::SetResolver(qx::ResolveLoopbackOnly);
    using Refuses = testbed::LeanResponder::Refuses;
    const bench::Refusal refusal = bench::refusal();
    testbed::LeanResponder qmtp("answer", refusal == bench::Refusal::Requests  ? Refuses::Requests
                                          : refusal == bench::Refusal::Login   ? Refuses::Login
                                          : refusal == bench::Refusal::Answers ? Refuses::Answers
                                                                               : Refuses::Nothing);
    const uint16_t port = refusal == bench::Refusal::Connection ? bench::closedPort() : qmtp.Port();
    testbed::FakeLookupServer lookup;
    lookup.SetXml(testbed::FakeLookupServer::NaviXml("127.0.0.1:" + std::to_string(port)));
    SetDefaultNavUrl(lookup.Url());
    std::filesystem::remove(dir + "/navcache");
    const auto end = [&](bool ok) {
        DestroyChannel(2);
        QmtpWaitNoChannels(10000);
        SetDefaultNavUrl("");
        return ok;
    };
    ConnectWait connected;
    bool connectedOk = false;
    CQmtpWork* ch = Quietly([&] {
        CQmtpWork* channel = CreateAChannel("bench", dir.c_str(), "dev", "key", "tok", &connected);
        connectedOk = connected.Wait();
        return channel;
    });
    if (!connectedOk) {
        bench::failed(name("channel_connect") + ": " + connected.What());
        return end(false);
    }
    std::vector<uint8_t> payload(1024, 0x5A);
    size_t frameSize =
        CQmtpPublish(1, payload.data(), payload.size(), "pmsg", "peer", 1, nullptr).Size();
    const size_t ackSize = 11; // PUBACK: 3 head bytes, id, time, status

    // Round trips, one at a time: the channel with a caller that sleeps until its
    // acknowledgement, the same with a caller that spins, and the raw ping-pong, in blocks
    // that take turns, so that a slow phase of the machine lands on every side alike.
    const int rounds = 3000, block = 100, warmUp = 200;
    AckCounter acks, spun;
    std::vector<double> channelRtt, spunRtt, rawRtt;
    long channelSwitchCount = 0, rawSwitchCount = 0;
    testbed::RawEcho raw(frameSize, ackSize);
    std::vector<uint8_t> request(frameSize, 0x32), reply(ackSize);
    uint64_t sleptFor = 0, spunFor = 0;
    const auto channelOnce = [&] {
        auto t0 = Clock::now();
        SendPublish(ch, "pmsg", "peer", 1, 0, payload.data(), payload.size(), &acks);
        acks.WaitFor(++sleptFor);
        return NsSince(t0) / 1000.0;
    };
    const auto spunOnce = [&] {
        auto t0 = Clock::now();
        SendPublish(ch, "pmsg", "peer", 1, 0, payload.data(), payload.size(), &spun);
        spun.SpinFor(++spunFor);
        return NsSince(t0) / 1000.0;
    };
    int rawFailures = 0;
    const auto rawOnce = [&] {
        auto t0 = Clock::now();
        send(raw.Client(), request.data(), request.size(), MSG_NOSIGNAL);
        rawFailures += !testbed::ReadFull(raw.Client(), reply.data(), reply.size());
        return NsSince(t0) / 1000.0;
    };
    // Figures over round trips that were refused or never answered are no figures.
    const auto failedWork = [&](AckCounter& counter, const char* what) {
        if (counter.failures == 0) {
            return false;
        }
        bench::failed(name(what) + ": " + std::to_string(counter.failures.load()) +
                      " publishes refused or not acknowledged");
        return true;
    };
    // A refused or missing answer ends the round trips: every further wait on a hung responder
    // would run out in its turn.
    const auto anyFailed = [&] { return acks.failures || spun.failures || rawFailures; };
    for (int i = 0; i < warmUp && !anyFailed(); ++i) {
        channelOnce();
        if (!anyFailed()) {
            spunOnce();
            rawOnce();
        }
    }
    for (int b = 0; b < rounds / block && !anyFailed(); ++b) {
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (b + turn) % 3;
            const long switches0 = ProcessSwitches();
            for (int i = 0; i < block && !anyFailed(); ++i) {
                if (side == 0) {
                    channelRtt.push_back(channelOnce());
                } else if (side == 1) {
                    spunRtt.push_back(spunOnce());
                } else {
                    rawRtt.push_back(rawOnce());
                }
            }
            if (side == 0) {
                channelSwitchCount += ProcessSwitches() - switches0;
            } else if (side == 2) {
                rawSwitchCount += ProcessSwitches() - switches0;
            }
        }
    }
    const bool acksFailed = failedWork(acks, "rtt_channel");
    if (failedWork(spun, "rtt_channel_spinning_caller") || acksFailed || rawFailures) {
        if (rawFailures) {
            bench::failed(name("rtt_raw") + ": " + std::to_string(rawFailures) + " replies short");
        }
        return end(false);
    }
    const double channelSwitches = double(channelSwitchCount) / rounds;
    const double rawSwitches = double(rawSwitchCount) / rounds;
    double c50 = Percentile(channelRtt, 0.5), c99 = Percentile(channelRtt, 0.99);
    double r50 = Percentile(rawRtt, 0.5), r99 = Percentile(rawRtt, 0.99);
    bench::figure(name("rtt_channel_p50_us"), c50, "-", 1);
    bench::figure(name("rtt_raw_p50_us"), r50, "-", 1);
    bench::figure(name("rtt_channel_p99_us"), c99, "-", 1);
    bench::figure(name("rtt_raw_p99_us"), r99, "-", 1);
    bench::figure(name("rtt_p50_ratio"), c50 / r50, bench::targetFor(at, "<=2"));
    bench::figure(name("rtt_p99_ratio"), c99 / r99, bench::targetFor(at, "<=3"));
    // Thread switches per round trip, the channel's (caller, channel thread, server) against
    // the raw ping-pong's (caller, server).
    bench::figure(name("rtt_channel_switches_per_round_trip"), channelSwitches, "info", 1);
    bench::figure(name("rtt_raw_switches_per_round_trip"), rawSwitches, "info", 1);
    // The same with a caller that waits for its acknowledgement without sleeping.
    double s50 = Percentile(spunRtt, 0.5), s99 = Percentile(spunRtt, 0.99);
    bench::figure(name("rtt_channel_spinning_caller_p50_us"), s50, "-", 1);
    bench::figure(name("rtt_channel_spinning_caller_p99_us"), s99, "-", 1);
    bench::figure(name("rtt_spinning_caller_p50_ratio"), s50 / r50, "info");
    bench::figure(name("rtt_spinning_caller_p99_ratio"), s99 / r99, "info");
    if (roundTripsOnly) {
        return end(true);
    }

    // Throughput with a window of 100 in flight.
    const uint64_t total = 20000, window = 100;
    AckCounter flow;
    auto t0 = Clock::now();
    for (uint64_t sent = 0; sent < total && flow.failures == 0; ++sent) {
        if (sent >= window) {
            flow.WaitFor(sent - window + 1);
        }
        SendPublish(ch, "pmsg", "peer", 1, 0, payload.data(), payload.size(), &flow);
    }
    if (flow.failures == 0) {
        flow.WaitFor(total);
    }
    if (failedWork(flow, "publish_rate_channel")) {
        return end(false);
    }
    double channelRate = double(total) / (NsSince(t0) / 1e9);
    double rawRate;
    {
        testbed::RawEcho raw(frameSize, ackSize);
        std::vector<uint8_t> request(frameSize, 0x32);
        std::atomic<uint64_t> received{0};
        std::atomic<bool> short_{false};
        std::thread reader([&] {
            std::vector<uint8_t> reply(ackSize);
            for (uint64_t i = 0; i < total; ++i) {
                if (!testbed::ReadFull(raw.Client(), reply.data(), reply.size())) {
                    short_ = true;
                    received.store(total, std::memory_order_release); // the sender stops waiting
                    return;
                }
                received.store(i + 1, std::memory_order_release);
            }
        });
        auto r0 = Clock::now();
        for (uint64_t sent = 0; sent < total; ++sent) {
            while (sent >= window && received.load(std::memory_order_acquire) < sent - window + 1) {
                std::this_thread::yield();
            }
            send(raw.Client(), request.data(), request.size(), MSG_NOSIGNAL);
        }
        reader.join();
        rawRate = double(total) / (NsSince(r0) / 1e9);
        if (short_) {
            bench::failed(name("publish_rate_raw") + ": replies short");
            return end(false);
        }
    }
    bench::figure(name("publish_rate_channel_per_s"), channelRate, "-", 0);
    bench::figure(name("publish_rate_raw_per_s"), rawRate, "-", 0);
    bench::figure(name("publish_rate_ratio"), channelRate / rawRate,
                  bench::targetFor(at, ">=0.25"));
    return end(true);
}

} // namespace

// "stack_bench rtt" measures the round trips alone (for a profiler's run).
int main(int argc, char** argv) {
    bool roundTripsOnly = argc > 1 && std::string(argv[1]) == "rtt";
    if (!roundTripsOnly) {
        BuildVersusMd5();
    }
    // A folder of this run's own: two runs at once never share a channel's files.
    std::string dir = std::filesystem::temp_directory_path() / "qx-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // A placement that failed ends the run: the next would wait out the same refusals.
    bool connected = true;
    bench::underEachPlacement([&](const bench::Placement& at) {
        connected = connected && ChannelVersusRaw(roundTripsOnly, at, dir);
    });
    std::filesystem::remove_all(dir);
    return connected ? bench::status() : 1;
}
