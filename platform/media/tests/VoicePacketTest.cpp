/*
 * Checks the voice path piece by piece: packets written and read back, sequence numbers put
 * through a jitter buffer, and PCM converted between device and voice rates. The pieces are not
 * chained; each test makes its own input and objects. The packet and jitter tests run tables of
 * named cases, and the name is printed on a failure. The converter test feeds its 16 kHz result
 * into a second converter for the way out, so its last check rests on the first conversion.
 */
#include "VoicePacket.h"

#include "AudioConvert.h"
#include "ToneLevel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace platform::media {
namespace {

TEST(VoicePacketTest, ReadsWhatItWritesAndRefusesTheRest) {
    const std::vector<uint8_t> payload = {1, 2, 3};
    const auto bytes = writeVoicePacket(0xfffe, 0x01020304, 0xa0b0c0d0, payload);
    ASSERT_EQ(bytes.size(), kVoiceHeaderSize + 3);
    const auto packet = readVoicePacket(bytes);
    // Stops the test here on a refusal, since the lines below dereference the packet.
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->sequence, 0xfffe);
    EXPECT_EQ(packet->timestamp, 0x01020304u);
    EXPECT_EQ(packet->ssrc, 0xa0b0c0d0u);
    EXPECT_EQ(std::vector<uint8_t>(packet->payload.begin(), packet->payload.end()), payload);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Changes one byte in a copy, so each case departs from the accepted packet in that byte
    // alone.
    auto with = [&](size_t at, uint8_t value) {
        auto b = bytes;
        b[at] = value;
        return b;
    };
    // In the first byte the top two bits are the version: 0x40 is version 1, while 0xa0 is version
    // 2 plus the padding bit and 0x81 is version 2 with a source count of 1.
    const std::vector<Case> refused = {
        {"empty", {}},
        {"header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)},
        {"truncated header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7)},
        {"version 1", with(0, 0x40)},
        {"padding", with(0, 0xa0)},
        {"contributing sources", with(0, 0x81)},
        {"payload type 0", with(1, 0)},
        {"payload type 125", with(1, 125)},
        {"longer than any frame", writeVoicePacket(1, 1, 1, std::vector<uint8_t>(1276, 7))},
        {"64 KiB", std::vector<uint8_t>(65536, 0x80)},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(readVoicePacket(c.bytes)) << c.name;
    // The marker bit does not change the payload type.
    EXPECT_TRUE(readVoicePacket(with(1, 0x80 | kVoicePayloadType)));
}

// Pushes a script of sequence numbers, popping after each as the engine does, then drains;
// the frames come out as text: the sequence, or "xN" for a concealed N.
std::string playJitterScript(int target, const std::vector<uint16_t>& arrivals) {
    JitterBuffer jitter(target);
    std::string out;
    auto take = [&](bool draining) {
        // One arrival can release several frames, or none, so this pops until the buffer holds
        // back.
        while (auto f = jitter.pop(draining))
            out += (f->lost ? "x" : "") + std::to_string(f->sequence) + " ";
    };
    for (uint16_t seq : arrivals) {
        // The payload is the sequence's low byte; the text never shows it, so the scripts check
        // order and concealment, not content.
        const uint8_t byte = uint8_t(seq);
        jitter.push(seq, std::span(&byte, 1));
        take(false);
    }
    // Frames still held back for the target depth come out only here, when no more arrivals can
    // follow.
    take(true);
    return out;
}

TEST(VoicePacketTest, JitterBufferOrdersConcealsAndDrops) {
    struct Case {
        const char* name;
        int target;
        std::vector<uint16_t> arrivals;
        std::string played;
    };
    const std::vector<Case> cases = {
        {"in order", 2, {1, 2, 3, 4}, "1 2 3 4 "},
        {"swapped pairs", 2, {2, 1, 4, 3, 6, 5}, "1 2 3 4 5 6 "},
        {"a loss is concealed once later frames wait", 2, {1, 2, 4, 5, 6}, "1 2 x3 4 5 6 "},
        {"late after concealment is dropped", 1, {1, 3, 4, 2, 5}, "1 x2 3 4 5 "},
        {"duplicates play once", 2, {1, 1, 2, 2, 3}, "1 2 3 "},
        {"across the 16-bit wrap", 2, {65534, 0, 65535, 1}, "65534 65535 0 1 "},
        {"an old frame never goes back in time", 3, {10, 11, 12, 13, 9, 14}, "10 11 12 13 14 "},
        {"a gap at the end is not invented", 1, {7, 8}, "7 8 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(playJitterScript(c.target, c.arrivals), c.played) << c.name;

    // Far ahead of what plays next: refused, not waited for.
    JitterBuffer jitter(1, 50);
    const uint8_t byte = 0;
    EXPECT_EQ(jitter.push(100, std::span(&byte, 1)), JitterBuffer::Push::Accepted);
    ASSERT_TRUE(jitter.pop(false));
    // Popping 100 made 101 the next to play. 160 is 59 past that, over the limit of 50, and 99 is
    // already behind it.
    EXPECT_EQ(jitter.push(160, std::span(&byte, 1)), JitterBuffer::Push::TooFar);
    EXPECT_EQ(jitter.push(99, std::span(&byte, 1)), JitterBuffer::Push::Late);
}

TEST(VoicePacketTest, ConverterCarriesRateAndPhaseAcrossBuffers) {
    // A 48 kHz stereo float device read in odd-sized pieces, to our 16 kHz mono.
    QAudioFormat device;
    device.setSampleRate(48000);
    device.setChannelCount(2);
    device.setSampleFormat(QAudioFormat::Float);
    std::vector<float> interleaved;
    for (int i = 0; i < 48000; ++i) {
        const float v = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * i / 48000));
        interleaved.push_back(v);
        interleaved.push_back(v);
    }
    const auto* bytes = reinterpret_cast<const char*>(interleaved.data());
    const qsizetype total = qsizetype(interleaved.size() * sizeof(float));
    // Two converters, because each carries its position from call to call; sharing one would start
    // the second run where the first ended.
    platform::PcmConverter whole(48000, 16000), pieces(48000, 16000);
    const auto once = whole.fromDevice(bytes, total, device);
    std::vector<int16_t> split;
    for (qsizetype at = 0; at < total;) {
        // A frame is 8 bytes, two floats, so a piece is 37 frames. At three input frames to one
        // output sample that is 12 and a third, so pieces end inside a step. The last piece is the
        // 11 frames left over.
        const qsizetype n = std::min<qsizetype>(8 * 37, total - at);
        const auto part = pieces.fromDevice(bytes + at, n, device);
        split.insert(split.end(), part.begin(), part.end());
        at += n;
    }
    EXPECT_EQ(once.size(), 16000u);
    EXPECT_EQ(split, once);
    EXPECT_NEAR(toneLevel(once, 440, 16000), 0.5 * 32767, 300);

    // And back out to a 44.1 kHz 16-bit stereo device.
    QAudioFormat out;
    out.setSampleRate(44100);
    out.setChannelCount(2);
    out.setSampleFormat(QAudioFormat::Int16);
    platform::PcmConverter back(16000, 44100);
    const QByteArray played = back.toDevice(once, out);
    // One second at 44100 frames of 4 bytes is 176400 bytes; the tolerance of 8 allows two frames
    // either way for rounding at the ends.
    EXPECT_NEAR(double(played.size()), 44100.0 * 4, 8);
}

} // namespace
} // namespace platform::media
