// The media-engine adapter against a recording engine: what it asks of the engine and in
// which order, and the address look-ups over scripted interface lists.
#include "MediaEngine.h"
#include "QXAVLibCaller.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace avlibtest {

namespace media = platform::media;

// Answers like an engine: -1 for channel, mute, loudspeaker and transport calls while stopped.
class RecordingEngine : public media::Engine {
public:
    // One line per call, in call order, with the arguments that matter to the tests; tests clear
    // it to look at a single step.
    std::vector<std::string> calls;
    media::EngineConfig config;
    bool running = false;

    int start(const media::EngineConfig& c) override {
        calls.push_back("start");
        // The configuration is taken only on the change from stopped to running; a start while
        // running is logged and answered 0 but leaves the first configuration in place.
        if (!running)
            config = c;
        running = true;
        return 0;
    }
    void stop() override {
        calls.push_back("stop");
        running = false;
    }
    int createLocalChannel(int ch) override { return note("createLocal", ch); }
    int deleteLocalChannel(int ch) override { return note("deleteLocal", ch); }
    int createRemoteChannel(int ch) override { return note("createRemote", ch); }
    int deleteRemoteChannel(int ch) override { return note("deleteRemote", ch); }
    int startSending(int ch) override { return note("startSending", ch); }
    int stopSending(int ch) override { return note("stopSending", ch); }
    int startReceiving(int ch) override { return note("startReceiving", ch); }
    int stopReceiving(int ch) override { return note("stopReceiving", ch); }
    int selectSendCodec(int ch, int index) override {
        return note("codec " + std::to_string(ch), index);
    }
    // The bool becomes an int in note, so muting logs "mute 1" and unmuting "mute 0".
    int setMute(bool mute) override { return note("mute", mute); }
    int setLoudspeaker(bool on) override { return note("loudspeaker", on); }
    int startTransport(const char* localIp, int localPort, const char* remoteIp, int remotePort,
                       media::ConnectFailedCallback failed, void* user) override {
        // Kept so that a test can compare which callback was handed over; the engine itself does
        // not call it.
        connectFailed = failed;
        calls.push_back(std::string("transport ") + localIp + " " + std::to_string(localPort) +
                        " " + remoteIp + " " + std::to_string(remotePort) +
                        (user ? " user" : " nouser"));
        return running ? 0 : -1;
    }
    media::ConnectFailedCallback connectFailed = nullptr;

private:
    // Logs before looking at the state, so calls refused with -1 appear in the log too.
    int note(const std::string& what, int value) {
        calls.push_back(what + " " + std::to_string(value));
        return running ? 0 : -1;
    }
};

// Builds one interface entry from a name and an address. An empty address stands for an interface
// without IPv4, and up is true unless a case says otherwise.
QXAVLibCaller::InterfaceAddress Iface(const std::string& name, const std::string& address,
                                      bool up = true) {
    QXAVLibCaller::InterfaceAddress a;
    a.name = name;
    a.up = up;
    // rfind with position 0 is a prefix test, so the alias "lo:1" counts as loopback just as "lo"
    // does.
    a.loopback = name.rfind("lo", 0) == 0;
    a.ipv4 = !address.empty();
    a.address = address;
    return a;
}

// Runs the process-wide caller against a fresh engine and a scripted network for each test. As the
// caller outlives the fixture, whatever a test sets in it must be undone in TearDown.
class AVLibCaller : public ::testing::Test {
protected:
    void SetUp() override {
        media::setProcessEngineForTesting(&engine);
        // The lambda copies the network member at the time it is called, so a test may change
        // network after SetUp and the source gives the new value.
        QXAVLibCaller::setNetworkSourceForTesting([this] { return network; });
        network.interfaces = std::vector<QXAVLibCaller::InterfaceAddress>{
            Iface("lo", "127.0.0.1"), Iface("eth0", "192.168.1.20")};
        network.defaultRouteInterface = "eth0";
    }
    // The engine and the lambda's this pointer die with the fixture, so both are taken out of the
    // shared caller here. The port goes back to 0, the value RelayPortCutToSixteenBits expects as
    // local port.
    void TearDown() override {
        media::setProcessEngineForTesting(nullptr);
        QXAVLibCaller::setNetworkSourceForTesting({});
        caller().setVoipLocalPort(0);
    }
    static QXAVLibCaller& caller() { return QXAVLibCaller::sharedAVLibCaller(); }

    RecordingEngine engine;
    QXAVLibCaller::Network network;
};

// The link: start with the fixed configuration, local channel 1 with codec 22, earpiece,
// transport from this device's address and the call's port to the relay, remote channel 1
// receiving, then sending. The teardown: sending, local, receiving, remote, then the stop.
TEST_F(AVLibCaller, LinkSequenceAndTeardown) {
    // The port has to be set before the link is made, since it is part of the transport call in
    // the expected log.
    caller().setVoipLocalPort(12345);
    caller().createAvLibLinkWithUserId("u", "s1", "10.1.2.3", 40000);
    const std::vector<std::string> link = {"start",
                                           "createLocal 1",
                                           "codec 1 22",
                                           "loudspeaker 0",
                                           "transport 192.168.1.20 12345 10.1.2.3 40000 nouser",
                                           "createRemote 1",
                                           "startReceiving 1",
                                           "startSending 1"};
    EXPECT_EQ(engine.calls, link);
    EXPECT_FALSE(engine.config.multiSession);
    EXPECT_EQ(engine.config.transportMode, 0);
    EXPECT_EQ(engine.config.traceLevel, 4);
    EXPECT_EQ(engine.config.trace, &QXAVLibCaller::traceCallback);
    EXPECT_EQ(engine.config.audioData, &QXAVLibCaller::audioDataCallback);
    EXPECT_EQ(engine.connectFailed, &QXAVLibCaller::connectFailedCallback);

    // Drops the link's lines so that the comparison below sees the teardown alone.
    engine.calls.clear();
    caller().UnInitAVSDK();
    const std::vector<std::string> teardown = {"stopSending 1", "deleteLocal 1", "stopReceiving 1",
                                               "deleteRemote 1", "stop"};
    EXPECT_EQ(engine.calls, teardown);
    EXPECT_FALSE(engine.running);
}

// Muting stops the local stream before the engine mutes; unmuting restarts it first. The
// engine's answer comes back: -1 on a stopped engine, for the loudspeaker as well.
TEST_F(AVLibCaller, MuteOrderAndStoppedEngine) {
    EXPECT_EQ(caller().setAudioMute(true), -1);
    EXPECT_EQ(caller().SetLoudSpeakerEnable(true), -1);
    // Set directly instead of through start(), so no "start" line or configuration comes into
    // play; the clear then removes the lines of the two refused calls.
    engine.running = true;
    engine.calls.clear();
    EXPECT_EQ(caller().setAudioMute(true), 0);
    EXPECT_EQ(caller().setAudioMute(false), 0);
    EXPECT_EQ(caller().SetLoudSpeakerEnable(true), 0);
    const std::vector<std::string> order = {"stopSending 1", "mute 1", "startSending 1", "mute 0",
                                            "loudspeaker 1"};
    EXPECT_EQ(engine.calls, order);
}

// The relay port keeps only its low 16 bits.
TEST_F(AVLibCaller, RelayPortCutToSixteenBits) {
    struct Case {
        int32_t port;
        int expected;
    };
    // 70000 - 65536 = 4464; 65535 is the largest value that passes unchanged; 65536 wraps to 0;
    // and -1 has all its low 16 bits set, which gives 65535.
    for (const Case& c : {Case{70000, 4464}, Case{65535, 65535}, Case{65536, 0}, Case{-1, 65535}}) {
        engine.calls.clear();
        caller().createAvLibLinkWithUserId("u", "s", "10.0.0.9", c.port);
        // Guards the index below: the transport call is the fifth line, after start, createLocal,
        // codec and loudspeaker. An assert is needed because an expectation would go on and read
        // past the end.
        ASSERT_GE(engine.calls.size(), 5u);
        EXPECT_EQ(engine.calls[4],
                  "transport 192.168.1.20 0 10.0.0.9 " + std::to_string(c.expected) + " nouser")
            << c.port;
    }
}

// The engine's callbacks only print their lines.
TEST_F(AVLibCaller, CallbackLines) {
    ::testing::internal::CaptureStdout();
    // The captured text is the three outputs run together: the first ends in "\r\n", the second in
    // a bare "\r", and the third has no line end after its length.
    QXAVLibCaller::traceCallback(4, "opened");
    QXAVLibCaller::connectFailedCallback(nullptr);
    QXAVLibCaller::audioDataCallback("pcm", 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "level:[4]-opened\r\naudio connect failed\raudio data: pcm \r\n length: 3");
}

// This device's address: the default route's interface, else the first up interface that is
// not loopback, else "error"; the second up IPv4 interface for deviceIPAdress.
TEST_F(AVLibCaller, AddressLookupsOverInterfaceLists) {
    using List = std::vector<QXAVLibCaller::InterfaceAddress>;
    // A list of nullopt means the interfaces could not be read, unlike an empty list. address is
    // the answer expected from getIPAddress, deviceAddress the one from deviceIPAdress, where an
    // empty string means that there is no second interface.
    struct Case {
        const char* what;
        std::optional<List> list;
        std::string route;
        std::string address;
        std::string deviceAddress;
    };
    const std::vector<Case> cases = {
        {"loopback only", List{Iface("lo", "127.0.0.1")}, "", "error", ""},
        {"list unreadable", std::nullopt, "eth0", "error", ""},
        {"nothing", List{}, "", "error", ""},
        {"default route on the second of two up interfaces",
         List{Iface("lo", "127.0.0.1"), Iface("eth0", "10.0.0.2"), Iface("wlan0", "192.168.0.7")},
         "wlan0", "192.168.0.7", "10.0.0.2"},
        {"no route: the first up one, a down one skipped",
         List{Iface("lo", "127.0.0.1"), Iface("eth0", "10.0.0.2", false),
              Iface("wlan0", "192.168.0.7")},
         "", "192.168.0.7", "192.168.0.7"},
        {"the route's interface has no IPv4 address",
         List{Iface("lo", "127.0.0.1"), Iface("tun0", ""), Iface("eth1", "172.16.0.3")}, "tun0",
         "172.16.0.3", "172.16.0.3"},
        {"aliases and repeated names count once",
         List{Iface("lo", "127.0.0.1"), Iface("lo:1", "127.0.0.2"), Iface("eth0", "10.9.9.9"),
              Iface("eth0:0", "10.9.9.10")},
         "eth0", "10.9.9.9", "10.9.9.9"},
    };
    for (const Case& c : cases) {
        // Both look-ups must follow this change at once, so a scripted source may not be answered
        // from an earlier case's network.
        network.interfaces = c.list;
        network.defaultRouteInterface = c.route;
        EXPECT_EQ(caller().getIPAddress(), c.address) << c.what;
        EXPECT_EQ(caller().deviceIPAdress(), c.deviceAddress) << c.what;
    }
}

// Without a scripted list the look-ups read the system: they answer what the full interface
// list and the routing table of this machine give.
TEST_F(AVLibCaller, SystemLookupsAnswerAsTheFullInterfaceList) {
    // Built here from the system's own sources, then fed to the look-ups as a script; the answers
    // are compared with those the caller gives when it reads the system itself.
    QXAVLibCaller::Network full;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::vector<QXAVLibCaller::InterfaceAddress> entries;
    // getifaddrs gives one node per address, so an interface with several addresses or address
    // families appears several times under the same name.
    for (ifaddrs* at = list; at; at = at->ifa_next) {
        QXAVLibCaller::InterfaceAddress entry;
        entry.name = at->ifa_name ? at->ifa_name : "";
        entry.up = (at->ifa_flags & IFF_UP) != 0;
        entry.loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family. Entries of other families stay in the list with ipv4 false.
        if (at->ifa_addr && at->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                entry.ipv4 = true;
                // Copied into a std::string, as the name is above, so the entries stay valid after
                // the list is freed.
                entry.address = text;
            }
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    full.interfaces = std::move(entries);
    std::ifstream routes("/proc/net/route");
    std::string line;
    // The first line holds the column titles and is dropped. If the file cannot be opened, both
    // reads fail and the default route stays empty.
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        // The mask is the eighth column, so the columns before it have to be read even though just
        // the name and destination are used.
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
                mask &&
            destination == "00000000" && mask == "00000000") {
            // A destination and mask of all zero bits match every address, which makes this the
            // default route. The first such line wins; metrics are not compared.
            full.defaultRouteInterface = name;
            break;
        }
    }
    // Read through the source that SetUp installed, so these two answers come from the list built
    // above.
    network = full;
    const std::string address = caller().getIPAddress();
    const std::string deviceAddress = caller().deviceIPAdress();

    // An empty function takes the script away, and the same look-ups now go to the system. Equal
    // answers rely on the machine's network staying the same between the two reads.
    QXAVLibCaller::setNetworkSourceForTesting({});
    EXPECT_EQ(caller().getIPAddress(), address);
    EXPECT_EQ(caller().deviceIPAdress(), deviceAddress);
}

} // namespace avlibtest

namespace avlibtest {

// The kept network read: fresh at the first read, kept while the watch stays quiet, fresh
// again after each announcement, and fresh every time once no watch can be trusted.
class NetworkCacheTest : public ::testing::Test {
protected:
    // ends[0] is the side given to the cache as its watch, ends[1] the side the test announces on.
    // The sockets are non-blocking, so a read finding no announcement returns instead of hanging
    // the test.
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    }
    // Closes the ends the fixture still holds; one handed to a cache or closed by a test has been
    // set to -1.
    void TearDown() override {
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
    }
    // The scripted network read: counts itself in reads, which is how the tests tell a fresh read
    // from a kept one.
    QXAVLibCaller::Network next(const std::string& address) {
        ++reads;
        QXAVLibCaller::Network n;
        n.interfaces = std::vector<QXAVLibCaller::InterfaceAddress>{Iface("eth0", address)};
        n.defaultRouteInterface = "eth0";
        return n;
    }
    // Gives an empty string for a list that is missing or empty, so a failed read shows up as a
    // mismatch rather than a crash.
    static std::string addressOf(const QXAVLibCaller::Network& n) {
        return n.interfaces && !n.interfaces->empty() ? n.interfaces->front().address : "";
    }
    // The assert leaves just this helper: after a failed send the test is marked failed but runs
    // on.
    void announce() { ASSERT_EQ(::send(ends[1], "x", 1, 0), 1); }

    int ends[2] = {-1, -1};
    int reads = 0;
    std::string current = "10.0.0.1";
};

TEST_F(NetworkCacheTest, KeptUntilAnnouncedThenFreshAgain) {
    // The first function reads current when called, so a later change is seen by the next fresh
    // read. The second hands ends[0] over and leaves -1 behind, so TearDown does not close a
    // descriptor that now belongs to the cache.
    QXAVLibCaller::NetworkCache cache([this] { return next(current); },
                                      [this] { return std::exchange(ends[0], -1); });
    EXPECT_EQ(addressOf(cache.read()), "10.0.0.1");
    current = "10.0.0.2"; // not announced yet: the kept read stands
    EXPECT_EQ(addressOf(cache.read()), "10.0.0.1");
    EXPECT_EQ(addressOf(cache.read()), "10.0.0.1");
    // Three reads have been answered by one call of next(), although current has changed in
    // between.
    EXPECT_EQ(reads, 1);

    announce();
    announce(); // two announcements before one read: one fresh read
    // The first read has to use up both announcements; one left over would make the second read
    // fresh and bring reads to 3.
    EXPECT_EQ(addressOf(cache.read()), "10.0.0.2");
    EXPECT_EQ(addressOf(cache.read()), "10.0.0.2");
    EXPECT_EQ(reads, 2);
}

TEST_F(NetworkCacheTest, FreshEveryTimeWithoutATrustedWatch) {
    struct Case {
        const char* name;
        bool noWatch;     // the watch cannot be opened
        bool closedLater; // the watch's other end goes after the first read
    };
    // Both cases share one socket pair. The first leaves ends[0] untouched and the second takes
    // it, so a further case needing a watch would need a new pair.
    for (const Case& c : {Case{"no watch", true, false}, Case{"watch closed", false, true}}) {
        SCOPED_TRACE(c.name);
        // The fixture is set up once for both cases, so the counter and the address are put back
        // by hand.
        reads = 0;
        current = "10.0.0.1";
        QXAVLibCaller::NetworkCache cache(
            [this] { return next(current); },
            [&]() -> int { return c.noWatch ? -1 : std::exchange(ends[0], -1); });
        EXPECT_EQ(addressOf(cache.read()), "10.0.0.1");
        if (c.closedLater) {
            ::close(ends[1]);
            // Marked as closed so that TearDown does not close the same number again, which by
            // then could belong to another descriptor.
            ends[1] = -1;
        }
        // Changed without an announcement, so the new address can come only from a fresh read.
        // Three reads with three addresses must therefore give a count of 3.
        current = "10.0.0.2";
        EXPECT_EQ(addressOf(cache.read()), "10.0.0.2");
        current = "10.0.0.3";
        EXPECT_EQ(addressOf(cache.read()), "10.0.0.3");
        EXPECT_EQ(reads, 3);
    }
}

} // namespace avlibtest
