// Reachability, the network classification, netlink parsing, the standalone
// watcher, and the facade's handling of network changes and of the background
// window, on the platform fake: minutes of the clock pass in milliseconds. Each
// case runs in its own process (the facade is one per process).
#include "PlatformFake.h"
#include "QXIMClient.h"
#include "QXListenerBridges.h"
#include "QXReachability.h"
#include "QmtpWork.h"
#include "QxSdk.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <random>
#include <thread>

namespace {

using Strings = std::vector<std::string>;
using namespace qxplatform;

TEST(NetworkKind, FlagsClassifyAsTheTableSays) {
    const uint32_t R = kReachabilityReachable, REQ = kReachabilityConnectionRequired,
                   TRAFFIC = kReachabilityConnectionOnTraffic,
                   DEMAND = kReachabilityConnectionOnDemand,
                   INTERVENTION = kReachabilityInterventionRequired,
                   TRANSIENT = kReachabilityTransientConnection, WWAN = kReachabilityIsWWAN;
    struct Case {
        uint32_t flags;
        std::string radio;
        int kind;
    };
    const Case cases[] = {
        {0, "", 0},
        {REQ | WWAN, "LTE", 0}, // not reachable wins over everything
        {R, "", 1},
        {R | REQ, "", 0},
        {R | REQ | TRAFFIC, "", 1},
        {R | REQ | DEMAND, "", 1},
        {R | REQ | DEMAND | INTERVENTION, "", 0},
        {R | WWAN, "LTE", 4},
        {R | WWAN, "Edge", 3},
        {R | WWAN, "GPRS", 3},
        {R | WWAN, "WCDMA", 2},
        {R | WWAN, "", 1},
        {R | WWAN | TRANSIENT, "", 2},
        {R | WWAN | TRANSIENT | REQ, "", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXReachability::networkStatusForFlags(c.flags, c.radio), c.kind)
            << c.flags << " " << c.radio;
    EXPECT_EQ(QXReachability::localWiFiStatusForFlags(R | kReachabilityIsDirect), 1);
    EXPECT_EQ(QXReachability::localWiFiStatusForFlags(R), 0);
    EXPECT_EQ(QXReachability::localWiFiStatusForFlags(kReachabilityIsDirect), 0);
}

std::vector<uint8_t> Message(uint16_t type, uint32_t length, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    nlmsghdr header{};
    header.nlmsg_len = length;
    header.nlmsg_type = type;
    std::memcpy(out.data(), &header, std::min(bytes, sizeof header));
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(Netlink, OnlyLinkAddressAndRouteMessagesCountAsChanges) {
    const size_t H = sizeof(nlmsghdr);
    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        bool change;
    };
    const Case cases[] = {
        {"new link", Message(RTM_NEWLINK, H + 16, H + 16), true},
        {"deleted address", Message(RTM_DELADDR, H, H), true},
        {"new route", Message(RTM_NEWROUTE, H + 8, H + 8), true},
        {"neighbour", Message(RTM_NEWNEIGH, H, H), false},
        {"done", Message(NLMSG_DONE, H, H), false},
        {"unknown type", Message(0x7FF, H + 4, H + 4), false},
        {"short header", Message(RTM_NEWLINK, H, H - 1), false},
        {"length past the end", Message(RTM_NEWLINK, H + 100, H + 4), false},
        {"length below a header", Message(RTM_NEWLINK, 3, H), false},
        {"unknown then address",
         Join({Message(0x7FF, H + 4, NLMSG_ALIGN(H + 4)), Message(RTM_NEWADDR, H, H)}), true},
        {"address after a lying message",
         Join({Message(0x7FF, 0xFFFFFFF0u, H), Message(RTM_NEWADDR, H, H)}), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netlink::bufferReportsChange(c.buffer.data(), c.buffer.size()), c.change)
            << c.name;
    EXPECT_FALSE(netlink::bufferReportsChange(nullptr, 100));
}

TEST(Netlink, RandomBuffersAreWalkedWithinTheirBounds) {
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        // Each buffer sits in its own allocation, so a read past it is caught.
        std::vector<uint8_t> buffer(random() % 96);
        for (auto& byte : buffer)
            byte = static_cast<uint8_t>(random());
        netlink::bufferReportsChange(buffer.data(), buffer.size());
    }
}

class FacadeNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        documents = qxfake::makeProgramDocuments();
        ASSERT_FALSE(documents.empty());
        static auto* platform = new qxfake::Platform(documents);
        fake = platform;
        QXIMClient::setEnvironmentTap([this](uint32_t code, std::optional<std::string> text) {
            add(std::to_string(code) + (text ? " " + *text : ""));
        });
    }
    void TearDown() override {
        QXIMClient::setEnvironmentTap(nullptr);
        // The facade outlives the case and hears every watch's notices, also those of a later
        // case's own watch: the status delegate, which writes into this fixture, goes with it.
        client().setConnectionStatusDelegate(nullptr);
        // What the case left queued (a reconnection due in a second, a back-off's wait) runs
        // now, not inside the waits of the next case.
        fake->dispatcher->advance(600'000);
        // The channels a case started end before the next case, or the process, goes on.
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        EXPECT_TRUE(QmtpResetProcessState());
        std::filesystem::remove_all(documents);
    }
    // Lets the core go that a case made; the channel's thread may still be answering into the
    // client, so it ends first.
    void endCore() {
        disconnect(2);
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
    }
    void add(std::string line) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(std::move(line));
    }
    Strings take() {
        std::lock_guard<std::mutex> hold(lock);
        Strings out;
        out.swap(events);
        return out;
    }
    static QXIMClient& client() { return QXIMClient::sharedQXIMClient(); }
    // A connected facade with a remembered token and no client core: a
    // reconnection is answered 10000 at once and stores 101.
    void connectedWithoutCore() {
        struct Ignore : QXConnectDelegate {
            void responseConnectSuccess(const std::string&) override {}
            void responseConnectError(int64_t) override {}
        };
        QXIMClient::connect("token", std::make_shared<Ignore>());
        client().setLastStatusCode(0);
        client().setConnected(true);
        struct Status : QXConnectionStatusDelegate {
            FacadeNetworkTest* test;
            void responseConnectionStatus(int64_t status) override {
                test->add("status " + std::to_string(status));
            }
        };
        auto status = std::make_shared<Status>();
        status->test = this;
        client().setConnectionStatusDelegate(status);
    }
    // The network changes and the notice runs on the main queue.
    void network(std::optional<uint32_t> flags) {
        fake->network->change(flags);
        fake->dispatcher->runDue();
    }

    std::string documents;
    qxfake::Platform* fake = nullptr;
    std::mutex lock;
    Strings events;
};

TEST_F(FacadeNetworkTest, LosingAndRegainingWiFiReportsAndReconnectsOneSecondLater) {
    connectedWithoutCore();
    network(std::nullopt); // no flags: not reachable
    EXPECT_EQ(take(), (Strings{"101 0", "status 1"}));
    network(qxfake::kWiFiFlags);
    EXPECT_EQ(take(), (Strings{"101 1", "status 5"}));
    fake->dispatcher->advance(999);
    EXPECT_EQ(client().lastStatusCode(), 0) << "no reconnection before one second";
    fake->dispatcher->advance(1);
    EXPECT_EQ(client().lastStatusCode(), 101) << "the reconnection ran (and failed)";
}

TEST_F(FacadeNetworkTest, KindsMapToStatusesAndOnlyAChangeCounts) {
    connectedWithoutCore();
    struct Step {
        uint32_t flags;
        std::string radio;
        Strings expected;
        bool reconnects;
    };
    const Step steps[] = {
        {qxfake::kWiFiFlags, "", {}, false}, // the kind it started with: nothing
        {qxfake::kCellularFlags, "LTE", {"101 1", "status -1"}, true},
        {qxfake::kCellularFlags, "WCDMA", {"101 1", "status 4"}, true},
        {qxfake::kCellularFlags, "GPRS", {"101 1", "status 3"}, true},
        {qxfake::kCellularFlags, "Edge", {}, false}, // still 2G
        {0, "", {"101 0", "status 1"}, false},
    };
    for (const Step& s : steps) {
        client().setLastStatusCode(0);
        fake->device->setRadio(s.radio);
        network(s.flags);
        EXPECT_EQ(take(), s.expected) << s.radio;
        fake->dispatcher->advance(1000);
        EXPECT_EQ(client().lastStatusCode(), s.reconnects ? 101 : 0) << s.radio;
    }
}

TEST_F(FacadeNetworkTest, NoReconnectionAfterBeingLoggedInElsewhere) {
    connectedWithoutCore();
    network(0);
    take();
    client().setLastStatusCode(1001);
    network(qxfake::kWiFiFlags);
    EXPECT_EQ(take(), (Strings{"101 1", "status 5"}));
    fake->dispatcher->advance(5000);
    EXPECT_EQ(client().lastStatusCode(), 1001);
}

TEST_F(FacadeNetworkTest, WhileNotConnectedOnlyTheChannelHears) {
    connectedWithoutCore();
    client().setConnected(false);
    network(0);
    network(qxfake::kWiFiFlags);
    EXPECT_EQ(take(), (Strings{"101 0", "101 1"}));
    fake->dispatcher->advance(5000);
    EXPECT_EQ(client().lastStatusCode(), 0);
}

TEST_F(FacadeNetworkTest, ChangesFromTheWatchThreadAreHandledOnTheMainQueue) {
    connectedWithoutCore();
    std::atomic<bool> done{false};
    // The kernel's watch reports from its own thread; the notices queue for the main one.
    std::thread watch([&] {
        // Ends without a network: whatever notices ran before, the last one sees the loss.
        for (int i = 0; i <= 200; ++i)
            fake->network->change(i % 2 ? qxfake::kWiFiFlags : 0u);
        done = true;
    });
    while (!done) {
        fake->dispatcher->runDue();
        (void)client().getCurrentConnectionstatus();
    }
    watch.join();
    fake->dispatcher->runDue();
    // Notices read the flags when they run, so fewer may report than changed; the
    // last report is the loss.
    auto seen = take();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), "status 1");
    network(qxfake::kWiFiFlags);
    EXPECT_EQ(take(), (Strings{"101 1", "status 5"}));
}

// A connection lost is taken up again at once; when the channel then gives up as well (a
// second 3001, after its five attempts), nothing else would connect while the network stays
// up: the facade tries again after 30 s, then after waits that double up to 5 minutes, each
// counted from the last failure heard, until a connection is made.
TEST_F(FacadeNetworkTest, AChannelThatGaveUpIsTriedAgainAfterADoublingBackOff) {
    connectedWithoutCore();
    QXExceptionListener statuses;
    statuses.OnException(3001, "");
    EXPECT_EQ(client().lastStatusCode(), 101) << "the lost connection is taken up at once";
    statuses.OnException(3001, "");
    EXPECT_EQ(client().lastStatusCode(), 3001) << "the channel gave up: no attempt at once";
    // Each reconnection is answered 10000 here and stores 101.
    const auto triedAfter = [this](int64_t seconds) {
        client().setLastStatusCode(3001);
        fake->dispatcher->advance(seconds * 1000 - 1);
        EXPECT_EQ(client().lastStatusCode(), 3001) << "tried before " << seconds << " s";
        fake->dispatcher->advance(1);
        EXPECT_EQ(client().lastStatusCode(), 101) << "not tried after " << seconds << " s";
    };
    for (int64_t seconds : {30, 60, 120, 240, 300, 300})
        triedAfter(seconds);
    // A failed attempt heard while waiting (a channel still trying) moves the wait on.
    fake->dispatcher->advance(200'000);
    statuses.OnException(2003, "");
    triedAfter(300);
    // A connection made ends it, and the next loss starts again from 30 s.
    statuses.OnException(10004, "");
    client().setLastStatusCode(7);
    fake->dispatcher->advance(600'000);
    EXPECT_EQ(client().lastStatusCode(), 7);
    statuses.OnException(3001, "");
    statuses.OnException(3001, "");
    triedAfter(30);
    triedAfter(60);
    client().disconnect();
}

// The user's connect found no server: it is answered, and the channel's later attempts and its
// giving up are heard as statuses. Nothing is tried at once; the back-off tries, and while it
// waits without a network, the network's return does.
TEST_F(FacadeNetworkTest, AConnectThatFoundNoServerIsLeftToTheBackOff) {
    connectedWithoutCore();
    client().setConnected(false);
    (new QXConnectAckListener(nullptr, nullptr))->OnResponse(900, "");
    QXExceptionListener statuses;
    statuses.OnException(900, "");
    statuses.OnException(3001, "");
    EXPECT_EQ(client().lastStatusCode(), 3001) << "tried again as soon as the channel gave up";
    const auto triedAfter = [this](int64_t ms) {
        client().setLastStatusCode(3001);
        fake->dispatcher->advance(ms - 1);
        EXPECT_EQ(client().lastStatusCode(), 3001) << "tried before " << ms << " ms";
        fake->dispatcher->advance(1);
        EXPECT_EQ(client().lastStatusCode(), 101) << "not tried after " << ms << " ms";
    };
    triedAfter(30'000);
    triedAfter(60'000);
    network(0);
    client().setLastStatusCode(3001);
    fake->dispatcher->advance(600'000);
    EXPECT_EQ(client().lastStatusCode(), 3001) << "tried without a network";
    network(qxfake::kWiFiFlags);
    triedAfter(1'000);
    take();
    client().disconnect();
}

// The back-off tries again only while the session may connect and the network is up.
TEST_F(FacadeNetworkTest, TheBackOffEndsWhereNothingMayConnect) {
    QXExceptionListener statuses;
    struct Case {
        const char* name;
        std::function<void()> step;
        int64_t last; // the last status code ten minutes later: no reconnection ran
    };
    const Case cases[] = {
        {"logged in elsewhere", [&] { statuses.OnException(1001, ""); }, 1001},
        {"disconnected", [] { client().disconnect(); }, 3001},
        {"connected by the user's connect",
         [] {
             (new QXConnectAckListener(nullptr, nullptr))->OnResponse(0, "");
             client().setLastStatusCode(3001);
         },
         3001},
        {"no network", [this] { network(0); }, 3001},
        // The control: left alone, the back-off does reconnect (and fails, with no core here).
        {"nothing", [] {}, 101},
    };
    for (const Case& c : cases) {
        connectedWithoutCore();
        statuses.OnException(3001, "");
        statuses.OnException(3001, "");
        fake->dispatcher->advance(10'000);
        c.step();
        fake->dispatcher->advance(600'000);
        EXPECT_EQ(client().lastStatusCode(), c.last) << c.name;
        network(qxfake::kWiFiFlags);
        client().disconnect();
        fake->dispatcher->advance(600'000);
        take();
    }
}

TEST_F(FacadeNetworkTest, BackgroundWindow) {
    // Each scenario: moves at given seconds, and the events expected after 300 s.
    struct Move {
        int64_t atMs;
        bool background;
    };
    struct Scenario {
        const char* name;
        std::vector<Move> moves;
        std::vector<std::pair<int64_t, std::string>> expected; // (ms since start, event)
    };
    const Scenario scenarios[] = {
        {"stays 120 s", {{0, true}}, {{0, "102"}, {120000, "107"}}},
        {"back after 60 s", {{0, true}, {60000, false}}, {{0, "102"}, {60000, "103"}}},
        {"twice in one window",
         {{0, true}, {30000, false}, {60000, true}},
         {{0, "102"}, {30000, "103"}, {60000, "102"}, {180000, "107"}, {180000, "107"}}},
    };
    QXIMClient::init("key", std::nullopt);
    QXIMClient::init("key", std::nullopt);
    QXIMClient::init("key", std::nullopt);
    for (const Scenario& s : scenarios) {
        int64_t start = fake->clock.SteadyMs();
        std::vector<std::pair<int64_t, std::string>> seen;
        QXIMClient::setEnvironmentTap([&](uint32_t code, std::optional<std::string>) {
            seen.emplace_back(fake->clock.SteadyMs() - start, std::to_string(code));
        });
        for (const Move& m : s.moves) {
            fake->dispatcher->advance(start + m.atMs - fake->clock.SteadyMs());
            if (m.background)
                appDidEnterBackground();
            else
                appWillEnterForeground();
        }
        fake->dispatcher->advance(start + 300000 - fake->clock.SteadyMs());
        EXPECT_EQ(seen, s.expected) << s.name;
        EXPECT_EQ(fake->dispatcher->pending(), 0u) << s.name;
        appWillEnterForeground();
    }
    QXIMClient::setEnvironmentTap(nullptr);
    endCore();
}

TEST_F(FacadeNetworkTest, SuspendDateIsStoredAndReadAgainOnEveryPass) {
    QXIMClient::init("key", std::nullopt);
    appDidEnterBackground();
    auto stored = fake->defaults->doubleForKey("Qexon_SuspendDelayDate");
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(*stored, fake->clock.WallMs() / 1000.0);
    EXPECT_GE(fake->defaults->synchronized, 1);
    // A later date written by anyone moves the end of the window.
    fake->dispatcher->advance(100000);
    fake->defaults->setDouble("Qexon_SuspendDelayDate", fake->clock.WallMs() / 1000.0);
    take();
    fake->dispatcher->advance(119000);
    EXPECT_EQ(take(), Strings{});
    fake->dispatcher->advance(1000);
    EXPECT_EQ(take(), Strings{"107"});
    endCore();
}

TEST(NetworkWatcher, ReportsAvailabilityAddressAndNetworkChanges) {
    const std::string documents = qxfake::makeProgramDocuments();
    ASSERT_FALSE(documents.empty());
    static auto* fake = new qxfake::Platform(documents);
    struct Recorder : NetWatcherDelegate {
        Strings seen;
        void onNetworkChanged(bool available, bool ip, bool network) override {
            seen.push_back(std::string(available ? "Y" : "N") + (ip ? "Y" : "N") +
                           (network ? "Y" : "N"));
        }
    } recorder;
    {
        NetworkStatusWatcher watcher;
        watcher.setDelegate(&recorder);
        watcher.begin_watch();
        EXPECT_TRUE(watcher.net_avail());
        watcher.begin_watch(); // a second start changes nothing
        fake->device->setRadio("WCDMA");
        fake->network->change(qxfake::kCellularFlags);
        fake->dispatcher->runDue();
        fake->network->change(0);
        fake->dispatcher->runDue();
        EXPECT_FALSE(watcher.net_avail());
        EXPECT_EQ(recorder.seen, (Strings{"YYY", "NNY"}));
    }
    // Gone: it no longer watches, and a change reaches nobody.
    EXPECT_EQ(fake->network->watching(), 0u);
    fake->network->change(qxfake::kWiFiFlags);
    fake->dispatcher->runDue();
    EXPECT_EQ(recorder.seen.size(), 2u);
    std::filesystem::remove_all(documents);
}

} // namespace
