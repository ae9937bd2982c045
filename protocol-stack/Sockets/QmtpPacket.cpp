/*
 * Turns outgoing QMTP packets into complete frames and cuts received bytes back into frames and
 * fields. A sent packet is finished when its constructor returns: the base class writes the header
 * byte, then the body goes through Finish, or is built in the frame between BeginBody and
 * SealBody. Received bytes enter CInputRing, and ReadQmtpPackage takes frames out, keeping an
 * unfinished one in the caller's pending slot between calls. The bodies it hands over are still
 * scrambled, so ScrambleBody must run on them before ReadConnack, ReadPublish, ReadAck or
 * ReadDisconnect.
 */
#include "QmtpPacket.h"

#include "CMd5.h"
#include "QxEnv.h"

#include <algorithm>
#include <cstring>

// The device text set through SetDevInfo (kept by the channel registry).
std::string QmtpDeviceText();

namespace {
constexpr uint8_t kScrambleKey[8] = {0x3C, 0x9A, 0x61, 0xE7, 0x05, 0xB8, 0x4F, 0xD2};
constexpr size_t kSignatureSize = 8;
} // namespace

namespace {

// The remaining-length digits of a body of this size, into out; their count.
size_t RemainingLengthDigits(uint64_t size, uint8_t (&out)[8]) {
    // Size 0 still yields one digit, since the loop runs before it tests. 300 gives 0xAC 0x02: its
    // low seven bits 0x2C with bit 7 set, then 300 >> 7 = 2. The bound of 8 keeps the writes
    // inside out.
    size_t n = 0;
    do {
        uint8_t b = size & 0x7F;
        size >>= 7;
        if (size) {
            b |= 0x80;
        }
        out[n++] = b;
    } while (size && n < 8);
    return n;
}

} // namespace

std::vector<uint8_t> EncodeRemainingLength(uint64_t size) {
    uint8_t digits[8];
    const size_t n = RemainingLengthDigits(size, digits);
    return std::vector<uint8_t>(digits, digits + n);
}

uint8_t XorChecksum(uint8_t header, const uint8_t* lengthBytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        header ^= lengthBytes[i];
    }
    return header;
}

void ScrambleBody(uint8_t* bytes, size_t size) {
    // Eight bytes at a time: the key repeats every eight bytes from the start
    // of the body, so each aligned word of the body meets the whole key.
    uint64_t key;
    // Key and words are loaded in the same byte order, so the result equals a byte-by-byte XOR on
    // any machine; memcpy also permits an unaligned body.
    std::memcpy(&key, kScrambleKey, sizeof key);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word ^= key;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    // At most seven bytes remain, and i is a multiple of 8 here, so the key starts again at its
    // first byte.
    for (; i < size; ++i) {
        bytes[i] ^= kScrambleKey[i & 7];
    }
}

std::string MakeVersionStr() {
    std::string text = "iOS-" + QmtpDeviceText() + "-1.3.4";
    QX_CHANNEL_LOG("version: %s", text.c_str());
    return text;
}

void PrintBuff(const uint8_t* bytes, size_t size) {
    if (!qx::ChannelLogging()) {
        return;
    }
    std::string hex;
    // Two hex digits, a space and the terminating zero.
    char item[4];
    for (size_t i = 0; i < size && i < 32; ++i) {
        snprintf(item, sizeof item, "%02x ", bytes[i]);
        hex += item;
    }
    QX_CHANNEL_LOG("%s", hex.c_str());
}

void CQmtpBuffer::AppendU16(uint16_t v) {
    bytes_.push_back(uint8_t(v >> 8));
    bytes_.push_back(uint8_t(v));
}

void CQmtpBuffer::AppendU16LowFirst(uint16_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
}

void CQmtpBuffer::AppendString(std::string_view text) {
    // The prefix counts the bytes really written, so a cut text still reads back as one whole
    // field.
    size_t n = text.size() > 0xFFFF ? 0xFFFF : text.size();
    AppendU16(uint16_t(n));
    AppendRaw(text.data(), n);
}

void CQmtpBuffer::AppendRaw(const void* data, size_t size) {
    if (size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
}

CQmtpPackage::CQmtpPackage(_QmtpType type, bool /*dup*/, int qos) : type_(type), qos_(qos) {
    uint8_t header = uint8_t(type << 4);
    // Type sits in the high four bits and qos in bits 1 and 2: a PUBLISH with qos 1 gives 0x32. A
    // qos outside 0 to 3 leaves these bits clear instead of spilling into their neighbours, while
    // qos_ keeps the value given.
    if (qos >= 0 && qos <= 3) {
        header |= uint8_t(qos << 1);
    }
    frame_.AppendU8(header & 0xFE);
}

size_t CQmtpPackage::BeginBody(size_t bodySize) {
    uint8_t length[8];
    const size_t n = RemainingLengthDigits(bodySize, length);
    auto& f = frame_.Bytes();
    f.reserve(f.size() + 1 + n + bodySize);
    // The header must already be in the frame, as the checksum covers it. For header 0x32 and a
    // body of 300 bytes the checksum is 0x32 ^ 0xAC ^ 0x02 = 0x9C, and the body starts at index 4.
    f.push_back(XorChecksum(f[0], length, n));
    f.insert(f.end(), length, length + n);
    return f.size();
}

void CQmtpPackage::SealBody(size_t at, bool sign) {
    auto& f = frame_.Bytes();
    // This pointer holds only while the frame does not grow, so every append must come before
    // sealing.
    uint8_t* body = f.data() + at;
    const size_t size = f.size() - at;
    if (sign && size >= kSignatureSize) {
        // The signature is characters 16 to 23 of the lower-case hex digest (its bytes 8 to
        // 11) of the body without its last eight bytes, taken while the signature's own place
        // still holds zeros. Every publish is signed: the digits are written straight in.
        CMd5 md5;
        md5.Update(body, size - kSignatureSize);
        const uint8_t* digest = md5.Digest();
        static constexpr char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < kSignatureSize / 2; ++i) {
            // Each digest byte becomes two characters, high half first: 0xA7 is written as "a7".
            body[2 * i] = uint8_t(kHex[digest[8 + i] >> 4]);
            body[2 * i + 1] = uint8_t(kHex[digest[8 + i] & 0x0f]);
        }
    }
    // Scrambling comes last because the signature is taken over the plain body and is itself
    // scrambled with the rest.
    ScrambleBody(body, size);
}

void CQmtpPackage::Finish(CQmtpBuffer& body, bool sign) {
    const auto& b = body.Bytes();
    const size_t at = BeginBody(b.size());
    frame_.AppendRaw(b.data(), b.size());
    SealBody(at, sign);
}

CQmtpConnect::CQmtpConnect(std::string_view willTopic, std::string_view clientId,
                           std::string_view userName, std::string_view password, int qos,
                           int willRetain)
    : CQmtpPackage(QMTP_CONNECT, false, qos) {
    // Flag bits announce the optional fields, and the appends below repeat the same tests, so both
    // must change together. A user name and password alone, with qos and willRetain 0, give 0xC0.
    uint8_t flags = 0;
    if (!userName.empty()) {
        flags |= 0x80;
    }
    if (!password.empty()) {
        flags |= 0x40;
    }
    if (willRetain) {
        flags |= 0x20;
    }
    if (!willTopic.empty()) {
        flags |= 0x04;
    }
    if (qos != 0) {
        flags |= uint8_t(qos << 1);
    }
    CQmtpBuffer body;
    body.AppendString("Qexon");
    body.AppendU8(3);
    body.AppendU8(flags);
    // Low byte first, unlike the other numbers in these bodies: 0x0A 0x00.
    body.AppendU16LowFirst(10);
    body.AppendString(clientId);
    if (!willTopic.empty()) {
        body.AppendString(willTopic);
        body.AppendString(MakeVersionStr());
    }
    if (!userName.empty()) {
        body.AppendString(userName);
    }
    if (!password.empty()) {
        body.AppendString(password);
    }
    // Unsigned, so no room is reserved at the front; signing here would overwrite the protocol
    // name.
    Finish(body, false);
}

CQmtpPublish::CQmtpPublish(_QmtpType type, uint16_t messageId, const void* payload, size_t size,
                           std::string_view topic, std::string_view targetId, int qos,
                           ICallback* callback)
    : CQmtpPackage(type, false, qos), callback_(callback) {
    messageId_ = messageId;
    // Built in the frame itself: the body is most of a publish, and copying it from a
    // buffer of its own would be a second pass over the payload on the caller's thread.
    const size_t topicLength = std::min<size_t>(topic.size(), 0xFFFF);
    const size_t targetLength = std::min<size_t>(targetId.size(), 0xFFFF);
    // This sum must equal the bytes appended below, or the length already written would be wrong;
    // hence both texts are limited just as AppendString limits them. A topic of 3, a target of 2
    // and a payload of 10 bytes give 8 + 5 + 4 + 2 + 10 = 29.
    const size_t at = BeginBody(kSignatureSize + 2 + topicLength + 2 + targetLength + 2 + size);
    for (size_t i = 0; i < kSignatureSize; ++i) {
        frame_.AppendU8(0);
    }
    // A sent body has no server time, whereas ReadPublish expects one right after the signature,
    // so the two layouts are not interchangeable.
    frame_.AppendString(topic);
    frame_.AppendString(targetId);
    frame_.AppendU16(messageId);
    frame_.AppendRaw(payload, size);
    SealBody(at, true);
}

CQmtpPublish::CQmtpPublish(uint16_t messageId, const void* payload, size_t size,
                           std::string_view topic, std::string_view targetId, int qos,
                           ICallback* callback)
    : CQmtpPublish(QMTP_PUBLISH, messageId, payload, size, topic, targetId, qos, callback) {}

// Body and signature are those of a publish; just the type in the header differs.
CQmtpQuery::CQmtpQuery(uint16_t messageId, const void* payload, size_t size, std::string_view topic,
                       std::string_view targetId, int qos, ICallback* callback)
    : CQmtpPublish(QMTP_QUERY, messageId, payload, size, topic, targetId, qos, callback) {
    QX_CHANNEL_LOG("query Qos(%d) callback(%p)", qos, static_cast<void*>(callback));
}

CQmtpPublishAck::CQmtpPublishAck(uint16_t messageId, const void* extra, size_t extraSize)
    : CQmtpPackage(QMTP_PUBACK, false, 0) {
    CQmtpBuffer body;
    body.AppendU16(messageId);
    body.AppendRaw(extra, extraSize);
    Finish(body, false);
}

void CInputRing::Write(const uint8_t* data, size_t size) {
    if (!size) {
        return;
    }
    // Live bytes lie in one piece from head_ to tail_, with no wrap-around. Room is first won by
    // moving them to the front, and the buffer grows only if that is not enough. With 20480 bytes,
    // head_ 15000 and tail_ 20000, a write of 1000 moves 5000 bytes and ends at 6000.
    if (tail_ + size > buf_.size()) {
        if (head_ > 0) {
            std::memmove(buf_.data(), buf_.data() + head_, tail_ - head_);
            tail_ -= head_;
            head_ = 0;
        }
        if (tail_ + size > buf_.size()) {
            buf_.resize(std::max(tail_ + size, buf_.size() < 20480 ? 20480 : buf_.size() * 2));
        }
    }
    std::memcpy(buf_.data() + tail_, data, size);
    tail_ += size;
}

size_t CInputRing::Read(uint8_t* dst, size_t size) {
    size_t n = std::min(size, Size());
    if (dst && n) {
        std::memcpy(dst, buf_.data() + head_, n);
    }
    head_ += n;
    // Once drained, both ends return to the start, which spares the next Write a move.
    if (head_ == tail_) {
        head_ = tail_ = 0;
    }
    return n;
}

CutResult ReadQmtpPackage(CInputRing& ring, std::optional<_tagQmtpFrame>& pending,
                          _tagQmtpFrame& out) {
    // The header of a pending frame has already left the ring, so the next bytes belong to its
    // body. With 60 of 100 body bytes received and 50 waiting, 40 are taken and 10 stay for the
    // next frame. Ring and pending must therefore be cleared together.
    if (pending) {
        _tagQmtpFrame& f = *pending;
        f.received += uint32_t(ring.Read(f.body.data() + f.received, f.size - f.received));
        if (f.received < f.size) {
            return CutResult::None;
        }
        out = std::move(f);
        pending.reset();
        return CutResult::Frame;
    }
    // Header, checksum, then length bytes up to one without bit 7.
    size_t have = ring.Size();
    // The shortest frame is header, checksum and one length byte, as in kQmtpPingReq.
    if (have < 3) {
        return CutResult::None;
    }
    uint64_t size = 0;
    size_t lengthBytes = 0;
    for (;;) {
        // Tested before asking for more input, so a fourth length byte with bit 7 set fails at
        // once instead of waiting for a fifth.
        if (lengthBytes == size_t(kQmtpMaxLengthBytes)) {
            return CutResult::Bad;
        }
        // Nothing has been consumed yet; the next call starts again at the header.
        if (2 + lengthBytes >= have) {
            return CutResult::None;
        }
        uint8_t b = ring.Peek(2 + lengthBytes);
        // 0xAC 0x02 gives 44 + (2 << 7) = 300.
        size |= uint64_t(b & 0x7F) << (7 * lengthBytes);
        ++lengthBytes;
        if (!(b & 0x80)) {
            break;
        }
    }
    if (size > kQmtpMaxBody) {
        return CutResult::Bad;
    }
    uint8_t header = ring.Peek(0);
    // The prefix is consumed only once the length is complete and accepted. After Bad it is still
    // in the ring, so another call on the same bytes gives Bad again.
    ring.Read(nullptr, 2 + lengthBytes);
    _tagQmtpFrame f;
    f.type = header >> 4;
    // Holds 8 or 0, not 1 or 0.
    f.dup = header & 0x08;
    f.qos = (header >> 1) & 3;
    f.size = uint32_t(size);
    if (f.size == 0) {
        out = std::move(f);
        return CutResult::Frame;
    }
    // Allocated in full now, so later calls can continue writing at the received offset.
    f.body.resize(f.size);
    f.received = uint32_t(ring.Read(f.body.data(), f.size));
    if (f.received < f.size) {
        pending = std::move(f);
        return CutResult::None;
    }
    out = std::move(f);
    return CutResult::Frame;
}

bool CQmtpReader::ReadU16(uint16_t& v) {
    // A failed read leaves v and the cursor as they were.
    if (Remaining() < 2) {
        return false;
    }
    v = uint16_t(start_[cursor_] << 8 | start_[cursor_ + 1]);
    cursor_ += 2;
    return true;
}

bool CQmtpReader::ReadU32(uint32_t& v) {
    if (Remaining() < 4) {
        return false;
    }
    const uint8_t* p = start_ + cursor_;
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    cursor_ += 4;
    return true;
}

bool CQmtpReader::ReadString(std::optional<std::string>& v) {
    v.reset();
    if (Remaining() == 0) {
        return true; // starts at the end of the body: absent
    }
    uint16_t n;
    if (!ReadU16(n)) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    // The length has been consumed by now, so after a false the cursor no longer stands at the
    // start of a field; the callers here give up at the first false.
    if (Remaining() < n) {
        return false;
    }
    v.emplace(reinterpret_cast<const char*>(start_ + cursor_), n);
    cursor_ += n;
    return true;
}

bool CQmtpReader::Skip(size_t n) {
    // The test for 0 matters on an empty body, whose data pointer may be null although skipping
    // nothing succeeds.
    return Take(n) != nullptr || n == 0;
}

const uint8_t* CQmtpReader::Take(size_t n) {
    if (Remaining() < n) {
        return nullptr;
    }
    // Points into the body without copying, so it is valid only as long as the body is.
    const uint8_t* p = start_ + cursor_;
    cursor_ += n;
    return p;
}

std::optional<QmtpConnack> ReadConnack(const std::vector<uint8_t>& body) {
    CQmtpReader r(body.data(), body.size());
    QmtpConnack c;
    if (!r.ReadU16(c.code)) {
        return std::nullopt;
    }
    // The user id is read only for code 0; with another code it stays absent and any further bytes
    // are ignored.
    if (c.code == 0 && !r.ReadString(c.userId)) {
        return std::nullopt;
    }
    return c;
}

std::optional<QmtpPublishIn> ReadPublish(const std::vector<uint8_t>& body) {
    CQmtpReader r(body.data(), body.size());
    QmtpPublishIn p;
    // The operands follow the order of the fields, and the first short one ends the reading. Even
    // with both texts empty a body needs 8 + 4 + 2 + 2 + 2 = 18 bytes.
    if (!r.Skip(kSignatureSize) || !r.ReadU32(p.serverTime) || !r.ReadString(p.topic) ||
        !r.ReadString(p.targetId) || !r.ReadU16(p.messageId)) {
        return std::nullopt;
    }
    size_t n = r.Remaining();
    const uint8_t* rest = r.Take(n);
    p.payload.assign(rest, rest + n);
    return p;
}

std::optional<QmtpAckIn> ReadAck(const std::vector<uint8_t>& body, bool withPayload) {
    CQmtpReader r(body.data(), body.size());
    QmtpAckIn a;
    if (!r.ReadU16(a.messageId) || !r.ReadU32(a.serverTime) || !r.ReadU16(a.status)) {
        return std::nullopt;
    }
    // Without withPayload, bytes after the eight fixed ones are left unread and payload stays
    // empty.
    if (withPayload) {
        size_t n = r.Remaining();
        const uint8_t* rest = r.Take(n);
        a.payload.assign(rest, rest + n);
    }
    return a;
}

std::optional<uint16_t> ReadDisconnect(const std::vector<uint8_t>& body) {
    CQmtpReader r(body.data(), body.size());
    uint16_t reason;
    if (!r.ReadU16(reason)) {
        return std::nullopt;
    }
    return reason;
}
