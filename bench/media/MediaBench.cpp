// Media transfer figures, each against a baseline measured in the same run:
//   - UploadFile of 5 MiB against a plain socket sending the same request bytes;
//   - DownloadFile of 5 MiB against a plain socket receiving the same reply.
// The ratios use plain copies in 4 KiB pieces, the piece size the transfers
// must use (progress is reported per piece); 1 MiB copies are printed for scale.
// A ratio is the median over many trials of the trial's own ratio, each trial timing both
// sides back to back.
// The server side of all four is one minimal responder written for this bench:
// it reads each request to its length and answers from memory, recording
// nothing, so the ratios measure the client.
// One figure per line: "name value target". The transfers run with every thread on one CPU
// (held to the targets) and again on two (for information). A transfer or plain copy that
// fails (no 200, bytes missing, no answer) fails the run, which ends there; with
// KUVO_BENCH_REFUSE set the responder answers every request "403 Forbidden" or never answers,
// or nothing listens where the requests are sent.
#include "../BenchFigures.h"
#include "LoopbackSockets.h"
#include "QxEnv.h"
#include "Updown.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileBytes = 5 * 1024 * 1024;
constexpr int kTrials = 21;
// The responder's answer to an upload.
constexpr char kUploadReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
constexpr size_t kUploadReplyBytes = sizeof kUploadReply - 1;
// How long a transfer or plain copy on loopback may go without a byte before the responder is
// taken for hung: a 5 MiB copy here takes milliseconds.
constexpr int kStallSeconds = 10;

// A refusing one answers "403 Forbidden"; a silent one reads each request and keeps its
// connection unanswered until its end.
class Responder {
public:
    Responder(std::string file, bench::Refusal refusal)
        : file_(std::move(file)), refusing_(refusal == bench::Refusal::Requests),
          silent_(refusal == bench::Refusal::Answers) {
        uint16_t port = 0;
        fd_ = testbed::ListenOnLoopback(&port, 16);
        port_ = port;
        head_ = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file_.size()) +
                "\r\nAccept-Ranges: bytes\r\n\r\n";
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(fd_);
        for (int c : unanswered_) {
            close(c);
        }
    }
    int Port() const { return port_; }

private:
    void Run() {
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) {
                continue;
            }
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                continue;
            }
            std::string in;
            size_t want = std::string::npos;
            while (want == std::string::npos || in.size() < want) {
                ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    break;
                }
                if (want == std::string::npos) {
                    in.append(buffer.data(), size_t(n));
                    size_t end = in.find("\r\n\r\n");
                    if (end != std::string::npos) {
                        size_t at = in.find("Content-Length: ");
                        size_t length = at != std::string::npos && at < end
                                            ? strtoull(in.c_str() + at + 16, nullptr, 10)
                                            : 0;
                        want = end + 4 + length;
                    }
                } else {
                    in.resize(in.size() + size_t(n)); // counted, not kept
                }
            }
            if (silent_) {
                unanswered_.push_back(c);
                continue;
            }
            if (refusing_) {
                static const char refused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
                send(c, refused, sizeof refused - 1, MSG_NOSIGNAL);
            } else if (in.compare(0, 4, "GET ") == 0) {
                send(c, head_.data(), head_.size(), MSG_NOSIGNAL);
                for (size_t at = 0; at < file_.size();) {
                    ssize_t n = send(c, file_.data() + at, file_.size() - at, MSG_NOSIGNAL);
                    if (n <= 0) {
                        break;
                    }
                    at += size_t(n);
                }
            } else {
                send(c, kUploadReply, kUploadReplyBytes, MSG_NOSIGNAL);
            }
            close(c);
        }
    }

    std::string file_;
    bool refusing_;
    bool silent_;
    std::vector<int> unanswered_; // the silent one's connections
    std::string head_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int Connect(int port) {
    return testbed::ConnectToLoopback(uint16_t(port));
}

// The plain socket copy: the same request bytes out, the reply read to its
// length, in pieces of at most `piece` bytes. Answers the seconds, or -1 when the reply was
// no 200 or came short of `replyBytes`.
double PlainExchange(int port, const std::string& request, size_t replyBytes, size_t piece) {
    std::vector<char> in(replyBytes + 4096);
    auto t0 = Clock::now();
    int fd = Connect(port);
    if (fd < 0) {
        return -1;
    }
    timeval stall{kStallSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    for (size_t at = 0; at < request.size();) {
        ssize_t n =
            send(fd, request.data() + at, std::min(piece, request.size() - at), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        at += size_t(n);
    }
    size_t got = 0;
    for (;;) {
        ssize_t n = recv(fd, in.data() + got, std::min(piece, in.size() - got), 0);
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    static const char ok[] = "HTTP/1.1 200 ";
    if (got < replyBytes || std::memcmp(in.data(), ok, sizeof ok - 1) != 0) {
        return -1;
    }
    return seconds;
}

class Waiter : public IUpdownCallback {
public:
    void OnProgress(int) override {}
    void OnData(unsigned length, const char*) override { bytes_ = length; }
    void Error(int code, const char*) override {
        std::lock_guard<std::mutex> g(lock_);
        code_ = code;
        done_ = true;
        cv_.notify_all();
    }
    // The transfer's own time-out ends it first; should its answer still not come, the run
    // ends here, as the transfer holds on to this waiter.
    int Wait() {
        std::unique_lock<std::mutex> g(lock_);
        if (!cv_.wait_for(g, std::chrono::seconds(3 * kStallSeconds), [&] { return done_; })) {
            bench::failed("a transfer never ended");
            std::fflush(nullptr);
            std::_Exit(1);
        }
        return code_;
    }
    unsigned bytes_ = 0;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    int code_ = -1;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MBs(double seconds) {
    return double(kFileBytes) / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main() {
    std::string file(kFileBytes, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = char(i * 2654435761u >> 24);
    }
    Responder responder(file, bench::refusal());
    // KUVO_BENCH_REFUSE=connection: every request goes where nothing listens.
    const int to =
        bench::refusal() == bench::Refusal::Connection ? bench::closedPort() : responder.Port();
    updown::SetTransferTimeoutMs(kStallSeconds * 1000);
    std::string host;
    int port = 0;
    ParseNavXml("<navi><server>127.0.0.1:1</server><uploadServer>127.0.0.1:" + std::to_string(to) +
                    "</uploadServer></navi>",
                &host, &port);
    const std::string key = "image/jpeg/QX-bench";
    const std::string request = updown::BuildUploadRequest("127.0.0.1", to, "token", key,
                                                           "image/jpeg", file.data(), file.size());
    const std::string url = "http://127.0.0.1:" + std::to_string(to) + "/bench";
    updown::UrlParts parts;
    updown::SplitUrl(url, &parts);
    const std::string get = updown::BuildDownloadRequest(parts, 0);
    const size_t replyBytes =
        file.size() + ("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) +
                       "\r\nAccept-Ranges: bytes\r\n\r\n")
                          .size();

    // [0] plain upload in 4 KiB pieces (the transfer's own piece size), [1] the
    // upload, [2] plain download in 4 KiB pieces, [3] the download, [4] and [5]
    // the plain copies with 1 MiB buffers, for scale.
    // Each trial times a transfer and its plain copy side by side, the one that goes first
    // alternating from trial to trial, and a ratio is the median of the trials' own ratios:
    // a slow phase of the machine (another process, the page cache, the clock) then slows
    // both sides of the trials it lands on instead of deciding a verdict by which side it
    // met, as a best-of-each-side ratio lets it.
    int failed = 0;
    bench::underEachPlacement([&](const bench::Placement& at) {
        if (failed) { // the next placement would wait out the same failures
            return;
        }
        const auto name = [&](const char* figure) { return std::string(figure) + at.suffix; };
        std::vector<double> times[6], uploadRatios, downloadRatios;
        const auto upload = [&]() -> double {
            Waiter w;
            auto t0 = Clock::now();
            UploadFile("token", key.c_str(), file.data(), int64_t(file.size()), "image/jpeg", &w);
            if (w.Wait() != 0) {
                fprintf(stderr, "upload failed\n");
                return -1;
            }
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        const auto download = [&]() -> double {
            Waiter w;
            auto t0 = Clock::now();
            DownloadFile(url.c_str(), &w);
            if (w.Wait() != 0 || w.bytes_ != file.size()) {
                fprintf(stderr, "download failed\n");
                return -1;
            }
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        // Both sides once untimed: the first connections, allocations and thread start of
        // the run are paid before either side is measured.
        if (PlainExchange(to, request, kUploadReplyBytes, 4096) < 0 ||
            PlainExchange(to, get, replyBytes, 4096) < 0) {
            fprintf(stderr, "plain copy failed\n");
            failed = 1;
            return;
        }
        if (upload() < 0 || download() < 0) {
            failed = 1;
            return;
        }
        for (int trial = 0; trial < kTrials; ++trial) {
            const bool plainFirst = trial % 2 == 0;
            double plainUp = 0, up = 0, plainDown = 0, down = 0;
            if (plainFirst) {
                plainUp = PlainExchange(to, request, kUploadReplyBytes, 4096);
            }
            up = upload();
            if (!plainFirst) {
                plainUp = PlainExchange(to, request, kUploadReplyBytes, 4096);
            }
            if (plainFirst) {
                plainDown = PlainExchange(to, get, replyBytes, 4096);
            }
            down = download();
            if (!plainFirst) {
                plainDown = PlainExchange(to, get, replyBytes, 4096);
            }
            const double plainUp1m = PlainExchange(to, request, kUploadReplyBytes, 1 << 20);
            const double plainDown1m = PlainExchange(to, get, replyBytes, 1 << 20);
            if (up < 0 || down < 0 || plainUp < 0 || plainDown < 0 || plainUp1m < 0 ||
                plainDown1m < 0) {
                fprintf(stderr, "a transfer or plain copy failed\n");
                failed = 1;
                return;
            }
            times[0].push_back(plainUp);
            times[1].push_back(up);
            times[2].push_back(plainDown);
            times[3].push_back(down);
            times[4].push_back(plainUp1m);
            times[5].push_back(plainDown1m);
            uploadRatios.push_back(plainUp / up);
            downloadRatios.push_back(plainDown / down);
        }
        bench::figure(name("upload_plain_1m_mb_s"), MBs(Median(times[4])), "-", 1);
        bench::figure(name("upload_plain_mb_s"), MBs(Median(times[0])), "-", 1);
        bench::figure(name("upload_mb_s"), MBs(Median(times[1])), "-", 1);
        bench::figure(name("upload_ratio"), Median(uploadRatios), bench::targetFor(at, ">=0.8"));
        bench::figure(name("download_plain_1m_mb_s"), MBs(Median(times[5])), "-", 1);
        bench::figure(name("download_plain_mb_s"), MBs(Median(times[2])), "-", 1);
        bench::figure(name("download_mb_s"), MBs(Median(times[3])), "-", 1);
        bench::figure(name("download_ratio"), Median(downloadRatios),
                      bench::targetFor(at, ">=0.8"));
    });
    return failed ? failed : bench::status();
}
