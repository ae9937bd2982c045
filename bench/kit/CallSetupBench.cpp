// Call set-up on the caller's side: from presenting the outgoing call screen to its call timer
// starting, with the real signalling, the process's own media engine and the testbed playing
// the callee (the accept goes back the moment the call message reaches the server). Baseline,
// same run: the call's two signalling exchanges (the call request and the relay registration)
// over a plain UDP socket against the same signalling server. Prints one "name value" line per
// figure, the stages as medians in milliseconds from the presentation.
#include "../BenchFigures.h"
#include "Allocator.h"
#include "CallVoipViewController.h"
#include "Controls.h"
#include "Dispatch.h"
#include "Driver.h"
#include "KitBench.h"
#include "KitClient.h"
#include "MediaEngine.h"
#include "MediaTestbed.h"
#include "MessagingServer.h"
#include "NavigationController.h"
#include "Paths.h"
#include "QXAVLibCaller.h"
#include "QXIM.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXSoundPlayer.h"
#include "QXVoipManager.h"
#include "QexonClient.h"
#include "QxEnv.h"
#include "VoipSignal.h"
#include "Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace kitbench;
namespace media = platform::media;

namespace {

constexpr int Calls = 101;
const char* const Me = "me";
const char* const Partner = "may";

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When each step of one call happened (steady nanoseconds, 0: not yet).
struct Stamps {
    std::atomic<int64_t> status{0}, result{0}, link{0}, callAtServer{0}, acceptBack{0};
    std::atomic<bool> statusRefused{false}; // the status message's send failed
    void clear() {
        for (auto* s : {&status, &result, &link, &callAtServer, &acceptBack})
            s->store(0);
        statusRefused = false;
    }
};
Stamps stamps;

// The process's own engine with the moments the screen's adapter starts it (right after the
// call result is read) and finishes its link (sending starts last).
class StampingEngine : public media::Engine {
public:
    explicit StampingEngine(media::Engine& real) : real_(real) {}
    int start(const media::EngineConfig& config) override {
        if (!stamps.result.load())
            stamps.result = nowNs();
        return check(real_.start(config));
    }
    void stop() override { real_.stop(); }
    int createLocalChannel(int c) override { return check(real_.createLocalChannel(c)); }
    int deleteLocalChannel(int c) override { return real_.deleteLocalChannel(c); }
    int createRemoteChannel(int c) override { return check(real_.createRemoteChannel(c)); }
    int deleteRemoteChannel(int c) override { return real_.deleteRemoteChannel(c); }
    int startSending(int c) override {
        const int result = check(real_.startSending(c));
        if (!stamps.link.load())
            stamps.link = nowNs();
        return result;
    }
    int stopSending(int c) override { return real_.stopSending(c); }
    int startReceiving(int c) override { return check(real_.startReceiving(c)); }
    int stopReceiving(int c) override { return real_.stopReceiving(c); }
    int selectSendCodec(int c, int index) override {
        return check(real_.selectSendCodec(c, index));
    }
    int setMute(bool mute) override { return real_.setMute(mute); }
    int setLoudspeaker(bool on) override { return real_.setLoudspeaker(on); }
    int startTransport(const char* localIp, int localPort, const char* remoteIp, int remotePort,
                       media::ConnectFailedCallback failed, void* user) override {
        return check(real_.startTransport(localIp, localPort, remoteIp, remotePort, failed, user));
    }

    // Link steps the engine refused.
    std::atomic<int> refused{0};

private:
    int check(int result) {
        if (result != 0)
            ++refused;
        return result;
    }
    media::Engine& real_;
};

int endRequests(testbed::SignalServer& signal) {
    int n = 0;
    for (const auto& d : signal.Datagrams())
        if (d.inbound && !d.relay && d.bytes.find("end") != std::string::npos)
            ++n;
    return n;
}

// The outgoing screen with the moment its first send (the status message at load) is answered.
class StampedCall : public CallVoipViewController {
public:
    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override {
        stampStatus();
        CallVoipViewController::responseSendMessageStatus(status, messageId, object);
    }
    void responseError(int32_t status, int64_t messageId, const std::any& object) override {
        stamps.statusRefused = true;
        stampStatus();
        CallVoipViewController::responseError(status, messageId, object);
    }

private:
    static void stampStatus() {
        int64_t none = 0;
        stamps.status.compare_exchange_strong(none, nowNs());
    }
};

// The partner's record, at once, as the app's provider answers from its cache.
struct Provider : QXIMUserInfoFetcherDelegagte {
    void getUserInfoWithUserId(const QString& id,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        done(std::make_shared<QXUserInfo>(id.toStdString(), std::string("拼车阿May"),
                                          std::string()));
    }
};

// Waits for a screen's state the way the app's main thread does: asleep in the event loop
// until an event comes. Turning the loop without waiting would keep the main thread running
// the whole time, and on one CPU every thread the call wakes (the signalling's, the client's,
// the servers') would then queue behind it for the rest of its time slice: the figure would
// measure the scheduler, while the baseline's plain socket sleeps in its receive.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QTimer bound; // wakes the loop once the time is up
    bound.setSingleShot(true);
    bound.start(ms);
    while (!done() && bound.isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// A plain socket's request and answer; false when nothing came back within a second.
bool exchange(int fd, uint16_t port, const std::string& request, std::string* answer) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) != ssize_t(request.size()))
        return false;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 4)
        return false;
    answer->assign(buffer, size_t(n));
    return true;
}

// The baseline: the call request and the relay registration the signalling makes, then the
// session ended outside the timing so the partner is free for the next call. Answers the
// milliseconds, or -1.
double signallingAlone(testbed::SignalServer& signal, const std::string& appKey) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    double ms = -1;
    std::string answer;
    voip::CallAnswer call;
    int relayPort = 0;
    QElapsedTimer timer;
    timer.start();
    const std::string request =
        voip::PacketWriter().Word(0).Str("call").Str(appKey).Str(Me).Str(Partner).Data();
    if (exchange(fd, signal.SignalPort(), request, &answer) &&
        voip::ReadCallAnswer(answer.data(), answer.size(), &call) && call.status == 200 &&
        call.sessionId && call.relayPort && voip::ParseRelayPort(*call.relayPort, &relayPort)) {
        const std::string registration =
            voip::PacketWriter().Word(0).Str(appKey).Str(Me).Str(*call.sessionId).Data();
        if (exchange(fd, uint16_t(relayPort), registration, &answer))
            ms = timer.nsecsElapsed() / 1e6;
        const std::string end = voip::PacketWriter()
                                    .Word(0)
                                    .Str("end")
                                    .Str(*call.sessionId)
                                    .Str(std::to_string(relayPort))
                                    .Data();
        if (!exchange(fd, signal.SignalPort(), end, &answer))
            ms = -1;
    }
    ::close(fd);
    return ms;
}

// The media engine traces to stdout by design: fd 1 points at /dev/null for the whole run,
// and each figure goes out through the descriptor stdout had at start. The stream's lock is
// held across the swap so that no engine thread's line lands among the figures.
class FiguresOnly {
public:
    FiguresOnly() {
        std::fflush(stdout);
        figures_ = ::dup(1);
        null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (figures_ >= 0 && null_ >= 0)
            ::dup2(null_, 1);
    }
    ~FiguresOnly() {
        std::fflush(stdout);
        if (figures_ >= 0)
            ::dup2(figures_, 1);
        for (int fd : {figures_, null_})
            if (fd >= 0)
                ::close(fd);
    }
    FiguresOnly(const FiguresOnly&) = delete;
    FiguresOnly& operator=(const FiguresOnly&) = delete;

    void figure(const std::string& name, double value, const char* target = "-", int decimals = 2) {
        ::flockfile(stdout);
        std::fflush(stdout); // an engine line written before this one goes to /dev/null
        if (figures_ >= 0)
            ::dup2(figures_, 1);
        bench::figure(name, value, target, decimals);
        if (null_ >= 0)
            ::dup2(null_, 1);
        ::funlockfile(stdout);
    }

private:
    int figures_ = -1;
    int null_ = -1;
};

} // namespace

int main(int argc, char** argv) {
    platform::configureAllocator(); // as the client's main does
    platform::configureEventLoop();
    FiguresOnly out;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("KUVO_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    useLoopbackClient();

    testbed::MessagingServer server;
    testbed::MediaTestbed mediaBed(server);
    // The callee is the server itself, with no connection of its own: it counts as online.
    mediaBed.signal.SetOnlineCheck(nullptr);
    useServer(server); // KUVO_BENCH_REFUSE: the server refuses the login, is silent or not there
    server.AddUser(Me, "我", "");
    server.AddUser(Partner, "拼车阿May", "");

    // The callee: stamps the call message as it reaches it and answers it with its accept at
    // once.
    server.SetDeliveryObserver([&server](const testbed::Delivery& d) {
        if (d.recipient != Partner)
            return;
        if (d.message.objectName == "QX:VoipCallMsg" && !stamps.callAtServer.load()) {
            stamps.callAtServer = nowNs();
            server.Send(Partner, 1, Me, "QX:VoipAcceptMsg",
                        std::string(R"({"fromId":")") + Partner + R"(","toId":")" + Me + "\"}", 3);
            stamps.acceptBack = nowNs();
        }
    });

    const std::string appKey = "kuvo-bench";
    QXIM::initWithAppKey(QString::fromStdString(appKey));
    std::atomic<int> connected{0};
    QXIM::connectWithToken(
        QString::fromStdString(server.IssueToken(Me)), [&](const QString&) { connected = 1; },
        [&](int) { connected = 2; });
    if (!spinUntil([&] { return connected.load() != 0; }, kLoginMs) || connected.load() != 1) {
        std::fprintf(stderr, "no connection to the messaging server\n");
        return 1;
    }

    // As the app binds it: the signalling binds the engine's local port.
    QXVoipManager::SetLocalPortSource(
        [] { return QXAVLibCaller::sharedAVLibCaller().voipLocalPort(); });
    QXKitDataCenter::setUserInfoProvider(std::make_shared<Provider>());
    StampingEngine engine(media::processEngine());
    media::setProcessEngineForTesting(&engine);

    platform::Window window;
    auto root = std::make_shared<platform::ViewController>();
    auto nav = std::make_shared<platform::NavigationController>(root);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    platform::testing::Driver driver(&window);
    driver.settle();

    // Every call runs with all threads on one CPU (held to the target), then on two.
    const auto measure = [&](const bench::Placement& at) -> bool {
        const auto name = [&](const char* figure) { return std::string(figure) + at.suffix; };
        std::vector<double> total, status, result, link, callAtServer, acceptBack, baseline;
        // The first call also looks the signalling server up and warms the engine: not counted.
        for (int i = 0; i <= Calls; ++i) {
            const double alone = signallingAlone(mediaBed.signal, appKey);
            if (alone < 0) {
                std::fprintf(stderr, "the plain signalling exchange failed\n");
                return false;
            }
            const int endsBefore = endRequests(mediaBed.signal);
            stamps.clear();
            auto call = std::make_shared<StampedCall>();
            call->setTargetId(QString::fromUtf8(Partner));
            const int64_t t0 = nowNs();
            nav->present(std::make_shared<platform::NavigationController>(call), false);
            // The call timer's first text ("00:00"); the countdown before it shows none.
            const bool started = waitUntil(
                [&] {
                    return call->timeConsumingLabel() &&
                           call->timeConsumingLabel()->text().startsWith(QLatin1String("00:"));
                },
                10000);
            const int64_t timerAt = nowNs();
            // The status message's send result may come back after the accept: it is waited
            // for here, after the timing, so that the check below reads it.
            spinUntil([&] { return stamps.status.load() != 0; }, 10000);
            if (!started || !stamps.link.load() || !stamps.status.load() ||
                stamps.statusRefused.load() || engine.refused.load()) {
                std::fprintf(stderr,
                             "call %d: the call timer did not start (%s, running %d, ended %d, "
                             "linked %d, status answered %d, status refused %d, link steps "
                             "refused %d)\n",
                             i,
                             call->timeConsumingLabel()
                                 ? qPrintable(call->timeConsumingLabel()->text())
                                 : "-",
                             int(call->isTimerRunning()), int(call->hasEnded()),
                             int(stamps.link.load() != 0), int(stamps.status.load() != 0),
                             int(stamps.statusRefused.load()), engine.refused.load());
                return false;
            }
            if (i > 0) {
                auto since = [t0](const std::atomic<int64_t>& at) {
                    return (at.load() - t0) / 1e6;
                };
                total.push_back((timerAt - t0) / 1e6);
                status.push_back(since(stamps.status));
                result.push_back(since(stamps.result));
                link.push_back(since(stamps.link));
                callAtServer.push_back(since(stamps.callAtServer));
                acceptBack.push_back(since(stamps.acceptBack));
                baseline.push_back(alone);
            }
            // Hang up: the screen ends the session at the server before the next call.
            if (!driver.tap(call->endButton()) ||
                !spinUntil([&] { return !call->isTimerRunning() && call->hasEnded(); }, 10000) ||
                !spinUntil([&] { return endRequests(mediaBed.signal) > endsBefore; }, 10000)) {
                std::fprintf(stderr, "call %d did not end\n", i);
                return false;
            }
            // The screen goes once the finish message's send result has come back: until then
            // that result could land in the next call's timing, or (after the last call) in
            // the event queue the application deletes at exit.
            const std::weak_ptr<StampedCall> released = call;
            call.reset();
            if (!spinUntil([&] { return released.expired(); }, 10000)) {
                std::fprintf(stderr, "call %d: the screen was not released\n", i);
                return false;
            }
            settle();
        }

        const double setup = median(total), alone = median(baseline);
        out.figure(name("calls"), Calls, "-", 0);
        out.figure(name("stage_status_message_sent_ms"), median(status));
        out.figure(name("stage_call_result_ms"), median(result));
        out.figure(name("stage_media_link_ms"), median(link));
        out.figure(name("stage_call_message_at_server_ms"), median(callAtServer));
        out.figure(name("stage_accept_back_ms"), median(acceptBack));
        out.figure(name("stage_timer_ms"), setup);
        out.figure(name("signalling_alone_ms"), alone, "-", 3);
        out.figure(name("setup_vs_signalling_ratio"), setup / alone, bench::targetFor(at, "<=20"),
                   1);
        return true;
    };
    bool ok = true;
    bench::underEachPlacement([&](const bench::Placement& at) { ok = ok && measure(at); });
    if (!ok) {
        // Straight out: the screens and threads of the failed call are still busy, and the
        // application's teardown would run their queued events.
        std::fflush(nullptr);
        std::_Exit(1);
    }

    window.setRootViewController(nullptr);
    nav.reset();
    root.reset();
    settle();
    media::setProcessEngineForTesting(nullptr);
    QXSoundPlayer::defaultPlayer().reset();
    QXIMClient::sharedQXIMClient().disconnect();
    server.SetDeliveryObserver(nullptr);
    return bench::status();
}
