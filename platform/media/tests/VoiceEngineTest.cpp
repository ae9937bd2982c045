#include "VoiceEngine.h"

#include "AudioCapture.h"
#include "AudioSession.h"
#include "AudioStream.h"
#include "LoopbackSockets.h"
#include "SignalServer.h"
#include "ToneLevel.h"
#include "VoicePacket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <numbers>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform::media {
namespace {

using namespace std::chrono_literals;

constexpr int kFrame = kVoiceFrameSamples;

// A plain UDP socket on 127.0.0.1, as the peer or a stranger, or the signalling's socket that
// the engine binds after (address reuse).
struct EnginePeerSocket {
    explicit EnginePeerSocket(uint16_t port = 0, bool reuse = false) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int yes = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        this->port = ntohs(a.sin_port);
    }
    ~EnginePeerSocket() { ::close(fd); }
    void sendTo(uint16_t to, const std::vector<uint8_t>& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Datagrams waiting now.
    int drain() const {
        int count = 0;
        char buffer[2048];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++count;
        return count;
    }
    int fd;
    uint16_t port;
};

// A port for the engine that no socket another test binds meanwhile can take.
uint16_t freeEnginePort() {
    return testbed::FreeUdpPort(20000, 30000);
}

template <typename F> bool eventually(F condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

struct EngineSide {
    EngineSide()
        : engine(VoiceEngine::Devices{[this] { return mic.lend(); },
                                      [this] { return speaker.lend(); }}) {}

    // The adapter's link, to a peer port on 127.0.0.1.
    void link(uint16_t localPort, uint16_t remotePort) {
        EngineConfig config;
        config.traceLevel = 4;
        ASSERT_EQ(engine.start(config), 0);
        ASSERT_EQ(engine.createLocalChannel(1), 0);
        ASSERT_EQ(engine.selectSendCodec(1, kVoiceCodecIndex), 0);
        ASSERT_EQ(
            engine.startTransport("error", localPort, "127.0.0.1", remotePort, nullptr, nullptr),
            0);
        ASSERT_EQ(engine.createRemoteChannel(1), 0);
        ASSERT_EQ(engine.startReceiving(1), 0);
        ASSERT_EQ(engine.startSending(1), 0);
        ASSERT_TRUE(eventually([&] { return mic.running() && speaker.running(); }));
    }

    // Frames of a tone (0 Hz: silence) into the microphone, as fast as they go.
    void speak(double frequency, int frames) {
        std::vector<int16_t> pcm(kFrame);
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < kFrame; ++i, ++phase)
                pcm[size_t(i)] =
                    int16_t(frequency > 0 ? 8000 * std::sin(2 * std::numbers::pi * frequency *
                                                            phase / kVoiceSampleRate)
                                          : 0);
            mic.deliver(pcm);
        }
    }

    // The played frames from..to (exclusive).
    std::vector<int16_t> played(size_t from, size_t to) const {
        const auto all = speaker.samples();
        to = std::min(to, all.size() / kFrame);
        if (from >= to)
            return {};
        return {all.begin() + std::ptrdiff_t(from * kFrame),
                all.begin() + std::ptrdiff_t(to * kFrame)};
    }
    size_t playedFrames() const { return speaker.sampleCount() / kFrame; }

    FakeAudioCapture mic;
    FakeStreamOutput speaker;
    long phase = 0;
    VoiceEngine engine; // last: stopped before the devices it borrows go
};

double engineToneLevel(const std::vector<int16_t>& pcm, double frequency) {
    return toneLevel(pcm, frequency, kVoiceSampleRate);
}

TEST(VoiceEngineTest, ToneCrossesBothWaysAtOnce) {
    EngineSide a, b;
    const uint16_t pa = freeEnginePort(), pb = freeEnginePort();
    a.link(pa, pb);
    b.link(pb, pa);
    std::thread other([&] { b.speak(880, 50); });
    a.speak(440, 50);
    other.join();
    ASSERT_TRUE(eventually([&] { return a.playedFrames() >= 50 && b.playedFrames() >= 50; }));
    // Past the codec's start-up: each side hears the other's tone and not its own.
    const auto atB = b.played(5, 50), atA = a.played(5, 50);
    EXPECT_GT(engineToneLevel(atB, 440), 4000);
    EXPECT_LT(engineToneLevel(atB, 880), 400);
    EXPECT_GT(engineToneLevel(atA, 880), 4000);
    EXPECT_LT(engineToneLevel(atA, 440), 400);
    EXPECT_EQ(b.engine.stats().framesConcealed, 0u);
    EXPECT_EQ(b.speaker.sampleRate(), kVoiceSampleRate);
}

TEST(VoiceEngineTest, MuteSilencesThePeerWithinThreeFramesAndUnmuteRestores) {
    EngineSide a, b;
    const uint16_t pa = freeEnginePort(), pb = freeEnginePort();
    a.link(pa, pb);
    b.link(pb, pa);
    a.speak(440, 20);
    ASSERT_TRUE(eventually([&] { return b.playedFrames() >= 20; }));
    ASSERT_EQ(a.engine.setMute(true), 0);
    a.speak(440, 20);
    // Silence is sent until the codec's voice-activity detection leaves it out.
    ASSERT_TRUE(eventually([&] { return b.playedFrames() >= 26; }));
    std::this_thread::sleep_for(150ms);
    const size_t muted = b.playedFrames();
    EXPECT_LT(engineToneLevel(b.played(23, muted), 440), 100);
    EXPECT_EQ(a.engine.stats().framesEncoded, 40u);
    EXPECT_LT(a.engine.stats().framesSent, 40u);

    ASSERT_EQ(a.engine.setMute(false), 0);
    a.speak(440, 20);
    ASSERT_TRUE(eventually([&] { return b.playedFrames() >= muted + 20; }));
    EXPECT_GT(engineToneLevel(b.played(muted + 5, muted + 20), 440), 4000);
    EXPECT_EQ(b.engine.stats().late, 0u);
}

TEST(VoiceEngineTest, StoppedEngineSendsNothingAndRefusesEverything) {
    EngineSide a;
    EnginePeerSocket peer;
    a.link(freeEnginePort(), peer.port);
    a.speak(440, 5);
    ASSERT_TRUE(eventually([&] { return a.engine.stats().framesSent == 5; }));
    a.engine.stop();
    EXPECT_FALSE(a.mic.running());
    EXPECT_FALSE(a.speaker.running());
    peer.drain();
    a.speak(440, 5);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.drain(), 0);

    auto& session = AudioSession::sharedInstance();
    session.reset();
    const int changes = session.categoryChanges();
    a.engine.stop();
    EXPECT_EQ(a.engine.createLocalChannel(1), -1);
    EXPECT_EQ(a.engine.createRemoteChannel(1), -1);
    EXPECT_EQ(a.engine.startSending(1), -1);
    EXPECT_EQ(a.engine.startReceiving(1), -1);
    EXPECT_EQ(a.engine.selectSendCodec(1, kVoiceCodecIndex), -1);
    EXPECT_EQ(a.engine.setMute(true), -1);
    EXPECT_EQ(a.engine.setLoudspeaker(true), -1);
    EXPECT_EQ(a.engine.startTransport("127.0.0.1", 0, "127.0.0.1", peer.port, nullptr, nullptr),
              -1);
    EXPECT_EQ(session.categoryChanges(), changes);
    EXPECT_EQ(session.routeOverride(), AudioSession::RouteOverride::None);
}

TEST(VoiceEngineTest, OperationsAnswerAsTheAdapterExpects) {
    VoiceEngine engine(VoiceEngine::Devices{[] { return std::make_unique<FakeAudioCapture>(); },
                                            [] { return std::make_unique<FakeStreamOutput>(); }});
    EngineConfig external;
    external.transportMode = 2;
    EXPECT_EQ(engine.start(external), -1);
    EngineConfig config;
    ASSERT_EQ(engine.start(config), 0);
    EXPECT_EQ(engine.start(config), 0);
    EXPECT_EQ(engine.selectSendCodec(1, kVoiceCodecIndex), -1); // no channel yet
    EXPECT_EQ(engine.startSending(1), -1);
    EXPECT_EQ(engine.createLocalChannel(1), 0);
    EXPECT_EQ(engine.selectSendCodec(1, 3), -1);
    EXPECT_EQ(engine.selectSendCodec(1, kVoiceCodecIndex), 0);
    EXPECT_EQ(engine.startSending(2), -1);
    EXPECT_EQ(engine.startTransport("error", 0, "relay.example", 4000, nullptr, nullptr), -1);
    EXPECT_EQ(engine.startTransport("error", 0, "127.0.0.1", 0, nullptr, nullptr), -1);
    EXPECT_EQ(engine.startTransport("error", 0, "127.0.0.1", 4000, nullptr, nullptr), 0);
    EXPECT_NE(engine.boundPort(), 0);

    // The loudspeaker is only recorded, play-and-record first.
    auto& session = AudioSession::sharedInstance();
    session.reset();
    session.setCategory(AudioSession::Category::Playback);
    EXPECT_EQ(engine.setLoudspeaker(true), 0);
    EXPECT_EQ(session.category(), AudioSession::Category::PlayAndRecord);
    EXPECT_EQ(session.routeOverride(), AudioSession::RouteOverride::Speaker);
    EXPECT_EQ(engine.setLoudspeaker(false), 0);
    EXPECT_EQ(session.routeOverride(), AudioSession::RouteOverride::None);
    session.reset();

    EXPECT_EQ(engine.stopSending(1), 0);
    EXPECT_EQ(engine.deleteLocalChannel(1), 0);
    EXPECT_EQ(engine.deleteLocalChannel(1), -1);
    engine.stop();
    engine.stop();
    EXPECT_FALSE(engine.running());
}

std::atomic<int> engineFailures{0};
std::atomic<bool> engineFailureOnMain{false};
std::atomic<int> engineTracesOffThread{0};
QThread* engineTestMainThread = nullptr;

void engineConnectFailed(void* user) {
    engineFailures++;
    engineFailureOnMain = engineFailureOnMain || QThread::currentThread() == engineTestMainThread;
    EXPECT_EQ(user, &engineFailures);
}

void engineTrace(int, const char*) {
    if (QThread::currentThread() != engineTestMainThread)
        engineTracesOffThread++;
}

TEST(VoiceEngineTest, ConnectFailuresReachTheCallbackOnTheEngineThread) {
    engineTestMainThread = QThread::currentThread();
    engineFailures = 0;
    engineTracesOffThread = 0;
    EngineSide a;
    EngineConfig config;
    config.traceLevel = 4;
    config.trace = engineTrace;
    // A port held by a socket that does not share it: the bind fails.
    EnginePeerSocket taken;
    ASSERT_EQ(a.engine.start(config), 0);
    EXPECT_EQ(a.engine.startTransport("error", taken.port, "127.0.0.1", 4000, engineConnectFailed,
                                      &engineFailures),
              -1);
    ASSERT_TRUE(eventually([] { return engineFailures == 1; }));

    // A peer port nobody listens on: the refusal comes back on sending.
    const uint16_t closed = freeEnginePort();
    ASSERT_EQ(a.engine.createLocalChannel(1), 0);
    ASSERT_EQ(a.engine.startTransport("error", 0, "127.0.0.1", closed, engineConnectFailed,
                                      &engineFailures),
              0);
    ASSERT_EQ(a.engine.startSending(1), 0);
    ASSERT_TRUE(eventually([&] { return a.mic.running(); }));
    for (int i = 0; i < 20 && engineFailures < 2; ++i) {
        a.speak(440, 1);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(eventually([] { return engineFailures == 2; }));
    a.speak(440, 5);
    a.engine.stop();
    EXPECT_EQ(engineFailures, 2); // once per transport
    EXPECT_FALSE(engineFailureOnMain);
    EXPECT_GT(engineTracesOffThread, 0);
}

TEST(VoiceEngineTest, RelayLossAndReorderKeepTheFrameCountInOrder) {
    testbed::SignalServer relay;
    const uint16_t pa = freeEnginePort(), pb = freeEnginePort();
    // The signalling's sockets: the call, then both sides registering at the relay.
    EnginePeerSocket signalA(pa, true), signalB(pb, true);
    auto text = [](const std::string& s) {
        std::vector<uint8_t> out = {uint8_t(s.size() >> 8), uint8_t(s.size())};
        out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    auto request = [&](std::initializer_list<std::string> fields) {
        std::vector<uint8_t> out = {0, 0, 0, 1};
        for (const auto& f : fields) {
            const auto t = text(f);
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    };
    signalA.sendTo(relay.SignalPort(), request({"call", "a", "b"}));
    ASSERT_TRUE(eventually([&] { return signalA.drain() == 1; }));
    signalA.sendTo(relay.RelayPort(), request({"a", "b", "s1"}));
    signalB.sendTo(relay.RelayPort(), request({"b", "a", "s1"}));
    // Both registrations answered: nothing of theirs is left to reach the engines' sockets.
    int registered = 0;
    ASSERT_TRUE(eventually([&] {
        registered += signalA.drain() + signalB.drain();
        return registered == 2;
    }));
    relay.ScriptRelayMedia(10, true);
    // The relay keeps every frame until all were sent, so that the burst it lets out is the
    // same whatever the threads' pace; B only plays out what is left once it all arrived.
    relay.HoldRelayMedia(true);

    EngineSide a, b;
    b.engine.setJitterTarget(3);
    b.engine.setIdleDrain(600000);
    a.link(pa, relay.RelayPort());
    b.link(pb, relay.RelayPort());
    // 65 frames: the relay drops the 10th, 20th, ... 60th and swaps the rest in pairs (the
    // 65th goes alone).
    a.speak(440, 65);
    ASSERT_TRUE(eventually([&] { return a.engine.stats().framesSent == 65; }));
    ASSERT_TRUE(eventually([&] { return relay.HeldMedia() == 65; }));
    relay.ReleaseHeldMedia();
    ASSERT_TRUE(eventually([&] { return b.engine.stats().packetsReceived == 59; }));
    // Nothing more is coming: what still waits for later frames plays out now.
    b.engine.setIdleDrain(1);
    ASSERT_TRUE(eventually([&] { return b.engine.stats().framesPlayed >= 65; }));
    const auto stats = b.engine.stats();
    EXPECT_EQ(relay.DroppedMedia(pb), 6);
    EXPECT_EQ(relay.DroppedMedia(), 6);
    EXPECT_EQ(stats.packetsReceived, 59u);
    EXPECT_EQ(stats.framesPlayed, 65u);
    EXPECT_EQ(stats.framesConcealed, 6u);
    EXPECT_EQ(stats.late, 0u);
    EXPECT_EQ(stats.duplicates, 0u);
    EXPECT_EQ(b.playedFrames(), 65u);
    EXPECT_GT(engineToneLevel(b.played(5, 65), 440), 3000);
    // Nothing reached the signalling's sockets once the engine had bound after them.
    EXPECT_EQ(signalA.drain() + signalB.drain(), 0);
}

// Holds the engine thread in its trace of a new transport until the test opens the gate, so
// that what arrives meanwhile waits in the socket and is read in one go.
std::mutex burstGateLock;
std::condition_variable burstGateOpened;
bool burstGateOpen = true;
std::atomic<bool> burstGateReached{false};

void openBurstGate() {
    {
        std::lock_guard hold(burstGateLock);
        burstGateOpen = true;
    }
    burstGateOpened.notify_all();
}

// Opens the gate on the way out, before the engine declared ahead of it stops.
struct BurstGateOpener {
    ~BurstGateOpener() { openBurstGate(); }
};

void burstGateTrace(int, const char* text) {
    if (std::string(text).find("transport: local address") == std::string::npos)
        return;
    std::unique_lock hold(burstGateLock);
    burstGateReached = true;
    burstGateOpened.wait_for(hold, 20s, [] { return burstGateOpen; });
}

TEST(VoiceEngineTest, ABurstLongerThanTheJitterBufferPlaysEveryFrame) {
    EngineSide b;
    EnginePeerSocket peer;
    EngineConfig config;
    config.traceLevel = 4;
    config.trace = burstGateTrace;
    ASSERT_EQ(b.engine.start(config), 0);
    ASSERT_EQ(b.engine.createRemoteChannel(1), 0);
    ASSERT_EQ(b.engine.startReceiving(1), 0);
    ASSERT_TRUE(eventually([&] { return b.speaker.running(); }));
    {
        std::lock_guard hold(burstGateLock);
        burstGateOpen = false;
        burstGateReached = false;
    }
    BurstGateOpener opener;
    // The socket is bound before the call returns; the engine thread takes it up only past
    // the gate.
    ASSERT_EQ(b.engine.startTransport("error", 0, "127.0.0.1", peer.port, nullptr, nullptr), 0);
    ASSERT_TRUE(eventually([] { return burstGateReached.load(); }));
    const uint16_t to = uint16_t(b.engine.boundPort());
    // More frames than the jitter buffer keeps (50), in order.
    constexpr int kBurst = 80;
    const std::vector<uint8_t> frame = {0x08, 0x01, 0x02, 0x03};
    for (int i = 0; i < kBurst; ++i)
        peer.sendTo(to, writeVoicePacket(uint16_t(1000 + i), uint32_t(i * kFrame), 7, frame));
    openBurstGate();
    ASSERT_TRUE(eventually([&] { return b.engine.stats().packetsReceived == kBurst; }));
    ASSERT_TRUE(eventually([&] { return b.engine.stats().framesPlayed >= kBurst; }))
        << b.engine.stats().framesPlayed;
    const auto stats = b.engine.stats();
    EXPECT_EQ(stats.framesPlayed, uint64_t(kBurst));
    EXPECT_EQ(stats.late, 0u);
    EXPECT_EQ(stats.duplicates, 0u);
    EXPECT_EQ(b.playedFrames(), size_t(kBurst));
}

std::mutex callThreadsLock;
std::vector<int> callThreads; // the thread of each trace, in order
std::atomic<int> callThreadsSeen{0};

void callThreadTrace(int, const char*) {
    // A tag per thread that ever traced: a new thread may reuse an old one's address or id.
    thread_local const int tag = ++callThreadsSeen;
    std::lock_guard hold(callThreadsLock);
    if (callThreads.empty() || callThreads.back() != tag)
        callThreads.push_back(tag);
}

// Calls one after another on one engine: each runs on the thread the first one started, each
// stop lets go of the socket and the devices before it returns, and the codec states a call
// leaves behind carry nothing into the next (the tone crosses cleanly, nothing concealed).
TEST(VoiceEngineTest, CallsInARowShareOneThreadAndStartClean) {
    {
        std::lock_guard hold(callThreadsLock);
        callThreads.clear();
    }
    EngineSide a;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EngineSide b;
        const uint16_t pa = freeEnginePort(), pb = freeEnginePort();
        EngineConfig config;
        config.traceLevel = 4;
        config.trace = callThreadTrace;
        ASSERT_EQ(a.engine.start(config), 0);
        ASSERT_EQ(a.engine.createLocalChannel(1), 0);
        ASSERT_EQ(a.engine.selectSendCodec(1, kVoiceCodecIndex), 0);
        ASSERT_EQ(a.engine.startTransport("error", pa, "127.0.0.1", pb, nullptr, nullptr), 0);
        ASSERT_EQ(a.engine.createRemoteChannel(1), 0);
        ASSERT_EQ(a.engine.startReceiving(1), 0);
        ASSERT_EQ(a.engine.startSending(1), 0);
        ASSERT_TRUE(eventually([&] { return a.mic.running() && a.speaker.running(); }));
        b.link(pb, pa);

        const size_t heardBefore = a.playedFrames();
        a.speak(440, 30);
        b.speak(880, 30);
        ASSERT_TRUE(eventually([&] { return b.playedFrames() >= 30; }));
        ASSERT_TRUE(eventually([&] { return a.playedFrames() >= heardBefore + 30; }));
        EXPECT_GT(engineToneLevel(b.played(5, 30), 440), 4000);
        EXPECT_GT(engineToneLevel(a.played(heardBefore + 5, heardBefore + 30), 880), 4000);
        EXPECT_EQ(a.engine.stats().framesConcealed, 0u);
        EXPECT_EQ(b.engine.stats().framesConcealed, 0u);

        a.engine.stop();
        EXPECT_FALSE(a.mic.running());
        EXPECT_FALSE(a.speaker.running());
        // The port is free at once: the stop closed the call's socket.
        EnginePeerSocket again(pa);
        EXPECT_EQ(again.port, pa);
    }
    std::lock_guard hold(callThreadsLock);
    ASSERT_FALSE(callThreads.empty());
    EXPECT_EQ(callThreads.size(), 1u);
}

// The steps of a call's link that come while the engine thread is busy are brought in line
// in one go: the transport's settings, then everything asked after them, at once.
TEST(VoiceEngineTest, StepsThatComeTogetherAreAppliedTogether) {
    EngineSide a;
    EnginePeerSocket peer;
    EngineConfig config;
    config.traceLevel = 4;
    config.trace = burstGateTrace;
    {
        std::lock_guard hold(burstGateLock);
        burstGateOpen = false;
        burstGateReached = false;
    }
    BurstGateOpener opener;
    ASSERT_EQ(a.engine.start(config), 0);
    // Held in the transport's trace line: the steps after it wait behind it.
    ASSERT_EQ(a.engine.startTransport("error", 0, "127.0.0.1", peer.port, nullptr, nullptr), 0);
    ASSERT_EQ(a.engine.createLocalChannel(1), 0);
    ASSERT_EQ(a.engine.selectSendCodec(1, kVoiceCodecIndex), 0);
    ASSERT_EQ(a.engine.createRemoteChannel(1), 0);
    ASSERT_EQ(a.engine.startReceiving(1), 0);
    ASSERT_EQ(a.engine.startSending(1), 0);
    ASSERT_TRUE(eventually([] { return burstGateReached.load(); }));
    openBurstGate();
    ASSERT_TRUE(eventually([&] { return a.mic.running() && a.speaker.running(); }));
    // The start's settings, then the transport's with every later step.
    EXPECT_EQ(a.engine.stats().settingsApplied, 2u);
    a.speak(440, 5);
    EXPECT_TRUE(eventually([&] { return a.engine.stats().framesSent == 5; }));
}

std::atomic<QThread*> tracedEngineThread{nullptr};
void engineThreadTrace(int, const char*) {
    tracedEngineThread = QThread::currentThread();
}

// True once the engine thread has run everything handed to it before this call: an object
// living there answers after the events queued ahead of its own.
bool engineThreadCaughtUp(QThread* thread) {
    auto* marker = new QObject;
    marker->moveToThread(thread);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        marker, [ran] { *ran = true; }, Qt::QueuedConnection);
    const bool caughtUp = eventually([&] { return ran->load(); });
    marker->deleteLater();
    return caughtUp;
}

// The steps asked under a burst reach the engine thread together when it ends, however idle
// that thread is in between; each still answers at once. A stop under a burst hands over
// what was held before it, and still waits for the teardown.
TEST(VoiceEngineTest, ABurstHandsItsStepsOverWhenItEnds) {
    EngineSide a;
    EnginePeerSocket peer;
    EngineConfig config;
    config.traceLevel = 4;
    config.trace = engineThreadTrace;
    tracedEngineThread = nullptr;
    // A first transport's trace line names the engine thread.
    ASSERT_EQ(a.engine.start(config), 0);
    ASSERT_EQ(a.engine.startTransport("error", 0, "127.0.0.1", peer.port, nullptr, nullptr), 0);
    ASSERT_TRUE(eventually([] { return tracedEngineThread.load() != nullptr; }));
    QThread* const engineThread = tracedEngineThread.load();
    a.engine.stop();

    const auto nothingApplied = [&] {
        return engineThreadCaughtUp(engineThread) && a.engine.stats().settingsApplied == 0;
    };
    {
        EngineBurst burst;
        ASSERT_EQ(a.engine.start(config), 0);
        EXPECT_TRUE(nothingApplied());
        ASSERT_EQ(a.engine.createLocalChannel(1), 0);
        ASSERT_EQ(a.engine.selectSendCodec(1, kVoiceCodecIndex), 0);
        ASSERT_EQ(a.engine.startTransport("error", 0, "127.0.0.1", peer.port, nullptr, nullptr), 0);
        EXPECT_NE(a.engine.boundPort(), 0);
        ASSERT_EQ(a.engine.createRemoteChannel(1), 0);
        ASSERT_EQ(a.engine.startReceiving(1), 0);
        ASSERT_EQ(a.engine.startSending(1), 0);
        EXPECT_TRUE(nothingApplied());
        EXPECT_FALSE(a.mic.running());
    }
    ASSERT_TRUE(eventually([&] { return a.mic.running() && a.speaker.running(); }));
    // The start's settings, then the transport's with every later step.
    EXPECT_EQ(a.engine.stats().settingsApplied, 2u);
    a.speak(440, 5);
    EXPECT_TRUE(eventually([&] { return a.engine.stats().framesSent == 5; }));

    {
        EngineBurst burst;
        ASSERT_EQ(a.engine.stopSending(1), 0);
        ASSERT_EQ(a.engine.deleteLocalChannel(1), 0);
        a.engine.stop();
        EXPECT_FALSE(a.mic.running());
        EXPECT_FALSE(a.speaker.running());
    }
    EXPECT_EQ(a.engine.stats().framesSent, 5u);
}

TEST(VoiceEngineTest, BadDatagramsAreDroppedHarmlessly) {
    EngineSide b;
    EnginePeerSocket peer, stranger;
    b.link(freeEnginePort(), peer.port);
    const uint16_t to = uint16_t(b.engine.boundPort());
    uint16_t sequence = 100;
    const std::vector<uint8_t> frame = {0x08, 0x01, 0x02, 0x03}; // any bytes: concealed if bad
    auto good = [&] { return writeVoicePacket(sequence++, 0, 7, frame); };
    auto wrongType = good();
    wrongType[1] = 0;
    auto truncated = good();
    truncated.resize(9);
    auto headerOnly = good();
    headerOnly.resize(kVoiceHeaderSize);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool fromStranger;
    };
    const std::vector<Case> cases = {
        {"not a voice packet", {'h', 'e', 'l', 'l', 'o'}, false},
        {"a foreign payload type", wrongType, false},
        {"truncated", truncated, false},
        {"header only", headerOnly, false},
        {"64 KiB", std::vector<uint8_t>(65000, 0x80), false},
        {"a voice packet from another port", good(), true},
    };
    uint64_t received = 0;
    for (const auto& c : cases) {
        const auto before = b.engine.stats();
        (c.fromStranger ? stranger : peer).sendTo(to, c.bytes);
        // A good packet behind it shows the bad one was read (or kept out) before it.
        peer.sendTo(to, good());
        ++received;
        ASSERT_TRUE(eventually([&] { return b.engine.stats().packetsReceived == received; }))
            << c.name;
        const auto after = b.engine.stats();
        EXPECT_EQ(after.rejected - before.rejected, c.fromStranger ? 0u : 1u) << c.name;
    }
    ASSERT_TRUE(eventually([&] { return b.playedFrames() >= received; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(b.playedFrames(), received);
    EXPECT_TRUE(b.engine.running());
}

std::mutex smokeTraceLock;
std::string smokeTraces;

void smokeTrace(int, const char* text) {
    std::lock_guard hold(smokeTraceLock);
    smokeTraces += text;
    smokeTraces += "\n";
}

// The engine's own Qt devices against a private PulseAudio daemon with a null sink and a null
// source: they open and frames flow both ways. No timing is asserted.
TEST(VoiceEngineSmokeTest, RealDevicesOpenAndFramesFlow) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "pulseaudio is not installed (install-deps leaves it out: it costs CI "
                        "more than 10 s)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("native"));
    QFile script(dir.filePath(QStringLiteral("kuvo.pa")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                       "load-module module-null-sink sink_name=kuvo_speaker\n"
                       "load-module module-null-source source_name=kuvo_mic\n"
                       "set-default-sink kuvo_speaker\n"
                       "set-default-source kuvo_mic\n")
            .arg(socket)
            .toUtf8());
    script.close();
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    server.setProcessEnvironment(env);
    server.start(daemon,
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                  QStringLiteral("--disable-shm=yes"), QStringLiteral("-F"), script.fileName()});
    ASSERT_TRUE(server.waitForStarted(10000));
    QElapsedTimer bound;
    bound.start();
    while (!QFile::exists(socket) && bound.elapsed() < 10000 && server.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(socket)) << server.readAllStandardError().toStdString();
    // This process has not asked for devices yet: Qt Multimedia connects to this server.
    setenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit().constData(), 1);

    VoiceEngine a, b;
    auto link = [](VoiceEngine& e, int local, int remote) {
        EngineConfig config;
        config.traceLevel = 4;
        config.trace = smokeTrace;
        ASSERT_EQ(e.start(config), 0);
        ASSERT_EQ(e.createLocalChannel(1), 0);
        ASSERT_EQ(e.selectSendCodec(1, kVoiceCodecIndex), 0);
        ASSERT_EQ(e.startTransport("error", local, "127.0.0.1", remote, nullptr, nullptr), 0);
        ASSERT_EQ(e.createRemoteChannel(1), 0);
        ASSERT_EQ(e.startReceiving(1), 0);
        ASSERT_EQ(e.startSending(1), 0);
    };
    const uint16_t pa = freeEnginePort(), pb = freeEnginePort();
    link(a, pa, pb);
    link(b, pb, pa);
    bound.restart();
    while (bound.elapsed() < 20000 &&
           (a.stats().framesEncoded < 10 || b.stats().framesEncoded < 10 ||
            a.stats().framesPlayed == 0 || b.stats().framesPlayed == 0))
        QThread::msleep(20);
    EXPECT_GE(a.stats().framesEncoded, 10u);
    EXPECT_GE(b.stats().framesEncoded, 10u);
    EXPECT_GT(a.stats().framesPlayed, 0u);
    EXPECT_GT(b.stats().framesPlayed, 0u);
    a.stop();
    b.stop();
    {
        std::lock_guard hold(smokeTraceLock);
        EXPECT_EQ(smokeTraces.find("no input device"), std::string::npos) << smokeTraces;
        EXPECT_EQ(smokeTraces.find("no output device"), std::string::npos) << smokeTraces;
    }
    server.kill();
    server.waitForFinished(5000);
}

} // namespace
} // namespace platform::media
