// QMTP frames: building sent packets and cutting and reading received ones.
//
// Frame: header byte, checksum byte (header XOR each length byte), remaining
// length (base 128, least significant group first), body scrambled with a fixed
// 8-byte key. PUBLISH and QUERY bodies open with an 8-byte signature taken from
// the MD5 of the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ICallback;

enum _QmtpType : uint8_t {
    QMTP_CONNECT = 1,
    QMTP_CONNACK = 2,
    QMTP_PUBLISH = 3,
    QMTP_PUBACK = 4,
    QMTP_QUERY = 5,
    QMTP_QUERYACK = 6,
    QMTP_QUERYCONFIRM = 7,
    QMTP_PINGREQ = 12,
    QMTP_PINGRESP = 13,
    QMTP_DISCONNECT = 14,
};

// A received frame may not claim more than this body, nor use more than four
// length bytes: the connection closes instead of allocating what a peer asks.
constexpr uint32_t kQmtpMaxBody = 16u * 1024 * 1024;
constexpr int kQmtpMaxLengthBytes = 4;

// PINGREQ is a constant frame.
inline constexpr uint8_t kQmtpPingReq[3] = {0xC0, 0xC0, 0x00};

// Remaining-length bytes of a body size (1 to 8 bytes).
std::vector<uint8_t> EncodeRemainingLength(uint64_t size);
uint8_t XorChecksum(uint8_t header, const uint8_t* lengthBytes, size_t count);
// Scrambles or unscrambles a body in place (its own inverse).
void ScrambleBody(uint8_t* bytes, size_t size);
// The CONNECT will message: "iOS-<device text>-1.3.4".
std::string MakeVersionStr();
// Logs the first 32 bytes as hex.
void PrintBuff(const uint8_t* bytes, size_t size);

// Growable byte buffer with the field encodings of QMTP bodies.
class CQmtpBuffer {
public:
    CQmtpBuffer() { bytes_.reserve(2048); }
    void AppendU8(uint8_t v) { bytes_.push_back(v); }
    void AppendU16(uint16_t v);
    void AppendU16LowFirst(uint16_t v);
    // u16 length then the bytes; longer texts are cut at 65535 bytes.
    void AppendString(std::string_view text);
    void AppendRaw(const void* data, size_t size);
    std::vector<uint8_t>& Bytes() { return bytes_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Base of every sent packet: owns the complete frame.
class CQmtpPackage {
public:
    CQmtpPackage(_QmtpType type, bool dup, int qos);
    virtual ~CQmtpPackage() = default;
    virtual size_t Size() const { return frame_.Bytes().size(); }
    virtual const uint8_t* Data() const { return frame_.Bytes().data(); }
    virtual void Print() const { PrintBuff(Data(), Size()); }
    virtual ICallback* GetCallback() const { return nullptr; }

    _QmtpType Type() const { return type_; }
    int Qos() const { return qos_; }
    // The message id of a PUBLISH or QUERY; 0 for other packets.
    uint16_t MessageId() const { return messageId_; }

protected:
    // Signs (when asked), scrambles and appends the body behind the header byte.
    void Finish(CQmtpBuffer& body, bool sign);
    // The same in place, for a body whose size is known before it is built: BeginBody writes
    // the checksum and length of a body of bodySize bytes and returns where the body starts;
    // the caller appends exactly that many bytes to frame_, then SealBody signs and scrambles
    // them where they lie.
    size_t BeginBody(size_t bodySize);
    void SealBody(size_t at, bool sign);

    CQmtpBuffer frame_;
    _QmtpType type_;
    int qos_;
    uint16_t messageId_ = 0;
};

class CQmtpConnect : public CQmtpPackage {
public:
    CQmtpConnect(std::string_view willTopic, std::string_view clientId, std::string_view userName,
                 std::string_view password, int qos, int willRetain);
};

class CQmtpPublish : public CQmtpPackage {
public:
    CQmtpPublish(uint16_t messageId, const void* payload, size_t size, std::string_view topic,
                 std::string_view targetId, int qos, ICallback* callback);
    ICallback* GetCallback() const override { return callback_; }

protected:
    CQmtpPublish(_QmtpType type, uint16_t messageId, const void* payload, size_t size,
                 std::string_view topic, std::string_view targetId, int qos, ICallback* callback);

private:
    ICallback* callback_;
};

class CQmtpQuery : public CQmtpPublish {
public:
    CQmtpQuery(uint16_t messageId, const void* payload, size_t size, std::string_view topic,
               std::string_view targetId, int qos, ICallback* callback);
};

class CQmtpPublishAck : public CQmtpPackage {
public:
    CQmtpPublishAck(uint16_t messageId, const void* extra = nullptr, size_t extraSize = 0);
};

// Packets whose body is one u16: QUERYCONFIRM (message id), DISCONNECT (reason).
template <_QmtpType T> class CQmtpSimpleAck : public CQmtpPackage {
public:
    explicit CQmtpSimpleAck(uint16_t value) : CQmtpPackage(T, false, 0) {
        CQmtpBuffer body;
        body.AppendU16(value);
        Finish(body, false);
    }
};
using CQmtpQueryConfirm = CQmtpSimpleAck<QMTP_QUERYCONFIRM>;
using CQmtpDisconnect = CQmtpSimpleAck<QMTP_DISCONNECT>;

// Received bytes waiting to be cut into frames. Grows instead of dropping bytes.
class CInputRing {
public:
    void Write(const uint8_t* data, size_t size);
    size_t Size() const { return tail_ - head_; }
    uint8_t Peek(size_t i) const { return buf_[head_ + i]; }
    // Copies (or skips, with a null destination) up to size bytes; returns the count.
    size_t Read(uint8_t* dst, size_t size);
    void Clear() { head_ = tail_ = 0; }

private:
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
    size_t tail_ = 0;
};

struct _tagQmtpFrame {
    uint8_t type = 0;
    uint8_t dup = 0;
    uint8_t qos = 0;
    uint8_t retain = 0;
    uint32_t size = 0;
    uint32_t received = 0;
    std::vector<uint8_t> body;
};

enum class CutResult { None, Frame, Bad };

// Cuts one frame out of the ring. A frame whose body is still incomplete is kept
// in pending. Bad: more than four length bytes or a body above kQmtpMaxBody.
CutResult ReadQmtpPackage(CInputRing& ring, std::optional<_tagQmtpFrame>& pending,
                          _tagQmtpFrame& out);

// Bounds-checked reader over an unscrambled received body.
class CQmtpReader {
public:
    CQmtpReader(const uint8_t* body, size_t size) : start_(body), size_(size) {}
    bool ReadU16(uint16_t& v);
    bool ReadU32(uint32_t& v);
    // Absent for a length of 0 or a field starting at the end; false when the
    // length runs past the body.
    bool ReadString(std::optional<std::string>& v);
    bool Skip(size_t n);
    const uint8_t* Take(size_t n);
    size_t Remaining() const { return size_ - cursor_; }

private:
    const uint8_t* start_;
    size_t size_;
    size_t cursor_ = 0;
};

// Received packets, read from unscrambled bodies; empty when the body is short.
struct QmtpConnack {
    uint16_t code = 0;
    std::optional<std::string> userId;
};
struct QmtpPublishIn {
    uint32_t serverTime = 0;
    std::optional<std::string> topic;
    std::optional<std::string> targetId;
    uint16_t messageId = 0;
    std::vector<uint8_t> payload;
};
struct QmtpAckIn { // PUBACK and QUERYACK
    uint16_t messageId = 0;
    uint32_t serverTime = 0;
    uint16_t status = 0;
    std::vector<uint8_t> payload; // QUERYACK only
};
std::optional<QmtpConnack> ReadConnack(const std::vector<uint8_t>& body);
std::optional<QmtpPublishIn> ReadPublish(const std::vector<uint8_t>& body);
std::optional<QmtpAckIn> ReadAck(const std::vector<uint8_t>& body, bool withPayload);
std::optional<uint16_t> ReadDisconnect(const std::vector<uint8_t>& body);
