// Byte vectors below were worked out by hand from the frame rules (header,
// header-XOR-length checksum, base-128 length, body XOR 3C9A61E705B84FD2, and
// MD5 characters 16..23 as the signature), not produced by this code.
#include "QmtpPacket.h"

#include "CMd5.h"
#include "Hex.h"
#include "QmtpWork.h"

#include <gtest/gtest.h>

namespace {

// Shows the whole finished packet, scrambled body included, so one string comparison covers
// header, checksum, length and fields.
std::string FrameHex(const CQmtpPackage& p) {
    return ToHex(p.Data(), p.Size());
}

TEST(QmtpFrame, RemainingLengthAndChecksum) {
    // The sizes sit on both sides of each point where a digit is added. For 200, the low seven
    // bits 48 get the continuation bit and give C8, then 200 >> 7 leaves 01.
    struct Case {
        uint64_t size;
        const char* bytes;
    } cases[] = {
        {0, "00"},        {127, "7F"},         {128, "80 01"},        {200, "C8 01"},
        {16383, "FF 7F"}, {16384, "80 80 01"}, {2097151, "FF FF 7F"}, {2097152, "80 80 80 01"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ToHex(EncodeRemainingLength(c.size)), c.bytes) << c.size;
    }
    auto len = EncodeRemainingLength(200);
    // 30 ^ C8 ^ 01 = F9. With a zero length, as in the ping below, the checksum equals the header.
    EXPECT_EQ(XorChecksum(0x30, len.data(), len.size()), 0xF9);
    EXPECT_EQ(ToHex(kQmtpPingReq, 3), "C0 C0 00");
}

// Ten bytes are used because the key has eight: the ninth meets 3C again and the tenth gives 9A ^
// 01 = 9B. Each call starts at the first key byte, so a second call undoes the first.
TEST(QmtpFrame, ScramblingTwiceRestoresAndRestartsPerBody) {
    std::vector<uint8_t> body = FromHex("00 00 00 00 00 00 00 00 00 01");
    ScrambleBody(body.data(), body.size());
    EXPECT_EQ(ToHex(body), "3C 9A 61 E7 05 B8 4F D2 3C 9B");
    ScrambleBody(body.data(), body.size());
    EXPECT_EQ(ToHex(body), "00 00 00 00 00 00 00 00 00 01");
}

// Each body is one big-endian 16-bit number under the first two key bytes: 1234 becomes 3C ^ 12 =
// 2E and 9A ^ 34 = AE.
TEST(QmtpFrame, SmallAcknowledgementsAndDisconnect) {
    EXPECT_EQ(FrameHex(CQmtpPublishAck(1)), "40 42 02 3C 9B");
    EXPECT_EQ(FrameHex(CQmtpQueryConfirm(0x1234)), "70 72 02 2E AE");
    EXPECT_EQ(FrameHex(CQmtpDisconnect(3)), "E0 E2 02 3C 99");
}

TEST(QmtpFrame, ConnectFlagsFieldsAndWillMessage) {
    // The device text goes into the will message of both packets below, so it must be set before
    // they are built. Hyphens inside the values come out as underscores.
    SetDevInfo("Apple", "iPhone7-2", "8.1", "WIFI", "-");
    EXPECT_EQ(QmtpDeviceText(), "Apple|iPhone7_2|8.1|WIFI|_");
    // Flags 24 | 80 | 40 = E4; keep-alive 0A 00; will message "iOS-<device>-1.3.4".
    CQmtpConnect full("app", "dev", "key", "tok", 2, 1);
    // The body is 69 bytes (45): 13 up to the keep-alive and client id length, 3 for "dev", then
    // length-prefixed "app" (5), the 36-character will message (38), "key" (5) and "tok" (5). The
    // flags are the ninth body byte, so they meet 3C again: E4 ^ 3C = D8.
    EXPECT_EQ(FrameHex(full),
              "14 51 45 3C 9F 30 82 7D D7 21 D1 D8 90 61 E7 06 DC 2A A4 3C 99 00 97 75 B8 6B BB "
              "73 C9 4C A6 75 C8 23 B7 40 F3 31 8F 6A D6 2A E5 63 A8 1D DF 2B 89 33 85 75 DC 28 "
              "9B 5A 95 7E FC 0F B4 55 E7 06 D3 2A AB 3C 99 15 88 6E");
    // No user, no token: flags 24 only, the client id still written as 00 00.
    CQmtpConnect bare("CONNECT", "", "", "", 2, 1);
    // User and token are left out entirely, without even a zero length: 13 + 9 for "CONNECT" + 38
    // for the will message = 60 (3C).
    EXPECT_EQ(FrameHex(bare), "14 28 3C 3C 9F 30 82 7D D7 21 D1 18 90 61 E7 05 B8 48 91 73 D4 2F "
                              "A2 46 EC 4F F6 55 D5 32 CA 44 C8 3F BE 59 E6 08 B7 6D D7 21 B7 0B "
                              "C5 53 9B 3D 96 7E AE 6B D3 27 AE 79 E7 62 E3 12 A9 4F D3");
}

TEST(QmtpFrame, SignedPublishAndQuery) {
    const uint8_t hi[] = {'h', 'i'};
    // The 18-byte body (12) is signature 8, topic 3, target 3, id 2 and payload 2.
    CQmtpPublish publish(1, hi, 2, "t", "u", 1, nullptr);
    // MD5 of the body before signing is 6efa3f4f52c2fe012a0d22b264d4c681: "2a0d22b2".
    EXPECT_EQ(FrameHex(publish), "32 20 12 0E FB 51 83 37 8A 2D E0 3C 9B 15 E7 04 CD 4F D3 54 F3");
    CQmtpQuery query(2, nullptr, 0, "q", "", 0, nullptr);
    // Empty payload and target: still signed over all but the last 8 bytes ("d7ed1712").
    EXPECT_EQ(FrameHex(query), "50 5F 0F 58 AD 04 83 34 8F 7E E0 3C 9B 10 E7 05 B8 4D");
}

// A publish written out the long way from the frame rules, for bodies too long to check by
// hand: lengths of one, two and three digits, and payloads larger than a frame's first buffer.
std::vector<uint8_t> PublishByTheRules(uint8_t header, uint16_t id,
                                       const std::vector<uint8_t>& payload,
                                       const std::string& topic, const std::string& target) {
    // Eight zero bytes hold the signature's place. They must be there before hashing, because the
    // digest covers them as zeros.
    std::vector<uint8_t> body(8, 0);
    for (const std::string* text : {&topic, &target}) {
        body.push_back(uint8_t(text->size() >> 8));
        body.push_back(uint8_t(text->size()));
        body.insert(body.end(), text->begin(), text->end());
    }
    body.push_back(uint8_t(id >> 8));
    body.push_back(uint8_t(id));
    body.insert(body.end(), payload.begin(), payload.end());
    // The last 8 bytes stay out of the digest. The subtraction cannot wrap, since two string
    // lengths and the id make the body at least 14 bytes.
    const std::string hex = CMd5::Hex(body.data(), body.size() - 8);
    // The signature is stored as eight hex characters, not as four raw bytes. Scrambling comes
    // after this step, so it covers the signature too.
    std::copy(hex.begin() + 16, hex.begin() + 24, body.begin());
    const uint8_t key[8] = {0x3C, 0x9A, 0x61, 0xE7, 0x05, 0xB8, 0x4F, 0xD2};
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] ^= key[i % 8];
    }
    std::vector<uint8_t> length;
    // The test for zero comes after the push, so at least one digit is always written. The digits
    // are worked out here without EncodeRemainingLength, so an error there cannot hide in the
    // expected frame.
    for (size_t n = body.size();;) {
        length.push_back(uint8_t((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
        n >>= 7;
        if (n == 0) {
            break;
        }
    }
    std::vector<uint8_t> frame{header};
    uint8_t checksum = header;
    for (uint8_t b : length) {
        checksum ^= b;
    }
    frame.push_back(checksum);
    frame.insert(frame.end(), length.begin(), length.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

TEST(QmtpFrame, LongPublishesAndQueriesFollowTheFrameRules) {
    // A publish here has 22 bytes besides its payload, so 105 and 106 give bodies of 127 and 128,
    // and 16361 and 16362 give 16383 and 16384: the last and first size of each digit count. The
    // query has only 17, so it does not land on those edges.
    for (size_t size : {size_t(0), size_t(105), size_t(106), size_t(3000), size_t(16361),
                        size_t(16362), size_t(70000)}) {
        std::vector<uint8_t> payload(size);
        for (size_t i = 0; i < size; ++i) {
            // Neighbouring bytes differ and the pattern repeats only after 256, so a shifted or
            // misplaced block shows up in the comparison.
            payload[i] = uint8_t(i * 31 + 7);
        }
        CQmtpPublish publish(0x1234, payload.data(), size, "pmsg", "peer", 1, nullptr);
        const auto expected = PublishByTheRules(0x32, 0x1234, payload, "pmsg", "peer");
        EXPECT_EQ(std::vector<uint8_t>(publish.Data(), publish.Data() + publish.Size()), expected)
            << "publish of " << size;
        CQmtpQuery query(7, payload.data(), size, "qry", "", 0, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(query.Data(), query.Data() + query.Size()),
                  PublishByTheRules(0x50, 7, payload, "qry", ""))
            << "query of " << size;
    }
}

// A small receiver around ReadQmtpPackage: ring and pending carry unfinished input from one Feed
// to the next, frames collects what was completed, and last is the result that ended the latest
// Feed.
struct Cut {
    CInputRing ring;
    std::optional<_tagQmtpFrame> pending;
    std::vector<_tagQmtpFrame> frames;
    CutResult last = CutResult::None;

    void Feed(const std::vector<uint8_t>& bytes) {
        ring.Write(bytes.data(), bytes.size());
        // One chunk may hold several frames, so reading goes on until the cutter reports something
        // other than Frame, either None for more input needed or Bad.
        for (;;) {
            _tagQmtpFrame f;
            last = ReadQmtpPackage(ring, pending, f);
            if (last != CutResult::Frame) {
                return;
            }
            frames.push_back(std::move(f));
        }
    }
};

// The 28-byte body (1C) holds 8 signature bytes, a 4-byte time, the length-prefixed topic and
// target, the id and 3 payload bytes.
const char* kServerPublish = "32 2E 1C 7D D8 22 A3 40 FE 08 9A 59 C9 90 E7 05 BD 3C 8D 51 E9 06 E7 "
                             "07 CD 7E D2 35 E2 18 9D";

TEST(QmtpCutter, FrameSplitAtEveryByteComesOutWholeOnce) {
    auto bytes = FromHex(kServerPublish);
    // Both parts are never empty. Splits 1 and 2 fall inside the 3-byte head, and split 3 leaves a
    // complete head with no body yet.
    for (size_t split = 1; split < bytes.size(); ++split) {
        Cut cut;
        cut.Feed({bytes.begin(), bytes.begin() + long(split)});
        EXPECT_TRUE(cut.frames.empty()) << split;
        cut.Feed({bytes.begin() + long(split), bytes.end()});
        ASSERT_EQ(cut.frames.size(), 1u) << split;
        EXPECT_EQ(cut.frames[0].type, QMTP_PUBLISH);
        EXPECT_EQ(cut.frames[0].qos, 1);
        EXPECT_EQ(cut.frames[0].size, 28u);
    }
    Cut byteByByte;
    for (uint8_t b : bytes) {
        byteByByte.Feed({b});
    }
    EXPECT_EQ(byteByByte.frames.size(), 1u);
}

TEST(QmtpCutter, TwoFramesInOneChunkAndEmptyBodies) {
    Cut cut;
    // The first frame has length 0 and must complete without waiting for a body byte, or the
    // second would not be reached.
    cut.Feed(FromHex("D0 D0 00 20 22 02 3C 9E"));
    ASSERT_EQ(cut.frames.size(), 2u);
    EXPECT_EQ(cut.frames[0].type, QMTP_PINGRESP);
    EXPECT_TRUE(cut.frames[0].body.empty());
    EXPECT_EQ(cut.frames[1].type, QMTP_CONNACK);
    EXPECT_EQ(cut.ring.Size(), 0u);
}

TEST(QmtpCutter, RefusesLongLengthsBeforeAllocating) {
    Cut five;
    // Four length digits are the limit; the continuation bit on the fourth already makes the frame
    // bad.
    five.Feed(FromHex("30 00 80 80 80 80 01"));
    EXPECT_EQ(five.last, CutResult::Bad);
    Cut huge; // 16 MiB + 1 = 0x1000001: 81 80 80 08
    huge.Feed(FromHex("30 00 81 80 80 08"));
    EXPECT_EQ(huge.last, CutResult::Bad);
    Cut max; // exactly 16 MiB is allowed and waits for its body
    // 8 * 128^3 = 16777216. The last 00 is the first body byte, and the unfinished frame is kept
    // in pending.
    max.Feed(FromHex("30 00 80 80 80 08 00"));
    EXPECT_EQ(max.last, CutResult::None);
    EXPECT_TRUE(max.pending.has_value());
}

// Gives a reader the plain body without going through the cutter. The default head of 3 fits
// bodies up to 127 bytes; a longer one has more length digits and needs a larger headLength.
std::vector<uint8_t> Body(const char* frameHex, size_t headLength = 3) {
    auto bytes = FromHex(frameHex);
    std::vector<uint8_t> body(bytes.begin() + long(headLength), bytes.end());
    ScrambleBody(body.data(), body.size());
    return body;
}

TEST(QmtpReaders, ServerPackets) {
    auto connack = ReadConnack(Body("20 29 09 3C 9A 61 E2 70 CB 2A A0 0D"));
    ASSERT_TRUE(connack);
    EXPECT_EQ(connack->code, 0);
    EXPECT_EQ(connack->userId, "user1");
    // The body ends right after the code, 00 04 once unscrambled, so the user id is absent and the
    // packet is still valid.
    auto refused = ReadConnack(Body("20 22 02 3C 9E"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 4);
    EXPECT_FALSE(refused->userId);

    auto puback = ReadAck(Body("40 48 08 3C 9D 04 B4 F4 B8 4F D2"), false);
    ASSERT_TRUE(puback);
    EXPECT_EQ(puback->messageId, 7);
    EXPECT_EQ(puback->serverTime, 1700000000u);
    EXPECT_EQ(puback->status, 0);

    // With true, the bytes after the status are returned as payload: 53 F1 under 3C 9A is "ok".
    auto queryack = ReadAck(Body("62 68 0A 3C 98 04 B4 F4 B8 4F D7 53 F1"), true);
    ASSERT_TRUE(queryack);
    EXPECT_EQ(queryack->messageId, 2);
    EXPECT_EQ(queryack->status, 5);
    EXPECT_EQ(std::string(queryack->payload.begin(), queryack->payload.end()), "ok");

    auto publish = ReadPublish(Body(kServerPublish));
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->serverTime, 1700000000u);
    EXPECT_EQ(publish->topic, "s_msg");
    EXPECT_EQ(publish->targetId, "u1");
    EXPECT_EQ(publish->messageId, 9);
    EXPECT_EQ(std::string(publish->payload.begin(), publish->payload.end()), "xyz");
}

TEST(QmtpReaders, ShortAndOddFields) {
    // One byte is too short for the code, five are too short for id, time and status, and an empty
    // body has no disconnect reason.
    EXPECT_FALSE(ReadConnack(FromHex("00")));
    EXPECT_FALSE(ReadAck(FromHex("00 01 00 00 00"), false));
    EXPECT_FALSE(ReadDisconnect({}));
    // A string whose length runs past the body makes the packet short.
    EXPECT_FALSE(ReadConnack(FromHex("00 00 00 09 41")));
    // A string starting at the end of the body, or of length 0, reads as absent.
    auto atEnd = ReadConnack(FromHex("00 00"));
    ASSERT_TRUE(atEnd);
    EXPECT_FALSE(atEnd->userId);
    // Signature, time 1, two zero-length strings, then id 5: the empty strings still take two
    // bytes each, or the id would be read from the wrong place.
    auto zero = ReadPublish(FromHex("00 00 00 00 00 00 00 00  00 00 00 01  00 00  00 00  00 05"));
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->topic);
    EXPECT_EQ(zero->messageId, 5);
    EXPECT_TRUE(zero->payload.empty());
}

} // namespace
