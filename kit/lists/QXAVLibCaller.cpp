#include "QXAVLibCaller.h"

#include "MediaEngine.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <random>
#include <sstream>

namespace media = platform::media;

namespace {

std::mutex sourcesLock;
QXAVLibCaller::NetworkSource networkSource;
QXAVLibCaller::RandomSource randomSource;

// The interface of the default IPv4 route, from the kernel's routing table.
std::string defaultRouteInterface() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
                mask &&
            destination == "00000000" && mask == "00000000")
            return name;
    }
    return {};
}

} // namespace

QXAVLibCaller& QXAVLibCaller::sharedAVLibCaller() {
    static QXAVLibCaller shared;
    return shared;
}

void QXAVLibCaller::createAvLibLinkWithUserId(const std::string&, const std::string&,
                                              const std::string& remoteIP, int32_t port) {
    InitAVSDK();
    CreateLocalChannel();
    SetLoudSpeakerEnable(false);
    CreateTransferTunnel(nullptr, remoteIP.c_str(), uint16_t(uint32_t(port) & 0xFFFF));
    CreateRemoteAudio();
}

void QXAVLibCaller::InitAVSDK() {
    media::EngineConfig config;
    config.multiSession = false;
    config.transportMode = 0;
    config.traceLevel = 4;
    config.trace = &QXAVLibCaller::traceCallback;
    config.audioData = &QXAVLibCaller::audioDataCallback;
    media::engineStart(config);
}

void QXAVLibCaller::UnInitAVSDK() {
    DeleteChannel();
    media::engineStop();
}

void QXAVLibCaller::CreateLocalChannel() {
    media::engineCreateLocalChannel(kChannel);
    media::engineSelectSendCodec(kChannel, media::kVoiceCodecIndex);
}

void QXAVLibCaller::CreateRemoteAudio() {
    media::engineCreateRemoteChannel(kChannel);
    media::engineStartReceiving(kChannel);
    media::engineStartSending(kChannel);
}

void QXAVLibCaller::DeleteChannel() {
    media::engineStopSending(kChannel);
    media::engineDeleteLocalChannel(kChannel);
    media::engineStopReceiving(kChannel);
    media::engineDeleteRemoteChannel(kChannel);
}

int32_t QXAVLibCaller::CreateTransferTunnel(void* user, const char* remoteIp, uint16_t remotePort) {
    const std::string local = getIPAddress();
    return media::engineStartTransport(local.c_str(), voipLocalPort(), remoteIp ? remoteIp : "",
                                       remotePort, &QXAVLibCaller::connectFailedCallback, user);
}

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

QXAVLibCaller::Network QXAVLibCaller::readNetwork() {
    {
        std::lock_guard<std::mutex> g(sourcesLock);
        if (networkSource)
            return networkSource();
    }
    Network network;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return network;
    std::vector<InterfaceAddress> entries;
    for (ifaddrs* at = list; at; at = at->ifa_next) {
        InterfaceAddress entry;
        entry.name = at->ifa_name ? at->ifa_name : "";
        entry.up = (at->ifa_flags & IFF_UP) != 0;
        entry.loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
        if (at->ifa_addr && at->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                entry.ipv4 = true;
                entry.address = text;
            }
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    network.interfaces = std::move(entries);
    network.defaultRouteInterface = defaultRouteInterface();
    return network;
}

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
    static std::mutex engineLock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard<std::mutex> g(engineLock);
    return uint32_t(engine());
}

void QXAVLibCaller::setNetworkSourceForTesting(NetworkSource source) {
    std::lock_guard<std::mutex> g(sourcesLock);
    networkSource = std::move(source);
}

void QXAVLibCaller::setRandomSourceForTesting(RandomSource source) {
    std::lock_guard<std::mutex> g(sourcesLock);
    randomSource = std::move(source);
}
