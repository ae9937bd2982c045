#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The kit's one link to the voice-call media engine (platform/media's flat functions): builds
// and tears down a call's audio link to the relay, mutes, switches the loudspeaker, finds the
// device's IPv4 address, and holds the local UDP port of the current call, which the call
// screens choose and the call signalling reads from its own thread. No engine result is
// checked: a failed step leaves the later ones to run against whatever the engine has.
class QXAVLibCaller {
public:
    // One interface address as the system lists it.
    struct InterfaceAddress {
        std::string name; // an alias keeps its ":n" suffix here
        bool up = false;
        bool loopback = false;
        bool ipv4 = false;
        std::string address; // dotted text, for IPv4 entries
    };
    // What the address look-ups read: the interface list (nothing when it cannot be read)
    // and the name of the interface holding the default route (empty when none).
    struct Network {
        std::optional<std::vector<InterfaceAddress>> interfaces;
        std::string defaultRouteInterface;
    };
    using NetworkSource = std::function<Network()>;
    using RandomSource = std::function<uint32_t()>;

    // A network read kept until the kernel announces a change. Every call reads the device's
    // address on the main thread, and the interface list and routing table rarely change
    // between calls; the watch is a descriptor that becomes readable at each change of link,
    // address or route (a netlink socket for the system). Without a watch every read is fresh.
    class NetworkCache {
    public:
        // `openWatch` answers a non-blocking descriptor the cache then owns, or -1.
        NetworkCache(NetworkSource read, std::function<int()> openWatch);
        ~NetworkCache();
        NetworkCache(const NetworkCache&) = delete;
        NetworkCache& operator=(const NetworkCache&) = delete;

        Network read();

    private:
        // Empties the watch; true when it told of a change (or cannot be trusted any more).
        bool changedLocked();

        NetworkSource read_;
        std::function<int()> openWatch_;
        std::mutex lock_;
        bool watchTried_ = false;
        int watch_ = -1;
        std::optional<Network> kept_;
    };

    static QXAVLibCaller& sharedAVLibCaller();

    int voipLocalPort() const { return voipLocalPort_.load(); }
    void setVoipLocalPort(int port) { voipLocalPort_.store(port); }

    // The audio link of a call: engine start, local channel with the voice codec, earpiece,
    // transport to the relay (the port cut to 16 bits), remote channel receiving, sending.
    // The user and session ids are not used.
    void createAvLibLinkWithUserId(const std::string& userId, const std::string& sessionId,
                                   const std::string& remoteIP, int32_t port);
    void InitAVSDK();
    // The channels deleted, then the engine stopped.
    void UnInitAVSDK();
    void CreateLocalChannel();
    void CreateRemoteAudio();
    void DeleteChannel();
    int32_t CreateTransferTunnel(void* user, const char* remoteIp, uint16_t remotePort);
    // Sending stops before the engine mutes (and restarts before it unmutes).
    int setAudioMute(bool mute);
    int SetLoudSpeakerEnable(bool enable);

    // The IPv4 address of the interface holding the default route, else of the first up
    // interface that is not loopback, else "error".
    std::string getIPAddress() const;
    // The up IPv4 interfaces in list order (aliases folded into their interface, consecutive
    // entries of one name counted once, at most 32): the address of the second one, or the
    // empty text when fewer than two were found.
    std::string deviceIPAdress() const;

    // The callbacks handed to the engine: they only print to standard output.
    static void traceCallback(int level, const char* text);
    static void connectFailedCallback(void* user);
    static void audioDataCallback(const char* data, int length);

    // A 32-bit random number (the call screens' local port comes from it).
    static uint32_t randomNumber();

    // Test support: empty functions go back to the system's.
    static void setNetworkSourceForTesting(NetworkSource source);
    static void setRandomSourceForTesting(RandomSource source);

    static constexpr int kChannel = 1;

private:
    QXAVLibCaller() = default;
    static Network readNetwork();

    std::atomic<int> voipLocalPort_{0};
};
