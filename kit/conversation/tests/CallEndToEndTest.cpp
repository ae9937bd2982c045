// Voice calls against the testbed's servers: the messaging server, its lookup, the call
// signalling and the media relay, over loopback. A call result that comes after its screen
// ended; and a whole call between two processes, the callee being this program again
// (started for the one case "KitCallPeer.Run"), each side with its own media engine on fake
// audio devices, the voice crossing the relay.
#include "AcceptVoipViewController.h"
#include "AudioCapture.h"
#include "AudioStream.h"
#include "CallVoipViewController.h"
#include "ChatScreenFixture.h"
#include "LoopbackSockets.h"
#include "MediaEngine.h"
#include "MediaTestbed.h"
#include "PeerProcess.h"
#include "QXAVLibCaller.h"
#include "QXChatSessionInputBarView.h"
#include "QXIM.h"
#include "QXMultiActionView.h"
#include "QXVoipManager.h"
#include "QmtpWork.h"
#include "ToneLevel.h"
#include "VoiceEngine.h"
#include "VoicePacket.h"
#include "VoipSignal.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace {

namespace voicemedia = platform::media;
using namespace std::chrono_literals;

constexpr int kCallFrame = voicemedia::kVoiceFrameSamples;

// One side's voice: the process's media engine on a fake microphone, fed a tone in real
// time, and a fake speaker that records what is played.
class CallAudio {
public:
    explicit CallAudio(double frequency)
        : frequency_(frequency),
          engine_(voicemedia::VoiceEngine::Devices{[this] { return mic_.lend(); },
                                                   [this] { return speaker_.lend(); }}) {
        voicemedia::setProcessEngineForTesting(&engine_);
        // A call port as the call screens choose (10000 to 19998), with the end's + 10.
        const int port = testbed::FreeUdpPort(10000, 19989, 10);
        QXAVLibCaller::setRandomSourceForTesting([port] { return uint32_t(port - 10000); });
        // As the app binds it: the signalling binds the engine's port first.
        QXVoipManager::SetLocalPortSource(
            [] { return QXAVLibCaller::sharedAVLibCaller().voipLocalPort(); });
        feeder_ = std::thread([this] { feed(); });
    }
    ~CallAudio() {
        stop_ = true;
        feeder_.join();
        engine_.stop();
        voicemedia::setProcessEngineForTesting(nullptr);
        QXAVLibCaller::setRandomSourceForTesting({});
        QXVoipManager::SetLocalPortSource({});
    }

    voicemedia::VoiceEngine& engine() { return engine_; }
    size_t playedFrames() const { return speaker_.sampleCount() / kCallFrame; }
    // The level of a tone in the last frames played (the first few of a stream left out).
    double heard(double frequency, size_t frames = 25) const {
        const auto all = speaker_.samples();
        const size_t played = all.size() / kCallFrame;
        if (played < frames + 5)
            return 0;
        return voicemedia::toneLevel({all.end() - std::ptrdiff_t(frames * kCallFrame), all.end()},
                                     frequency, voicemedia::kVoiceSampleRate);
    }

private:
    // A 20 ms frame every 20 ms; the microphone takes them only while the engine runs it.
    void feed() {
        std::vector<int16_t> pcm(kCallFrame);
        long phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            for (int i = 0; i < kCallFrame; ++i, ++phase)
                pcm[size_t(i)] =
                    int16_t(8000 * std::sin(2 * std::numbers::pi * frequency_ * double(phase) /
                                            voicemedia::kVoiceSampleRate));
            mic_.deliver(pcm);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    }

    double frequency_;
    platform::FakeAudioCapture mic_;
    platform::FakeStreamOutput speaker_;
    voicemedia::VoiceEngine engine_; // after the devices it borrows
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// The signalling requests that reached the server, by their word ("call", "end").
std::vector<std::string> SignalRequests(testbed::SignalServer& signal, const std::string& word) {
    std::vector<std::string> found;
    for (const auto& d : signal.Datagrams()) {
        if (!d.inbound || d.relay)
            continue;
        voip::PacketReader reader(d.bytes.data(), d.bytes.size());
        uint32_t zero = 0;
        if (reader.Word(&zero) && reader.Str() == word)
            found.push_back(d.bytes);
    }
    return found;
}

// The session ids of the server's 200 answers to call requests.
std::vector<std::string> CallSessions(testbed::SignalServer& signal) {
    std::vector<std::string> found;
    for (const auto& d : signal.Datagrams()) {
        voip::CallAnswer answer;
        if (!d.inbound && !d.relay &&
            voip::ReadCallAnswer(d.bytes.data(), d.bytes.size(), &answer) && answer.status == 200 &&
            answer.sessionId)
            found.push_back(*answer.sessionId);
    }
    return found;
}

// The kit logged in through its facade, as the app does, so the signalling has its key,
// token and user.
bool KitLogin(const std::string& token) {
    QXIM::initWithAppKey(QStringLiteral("kuvo-test"));
    std::atomic<int> connected{0};
    QXIM::connectWithToken(
        QString::fromStdString(token), [&](const QString&) { connected = 1; },
        [&](int) { connected = 2; });
    for (int i = 0; i < 3000 && !connected.load(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    QCoreApplication::processEvents();
    return connected.load() == 1;
}

class CallServers : public kittest::ChatScreen {
protected:
    void SetUp() override {
        ChatScreen::SetUp();
        server.AddUser("may", "拼车阿May", "");
        names["may"] = "拼车阿May";
        names["me"] = "我";
        voip::ResetState();
    }
    void TearDown() override {
        client().setReceiveMessageDelegate(nullptr, {});
        ChatScreen::TearDown();
        QXVoipManager::sharedVoipManager().setCurrentUserId("");
        voip::ResetState();
    }
    // The callee's next line, the events of this side handled meanwhile (its screens wait
    // for answers on the main queue); "" when none comes within the time.
    std::string Line(testbed::PeerProcess& peer, int realMs = 20000) {
        std::string line;
        driver->waitFor(
            [&] {
                line = peer.line(0);
                return !line.empty();
            },
            realMs);
        return line;
    }
    static CallVoipViewController* CallScreen(platform::NavigationController& nav) {
        auto* stack = dynamic_cast<platform::NavigationController*>(nav.presentedViewController());
        return stack ? dynamic_cast<CallVoipViewController*>(stack->topViewController()) : nullptr;
    }

    testbed::MediaTestbed media{server};
};

} // namespace

// The call request's answer reaches the screen only after it ended: the session that answer
// opened gets its end request at the signalling server, and nothing starts for it (no
// engine, no call message).
TEST_F(CallServers, ALateCallResultsSessionGetsItsEndRequest) {
    media.signal.SetOnlineCheck(nullptr); // "call" answers 200 for the offline partner
    ASSERT_TRUE(KitLogin(server.IssueToken("me")));
    CallAudio audio(440);
    Open("may", 1);
    auto call = std::make_shared<CallVoipViewController>();
    call->setTargetId(QStringLiteral("may"));
    nav->present(std::make_shared<platform::NavigationController>(call), false);
    // The call request is out; its answer, whenever it comes, waits on the main queue.
    call->endVoip();
    ASSERT_TRUE(call->hasEnded());
    ASSERT_TRUE(
        driver->waitFor([&] { return !SignalRequests(media.signal, "end").empty(); }, 15000));
    driver->settle();
    const auto sessions = CallSessions(media.signal);
    ASSERT_EQ(sessions.size(), 1u);
    const auto ends = SignalRequests(media.signal, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].find(sessions[0]), std::string::npos) << "the end names the late session";
    EXPECT_FALSE(audio.engine().running());
    for (const auto& m : server.Inbox("may"))
        EXPECT_NE(m.objectName, "QX:VoipCallMsg");
}

namespace {

std::string PeerEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// The callee, run only when the two-process call starts it: logs in as "may", shows its
// conversation list, answers the call its list presents with "应答" while saying 880 Hz, and
// reports what it hears; "muted" asks it to wait until the caller's voice stops, "end" to
// hang up.
TEST(KitCallPeer, Run) {
    if (PeerEnv("KUVO_CALL_PEER_TOKEN").empty())
        GTEST_SKIP() << "started only by the two-process call";
    testbed::LineReader commands(testbed::PeerProcess::kCommandsFd);
    auto say = [](const std::string& line) {
        EXPECT_TRUE(testbed::WriteLine(testbed::PeerProcess::kLinesFd, line));
    };
    kittest::UseLoopbackClient();
    QXKitDataCenter::setUserInfoProvider(std::make_shared<kittest::UserInfoProvider>(
        [](const std::string& id, std::function<void(std::shared_ptr<QXUserInfo>)> done) {
            done(std::make_shared<QXUserInfo>(id, id == "me" ? "我" : "拼车阿May", ""));
        }));
    CallAudio audio(880);
    ASSERT_TRUE(KitLogin(PeerEnv("KUVO_CALL_PEER_TOKEN")));
    platform::Window window;
    auto list = std::make_shared<QXChatListViewController>();
    auto nav = std::make_shared<platform::NavigationController>(list);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    platform::testing::Driver driver(&window);
    driver.settle();
    say("ready");

    AcceptVoipViewController* incoming = nullptr;
    ASSERT_TRUE(driver.waitFor(
        [&] {
            auto* stack =
                dynamic_cast<platform::NavigationController*>(nav->presentedViewController());
            incoming = stack ? dynamic_cast<AcceptVoipViewController*>(stack->topViewController())
                             : nullptr;
            return incoming && incoming->accpetButton() && driver.isShown(QStringLiteral("应答"));
        },
        20000));
    say("incoming from " + incoming->targetId().toStdString());
    ASSERT_TRUE(driver.tap(incoming->accpetButton()));
    ASSERT_TRUE(driver.waitFor([&] { return audio.engine().running(); }, 20000));
    ASSERT_TRUE(driver.waitFor([&] { return audio.heard(440) > 2000; }, 20000));
    say("heard 440 " + std::string(audio.heard(880) < 400 ? "alone" : "with 880"));

    auto command = [&] {
        std::optional<std::string> line;
        driver.waitFor([&] { return bool(line = commands.next(0)); }, 20000);
        return line.value_or("");
    };
    ASSERT_EQ(command(), "muted");
    // Nothing more comes from the caller: the count of played frames stays put.
    size_t before = audio.playedFrames();
    int still = 0;
    ASSERT_TRUE(driver.waitFor(
        [&] {
            std::this_thread::sleep_for(20ms);
            const size_t now = audio.playedFrames();
            still = now == before ? still + 1 : 0;
            before = now;
            return still >= 10;
        },
        20000));
    say("caller silent");

    ASSERT_EQ(command(), "end");
    ASSERT_TRUE(driver.tap(incoming->endButton()));
    ASSERT_TRUE(driver.waitFor([&] { return !nav->presentedViewController(); }, 20000));
    say("ended");

    window.setRootViewController(nullptr);
    nav.reset();
    list.reset();
    driver.settle();
    QXIMClient::sharedQXIMClient().setReceiveMessageDelegate(nullptr, {});
    QXIMClient::sharedQXIMClient().disconnect();
    EXPECT_TRUE(QmtpShutdown(2, 10000));
    say("done");
    // This process exists for the call alone, and ends here with its result: its exit through
    // the static teardown of the audio and messaging threads has been seen to hang, which is
    // no part of what the call covers. The caller takes this status.
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A whole call between two processes through the testbed: the caller ("me", here) calls
// "may" from the chat screen; may's list presents the incoming screen and may taps "应答";
// through the relay the caller's 440 Hz reaches may and may's 880 Hz reaches the caller;
// the caller mutes (its voice stops, may's goes on); may hangs up; each side sends its end
// request for the one session.
TEST_F(CallServers, TwoProcessesCallThroughTheRelay) {
    QTemporaryDir peerHome;
    ASSERT_TRUE(peerHome.isValid());
    ASSERT_TRUE(KitLogin(server.IssueToken("me")));
    CallAudio audio(440);
    testbed::PeerProcess may("KitCallPeer.Run", {"KUVO_CALL_PEER_TOKEN=" + server.IssueToken("may"),
                                                 "KUVO_HOME=" + peerHome.path().toStdString()});
    ASSERT_TRUE(may.started());
    ASSERT_EQ(may.line(30000), "ready");
    auto chat = Open("may", 1);
    ASSERT_TRUE(driver->tap(chat->chatSessionInputBarView()->additionalBtn));
    ASSERT_TRUE(driver->tap(chat->multiActionView()->phoneCallBtn));
    CallVoipViewController* call = CallScreen(*nav);
    ASSERT_TRUE(call);
    ASSERT_EQ(Line(may), "incoming from me");
    // may's accept starts the call time here.
    ASSERT_TRUE(driver->waitFor(
        [&] { return call->timeConsumingLabel()->text().startsWith(QLatin1String("00:")); },
        20000));
    ASSERT_EQ(Line(may), "heard 440 alone");
    ASSERT_TRUE(driver->waitFor([&] { return audio.heard(880) > 2000; }, 20000));
    EXPECT_LT(audio.heard(440), 400);

    ASSERT_TRUE(driver->tap(call->muteButton()));
    EXPECT_TRUE(call->muteButton()->isSelected());
    ASSERT_TRUE(may.send("muted"));
    ASSERT_EQ(Line(may), "caller silent");
    // may's voice still comes.
    const size_t heardSoFar = audio.playedFrames();
    ASSERT_TRUE(driver->waitFor([&] { return audio.playedFrames() >= heardSoFar + 25; }, 20000));
    EXPECT_GT(audio.heard(880), 2000);

    ASSERT_TRUE(may.send("end"));
    ASSERT_EQ(Line(may), "ended");
    // may's finish ends the call here too.
    ASSERT_TRUE(driver->waitFor([&] { return !CallScreen(*nav); }, 20000));
    EXPECT_FALSE(audio.engine().running());
    ASSERT_TRUE(
        driver->waitFor([&] { return SignalRequests(media.signal, "end").size() >= 2; }, 20000));
    const auto sessions = CallSessions(media.signal);
    ASSERT_EQ(sessions.size(), 1u);
    const auto ends = SignalRequests(media.signal, "end");
    ASSERT_EQ(ends.size(), 2u);
    for (const auto& end : ends)
        EXPECT_NE(end.find(sessions[0]), std::string::npos);
    EXPECT_GT(media.signal.Forwarded(), 50);
    ASSERT_EQ(Line(may), "done");
    EXPECT_EQ(may.finish(), 0);
}
