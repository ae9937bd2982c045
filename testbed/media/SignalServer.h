// The testbed's call-signalling server and media relay on 127.0.0.1 (UDP).
// "call" at the signalling port answers 200 with a session id, the relay's
// address and port (401 when the target has no messaging connection, 404 while
// the target is in a session); a registration at the relay (from caller or callee)
// answers 200; "end" at the signalling port answers 200. Once both sides of a
// session have registered, the relay forwards every further datagram of one
// side to the other. Named failures are queued per kind of request and each
// used once; every datagram is recorded.
#pragma once

#include "LoopbackSockets.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

enum class SignalFailure {
    Status,    // answer `status` in place of 200
    Silence,   // no answer
    Truncated, // the answer cut in the middle of its first string
    NoSession, // a 200 call answer without session id
    NoAddress, // a 200 call answer without relay IP
    NoPort,    // a 200 call answer without relay port
};

struct SignalScript {
    SignalFailure kind = SignalFailure::Silence;
    uint32_t status = 0;
};

struct DatagramRecord {
    bool relay = false;  // arrived at the relay port (else the signalling port)
    bool inbound = true; // false for what the server sent
    uint16_t peerPort = 0;
    std::string bytes;
};

class SignalServer {
public:
    SignalServer();
    ~SignalServer();
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    uint16_t SignalPort() const { return signalPort_; }
    uint16_t RelayPort() const { return relayPort_; }
    std::string HostPort() const; // "127.0.0.1:<signalling port>"

    // Whether a user has a connection at the messaging server: "call" answers 401 for a
    // target without one. Unset: everyone is online.
    void SetOnlineCheck(std::function<bool(const std::string& userId)> online);

    // Failures for "call", for relay registrations and for "end".
    void ScriptCall(SignalScript script);
    void ScriptRelay(SignalScript script);
    void ScriptEnd(SignalScript script);

    // Media through the relay from now on, counted apart for each destination: every
    // dropEvery-th datagram it would forward to one side is dropped (0: none), and with
    // swapPairs each remaining pair to one side goes out in reverse order. A datagram waiting
    // for its partner waits until the partner comes or ReleaseHeldMedia: no clock decides.
    void ScriptRelayMedia(int dropEvery, bool swapPairs);
    // While on, every datagram the relay would forward waits, before the script above sees
    // it, until ReleaseHeldMedia: the test decides when a burst goes out.
    void HoldRelayMedia(bool hold);
    // The waiting datagrams go through the script in the order they came, then a datagram
    // still waiting for a partner goes out alone. Holding stays as it was.
    void ReleaseHeldMedia();
    // Datagrams waiting for ReleaseHeldMedia.
    int HeldMedia();
    // Datagrams the relay dropped on that script, to every side or to the side on 127.0.0.1
    // at toPort.
    int DroppedMedia();
    int DroppedMedia(uint16_t toPort);

    std::vector<DatagramRecord> Datagrams();
    // Datagrams the relay forwarded.
    int Forwarded();

private:
    struct Session {
        std::vector<sockaddr_in> sides;
        std::vector<std::string> users; // caller, target
    };
    struct Held {
        std::string bytes;
        sockaddr_in to{};
    };
    void Run();
    void ForwardLocked(const std::string& bytes, const sockaddr_in& to);
    void ScriptedForwardLocked(const std::string& bytes, const sockaddr_in& to);
    void FlushHeldLocked();
    void OnSignal(const std::string& bytes, const sockaddr_in& from);
    void OnRelay(const std::string& bytes, const sockaddr_in& from);
    void SendLocked(int fd, bool relay, const std::string& bytes, const sockaddr_in& to);
    bool TakeScript(std::deque<SignalScript>& queue, SignalScript* script);

    std::mutex onlineLock_; // taken before lock_ when both are held
    std::function<bool(const std::string&)> online_;
    std::mutex lock_; // guards the fields below but the thread and the sockets
    std::deque<SignalScript> callScripts_, relayScripts_, endScripts_;
    std::vector<DatagramRecord> records_;
    std::map<std::string, Session> sessions_;
    int nextSession_ = 1;
    int forwarded_ = 0;
    int dropEvery_ = 0;
    bool swapPairs_ = false;
    bool holdMedia_ = false;
    std::map<uint64_t, int> mediaSeen_;    // by destination
    std::map<uint64_t, int> droppedMedia_; // by destination
    std::vector<Held> held_;               // waiting for a partner: at most one per destination
    std::vector<Held> holding_;            // waiting for ReleaseHeldMedia
    bool stop_ = false;
    int signalFd_ = -1;
    int relayFd_ = -1;
    uint16_t signalPort_ = 0;
    uint16_t relayPort_ = 0;
    WakePipe wake_; // tells the thread to look at stop_
    std::thread thread_;
};

} // namespace testbed
