// The testbed's own QMTP codec, independent of the client's: cuts frames out of a
// byte stream, decodes them in either direction, and builds frames of both sides
// (the server's answers and pushes, and a peer's CONNECT, PUBLISH and QUERY with
// their signature) for the messaging server and the tests that play a client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testbed::qmtp {

enum Type : uint8_t {
    kConnect = 1,
    kConnack = 2,
    kPublish = 3,
    kPuback = 4,
    kQuery = 5,
    kQueryAck = 6,
    kQueryConfirm = 7,
    kPingReq = 12,
    kPingResp = 13,
    kDisconnect = 14,
};

// Which side wrote the frame: PUBLISH, PUBACK and the acknowledgements differ by direction.
enum class Direction { FromClient, FromServer };

struct Frame {
    uint8_t header = 0;
    uint8_t type = 0;
    uint8_t qos = 0;
    bool checksumOk = false;
    bool signatureOk = false; // PUBLISH and QUERY from a client
    bool complete = true;     // every field of the type's layout was present
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> body; // unscrambled
    // CONNECT
    std::string protocol;
    uint8_t version = 0, flags = 0;
    uint16_t keepAlive = 0;
    std::string clientId, willTopic, willMessage, userName, password;
    // CONNACK: code and user id; PUBACK, QUERYACK: status; DISCONNECT: reason
    uint16_t code = 0;
    std::string userId;
    uint32_t serverTime = 0;
    // PUBLISH, QUERY
    std::string topic, targetId;
    uint16_t messageId = 0;
    std::string payload;
};

// Bodies larger than this are refused as a broken stream.
constexpr size_t kMaxBody = 4 << 20;

enum class Cut { Frame, NeedMore, Broken };

// Takes one whole frame from the front of `in` and decodes it. Broken: the length
// field runs past its limit or announces a body over kMaxBody.
Cut TakeFrame(std::vector<uint8_t>& in, Direction direction, Frame& out);
// Decodes one whole frame (as written by the given side).
Frame Decode(const std::vector<uint8_t>& frame, Direction direction);

void Scramble(std::vector<uint8_t>& body);
std::vector<uint8_t> Wrap(uint8_t header, std::vector<uint8_t> body);

// Server side.
std::vector<uint8_t> Connack(uint16_t code, const std::string& userId);
std::vector<uint8_t> Puback(uint16_t messageId, uint32_t serverTime, uint16_t status);
// No payload at all when `payload` is empty.
std::vector<uint8_t> QueryAck(uint16_t messageId, uint32_t serverTime, uint16_t status,
                              const std::string& payload, int qos = 0);
std::vector<uint8_t> ServerPublish(const std::string& topic, const std::string& targetId,
                                   uint16_t messageId, const std::string& payload, int qos,
                                   uint32_t serverTime);
std::vector<uint8_t> Disconnect(uint16_t reason);
std::vector<uint8_t> PingResp();

// Client side.
std::vector<uint8_t> Connect(const std::string& clientId, const std::string& userName,
                             const std::string& password);
std::vector<uint8_t> ClientPublish(const std::string& topic, const std::string& targetId,
                                   uint16_t messageId, const std::string& payload, int qos);
std::vector<uint8_t> ClientQuery(const std::string& topic, const std::string& targetId,
                                 uint16_t messageId, const std::string& payload, int qos);
std::vector<uint8_t> ClientPuback(uint16_t messageId);
std::vector<uint8_t> PingReq();

} // namespace testbed::qmtp
