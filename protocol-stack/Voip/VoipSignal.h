// Call signalling over UDP: the call request to the signalling server (found
// through the navigation lookup once per process), the registration with the
// media relay it names, the accept and the end requests. Every request runs on
// a detached thread of its own and reports to its IVoipCallback on that thread,
// then frees the callback.
#pragma once

#include "lookup/NavLookup.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class IVoipCallback {
public:
    virtual ~IVoipCallback() = default;
    virtual void OnData(const char* data, int length) = 0;
    virtual void OnError(int code, const char* text) = 0;
};

// Result codes besides the server's statuses.
namespace voipcode {
constexpr int kNoLookup = -1;   // "GetNav fail"
constexpr int kNoSocket = -2;   // system text
constexpr int kNoBind = -3;     // system text
constexpr int kSendFailed = -4; // system text
constexpr int kNoReply = -5;    // system text, or "bad reply" for a reply that cannot be read
} // namespace voipcode

// The flat requests; texts are UTF-8. Each takes ownership of the callback.
void StartVoip(const char* appKey, const char* token, const char* userId, const char* target,
               int localPort, IVoipCallback* callback);
void AcceptVoip(const char* appKey, const char* sessionId, const char* target, const char* relayIp,
                int relayPort, int localPort, int controlPort, IVoipCallback* callback);
void EndVoip(const char* appKey, const char* sessionId, const char* target,
             IVoipCallback* callback);

// The signalling lookup's HTTP POST: the URL's case kept, "Connection:
// keep-alive", "User-Agent: Qexon.VOIP". The reply is read until complete or
// closed, at most 64 KiB. False on any failure.
bool VoipHttpPost(const std::string& url, const std::string& body, CHeaderList& headers,
                  std::string* response);

namespace voip {

// Big-endian datagram fields: a 32-bit word; a string as a 16-bit length and
// its bytes.
class PacketWriter {
public:
    PacketWriter& Word(uint32_t value);
    PacketWriter& Str(const std::string& text); // longer than 65535 bytes: cut
    const std::string& Data() const { return out_; }

private:
    std::string out_;
};

class PacketReader {
public:
    PacketReader(const char* bytes, size_t length) : bytes_(bytes), length_(length) {}
    // False when fewer than four bytes are left.
    bool Word(uint32_t* value);
    // Absent when the read position is at the end, the length is 0, or the
    // length runs past the datagram (then Overrun() is true).
    std::optional<std::string> Str();
    bool Overrun() const { return overrun_; }

private:
    const char* bytes_;
    size_t length_;
    size_t at_ = 0;
    bool overrun_ = false;
};

// A call server's answer: status, and on 200 session id, relay IP and relay
// port text. False when the datagram is too short for its status word.
struct CallAnswer {
    uint32_t status = 0;
    std::optional<std::string> sessionId, relayIp, relayPort;
};
bool ReadCallAnswer(const char* bytes, size_t length, CallAnswer* answer);
// A relay port text: decimal digits only, 1 to 65535.
bool ParseRelayPort(const std::string& text, int* port);

// What the signalling requests share.
struct SignalSnapshot {
    int localPort = 0;
    int signalPort = 0;
    std::string relayIp;
    int relayPort = 0;
    std::string serverHost;
    int currentSocket = -1;
};
SignalSnapshot State();

// Socket time-out of the requests (30 s unless a test shortens it).
void SetTimeoutMs(int ms);
// Closes the current socket and forgets the looked-up server (tests).
void ResetState();

} // namespace voip
