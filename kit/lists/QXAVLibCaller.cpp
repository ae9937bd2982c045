/*
 * Runs one voice link on a single media engine channel and finds the device's IPv4 address for its
 * transport. createAvLibLinkWithUserId starts the engine, then creates the local channel, the
 * transport and the remote channel; UnInitAVSDK takes the channels down before it stops the
 * engine. Address look-ups go through readNetwork, where a NetworkCache keeps the last reading
 * until a netlink socket announces a change. Tests can replace the network and random sources,
 * which sourcesLock guards.
 */
#include "QXAVLibCaller.h"

#include "MediaEngine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace media = platform::media;

namespace {

// Held while a replaced source runs, too, so such a source must not call the setters below: the
// mutex is not recursive and the call would lock up.
std::mutex sourcesLock;
QXAVLibCaller::NetworkSource networkSource;
QXAVLibCaller::RandomSource randomSource;

// Interfaces a device may list before the rest are ignored.
constexpr size_t kMaxInterfaces = 1024;

// The interface of the default IPv4 route, from the kernel's routing table.
std::string defaultRouteInterface() {
    // The "e" closes the file in programs started from this process.
    std::FILE* routes = std::fopen("/proc/net/route", "re");
    if (!routes)
        return {};
    std::string found;
    char line[512];
    // The first line of the table holds column titles.
    bool header = true;
    while (std::fgets(line, sizeof line, routes)) {
        if (header) {
            header = false;
            continue;
        }
        // Each width in the format below is one less than its array, which leaves room for the
        // closing null.
        char name[64], destination[16], mask[16];
        if (std::sscanf(line, "%63s %15s %*s %*s %*s %*s %*s %15s", name, destination, mask) == 3 &&
            std::strcmp(destination, "00000000") == 0 && std::strcmp(mask, "00000000") == 0) {
            found = name;
            break;
        }
    }
    std::fclose(routes);
    return found;
}

// The IPv4 interface addresses in the kernel's order, with their interfaces' flags. Asked
// through the interface configuration: the full interface list (getifaddrs) dumps every link
// with its statistics and every address family over netlink, at each call, on the main
// thread, while the look-ups only ever use the IPv4 entries.
std::optional<std::vector<QXAVLibCaller::InterfaceAddress>> ipv4Interfaces() {
    // The socket carries no traffic; it is merely the handle the two ioctl requests need.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::vector<ifreq> requests(16);
    ifconf conf{};
    for (;;) {
        // Set anew on each turn: the call overwrites the length with the bytes it filled, and
        // growing the vector may have moved its data.
        conf.ifc_len = int(requests.size() * sizeof(ifreq));
        conf.ifc_req = requests.data();
        if (::ioctl(fd, SIOCGIFCONF, &conf) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        // A full buffer may have cut the list short: ask again with twice the room.
        if (size_t(conf.ifc_len) + sizeof(ifreq) <= requests.size() * sizeof(ifreq) ||
            requests.size() >= kMaxInterfaces)
            break;
        // With 16 slots a list of 15 leaves one free and is accepted, while one of 16 fills them
        // and is asked for again with 32. The doubling ends at kMaxInterfaces.
        requests.resize(requests.size() * 2);
    }
    std::vector<QXAVLibCaller::InterfaceAddress> entries;
    const size_t count = std::min(size_t(conf.ifc_len) / sizeof(ifreq), requests.size());
    for (size_t i = 0; i < count; ++i) {
        const ifreq& request = requests[i];
        if (request.ifr_addr.sa_family != AF_INET)
            continue;
        QXAVLibCaller::InterfaceAddress entry;
        // strnlen stops at the field's size, should a name fill it without a closing null.
        entry.name.assign(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ));
        char text[INET_ADDRSTRLEN] = {};
        sockaddr_in address{};
        // Copied, because the entry holds a generic sockaddr and reading it through another type
        // is not allowed.
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) {
            entry.ipv4 = true;
            entry.address = text;
        }
        // A second request is used because the flags share their storage with the address in
        // ifreq. When the call fails, up and loopback keep the entry's initial values.
        ifreq flags{};
        std::memcpy(flags.ifr_name, request.ifr_name, IFNAMSIZ);
        if (::ioctl(fd, SIOCGIFFLAGS, &flags) == 0) {
            entry.up = (flags.ifr_flags & IFF_UP) != 0;
            entry.loopback = (flags.ifr_flags & IFF_LOOPBACK) != 0;
        }
        entries.push_back(std::move(entry));
    }
    ::close(fd);
    return entries;
}

// A netlink socket told of every change of link, IPv4 address or IPv4 route; -1 when the
// system refuses one.
int openRouteWatch() {
    // Non-blocking, as changedLocked reads until nothing is left and must not wait there.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QXAVLibCaller::Network readSystemNetwork() {
    QXAVLibCaller::Network network;
    network.interfaces = ipv4Interfaces();
    // The route only serves to choose among interfaces, so it is not read when their list is
    // missing.
    if (network.interfaces)
        network.defaultRouteInterface = defaultRouteInterface();
    return network;
}

} // namespace

// read makes a fresh reading; openWatch returns a descriptor that the cache then owns and closes,
// or a negative number when there is none.
QXAVLibCaller::NetworkCache::NetworkCache(NetworkSource read, std::function<int()> openWatch)
    : read_(std::move(read)), openWatch_(std::move(openWatch)) {}

QXAVLibCaller::NetworkCache::~NetworkCache() {
    if (watch_ >= 0)
        ::close(watch_);
}

// Empties the watch and tells whether something was announced. The caller holds lock_ and has
// checked that watch_ is open.
bool QXAVLibCaller::NetworkCache::changedLocked() {
    bool changed = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(watch_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            // What the message says does not matter, so one longer than the buffer may be cut
            // short.
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return changed;
        if (n < 0 && errno == ENOBUFS) {
            // Announcements were dropped while nobody read: something changed.
            changed = true;
            // The error is reported once and messages may still be waiting, so the reading goes
            // on.
            continue;
        }
        // Closed or broken: nothing tells of changes any more, so the watch is given up and
        // every later read is fresh.
        ::close(watch_);
        // read looks at this afterwards and does not keep a reading that nothing could declare
        // outdated.
        watch_ = -1;
        return true;
    }
}

// Returns the kept reading while no change was announced. The lock is held during a fresh reading
// as well, so callers arriving meanwhile wait and then share its result.
QXAVLibCaller::Network QXAVLibCaller::NetworkCache::read() {
    std::lock_guard<std::mutex> g(lock_);
    if (!watchTried_) {
        // Tried once: if the watch cannot be opened, each call reads afresh from then on. It is
        // opened before the first reading, so no change can slip in between the two.
        watchTried_ = true;
        watch_ = openWatch_ ? openWatch_() : -1;
    }
    if (watch_ < 0)
        return read_();
    // Emptied before the read: a change announced while reading is seen at the next one.
    if (changedLocked() || !kept_) {
        Network fresh = read_();
        // changedLocked may just have given the watch up.
        if (watch_ < 0)
            return fresh;
        kept_ = std::move(fresh);
    }
    return *kept_;
}

QXAVLibCaller& QXAVLibCaller::sharedAVLibCaller() {
    static QXAVLibCaller shared;
    return shared;
}

void QXAVLibCaller::createAvLibLinkWithUserId(const std::string&, const std::string&,
                                              const std::string& remoteIP, int32_t port) {
    // The engine thread takes the link's steps up in one go, once they are all asked.
    media::EngineBurst burst;
    InitAVSDK();
    CreateLocalChannel();
    SetLoudSpeakerEnable(false);
    // Just the low 16 bits of the port are passed on: 70000 would become 4464.
    CreateTransferTunnel(nullptr, remoteIP.c_str(), uint16_t(uint32_t(port) & 0xFFFF));
    CreateRemoteAudio();
}

// The callbacks are passed as plain function pointers without an object, so they cannot reach this
// instance's state.
void QXAVLibCaller::InitAVSDK() {
    media::EngineConfig config;
    config.multiSession = false;
    config.transportMode = 0;
    config.traceLevel = 4;
    config.trace = &QXAVLibCaller::traceCallback;
    config.audioData = &QXAVLibCaller::audioDataCallback;
    media::engineStart(config);
}

// The channels go first, while the engine they belong to still runs.
void QXAVLibCaller::UnInitAVSDK() {
    media::EngineBurst burst;
    DeleteChannel();
    media::engineStop();
}

void QXAVLibCaller::CreateLocalChannel() {
    media::engineCreateLocalChannel(kChannel);
    media::engineSelectSendCodec(kChannel, media::kVoiceCodecIndex);
}

// Starts both directions, and receiving before sending. Sending uses the local channel, so
// CreateLocalChannel has to come first.
void QXAVLibCaller::CreateRemoteAudio() {
    media::engineCreateRemoteChannel(kChannel);
    media::engineStartReceiving(kChannel);
    media::engineStartSending(kChannel);
}

// Each direction is stopped before its channel is deleted.
void QXAVLibCaller::DeleteChannel() {
    media::engineStopSending(kChannel);
    media::engineDeleteLocalChannel(kChannel);
    media::engineStopReceiving(kChannel);
    media::engineDeleteRemoteChannel(kChannel);
}

int32_t QXAVLibCaller::CreateTransferTunnel(void* user, const char* remoteIp, uint16_t remotePort) {
    const std::string local = getIPAddress();
    // A null address is passed as an empty text. The user pointer is handed to the engine along
    // with connectFailedCallback, which does not use it.
    return media::engineStartTransport(local.c_str(), voipLocalPort(), remoteIp ? remoteIp : "",
                                       remotePort, &QXAVLibCaller::connectFailedCallback, user);
}

// Muting also stops sending, and unmuting starts it again. The result is that of engineSetMute
// alone.
int QXAVLibCaller::setAudioMute(bool mute) {
    if (mute)
        media::engineStopSending(kChannel);
    else
        media::engineStartSending(kChannel);
    return media::engineSetMute(mute);
}

int QXAVLibCaller::SetLoudSpeakerEnable(bool enable) {
    return media::engineSetLoudspeaker(enable);
}

// A source set for testing goes ahead of the system and bypasses the cache. The inner block frees
// sourcesLock before the system is read.
QXAVLibCaller::Network QXAVLibCaller::readNetwork() {
    {
        std::lock_guard<std::mutex> g(sourcesLock);
        if (networkSource)
            return networkSource();
    }
    static NetworkCache system(readSystemNetwork, openRouteWatch);
    return system.read();
}

// Prefers the address of the default route's interface, then that of the first interface that is
// up and not loopback, and otherwise gives the text "error". With lo, eth0 and wlan0 up and the
// route through wlan0 the answer is wlan0's address; without a route it is eth0's.
std::string QXAVLibCaller::getIPAddress() const {
    const Network network = readNetwork();
    if (!network.interfaces)
        return "error";
    std::string routed;
    std::string firstUp;
    for (const InterfaceAddress& entry : *network.interfaces) {
        if (!entry.ipv4 || entry.address.empty())
            continue;
        // A later entry of the same name replaces an earlier one.
        if (!network.defaultRouteInterface.empty() && entry.name == network.defaultRouteInterface)
            routed = entry.address;
        if (firstUp.empty() && entry.up && !entry.loopback)
            firstUp = entry.address;
    }
    if (!routed.empty())
        return routed;
    return firstUp.empty() ? "error" : firstUp;
}

// Gives the address of the second interface that is up, or an empty text when there are fewer than
// two. Loopback counts here, unlike in getIPAddress: with lo, eth0 and wlan0 the answer is eth0's
// address.
std::string QXAVLibCaller::deviceIPAdress() const {
    const Network network = readNetwork();
    if (!network.interfaces)
        return {};
    constexpr size_t kMaxEntries = 32;
    std::vector<std::pair<std::string, std::string>> found; // name, address
    for (const InterfaceAddress& entry : *network.interfaces) {
        if (found.size() >= kMaxEntries)
            break;
        if (!entry.ipv4 || !entry.up)
            continue;
        // An alias such as eth0:1 is cut to eth0. Coming right after eth0 it is then skipped
        // below, so the first address of a run of equal names is the one kept.
        std::string name = entry.name.substr(0, entry.name.find(':'));
        if (!found.empty() && found.back().first == name)
            continue;
        found.emplace_back(std::move(name), entry.address);
    }
    return found.size() < 2 ? std::string() : found[1].second;
}

void QXAVLibCaller::traceCallback(int level, const char* text) {
    std::printf("level:[%d]-%s\r\n", level, text ? text : "");
    std::fflush(stdout);
}

void QXAVLibCaller::connectFailedCallback(void*) {
    // The text has no line end, so even a line-buffered output would hold it back without the
    // flush.
    std::printf("audio connect failed\r");
    std::fflush(stdout);
}

void QXAVLibCaller::audioDataCallback(const char* data, int length) {
    std::printf("audio data: %s \r\n length: %d", data ? data : "", length);
    std::fflush(stdout);
}

uint32_t QXAVLibCaller::randomNumber() {
    {
        std::lock_guard<std::mutex> g(sourcesLock);
        if (randomSource)
            return randomSource();
    }
    // The generator is seeded once and changes its state with each number drawn, hence a lock of
    // its own around it.
    static std::mutex engineLock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> g(engineLock);
    return uint32_t(engine());
}

// An empty source brings the system's network back, since readNetwork tests it before the call.
void QXAVLibCaller::setNetworkSourceForTesting(NetworkSource source) {
    std::lock_guard<std::mutex> g(sourcesLock);
    networkSource = std::move(source);
}

// As with the network, an empty source returns randomNumber to its own generator.
void QXAVLibCaller::setRandomSourceForTesting(RandomSource source) {
    std::lock_guard<std::mutex> g(sourcesLock);
    randomSource = std::move(source);
}
