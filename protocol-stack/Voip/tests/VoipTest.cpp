// Call signalling against the testbed's signalling server and relay: a call
// offered, accepted by a scripted callee and ended; the datagrams byte for
// byte; every failure reported once through the error block.
#include "FakeLookupServer.h"
#include "LoopbackSockets.h"
#include "QXVoipManager.h"
#include "QxEnv.h"
#include "SignalServer.h"
#include "VoipSignal.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each value is narrowed to one char, so 0xC8 or 200 becomes a single byte and zeros are kept
// inside the string, as the length fields need them.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += char(v);
    }
    return s;
}

// A UDP socket of the test on loopback, with a short receive time-out.
struct Peer {
    // The port is left at zero, so the kernel picks a free one at bind. Servers answer to the
    // address a datagram came from, which is why the peer never has to know its own port.
    Peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        // Five seconds bound each Receive(): a missing datagram shows up as an empty string that
        // fails the comparison, and the test does not hang.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Peer() { close(fd); }
    void SendTo(int port, const std::string& bytes) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(uint16_t(port));
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    std::string Receive() { return ReceiveOn(fd); }
    // Static and given a descriptor, so that a test can also read from the socket the library
    // keeps for a call, which no Peer owns.
    static std::string ReceiveOn(int socket) {
        char buffer[2048];
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        // An error, a time-out and an empty datagram all come back as the empty string.
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    int fd;
};

// One call of either block. With data true the text is what the data block received and code stays
// 0; otherwise code and text are those of the error block.
struct Answer {
    bool data = false;
    int64_t code = 0;
    std::string text;
};

// Collects the blocks' calls of one request.
class Blocks {
public:
    // The returned blocks hold a pointer to this object and run on the request's own thread, so a
    // Blocks must outlive its request, and answers_ is touched only under lock_.
    QXVoipManager::DataReceiver Data() {
        return [this](const std::string& data, int length) {
            std::lock_guard<std::mutex> g(lock_);
            EXPECT_EQ(int(data.size()), length);
            answers_.push_back({true, 0, data});
            done_.notify_all();
        };
    }
    QXVoipManager::ErrorReceiver Error() {
        return [this](int64_t code, const std::string& text) {
            std::lock_guard<std::mutex> g(lock_);
            answers_.push_back({false, code, text});
            done_.notify_all();
        };
    }
    // Waits in two steps: up to ten seconds for the first report, then another 50 ms in which a
    // second one would be caught. Anything but exactly one report fails the test here. Without a
    // report the caller gets code -999, which is none of the voipcode values, so its own checks
    // fail as well.
    Answer Wait() {
        std::unique_lock<std::mutex> g(lock_);
        done_.wait_for(g, std::chrono::seconds(10), [&] { return !answers_.empty(); });
        done_.wait_for(g, std::chrono::milliseconds(50), [&] { return answers_.size() > 1; });
        EXPECT_EQ(answers_.size(), 1u) << "one block, once";
        return answers_.empty() ? Answer{false, -999, "none"} : answers_[0];
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock_);
        return answers_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<Answer> answers_;
};

// Runs the process-wide call manager against a lookup server and a signalling server owned by the
// fixture. Because the manager, the lookup result and the time-out outlive a single test, SetUp()
// puts them into a known state and TearDown() detaches them from the fixture again.
class SignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The looked-up server is kept for the process, so without this a test would talk to the
        // signalling port of an earlier fixture.
        voip::ResetState();
        // The silent-server cases run until this time-out; 300 ms keeps them well inside the ten
        // seconds of Blocks::Wait().
        voip::SetTimeoutMs(300);
        // The third address is the one that matters here: it leads the requests to signal_.
        lookup_.SetXml(
            testbed::FakeLookupServer::NaviXml("127.0.0.1:1", "127.0.0.1:2", signal_.HostPort()));
        SetDefaultNavUrl(lookup_.Url());
        // The call binds port_, its end port_ + 10.
        port_ = testbed::FreeUdpPort(10000, 19990, 10);
        ASSERT_NE(port_, 0);
        QXVoipManager::SetLocalPortSource([this] { return port_; });
        // The switch's calls are recorded in order, so Idle() shows when the display was kept
        // awake (true) and when it was released (false).
        QXVoipManager::SetIdleTimerSwitch([this](bool disabled) {
            std::lock_guard<std::mutex> g(idleLock_);
            idle_.push_back(disabled);
        });
        auto& m = QXVoipManager::sharedVoipManager();
        m.setCurrentAppKey("key1");
        // The space makes the encoding visible: the lookup must send the token as tok%20en.
        m.setConnectToken("tok en");
        m.setCurrentUserId("u1");
    }
    void TearDown() override {
        voip::ResetState();
        voip::SetTimeoutMs(0);
        SetDefaultNavUrl("");
        // Both functions captured this fixture; left in place, they would be called on a destroyed
        // object by the next user of the manager.
        QXVoipManager::SetLocalPortSource(nullptr);
        QXVoipManager::SetIdleTimerSwitch(nullptr);
        QXVoipManager::sharedVoipManager().setCurrentUserId("");
    }
    std::vector<bool> Idle() {
        std::lock_guard<std::mutex> g(idleLock_);
        return idle_;
    }
    std::string Relay() const { return std::to_string(signal_.RelayPort()); }
    std::string Signal() const { return std::to_string(signal_.SignalPort()); }

    testbed::FakeLookupServer lookup_;
    testbed::SignalServer signal_;
    int port_ = 0;
    std::mutex idleLock_;
    std::vector<bool> idle_;
};

// Fixes the wire format with literal bytes, since the other tests build their expected datagrams
// with PacketWriter itself and would not notice a change in it.
TEST(SignalDatagrams, EndRequestVectorAndStatusWord) {
    EXPECT_EQ(voip::PacketWriter().Word(0).Str("end").Str("s1").Str("1234").Data(),
              Bytes({0, 0, 0, 0, 0, 3, 'e', 'n', 'd', 0, 2, 's', '1', 0, 4, '1', '2', '3', '4'}));
    // 0xC8 is 200 in the last byte of the big-endian word. The extra 0xff shows that bytes after
    // the status do not disturb reading it.
    std::string reply = Bytes({0, 0, 0, 0xC8, 0xff});
    voip::PacketReader reader(reply.data(), reply.size());
    uint32_t status = 0;
    ASSERT_TRUE(reader.Word(&status));
    EXPECT_EQ(status, 200u);
}

TEST(SignalDatagrams, CallAnswersAreReadInsideTheirBounds) {
    // readable is false only when the status word itself is cut. A string whose length runs past
    // the end is absent, and so are those after it: in CutInsideString the length 9 has one byte
    // left, so IP and port are both missing. A zero length is absent too but uses up just its two
    // bytes, so EmptySession still finds IP and port. Refused has the status 0x193, 403, and its
    // session text is not read.
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
        bool session, ip, port;
    } cases[] = {
        {"Short", Bytes({0, 0, 0}), false, false, false, false},
        {"Whole", Bytes({0, 0, 0, 200, 0, 2, 's', '1', 0, 1, 'i', 0, 1, '9'}), true, true, true,
         true},
        {"CutInsideString", Bytes({0, 0, 0, 200, 0, 2, 's', '1', 0, 9, 'i'}), true, true, false,
         false},
        {"LengthPastEnd", Bytes({0, 0, 0, 200, 0xff, 0xff, 's'}), true, false, false, false},
        {"OneByteLength", Bytes({0, 0, 0, 200, 0}), true, false, false, false},
        {"EmptySession", Bytes({0, 0, 0, 200, 0, 0, 0, 1, 'i', 0, 1, '9'}), true, false, true,
         true},
        {"Refused", Bytes({0, 0, 1, 0x93, 0, 2, 's', '1'}), true, false, false, false},
    };
    for (const Case& c : cases) {
        voip::CallAnswer answer;
        EXPECT_EQ(voip::ReadCallAnswer(c.bytes.data(), c.bytes.size(), &answer), c.readable)
            << c.name;
        EXPECT_EQ(answer.sessionId.has_value(), c.session) << c.name;
        EXPECT_EQ(answer.relayIp.has_value(), c.ip) << c.name;
        EXPECT_EQ(answer.relayPort.has_value(), c.port) << c.name;
    }
    int port = 0;
    // 0 and 65536 lie just outside the range at either end; -1 and 12a fail on a character that is
    // no digit, and 123456 is all digits but too large.
    for (const char* bad : {"", "0", "65536", "12a", "-1", "123456"}) {
        EXPECT_FALSE(voip::ParseRelayPort(bad, &port)) << bad;
    }
    EXPECT_TRUE(voip::ParseRelayPort("65535", &port));
    EXPECT_EQ(port, 65535);
}

TEST_F(SignalTest, CallIsOfferedAcceptedRelayedAndEnded) {
    auto& m = QXVoipManager::sharedVoipManager();
    Blocks call;
    m.startVoipWith("u2", call.Data(), call.Error());
    Answer a = call.Wait();
    ASSERT_TRUE(a.data) << a.code << " " << a.text;
    // The data block gets four parts joined by '|': session id, relay IP, relay port and
    // signalling port.
    EXPECT_EQ(a.text, "s1|127.0.0.1|" + Relay() + "|" + Signal());
    EXPECT_EQ(Idle(), std::vector<bool>{true});

    // The lookup: the built-in address, its case kept, the signalling headers.
    ASSERT_EQ(lookup_.Requests().size(), 1u);
    const std::string post = lookup_.Requests()[0];
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. Content-Length 14 is the 6 bytes of "token=" plus the 8 of "tok%20en".
    EXPECT_EQ(post.rfind("POST /navi.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                         "Accept: text/html, text/xml, */*;\r\nUser-Agent: Qexon.VOIP\r\n"
                         "Content-Length: 14\r\nContent-type: application/x-www-form-urlencoded"
                         "\r\nappId: key1\r\n\r\ntoken=tok%20en",
                         0),
              0u)
        << post;

    // The datagrams: the call, then the caller's registration at the relay.
    auto d = signal_.Datagrams();
    // The requests stand at 0 and 2 with one other entry after each. The same spacing makes size()
    // - 2 the newest request further down.
    ASSERT_GE(d.size(), 4u);
    EXPECT_EQ(d[0].bytes,
              voip::PacketWriter().Word(0).Str("call").Str("key1").Str("u1").Str("u2").Data());
    // The request must leave from the port the manager was given, because the same socket later
    // carries the media.
    EXPECT_EQ(d[0].peerPort, port_);
    EXPECT_TRUE(d[2].relay);
    // A registration has no kind string such as "call" or "end": app key, user and session follow
    // the zero word directly.
    EXPECT_EQ(d[2].bytes, voip::PacketWriter().Word(0).Str("key1").Str("u1").Str("s1").Data());

    // The callee registers; then the relay carries media both ways.
    Peer callee;
    // The callee registers under u1, the other party's id, just as an accept registers under its
    // target.
    callee.SendTo(signal_.RelayPort(),
                  voip::PacketWriter().Word(0).Str("key1").Str("u1").Str("s1").Data());
    EXPECT_EQ(callee.Receive(), Bytes({0, 0, 0, 200}));
    callee.SendTo(signal_.RelayPort(), "voice frame");
    // The library runs in the test's process, so its descriptor can be read directly to see what
    // the relay forwarded.
    int current = voip::State().currentSocket;
    ASSERT_GE(current, 0) << "the call's socket stays open for the media";
    EXPECT_EQ(Peer::ReceiveOn(current), "voice frame");

    Blocks end;
    m.endVoipWith("u2", "s1", end.Data(), end.Error());
    Answer e = end.Wait();
    EXPECT_FALSE(e.data);
    // A successful end also comes through the error block, with the server's status 200 as its
    // code.
    EXPECT_EQ(e.code, 200);
    EXPECT_EQ(e.text, "status code");
    EXPECT_EQ(Idle(), (std::vector<bool>{true, false}));
    d = signal_.Datagrams();
    const auto& endRequest = d[d.size() - 2];
    EXPECT_FALSE(endRequest.relay);
    // The end uses a port of its own, ten above the call's, as the call's socket is still bound to
    // port_ when the end starts.
    EXPECT_EQ(endRequest.peerPort, port_ + 10);
    // endVoipWith() is not given the relay port; the request takes it from the state the call left
    // behind.
    EXPECT_EQ(endRequest.bytes,
              voip::PacketWriter().Word(0).Str("end").Str("s1").Str(Relay()).Data());
    EXPECT_EQ(voip::State().currentSocket, -1);

    // A second call looks nothing up.
    Blocks second;
    // The lookup count below stays at 1, which shows that the server address survives the end of a
    // call.
    m.startVoipWith("u2", second.Data(), second.Error());
    EXPECT_TRUE(second.Wait().data);
    EXPECT_EQ(lookup_.Requests().size(), 1u);
}

TEST_F(SignalTest, AcceptRegistersWithTheRelayAndAnswersThroughTheErrorBlock) {
    // A scripted caller asks for the session.
    Peer caller;
    // Here u2 calls u1, the fixture's user, so that the session the accept names exists at the
    // server. The testbed numbers its sessions from s1.
    caller.SendTo(signal_.SignalPort(),
                  voip::PacketWriter().Word(0).Str("call").Str("key1").Str("u2").Str("u1").Data());
    // Only the status word is compared, because session id, relay IP and port follow it in an
    // accepted call.
    ASSERT_EQ(caller.Receive().substr(0, 4), Bytes({0, 0, 0, 200}));
    Blocks accept;
    QXVoipManager::sharedVoipManager().acceptVoipWith("u2", "s1", "127.0.0.1", signal_.RelayPort(),
                                                      signal_.SignalPort(), accept.Data(),
                                                      accept.Error());
    Answer a = accept.Wait();
    EXPECT_FALSE(a.data);
    // Like an end, an accept has no data to hand over, so its success is the status 200 in the
    // error block.
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.text, "status code");
    EXPECT_EQ(Idle(), std::vector<bool>{true});
    auto d = signal_.Datagrams();
    // The registration names u2, the target of the accept, and not the current user u1.
    EXPECT_EQ(d[d.size() - 2].bytes,
              voip::PacketWriter().Word(0).Str("key1").Str("u2").Str("s1").Data());
    EXPECT_GE(voip::State().currentSocket, 0);
    // The accept did no lookup of the signalling port; it keeps the one it was passed.
    EXPECT_EQ(voip::State().signalPort, signal_.SignalPort());
}

// Each request here lacks one field: the user id, the target, or the session id for accept and
// end. None may send a datagram, start a lookup or call a block.
TEST_F(SignalTest, RequestsWithoutTheirFieldsDoNothing) {
    auto& m = QXVoipManager::sharedVoipManager();
    Blocks none;
    m.setCurrentUserId("");
    m.startVoipWith("u2", none.Data(), none.Error());
    // Set again so that the next start is stopped by its empty target alone.
    m.setCurrentUserId("u1");
    m.startVoipWith("", none.Data(), none.Error());
    m.acceptVoipWith("u2", "", "127.0.0.1", 1, 1, none.Data(), none.Error());
    m.endVoipWith("u2", "", none.Data(), none.Error());
    // Requests run on detached threads, so a wrongly started one needs a moment before it could be
    // seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_TRUE(signal_.Datagrams().empty());
    EXPECT_TRUE(lookup_.Requests().empty());
    EXPECT_EQ(Idle(), std::vector<bool>{false}) << "an end always lets the display sleep";
}

// One way for a call to fail: where it goes wrong, what the server is told to do there, and the
// report expected. The script is used for Call and Relay only. An empty text stands for a system
// message, which differs between platforms and is only required not to be empty.
struct CallFailureCase {
    const char* name;
    enum { Lookup, Call, Relay, Bind } where;
    testbed::SignalScript script;
    int64_t code;
    std::string text;
};

class CallFailureTest : public SignalTest, public ::testing::WithParamInterface<CallFailureCase> {};

// Prepares a single fault, starts a call and expects one error report. Afterwards no current
// socket may remain, whichever step failed.
TEST_P(CallFailureTest, ReportsOnceAndClosesTheSocket) {
    const CallFailureCase& c = GetParam();
    int blocker = -1;
    switch (c.where) {
    case CallFailureCase::Lookup:
        lookup_.SetMode(testbed::LookupMode::ErrorStatus);
        break;
    case CallFailureCase::Call:
        signal_.ScriptCall(c.script);
        break;
    case CallFailureCase::Relay:
        signal_.ScriptRelay(c.script);
        break;
    case CallFailureCase::Bind: {
        // The local port is taken by a socket that shares it with nobody.
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        // The address stays zero, which is INADDR_ANY, so the port is taken on every local address
        // and the call's bind fails whichever one it asks for.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(port_));
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        break;
    }
    }
    Blocks call;
    QXVoipManager::sharedVoipManager().startVoipWith("u2", call.Data(), call.Error());
    Answer a = call.Wait();
    EXPECT_FALSE(a.data);
    EXPECT_EQ(a.code, c.code);
    if (!c.text.empty()) {
        EXPECT_EQ(a.text, c.text);
    } else {
        EXPECT_FALSE(a.text.empty());
    }
    EXPECT_EQ(voip::State().currentSocket, -1);
    if (blocker >= 0) {
        close(blocker);
    }
}

// Negative codes come from the client, positive ones are statuses passed on from a server. Silence
// and an unreadable reply share -5 and differ in the text alone. A refusal by the call server
// reads "fail", one by the relay "status code wrong".
INSTANTIATE_TEST_SUITE_P(
    Table, CallFailureTest,
    ::testing::Values(
        CallFailureCase{"LookupFails", CallFailureCase::Lookup, {}, -1, "GetNav fail"},
        CallFailureCase{"BindFails", CallFailureCase::Bind, {}, -3, ""},
        CallFailureCase{"Refused403",
                        CallFailureCase::Call,
                        {testbed::SignalFailure::Status, 403},
                        403,
                        "fail"},
        CallFailureCase{
            "Silence", CallFailureCase::Call, {testbed::SignalFailure::Silence, 0}, -5, ""},
        CallFailureCase{"Truncated",
                        CallFailureCase::Call,
                        {testbed::SignalFailure::Truncated, 0},
                        -5,
                        "bad reply"},
        CallFailureCase{"NoSession",
                        CallFailureCase::Call,
                        {testbed::SignalFailure::NoSession, 0},
                        -5,
                        "bad reply"},
        CallFailureCase{"NoAddress",
                        CallFailureCase::Call,
                        {testbed::SignalFailure::NoAddress, 0},
                        -5,
                        "bad reply"},
        CallFailureCase{
            "NoPort", CallFailureCase::Call, {testbed::SignalFailure::NoPort, 0}, -5, "bad reply"},
        CallFailureCase{"RelayRefuses",
                        CallFailureCase::Relay,
                        {testbed::SignalFailure::Status, 503},
                        503,
                        "status code wrong"},
        CallFailureCase{
            "RelaySilent", CallFailureCase::Relay, {testbed::SignalFailure::Silence, 0}, -5, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The server never answers this end, so it reports -5, yet the call's socket has to be closed all
// the same; otherwise the local port would stay taken.
TEST_F(SignalTest, EndClosesTheCallSocketWhateverItsOutcome) {
    auto& m = QXVoipManager::sharedVoipManager();
    Blocks call;
    m.startVoipWith("u2", call.Data(), call.Error());
    ASSERT_TRUE(call.Wait().data);
    ASSERT_GE(voip::State().currentSocket, 0);
    // Scripted only now, after the call has gone through undisturbed.
    signal_.ScriptEnd({testbed::SignalFailure::Silence, 0});
    Blocks end;
    m.endVoipWith("u2", "s1", end.Data(), end.Error());
    EXPECT_EQ(end.Wait().code, -5);
    EXPECT_EQ(voip::State().currentSocket, -1);
}

} // namespace

namespace {

// F_GETFD only reads the descriptor's flags, so it changes nothing, and it fails with EBADF once
// the number is closed.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// An end while an accept still waits for the relay: the accept's socket is the
// accept's, so the end stops it without closing a descriptor twice. A socket the
// test opens after the end (and that may get the same number) stays open when
// the accept gives up.
TEST_F(SignalTest, EndDuringAPendingAcceptClosesNothingTwice) {
    signal_.ScriptRelay({testbed::SignalFailure::Silence, 0});
    // Longer than the fixture's 300 ms, so that the accept is still waiting while the end
    // completes and the other sockets are opened.
    voip::SetTimeoutMs(1500);
    auto& m = QXVoipManager::sharedVoipManager();
    Blocks accept;
    m.acceptVoipWith("u2", "s1", "127.0.0.1", signal_.RelayPort(), signal_.SignalPort(),
                     accept.Data(), accept.Error());
    // The accept has sent its registration and waits for the relay's answer.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ending before the registration has been seen could miss the accept's socket altogether and
    // test nothing.
    while (signal_.Datagrams().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int acceptSocket = voip::State().currentSocket;
    ASSERT_GE(acceptSocket, 0);
    Blocks end;
    m.endVoipWith("u2", "s1", end.Data(), end.Error());
    // Only the relay was silenced, so the signalling server still answers the end.
    EXPECT_EQ(end.Wait().code, 200);
    EXPECT_EQ(voip::State().currentSocket, -1);
    // Sockets of someone else, opened now: one of them may reuse a number the
    // accept held.
    std::vector<int> others;
    // The system hands out the lowest free descriptor number, so a number just released is likely
    // to be among these four.
    for (int i = 0; i < 4; ++i) {
        others.push_back(socket(AF_INET, SOCK_DGRAM, 0));
    }
    Answer a = accept.Wait();
    EXPECT_FALSE(a.data);
    EXPECT_EQ(a.code, voipcode::kNoReply);
    // The accept's thread may still be cleaning up after its report; a late second close has to
    // happen before the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int fd : others) {
        EXPECT_TRUE(IsOpen(fd)) << "socket " << fd << " was closed by the accept";
        close(fd);
    }
}

// The call's lines are the stack's diagnostic lines: none with the log off; with it on
// every step, and never the connection token, in any form.
TEST_F(SignalTest, CallLinesFollowTheLogAndNeverShowTheToken) {
    // A destructor switches the log off even when an ASSERT leaves the test early, so later tests
    // are not affected.
    struct Unset {
        ~Unset() { qx::SetChannelLogging(false); }
    } unset;
    // Both passes share one looked-up server, and the second runs with a new session, which is why
    // the id is taken from the answer.
    for (bool logging : {false, true}) {
        SCOPED_TRACE(logging ? "log on" : "log off");
        qx::SetChannelLogging(logging);
        testing::internal::CaptureStdout();
        auto& m = QXVoipManager::sharedVoipManager();
        Blocks call;
        m.startVoipWith("u2", call.Data(), call.Error());
        Answer a = call.Wait();
        // The session the call was given ("s1", then "s2").
        const std::string session = a.text.substr(0, a.text.find('|'));
        Blocks end;
        m.endVoipWith("u2", session.c_str(), end.Data(), end.Error());
        end.Wait();
        // The capture is ended before the first ASSERT, which could otherwise return with standard
        // output still redirected.
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(a.data);
        // The token as it is, percent-encoded, and with the space as a plus sign.
        for (const char* token : {"tok en", "tok%20en", "tok+en"})
            EXPECT_EQ(out.find(token), std::string::npos) << token << "\n" << out;
        if (!logging) {
            EXPECT_EQ(out, "");
            continue;
        }
        const std::string port = std::to_string(port_);
        for (const std::string& line :
             {"start voip : key1, (hidden), u1, u2, " + port, std::string("voip: create socket"),
              "voip: bind to local port " + port, "voip: send to remote 127.0.0.1:" + Signal(),
              std::string("voip: receive from remote"), std::string("status code is: 200"),
              "voip sessionId is: " + session + ", ip is: 127.0.0.1, port is: " + Relay(),
              "callme data: " + a.text,
              "end voip : key1, " + session + ", u2, 127.0.0.1, " + Signal() + ", " +
                  std::to_string(port_ + 10) + ", " + Signal()}) {
            // The newline ties the match to the end of a line, so a port 1234 is not found inside
            // 12345.
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
        }
    }
}

} // namespace

// The testbed's signalling refuses a call to a user without a messaging connection (401) and
// to one already in a session (404, for any caller) until that session's end.
TEST_F(SignalTest, TheTestbedRefusesOfflineAndBusyTargets) {
    // The check may be called from another thread than the test's, so the flag is read and written
    // under this lock.
    std::mutex onlineLock;
    bool online = false;
    signal_.SetOnlineCheck([&](const std::string& user) {
        std::lock_guard<std::mutex> g(onlineLock);
        return user == "u9" && online;
    });
    auto call = [](const char* from) {
        return voip::PacketWriter().Word(0).Str("call").Str("key1").Str(from).Str("u9").Data();
    };
    Peer a, b;
    a.SendTo(signal_.SignalPort(), call("u1"));
    // 0x0191 is 401: u9 is not online yet.
    EXPECT_EQ(a.Receive(), Bytes({0, 0, 1, 0x91}));
    {
        std::lock_guard<std::mutex> g(onlineLock);
        online = true;
    }
    a.SendTo(signal_.SignalPort(), call("u1"));
    const std::string accepted = a.Receive();
    ASSERT_EQ(accepted.substr(0, 4), Bytes({0, 0, 0, 200}));
    b.SendTo(signal_.SignalPort(), call("u3"));
    // 0x0194 is 404: u9 is in the session with u1, and the refusal reaches a different caller too.
    EXPECT_EQ(b.Receive(), Bytes({0, 0, 1, 0x94}));
    voip::PacketReader reader(accepted.data(), accepted.size());
    uint32_t status = 0;
    ASSERT_TRUE(reader.Word(&status));
    const std::optional<std::string> session = reader.Str();
    ASSERT_TRUE(session);
    // The session id is read from the accepted answer, and this end carries no relay port string.
    a.SendTo(signal_.SignalPort(), voip::PacketWriter().Word(0).Str("end").Str(*session).Data());
    EXPECT_EQ(a.Receive(), Bytes({0, 0, 0, 200}));
    b.SendTo(signal_.SignalPort(), call("u3"));
    EXPECT_EQ(b.Receive().substr(0, 4), Bytes({0, 0, 0, 200}));
    // The check refers to onlineLock and online, which end with this function, while signal_ lives
    // on until the fixture is destroyed.
    signal_.SetOnlineCheck(nullptr);
}
