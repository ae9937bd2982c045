/*
 * Turns QMTP frames into Frame structs and back. On the way in, TakeFrame cuts one frame off the
 * front of a stream buffer and hands it to Decode, which unscrambles the body and reads its fields
 * through a Reader. On the way out, each builder with a body lays it out in plain form and passes
 * it to Wrap, which adds the header, check byte and length and scrambles the body. Decode reports
 * a bad checksum, a bad signature or missing fields as flags in the Frame, so callers must look at
 * them. Nothing is kept between calls; the caller owns the stream buffer.
 */
#include "QmtpCodec.h"

#include "CMd5.h"
#include "QmtpWire.h"

#include <algorithm>
#include <cstring>

namespace testbed::qmtp {
namespace {

using wire::PutString;
using wire::PutU16;
using wire::PutU32;

// Bounds-checked cursor over a body it only references, so the vector must outlive it and stay
// unchanged. A read that doesn't fit returns zero or an empty string and clears `ok`, which is
// never set again, so one test after a run of reads covers them all.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    bool Need(size_t n) {
        if (at + n > b.size()) {
            ok = false;
            return false;
        }
        return true;
    }
    uint8_t U8() { return Need(1) ? b[at++] : 0; }
    uint16_t U16(bool lowFirst = false) {
        if (!Need(2)) {
            return 0;
        }
        uint16_t v = lowFirst ? uint16_t(b[at] | b[at + 1] << 8) : uint16_t(b[at] << 8 | b[at + 1]);
        at += 2;
        return v;
    }
    uint32_t U32() {
        if (!Need(4)) {
            return 0;
        }
        uint32_t v = uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
                     b[at + 3];
        at += 4;
        return v;
    }
    std::string Str() {
        uint16_t n = U16();
        if (!ok || !Need(n)) {
            return {};
        }
        std::string s(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return s;
    }
    std::string Rest() {
        std::string s(b.begin() + long(std::min(at, b.size())), b.end());
        at = b.size();
        return s;
    }
};

// Body of a client's PUBLISH or QUERY: the signature over everything but the last
// 8 bytes, with 8 zero bytes in its place while it is computed.
std::vector<uint8_t> SignedBody(const std::string& topic, const std::string& targetId,
                                uint16_t messageId, const std::string& payload) {
    std::vector<uint8_t> body(8, 0);
    PutString(body, topic);
    PutString(body, targetId);
    PutU16(body, messageId);
    body.insert(body.end(), payload.begin(), payload.end());
    // The size minus 8 drops the tail of the body, while the zeroed signature bytes in front are
    // hashed. With topic "a", an empty target id and payload "hello" the body has 20 bytes, and
    // the first 12 are hashed.
    std::string hex = CMd5::Hex(body.data(), body.size() - 8);
    // The signature is text: characters 16 to 23 of the hex digest.
    std::memcpy(body.data(), hex.data() + 16, 8);
    return body;
}

} // namespace

void Scramble(std::vector<uint8_t>& body) {
    wire::Xor(body);
}

std::vector<uint8_t> Wrap(uint8_t header, std::vector<uint8_t> body) {
    std::vector<uint8_t> out{header, 0};
    uint8_t check = header;
    size_t n = body.size();
    // Length in base 128, low digit first, with 0x80 set on every digit but the last: 200 bytes
    // become 0xC8 0x01. An empty body still gets one zero digit.
    do {
        uint8_t digit = n % 128;
        n /= 128;
        if (n) {
            digit |= 0x80;
        }
        out.push_back(digit);
        check ^= digit;
    } while (n);
    // The check byte is the XOR of the header and the length digits; the body is not covered.
    out[1] = check;
    Scramble(body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// On NeedMore and Broken `in` is left as it was, so after NeedMore the caller can append bytes and
// call again. Bytes behind the frame taken stay for the next call.
Cut TakeFrame(std::vector<uint8_t>& in, Direction direction, Frame& out) {
    size_t size = 0;
    size_t i = 2;
    int shift = 0;
    for (;;) {
        if (i >= in.size()) {
            return Cut::NeedMore;
        }
        if (i >= 6) {
            return Cut::Broken; // four length bytes cover every body this server accepts
        }
        size |= size_t(in[i] & 0x7F) << shift;
        shift += 7;
        if (!(in[i++] & 0x80)) {
            break;
        }
    }
    // Tested before waiting for the body, so an oversized announcement is refused at once instead
    // of being buffered.
    if (size > kMaxBody) {
        return Cut::Broken;
    }
    if (in.size() < i + size) {
        return Cut::NeedMore;
    }
    std::vector<uint8_t> frame(in.begin(), in.begin() + long(i + size));
    in.erase(in.begin(), in.begin() + long(i + size));
    out = Decode(frame, direction);
    return Cut::Frame;
}

Frame Decode(const std::vector<uint8_t>& frame, Direction direction) {
    Frame f;
    f.bytes = frame;
    if (frame.size() < 3) {
        f.complete = false;
        return f;
    }
    f.header = frame[0];
    f.type = frame[0] >> 4;
    f.qos = (frame[0] >> 1) & 3;
    size_t i = 2;
    uint8_t check = frame[0];
    // Only steps over the length digits while adding them to the check. Their value is not used:
    // all that follows counts as body, so `frame` must hold exactly one frame.
    while (i < frame.size()) {
        check ^= frame[i];
        if (!(frame[i++] & 0x80)) {
            break;
        }
    }
    f.checksumOk = check == frame[1];
    f.body.assign(frame.begin() + long(i), frame.end());
    Scramble(f.body);
    Reader r{f.body};
    bool fromClient = direction == Direction::FromClient;
    switch (f.type) {
    case kConnect:
        f.protocol = r.Str();
        f.version = r.U8();
        f.flags = r.U8();
        f.keepAlive = r.U16(true);
        f.clientId = r.Str();
        if (f.flags & 0x04) {
            f.willTopic = r.Str();
            f.willMessage = r.Str();
        }
        if (f.flags & 0x80) {
            f.userName = r.Str();
        }
        if (f.flags & 0x40) {
            f.password = r.Str();
        }
        break;
    case kConnack:
        f.code = r.U16();
        // The user id is present only on success, so a refusal with just a code is still complete.
        if (r.ok && f.code == 0) {
            f.userId = r.Str();
        }
        break;
    case kPublish:
    case kQuery:
        // The guard keeps the size minus 8 from wrapping around. The hash runs on a zeroed copy
        // because the received signature is still needed for the comparison.
        if (f.body.size() >= 8) {
            std::vector<uint8_t> zeroed = f.body;
            std::fill(zeroed.begin(), zeroed.begin() + 8, 0);
            std::string hex = CMd5::Hex(zeroed.data(), zeroed.size() - 8);
            f.signatureOk = std::memcmp(hex.data() + 16, f.body.data(), 8) == 0;
        }
        // In a body shorter than 8 bytes this lies past the end; the next read then fails and the
        // frame ends up incomplete.
        r.at = 8;
        if (!fromClient) {
            f.serverTime = r.U32();
        }
        f.topic = r.Str();
        f.targetId = r.Str();
        f.messageId = r.U16();
        // After a failed read the position is no longer a field boundary, so the payload stays
        // empty.
        if (r.ok) {
            f.payload = r.Rest();
        }
        break;
    case kPuback:
        f.messageId = r.U16();
        // A client's PUBACK ends after the message id; decoding one as FromServer would mark it
        // incomplete.
        if (!fromClient) {
            f.serverTime = r.U32();
            f.code = r.U16();
        }
        break;
    case kQueryAck:
        f.messageId = r.U16();
        f.serverTime = r.U32();
        f.code = r.U16();
        if (r.ok) {
            f.payload = r.Rest();
        }
        break;
    case kQueryConfirm:
        f.messageId = r.U16();
        break;
    case kDisconnect:
        f.code = r.U16();
        break;
    default:
        break;
    }
    // Types without fields, such as pings, and unknown types reach this with `ok` still true.
    f.complete = r.ok;
    return f;
}

std::vector<uint8_t> Connack(uint16_t code, const std::string& userId) {
    std::vector<uint8_t> body;
    PutU16(body, code);
    if (code == 0) {
        PutString(body, userId);
    }
    return Wrap(0x20, body);
}

std::vector<uint8_t> Puback(uint16_t messageId, uint32_t serverTime, uint16_t status) {
    std::vector<uint8_t> body;
    PutU16(body, messageId);
    PutU32(body, serverTime);
    PutU16(body, status);
    return Wrap(0x40, body);
}

std::vector<uint8_t> QueryAck(uint16_t messageId, uint32_t serverTime, uint16_t status,
                              const std::string& payload, int qos) {
    std::vector<uint8_t> body;
    PutU16(body, messageId);
    PutU32(body, serverTime);
    PutU16(body, status);
    body.insert(body.end(), payload.begin(), payload.end());
    return Wrap(uint8_t(0x60 | (qos & 3) << 1), body);
}

std::vector<uint8_t> ServerPublish(const std::string& topic, const std::string& targetId,
                                   uint16_t messageId, const std::string& payload, int qos,
                                   uint32_t serverTime) {
    // Eight filler bytes hold the signature's place, because Decode starts reading at offset 8 in
    // both directions.
    std::vector<uint8_t> body(8, 'S'); // the client skips the signature
    PutU32(body, serverTime);
    PutString(body, topic);
    PutString(body, targetId);
    PutU16(body, messageId);
    body.insert(body.end(), payload.begin(), payload.end());
    return Wrap(uint8_t(0x30 | (qos & 3) << 1), body);
}

std::vector<uint8_t> Disconnect(uint16_t reason) {
    std::vector<uint8_t> body;
    PutU16(body, reason);
    return Wrap(0xE0, body);
}

std::vector<uint8_t> PingResp() {
    // What Wrap would give for an empty body: with a zero length digit the check byte equals the
    // header.
    return {0xD0, 0xD0, 0x00};
}

std::vector<uint8_t> Connect(const std::string& clientId, const std::string& userName,
                             const std::string& password) {
    std::vector<uint8_t> body;
    PutString(body, "Qexon");
    body.push_back(3);
    // Bit 0x04 announces the will topic and message, which are therefore written below in every
    // case. With a user name and a password the flags become 0xE4.
    uint8_t flags = 0x24;
    if (!userName.empty()) {
        flags |= 0x80;
    }
    if (!password.empty()) {
        flags |= 0x40;
    }
    body.push_back(flags);
    body.push_back(10); // keep-alive, low byte first
    body.push_back(0);
    // Fields carry no tags, so this order must match the one in which Decode reads them.
    PutString(body, clientId);
    PutString(body, "CONNECT");
    PutString(body, "iOS--1.3.4");
    if (!userName.empty()) {
        PutString(body, userName);
    }
    if (!password.empty()) {
        PutString(body, password);
    }
    return Wrap(0x14, body);
}

std::vector<uint8_t> ClientPublish(const std::string& topic, const std::string& targetId,
                                   uint16_t messageId, const std::string& payload, int qos) {
    // The signature is made over the plain body, before Wrap scrambles it; Decode unscrambles
    // first and then checks. A qos of 1 gives the header 0x32.
    return Wrap(uint8_t(0x30 | (qos & 3) << 1), SignedBody(topic, targetId, messageId, payload));
}

std::vector<uint8_t> ClientQuery(const std::string& topic, const std::string& targetId,
                                 uint16_t messageId, const std::string& payload, int qos) {
    return Wrap(uint8_t(0x50 | (qos & 3) << 1), SignedBody(topic, targetId, messageId, payload));
}

std::vector<uint8_t> ClientPuback(uint16_t messageId) {
    std::vector<uint8_t> body;
    PutU16(body, messageId);
    return Wrap(0x40, body);
}

std::vector<uint8_t> PingReq() {
    return {0xC0, 0xC0, 0x00};
}

} // namespace testbed::qmtp
