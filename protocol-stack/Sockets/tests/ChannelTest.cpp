// The flat operations driving real TCP connections to the fake lookup and QMTP
// servers on loopback. Every period runs on a fake clock moved by the tests.
#include "FakeLookupServer.h"
#include "FakeQmtpServer.h"
#include "QmtpWork.h"
#include "StackTestSupport.h"
#include "lookup/NavLookup.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using StackAnswer = stacktest::Answer;
using stacktest::Eventually;
using stacktest::Recorder;
using testbed::AckMode;
using testbed::FakeLookupServer;
using testbed::FakeQmtpServer;
using testbed::LookupMode;

struct Delivery {
    std::string topic, targetId, payload;
    int qos;
};

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qx::SetClock(&clock);
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(2);
        SetNavTimeoutMs(300);
        qx::SetChannelLogging(getenv("QX_CHANNEL_LOG") != nullptr);
        std::string tmpl = std::filesystem::temp_directory_path() / "qx-channel-XXXXXX";
        dir = mkdtemp(tmpl.data());
        lookup.SetXml(FakeLookupServer::NaviXml("127.0.0.1:" + std::to_string(qmtp.Port())));
        SetDefaultNavUrl(lookup.Url());
        SetStatusCallback([this](int code, const char* text) { status.Error(code, text); });
        SetPublishCallback([this](CQmtpWork*, const char* topic, const char* target, int qos, int,
                                  const uint8_t* payload, size_t length, void*) {
            std::lock_guard<std::mutex> g(deliveriesLock);
            deliveries.push_back(
                {topic, target, std::string(reinterpret_cast<const char*>(payload), length), qos});
            return 0;
        });
    }

    void TearDown() override {
        DestroyChannel(2);
        EXPECT_TRUE(QmtpWaitNoChannels(10000));
        SetStatusCallback(nullptr);
        SetPublishCallback(nullptr);
        SetDefaultNavUrl("");
        qx::SetResolver(nullptr);
        qx::SetClock(nullptr);
        std::filesystem::remove_all(dir);
    }

    CQmtpWork* Create(Recorder& callback) {
        return CreateAChannel("app", dir.c_str(), "dev", "key", "tok", &callback);
    }

    CQmtpWork* Connect() {
        CQmtpWork* ch = Create(connect);
        EXPECT_TRUE(connect.WaitFor({0, "0"}));
        return ch;
    }

    void Finish() {
        DestroyChannel(2);
        ASSERT_TRUE(QmtpWaitNoChannels(10000));
    }

    std::vector<Delivery> Deliveries() {
        std::lock_guard<std::mutex> g(deliveriesLock);
        return deliveries;
    }

    std::string FileText(const std::string& name) {
        std::ifstream in(dir + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    stacktest::FakeClock clock;
    FakeQmtpServer qmtp;
    FakeLookupServer lookup;
    std::string dir;
    Recorder connect;
    Recorder status;
    std::mutex deliveriesLock;
    std::vector<Delivery> deliveries;
};

TEST_F(ChannelTest, LooksUpLogsInAndCachesTheServer) {
    SetDevInfo("Apple", "iPhone7-2", "8.1", "WIFI", "-");
    CQmtpWork* ch = Connect();
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(connect.Events(), (std::vector<std::string>{"callme:user1", "error:0:0"}));
    EXPECT_EQ(status.Errors(), (std::vector<StackAnswer>{{0, "all ready now."}}));

    auto requests = lookup.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("POST /navi.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"),
              std::string::npos);
    EXPECT_NE(requests[0].find("\r\nappId: key\r\n\r\ntoken=tok"), std::string::npos);
    EXPECT_EQ(FileText("navcache"),
              "key\ntok\n1700000000\n" +
                  FakeLookupServer::NaviXml("127.0.0.1:" + std::to_string(qmtp.Port())));
    std::string uploadHost;
    int uploadPort = 0;
    GetUploadServer(&uploadHost, &uploadPort);
    EXPECT_EQ(uploadHost, "127.0.0.1");
    EXPECT_EQ(uploadPort, 8088);

    // The first TCP attempt is always closed and made again.
    EXPECT_TRUE(qmtp.WaitForAccepted(2));
    auto connects = qmtp.Received(1);
    ASSERT_GE(connects.size(), 1u);
    const auto& c = connects.back();
    EXPECT_TRUE(c.checksumOk);
    EXPECT_EQ(c.header, 0x14);
    EXPECT_EQ(c.protocol, "Qexon");
    EXPECT_EQ(c.version, 3);
    EXPECT_EQ(c.flags, 0xE4);
    EXPECT_EQ(c.keepAlive, 10);
    EXPECT_EQ(c.clientId, "dev");
    EXPECT_EQ(c.willTopic, "app");
    EXPECT_EQ(c.willMessage, "iOS-Apple|iPhone7_2|8.1|WIFI|_-1.3.4");
    EXPECT_EQ(c.userName, "key");
    EXPECT_EQ(c.password, "tok");

    // A second channel for the same key and token trusts the cache.
    Finish();
    Recorder again;
    Create(again);
    EXPECT_TRUE(again.WaitFor({0, "0"}));
    EXPECT_EQ(lookup.Requests().size(), 1u);
}

TEST_F(ChannelTest, CacheAgeAndOwner) {
    lookup.SetMode(LookupMode::ErrorStatus);
    std::string xml = FakeLookupServer::NaviXml("127.0.0.1:" + std::to_string(qmtp.Port()));
    struct Case {
        int64_t age;
        const char* token;
        StackAnswer expected;
    } cases[] = {{7200, "tok", {0, "0"}},
                 {7201, "tok", {3002, "nav error."}},
                 {-50, "tok", {0, "0"}},
                 {0, "other", {3002, "nav error."}}};
    for (const auto& c : cases) {
        std::ofstream(dir + "/navcache") << "key\n"
                                         << c.token << "\n"
                                         << (1700000000 - c.age) << "\n"
                                         << xml;
        Recorder callback;
        Create(callback);
        ASSERT_TRUE(callback.WaitErrors(1)) << c.age;
        EXPECT_EQ(callback.Errors()[0], c.expected) << c.age << " " << c.token;
        Finish();
    }
}

TEST_F(ChannelTest, LookupFailuresReachTheConnectCallbackOnce) {
    struct Case {
        LookupMode mode;
        int code;
    } cases[] = {{LookupMode::ErrorStatus, 3002},
                 {LookupMode::EmptyServerList, 3003},
                 {LookupMode::CutReply, 904},
                 {LookupMode::Silence, 904}};
    for (const auto& c : cases) {
        lookup.SetMode(c.mode);
        Recorder callback;
        Create(callback);
        ASSERT_TRUE(QmtpWaitNoChannels(10000)) << c.code;
        EXPECT_EQ(callback.Errors(), (std::vector<StackAnswer>{{c.code, "nav error."}}));
    }
    // The empty list was still cached, and is fetched again next time.
    EXPECT_EQ(FileText("navcache"), "key\ntok\n1700000000\n<navi></navi>");
    EXPECT_EQ(qmtp.Accepted(), 0);
}

TEST_F(ChannelTest, LookupHostNameFallbackAndOverride) {
    // A name that does not resolve and no fallback address: 3004.
    std::string port = std::to_string(lookup.Port());
    SetDefaultNavUrl("http://nav.example.invalid:" + port + "/navi.xml");
    Recorder unresolved;
    Create(unresolved);
    ASSERT_TRUE(QmtpWaitNoChannels(10000));
    EXPECT_EQ(unresolved.Errors(), (std::vector<StackAnswer>{{3004, "nav error."}}));

    // With the fallback file, the request goes to that address.
    std::ofstream(dir + "/nav.example.invalid") << "127.0.0.1";
    Recorder fallback;
    Create(fallback);
    EXPECT_TRUE(fallback.WaitFor({0, "0"}));
    EXPECT_NE(lookup.Requests().back().find("Host: 127.0.0.1\r\n"), std::string::npos);
    Finish();

    // "setting" overrides the built-in address; a closed port gives 902.
    std::remove((dir + "/navcache").c_str());
    SetDefaultNavUrl("http://127.0.0.1:" + port + "/navi.xml");
    std::ofstream(dir + "/setting")
        << "# comment\n[url]\n#nav=http://1.2.3.4/x\nnav=http://127.0.0.1:1/navi.xml\r\n";
    Recorder refused;
    Create(refused);
    ASSERT_TRUE(QmtpWaitNoChannels(10000));
    EXPECT_EQ(refused.Errors(), (std::vector<StackAnswer>{{902, "nav error."}}));
}

TEST_F(ChannelTest, PublishAcknowledgedSignedAndNumbered) {
    CQmtpWork* ch = Connect();
    qmtp.SetPubackStatus(0);
    Recorder first, second, fireAndForget;
    SendPublish(ch, "pmsg", "peer", 1, 0, "hello", 5, &first);
    ASSERT_TRUE(first.WaitErrors(1));
    EXPECT_EQ(first.Errors(), (std::vector<StackAnswer>{{0, "1700000000"}}));

    qmtp.SetPubackStatus(17);
    SendPublish(ch, nullptr, nullptr, 2, 0, "", 0, &second);
    ASSERT_TRUE(second.WaitErrors(1));
    EXPECT_EQ(second.Errors(), (std::vector<StackAnswer>{{17, "1700000000"}}));

    SendPublish(ch, "pmsg", "peer", 0, 0, "x", 1, &fireAndForget);
    EXPECT_EQ(fireAndForget.Errors(), (std::vector<StackAnswer>{{0, "0"}}));

    ASSERT_TRUE(qmtp.WaitForFrames(3, 3));
    auto publishes = qmtp.Received(3);
    EXPECT_EQ(publishes[0].header, 0x32);
    EXPECT_EQ(publishes[0].value, 1);
    EXPECT_EQ(publishes[0].topic, "pmsg");
    EXPECT_EQ(publishes[0].targetId, "peer");
    EXPECT_EQ(std::string(publishes[0].payload.begin(), publishes[0].payload.end()), "hello");
    EXPECT_EQ(publishes[1].header, 0x34);
    EXPECT_EQ(publishes[1].value, 2);
    EXPECT_EQ(publishes[1].topic, "");
    EXPECT_EQ(publishes[2].header, 0x30);
    for (const auto& p : publishes) {
        EXPECT_TRUE(p.checksumOk);
        EXPECT_TRUE(p.signatureOk);
    }
}

TEST_F(ChannelTest, QueryAnswersConfirmsAndCombines) {
    CQmtpWork* ch = Connect();
    qmtp.SetQueryAnswer(0, "answer", 1);
    Recorder a;
    SendQuery(ch, "qnTkn", "t", 1, 0, "p", 1, &a);
    ASSERT_TRUE(a.WaitErrors(1));
    EXPECT_EQ(a.Events(), (std::vector<std::string>{"callme:answer", "error:0:1700000000"}));
    ASSERT_TRUE(qmtp.WaitForFrames(7, 1));
    EXPECT_EQ(qmtp.Received(7)[0].value, qmtp.Received(5)[0].value);
    EXPECT_EQ(qmtp.Received(7)[0].header, 0x70);

    // An empty answer: 903, without Callme.
    qmtp.SetQueryAnswer(4, "", 0);
    Recorder empty;
    SendQuery(ch, "q", "", 0, 0, nullptr, 0, &empty);
    ASSERT_TRUE(empty.WaitErrors(1));
    EXPECT_EQ(empty.Events(), (std::vector<std::string>{"error:903:no payload"}));

    // Identical queries while one waits: one packet, both answered, the later first.
    qmtp.SetQueryAnswer(0, "shared", 0);
    qmtp.SetAckMode(AckMode::Late);
    std::mutex orderLock;
    std::vector<std::string> order;
    struct Named : Recorder {
        Named(std::string n, std::mutex& l, std::vector<std::string>& o)
            : name(std::move(n)), lock(l), order(o) {}
        void Error(int code, const char* text) override {
            {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(name);
            }
            Recorder::Error(code, text);
        }
        std::string name;
        std::mutex& lock;
        std::vector<std::string>& order;
    } first("first", orderLock, order), second("second", orderLock, order);
    size_t queriesBefore = qmtp.Received(5).size();
    SendQuery(ch, "pullMsg", "me", 0, 0, "abc", 3, &first);
    SendQuery(ch, "pullMsg", "me", 0, 0, "abc", 3, &second);
    ASSERT_TRUE(qmtp.WaitForFrames(5, queriesBefore + 1));
    qmtp.ReleaseLate();
    ASSERT_TRUE(first.WaitErrors(1));
    ASSERT_TRUE(second.WaitErrors(1));
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(second.Events(), (std::vector<std::string>{"callme:shared", "error:0:1700000000"}));
    EXPECT_EQ(qmtp.Received(5).size(), queriesBefore + 1);
    EXPECT_EQ(qmtp.Received(5).back().header, 0x50);
    EXPECT_TRUE(qmtp.Received(5).back().signatureOk);
}

TEST_F(ChannelTest, AcknowledgementTimeoutsLateAndDuplicateAnswers) {
    CQmtpWork* ch = Connect();
    qmtp.SetAckMode(AckMode::Late);
    Recorder late;
    SendPublish(ch, "pmsg", "peer", 1, 0, "a", 1, &late);
    ASSERT_TRUE(qmtp.WaitForFrames(3, 1));
    clock.Advance(30'000);
    clock.Advance(1'001);
    ASSERT_TRUE(late.WaitErrors(1));
    qmtp.ReleaseLate();

    // Duplicate acknowledgements; a later publish serialises behind both.
    qmtp.SetAckMode(AckMode::Duplicate);
    Recorder twice;
    SendPublish(ch, "pmsg", "peer", 1, 0, "b", 1, &twice);
    ASSERT_TRUE(twice.WaitErrors(1));
    qmtp.SetAckMode(AckMode::Answer);
    Recorder sync;
    SendPublish(ch, "pmsg", "peer", 1, 0, "c", 1, &sync);
    ASSERT_TRUE(sync.WaitErrors(1));

    EXPECT_EQ(late.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
    EXPECT_EQ(twice.Errors(), (std::vector<StackAnswer>{{0, "1700000000"}}));
    // A QUERYACK with qos 1 for an id nobody waits for gets no QUERYCONFIRM.
    qmtp.SendRaw(FakeQmtpServer::Frame(0x62, {0x01, 0x2C, 0, 0, 0, 1, 0, 0, 'z'}));
    Recorder sync2;
    SendPublish(ch, "pmsg", "peer", 1, 0, "d", 1, &sync2);
    ASSERT_TRUE(sync2.WaitErrors(1));
    EXPECT_TRUE(qmtp.Received(7).empty());
}

TEST_F(ChannelTest, ServerPublishesAcknowledgedAndDelivered) {
    Connect();
    qmtp.SendPublish("s_msg", "u1", 9, "first", 1);
    qmtp.SendPublish("s_ntf", "u1", 10, "", 1); // acknowledged, not delivered
    qmtp.SendGarbage();                         // unused types are dropped
    qmtp.SendTwoPublishesInOneWrite("two-a", "two-b");
    qmtp.SetSplitEveryByte(true);
    qmtp.SendPublish("s_msg", "u2", 11, "split at every byte", 1);
    ASSERT_TRUE(Eventually([&] { return Deliveries().size() >= 4; }));
    ASSERT_TRUE(qmtp.WaitForFrames(4, 3));
    auto got = Deliveries();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].topic, "s_msg");
    EXPECT_EQ(got[0].targetId, "u1");
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_EQ(got[0].qos, 1);
    EXPECT_EQ(got[1].payload, "two-a");
    EXPECT_EQ(got[2].payload, "two-b");
    EXPECT_EQ(got[3].payload, "split at every byte");
    auto acks = qmtp.Received(4);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].value, 9);
    EXPECT_EQ(acks[1].value, 10);
    EXPECT_EQ(acks[2].value, 11);
    EXPECT_EQ(acks[0].frame.size(), 5u);
    EXPECT_EQ(acks[0].header, 0x40);
}

TEST_F(ChannelTest, ConnackCodesReachTheConnectCallbackOnce) {
    const StackAnswer expected[] = {
        {2001, "version is incorrect"},    {2002, "id reject"},
        {2003, "server unavaliable"},      {2004, "username or password error"},
        {2005, "not authorized"},          {2006, "request redirected"},
        {2007, "package name is invalid"}, {2008, "APP is blocked or deleted"},
        {2009, "current user is blocked"}};
    for (int code = 1; code <= 9; ++code) {
        if (code == 6) {
            continue; // redirection: its own test
        }
        qmtp.QueueConnack(code);
        Recorder callback;
        Create(callback);
        ASSERT_TRUE(callback.WaitErrors(1)) << code;
        EXPECT_EQ(callback.Errors(), (std::vector<StackAnswer>{expected[code - 1]}));
        Finish();
        EXPECT_EQ(callback.Errors().size(), 1u) << code;
    }
}

// A server that refuses every login, with a code the client knows or one it does not, and
// that leaves the connection open or closes it (as servers do after a refusal): the connect
// hears it once and the channel does not log in again, however long it is left. The same
// when the refusal comes to the channel's own reconnection after a loss.
TEST_F(ChannelTest, ARefusedLoginIsAnsweredOnceAndNotTriedAgain) {
    const struct {
        int code;
        bool serverCloses;
        bool afterALoss;
        StackAnswer expected;
    } cases[] = {{2, false, false, {2002, "id reject"}},
                 {10, false, false, {2010, "unknown connack code"}},
                 {12, false, false, {2012, "unknown connack code"}},
                 {255, false, false, {2255, "unknown connack code"}},
                 {4, true, false, {2004, "username or password error"}},
                 {3, true, false, {2003, "server unavaliable"}},
                 {9, true, false, {2009, "current user is blocked"}},
                 {10, true, false, {2010, "unknown connack code"}},
                 {4, true, true, {2004, "username or password error"}},
                 {10, true, true, {2010, "unknown connack code"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << (c.serverCloses ? " closed" : " left open")
                                        << (c.afterALoss ? " after a loss" : ""));
        qmtp.SetDefaultConnack(c.code);
        std::vector<StackAnswer> expected{c.expected};
        if (c.afterALoss) {
            qmtp.QueueConnack(0);
            expected.insert(expected.begin(), {0, "0"});
        }
        const size_t before = qmtp.Received(1).size();
        Recorder callback;
        Create(callback);
        if (c.afterALoss) {
            ASSERT_TRUE(callback.WaitFor({0, "0"}));
            qmtp.ResetConnection();
        }
        ASSERT_TRUE(callback.WaitFor(c.expected));
        const size_t logins = c.afterALoss ? 2 : 1;
        ASSERT_TRUE(qmtp.WaitForFrames(1, before + logins));
        if (c.serverCloses) {
            qmtp.CloseConnection();
            // With nothing left to try, the channel ends with that connection.
            EXPECT_TRUE(Eventually([] { return QmtpLiveChannels() == 0; })) << "still trying";
        }
        // A reconnection would pause on the test's clock, which does not hold it back: a
        // second login comes at once, and 3001 after the fifth.
        clock.Advance(10'000);
        EXPECT_FALSE(qmtp.WaitForFrames(1, before + logins + 1, 1000)) << "logged in again";
        EXPECT_EQ(qmtp.Received(1).size(), before + logins);
        EXPECT_EQ(callback.Errors(), expected);
        Finish();
        EXPECT_EQ(callback.Errors().size(), expected.size());
    }
}

TEST_F(ChannelTest, RedirectionLooksTheServerUpAgain) {
    qmtp.QueueConnack(6);
    Create(connect);
    ASSERT_TRUE(connect.WaitFor({0, "1"}));
    EXPECT_EQ(connect.Errors(), (std::vector<StackAnswer>{{2006, "request redirected"}, {0, "1"}}));
    EXPECT_EQ(lookup.Requests().size(), 2u);
}

TEST_F(ChannelTest, ConnackTimeoutAndShortConnack) {
    qmtp.SetConnackSilent(true);
    Create(connect);
    ASSERT_TRUE(qmtp.WaitForFrames(1, 1));
    clock.Advance(10'000);
    ASSERT_TRUE(connect.WaitErrors(1));
    EXPECT_EQ(connect.Errors()[0], (StackAnswer{900, "ack timeout"}));
    // The client closed; the next connection gets a CONNACK without its code.
    // Each CONNACK is sent by hand to the connection whose CONNECT arrived, so
    // a client faster than this test cannot meet a mode meant for another.
    ASSERT_TRUE(qmtp.WaitForFrames(1, 2));
    qmtp.SendRaw(FakeQmtpServer::Frame(0x20, {}));
    ASSERT_TRUE(connect.WaitErrors(2));
    EXPECT_EQ(connect.Errors()[1], (StackAnswer{900, "ack timeout"}));
    ASSERT_TRUE(qmtp.WaitForFrames(1, 3));
    qmtp.SendRaw(FakeQmtpServer::Frame(0x20, {0x00, 0x00}));
    ASSERT_TRUE(connect.WaitFor({0, "1"}));
    EXPECT_EQ(connect.Errors().size(), 3u);
}

TEST_F(ChannelTest, PingsAndAnUnansweredPingClosesTheConnection) {
    qmtp.SetPingAnswer(false);
    Connect();
    clock.Advance(180'001);
    ASSERT_TRUE(qmtp.WaitForFrames(12, 1));
    EXPECT_EQ(qmtp.Received(12)[0].frame, (std::vector<uint8_t>{0xC0, 0xC0, 0x00}));
    // The next ping goes out first, but the answer is timed from the first.
    clock.Advance(300'000);
    ASSERT_TRUE(status.WaitFor({3001, "ping no response."}));
    ASSERT_TRUE(connect.WaitFor({0, "1"}));
    EXPECT_EQ(status.Count({3001, "ping no response."}), 1u);
}

TEST_F(ChannelTest, LossReconnectsAndFiveLossesGiveUp) {
    Connect();
    qmtp.ResetConnection();
    ASSERT_TRUE(connect.WaitFor({0, "1"}));
    qmtp.SendOversizedLength(); // the client closes rather than allocate
    ASSERT_TRUE(Eventually([&] { return connect.Count({0, "1"}) == 2; }));
    qmtp.SetRefusing(true);
    qmtp.CloseConnection();
    ASSERT_TRUE(QmtpWaitNoChannels(10000));
    EXPECT_EQ(connect.Count({3001, "net_unavaliable"}), 1u);
    // Two refused attempts before the fifth reconnection, each reported once.
    EXPECT_EQ(connect.Count({2003, "server unavaliable"}), 2u);
    EXPECT_EQ(status.Count({2003, "connect failed."}), 2u);
    EXPECT_EQ(connect.Errors().back(), (StackAnswer{3001, "net_unavaliable"}));
    Recorder after;
    SendPublish(nullptr, "t", "t", 1, 0, "x", 1, &after);
    EXPECT_EQ(after.Errors(), (std::vector<StackAnswer>{{100, "channel was freed!"}}));
    // The server listens again: a new channel connects.
    qmtp.SetRefusing(false);
    Recorder next;
    Create(next);
    EXPECT_TRUE(next.WaitFor({0, "0"}));
}

TEST_F(ChannelTest, ServerDisconnectEndsTheChannel) {
    const struct {
        uint16_t reason;
        StackAnswer status;
    } cases[] = {{1, {1001, "server disconnect kick"}}, {2, {1002, "server disconnect exception"}}};
    for (const auto& c : cases) {
        Recorder callback;
        Create(callback);
        ASSERT_TRUE(callback.WaitFor({0, "0"}));
        qmtp.SendDisconnect(c.reason);
        ASSERT_TRUE(status.WaitFor(c.status));
        qmtp.CloseConnection();
        ASSERT_TRUE(QmtpWaitNoChannels(10000));
        EXPECT_EQ(callback.Errors(), (std::vector<StackAnswer>{{0, "0"}}));
        EXPECT_EQ(status.Count(c.status), 1u);
    }
}

TEST_F(ChannelTest, EnvironmentEvents) {
    CQmtpWork* ch = Connect();
    Recorder env;
    NotifyEnvironmentChange(ch, 105, nullptr, nullptr, &env);
    EXPECT_EQ(env.Errors(), (std::vector<StackAnswer>{{0, "ping request complete."}}));
    ASSERT_TRUE(qmtp.WaitForFrames(12, 1));

    NotifyEnvironmentChange(ch, 101, "wifi", nullptr, nullptr);
    EXPECT_EQ(GetEnvEvent(ch), 101);
    Recorder refused;
    SendPublish(ch, "pmsg", "peer", 1, 0, "x", 1, &refused);
    SendQuery(ch, "q", "peer", 1, 0, "x", 1, &refused);
    EXPECT_EQ(refused.Errors(),
              (std::vector<StackAnswer>{{3001, "net unavaliable."}, {3001, "net unavaliable."}}));

    NotifyEnvironmentChange(ch, 107, nullptr, nullptr, nullptr);
    ASSERT_TRUE(qmtp.WaitForFrames(14, 1));
    EXPECT_EQ(qmtp.Received(14)[0].value, 2);
    EXPECT_EQ(qmtp.Received(14)[0].frame.size(), 5u);
    // Input is ignored after DISCONNECT: given time to arrive, the publish is
    // neither delivered nor acknowledged, and the ping answer changes nothing.
    qmtp.SendPublish("s_msg", "u1", 5, "ignored", 1);
    qmtp.SendPingResp();
    EXPECT_FALSE(Eventually([&] { return !Deliveries().empty(); }, 500));
    EXPECT_TRUE(qmtp.Received(4).empty());
}

TEST_F(ChannelTest, TeardownDisconnectsAnswersWaitingAndRefusesLaterCalls) {
    CQmtpWork* ch = Connect();
    qmtp.SetAckMode(AckMode::Silent);
    Recorder waiting;
    SendPublish(ch, "pmsg", "peer", 1, 0, "a", 1, &waiting);
    ASSERT_TRUE(qmtp.WaitForFrames(3, 1));
    DestroyChannel(4);
    Recorder afterwards;
    SendPublish(ch, "pmsg", "peer", 1, 0, "b", 1, &afterwards);
    SendQuery(ch, "q", "peer", 1, 0, "b", 1, &afterwards);
    NotifyEnvironmentChange(ch, 105, nullptr, nullptr, &afterwards);
    EXPECT_EQ(afterwards.Errors(), (std::vector<StackAnswer>(3, {100, "channel was freed!"})));
    ASSERT_TRUE(QmtpWaitNoChannels(10000));
    EXPECT_EQ(waiting.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
    ASSERT_TRUE(qmtp.WaitForFrames(14, 1));
    EXPECT_EQ(qmtp.Received(14)[0].value, 4);
    EXPECT_EQ(connect.Errors(), (std::vector<StackAnswer>{{0, "0"}}));
    EXPECT_EQ(status.Errors(), (std::vector<StackAnswer>{{0, "all ready now."}}));
}

TEST_F(ChannelTest, CreateReusesAYoungChannelAndReplacesAnOlderOne) {
    CQmtpWork* first = Connect();
    clock.Advance(2'000);
    EXPECT_EQ(Create(connect), first);
    clock.Advance(1'000);
    Recorder next;
    CQmtpWork* second = Create(next);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    ASSERT_TRUE(next.WaitFor({0, "0"}));
    ASSERT_TRUE(qmtp.WaitForFrames(14, 1));
    EXPECT_EQ(qmtp.Received(14)[0].value, 3);
    Recorder stale;
    SendPublish(nullptr, "t", "t", 1, 0, "x", 1, &stale);
    SendPublish(first, "t", "t", 1, 0, "x", 1, &stale);
    // Each refused call is answered, at once and once.
    EXPECT_EQ(stale.Errors(), (std::vector<StackAnswer>(2, {100, "channel was freed!"})));
    EXPECT_EQ(connect.Errors(), (std::vector<StackAnswer>{{0, "0"}}));
}

// Another token is another login: even a channel made this very second gives way to a
// new one, whose own CONNECT carries the new token, and the old one says goodbye with 3.
TEST_F(ChannelTest, AYoungChannelServesOnlyItsOwnToken) {
    CQmtpWork* first = Connect();
    Recorder next;
    CQmtpWork* second = CreateAChannel("app", dir.c_str(), "dev", "key", "tok2", &next);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    ASSERT_TRUE(next.WaitFor({0, "0"}));
    ASSERT_TRUE(qmtp.WaitForFrames(1, 2));
    const auto logins = qmtp.Received(1);
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].password, "tok");
    EXPECT_EQ(logins[1].password, "tok2");
    ASSERT_TRUE(qmtp.WaitForFrames(14, 1));
    EXPECT_EQ(qmtp.Received(14)[0].value, 3);
    // The same token again, this second: the young channel, nothing new sent.
    EXPECT_EQ(CreateAChannel("app", dir.c_str(), "dev", "key", "tok2", &next), second);
    EXPECT_EQ(qmtp.Received(1).size(), 2u);
    EXPECT_EQ(connect.Errors(), (std::vector<StackAnswer>{{0, "0"}}));
}

// The lookup's and the channel's lines are diagnostic lines: with the log on they tell
// the steps but never the token; with it off nothing is written at all.
TEST_F(ChannelTest, LinesFollowTheLogAndNeverShowTheToken) {
    struct Unset {
        ~Unset() { qx::SetChannelLogging(false); }
    } unset;
    for (bool logging : {true, false}) {
        SCOPED_TRACE(logging ? "log on" : "log off");
        qx::SetChannelLogging(logging);
        testing::internal::CaptureStdout();
        Recorder connected;
        CreateAChannel("app", dir.c_str(), "dev", "key", "s3cret-tok", &connected);
        const bool answered = connected.WaitFor({0, "0"});
        Finish();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(answered);
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
        if (logging) {
            EXPECT_NE(out.find("token is (hidden)"), std::string::npos) << out;
            EXPECT_NE(out.find("get nav data, response code: 200"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

// A handle kept across a destroy and a create names the old channel only, even
// when the new record lands where the old one was: every call on it is refused
// with 100 and nothing of it reaches the new connection.
TEST_F(ChannelTest, OldHandleNeverReachesTheNextChannel) {
    std::vector<CQmtpWork*> old;
    for (int round = 0; round < 8; ++round) {
        Recorder connected;
        CQmtpWork* ch = Create(connected);
        ASSERT_TRUE(connected.WaitFor({0, "0"}));
        for (CQmtpWork* handle : old) {
            ASSERT_NE(handle, ch);
            Recorder refused;
            SendPublish(handle, "pmsg", "peer", 1, 0, "stale", 5, &refused);
            SendQuery(handle, "q", "peer", 1, 0, "stale", 5, &refused);
            NotifyEnvironmentChange(handle, 105, nullptr, nullptr, &refused);
            EXPECT_EQ(refused.Errors(), (std::vector<StackAnswer>(3, {100, "channel was freed!"})));
            EXPECT_EQ(GetEnvEvent(handle), 100);
        }
        EXPECT_EQ(GetEnvEvent(ch), 0);
        EXPECT_TRUE(qmtp.Received(3).empty());
        EXPECT_TRUE(qmtp.Received(12).empty()); // no ping asked for by an old handle
        old.push_back(ch);
        Finish();
    }
    EXPECT_EQ(GetEnvEvent(nullptr), 100);
}

// Callers on many threads creating the channel at once get one channel between
// them: no second record is left running where no handle can reach it.
TEST_F(ChannelTest, ConcurrentCreationMakesOneChannel) {
    constexpr int kCallers = 6;
    for (int round = 0; round < 20; ++round) {
        std::vector<CQmtpWork*> handles(kCallers, nullptr);
        std::atomic<int> waiting{kCallers};
        std::vector<std::thread> callers;
        Recorder connected;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) {
                    std::this_thread::yield();
                }
                handles[size_t(i)] = Create(connected);
            });
        }
        for (auto& t : callers) {
            t.join();
        }
        for (CQmtpWork* h : handles) {
            ASSERT_EQ(h, handles[0]) << "round " << round;
        }
        EXPECT_EQ(QmtpLiveChannels(), 1) << "round " << round;
        Finish();
    }
}

// A channel being destroyed reports nothing more, however its thread ends: here
// its lookup fails after DestroyChannel returned.
TEST_F(ChannelTest, ChannelBeingDestroyedReportsNothing) {
    lookup.SetMode(LookupMode::Silence);
    Recorder callback;
    Create(callback);
    ASSERT_TRUE(Eventually([&] { return lookup.Requests().size() == 1; }));
    DestroyChannel(2);
    ASSERT_TRUE(QmtpWaitNoChannels(10000)); // the lookup has timed out
    EXPECT_TRUE(callback.Errors().empty());
    EXPECT_TRUE(status.Errors().empty());
}

TEST_F(ChannelTest, LocalPathAndFiles) {
    CreateAChannel("app", (dir + "/").c_str(), "dev", "key", "tok", &connect);
    EXPECT_EQ(QmtpLocalPath(), dir);
    ASSERT_TRUE(connect.WaitFor({0, "0"}));
    WriteLocalFile("probe", "abc", 3);
    EXPECT_EQ(FileText("probe"), "abc");
    EXPECT_EQ(ReadLocalFile("probe"), "abc");
    WriteLocalFile("empty", "", 0);
    EXPECT_FALSE(ReadLocalFile("empty"));
    EXPECT_FALSE(ReadLocalFile("missing"));
}

// At exit the channel threads end in order: DISCONNECT goes out with the reason
// given, and when the call returns no thread of the stack is left running.
TEST_F(ChannelTest, ShutdownEndsEveryChannelThread) {
    CQmtpWork* ch = Connect();
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(QmtpShutdown(2, 10000));
    EXPECT_EQ(QmtpLiveChannels(), 0);
    ASSERT_TRUE(qmtp.WaitForFrames(14, 1));
    EXPECT_EQ(qmtp.Received(14)[0].value, 2);
    Recorder after;
    SendPublish(ch, "t", "t", 1, 0, "x", 1, &after);
    EXPECT_EQ(after.Errors(), (std::vector<StackAnswer>{{100, "channel was freed!"}}));
    // With nothing running, a second call has nothing to wait for.
    EXPECT_TRUE(QmtpShutdown(2, 0));
}

// The test reset puts every process-wide item of the channel layer back as it
// was at start, and refuses while a channel thread could still read them.
TEST_F(ChannelTest, ResetForgetsTheProcessWideState) {
    SetDevInfo("Apple", "iPhone7-2", "8.1", "WIFI", "-");
    Create(connect);
    ASSERT_TRUE(connect.WaitFor({0, "0"}));
    EXPECT_FALSE(QmtpResetProcessState());
    EXPECT_EQ(QmtpDeviceText(), "Apple|iPhone7_2|8.1|WIFI|_");
    ASSERT_TRUE(QmtpShutdown(2, 10000));

    std::string host;
    int port = 0;
    GetUploadServer(&host, &port);
    ASSERT_EQ(host, "127.0.0.1"); // named by the lookup
    EXPECT_EQ(QmtpLocalPath(), dir);
    ASSERT_TRUE(QmtpResetProcessState());
    EXPECT_EQ(QmtpLocalPath(), "");
    EXPECT_EQ(QmtpDeviceText(), "");
    GetUploadServer(&host, &port);
    EXPECT_EQ(host, "upload.qexon.com");
    EXPECT_EQ(port, 80);
    EXPECT_EQ(DefaultNavUrl(), "http://nav.qexon.com/navi.xml");
    EXPECT_EQ(&qx::GetClock(), &qx::SystemClock());
    EXPECT_EQ(qx::LoopTurnMs(), 1000);
    EXPECT_FALSE(ReadLocalFile("navcache")); // no local path any more
    // The callbacks are gone too: the status of a new channel reaches no one.
    qx::SetClock(&clock);
    qx::SetResolver(qx::ResolveLoopbackOnly);
    qx::SetLoopTurnMs(2);
    SetDefaultNavUrl(lookup.Url());
    Recorder again;
    Create(again);
    ASSERT_TRUE(again.WaitFor({0, "0"}));
    EXPECT_EQ(status.Count({0, "all ready now."}), 1u);
}

// The files under the local path hold the token and the servers: the user's
// alone whatever the umask, also a cache an earlier run left readable by all.
TEST_F(ChannelTest, LocalFilesArePrivate) {
    mode_t saved = umask(022);
    std::ofstream(dir + "/navcache") << "other key\nother token\n0\n<navi/>";
    ASSERT_EQ(chmod((dir + "/navcache").c_str(), 0644), 0);
    Connect();
    WriteLocalFile("probe", "abc", 3);
    umask(saved);
    for (const char* name : {"navcache", "probe"}) {
        struct stat st {};
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    EXPECT_EQ(FileText("navcache").substr(0, 8), "key\ntok\n");
}

TEST(ChannelRegistry, DeviceTextAndHostPort) {
    std::string host = "keep";
    int port = 7;
    ParseHostPort("nav.example.com:8080", &host, &port);
    EXPECT_EQ(host, "nav.example.com");
    EXPECT_EQ(port, 8080);
    ParseHostPort("plainhost", &host, &port);
    EXPECT_EQ(host, "plainhost");
    EXPECT_EQ(port, 8080);
    SetDevInfo("Apple", "iPhone7-2", "8.1", "WIFI", "-");
    EXPECT_EQ(QmtpDeviceText(), "Apple|iPhone7_2|8.1|WIFI|_");
}

} // namespace
