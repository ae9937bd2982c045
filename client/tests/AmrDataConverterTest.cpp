#include "AmrDataConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using Data = AmrDataConverter::Data;

const AmrDataConverter& converter() {
    return AmrDataConverter::shareAmrDataConverter();
}

Data bytes(std::string_view text) {
    return Data(text.begin(), text.end());
}

Data concat(std::initializer_list<Data> parts) {
    Data out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

void putBig32(Data& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

uint32_t little(const Data& d, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = (v << 8) | d[at + size_t(i)];
    }
    return v;
}

// 16-bit little-endian mono PCM of a tone, `seconds` long.
Data tone(double seconds, double frequency = 440, double amplitude = 8000) {
    Data out;
    const int count = int(seconds * 8000);
    for (int i = 0; i < count; ++i) {
        const auto s = int16_t(amplitude * std::sin(2 * M_PI * frequency * i / 8000));
        out.push_back(uint8_t(uint16_t(s)));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

double rms(const Data& pcm, size_t from) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i + 1 < pcm.size(); i += 2, ++n) {
        const auto s = int16_t(uint16_t(pcm[i] | (pcm[i + 1] << 8)));
        sum += double(s) * s;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// A Core Audio file: chunks of the given types and sizes; `content` bytes fill each.
struct Chunk {
    std::string type;
    uint64_t size;
    size_t content;
};
Data caf(std::initializer_list<Chunk> chunks, const Data& samples = {}) {
    Data out = bytes("caff");
    out.insert(out.end(), {0, 1, 0, 0});
    for (const auto& c : chunks) {
        out.insert(out.end(), c.type.begin(), c.type.end());
        putBig32(out, uint32_t(c.size >> 32));
        putBig32(out, uint32_t(c.size));
        if (c.type == "data") {
            out.insert(out.end(), samples.begin(), samples.end());
        } else {
            out.insert(out.end(), c.content, 0x11);
        }
    }
    return out;
}

// A 3GP file: an "ftyp" box of `ftypSize` bytes, then a box holding `payload`.
Data threeGP(uint32_t ftypSize, const Data& payload, uint32_t boxSize = 0) {
    Data out;
    putBig32(out, ftypSize);
    const Data ftyp = bytes("ftyp3gp4");
    out.insert(out.end(), ftyp.begin(), ftyp.end());
    while (out.size() < ftypSize) {
        out.push_back('x');
    }
    putBig32(out, boxSize ? boxSize : uint32_t(payload.size() + 8));
    const Data mdat = bytes("mdat");
    out.insert(out.end(), mdat.begin(), mdat.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

size_t framesOf(const Data& amr) {
    return (amr.size() - 6) / 32;
}

// --- encoding ---

TEST(AmrEncode, TwoSecondsGiveOneHundredFramesInMode122) {
    const auto amr = converter().EncodeWAVEToAMR(tone(2), 1, 16);
    ASSERT_TRUE(amr);
    ASSERT_EQ(amr->size(), 3206u);
    EXPECT_EQ(std::string(amr->begin(), amr->begin() + 6), "#!AMR\n");
    for (size_t at = 6; at < amr->size(); at += 32) {
        EXPECT_EQ(((*amr)[at] >> 3) & 0x0f, 7) << at;
    }
}

TEST(AmrEncode, FrameCountsOfEveryLayout) {
    const struct {
        size_t bytes;
        int channel, bits;
        std::optional<size_t> frames;
    } cases[] = {
        {32000, 1, 16, 100},
        {32000 + 319, 1, 16, 100}, // a trailing part shorter than a frame is dropped
        {320, 1, 16, 1},
        {319, 1, 16, 0},
        {1, 1, 16, 0},
        {0, 1, 16, std::nullopt},
        // 8-bit mono takes 160 bytes a frame but needs 320 left at the frame's start.
        {16000, 1, 8, 99},
        {320, 1, 8, 1},
        {32000, 2, 8, 100},
        {64000, 2, 16, 100},
        {1279, 2, 16, 1},
        {32000, 3, 16, std::nullopt},
        {32000, 1, 24, std::nullopt},
    };
    for (const auto& c : cases) {
        const Data pcm(c.bytes, 0x40);
        const auto amr = converter().EncodeWAVEToAMR(pcm, c.channel, c.bits);
        ASSERT_EQ(amr.has_value(), c.frames.has_value()) << c.bytes << "/" << c.channel;
        if (c.frames) {
            EXPECT_EQ(amr->size(), 6 + 32 * *c.frames)
                << c.bytes << "/" << c.channel << "/" << c.bits;
        }
    }
}

TEST(AmrEncode, StereoAndEightBitInputsBecomeTheSameMonoSamples) {
    const Data mono = tone(0.5, 300, 8000);
    Data stereo;   // both channels carry the tone: their halved sum is the tone
    Data eightBit; // the high byte of each sample, unsigned, times 128 is about the tone
    Data eightStereo;
    for (size_t i = 0; i < mono.size(); i += 2) {
        stereo.insert(stereo.end(), {mono[i], mono[i + 1], mono[i], mono[i + 1]});
        const auto s = int16_t(uint16_t(mono[i] | (mono[i + 1] << 8)));
        const auto b = uint8_t(std::clamp(s / 128, 0, 255));
        eightBit.push_back(b);
        eightStereo.insert(eightStereo.end(), {b, 0xFF});
    }
    const auto reference = converter().EncodeWAVEToAMR(mono, 1, 16);
    const auto fromStereo = converter().EncodeWAVEToAMR(stereo, 2, 16);
    ASSERT_TRUE(reference && fromStereo);
    // (a + a) / 2 loses nothing for samples below 16384 in magnitude.
    EXPECT_EQ(*fromStereo, *reference);
    const auto fromEight = converter().EncodeWAVEToAMR(eightBit, 1, 8);
    const auto fromEightStereo = converter().EncodeWAVEToAMR(eightStereo, 2, 8);
    ASSERT_TRUE(fromEight && fromEightStereo);
    // 8-bit mono needs 320 bytes left at a frame's start, so it ends one frame earlier.
    ASSERT_EQ(fromEightStereo->size(), fromEight->size() + 32);
    EXPECT_EQ(Data(fromEightStereo->begin(), fromEightStereo->end() - 32), *fromEight);
}

TEST(AmrEncode, CoreAudioFileIsEncodedFromItsDataChunk) {
    const Data samples = tone(0.4);
    const Data file = caf({{"desc", 32, 32}, {"free", 7, 7}, {"data", samples.size(), 0}}, samples);
    const size_t offset = 8 + 12 + 32 + 12 + 7 + 12;
    EXPECT_EQ(AmrDataConverter::sampleOffset(file), offset);
    EXPECT_EQ(converter().EncodeWAVEToAMR(file, 1, 16),
              converter().EncodeWAVEToAMR(samples, 1, 16));
}

TEST(AmrEncode, CoreAudioChunkWalkFallsBackToTheWholeFile) {
    const Data samples(640, 0x22);
    const struct {
        const char* name;
        Data file;
        size_t offset;
    } cases[] = {
        {"desc free data", caf({{"desc", 32, 32}, {"free", 4, 4}, {"data", 640, 0}}, samples),
         8 + 44 + 16 + 12},
        {"only the low 32 bits of a size count",
         caf({{"desc", 0x100000020ull, 32}, {"free", 4, 4}, {"data", 640, 0}}, samples),
         8 + 44 + 16 + 12},
        {"other order", caf({{"free", 4, 4}, {"desc", 32, 32}, {"data", 640, 0}}, samples), 0},
        {"zero size", caf({{"desc", 0, 0}, {"free", 4, 4}, {"data", 640, 0}}, samples), 0},
        {"desc past the end", caf({{"desc", 5000, 32}, {"free", 4, 4}, {"data", 640, 0}}, samples),
         0},
        {"huge size", caf({{"desc", 0xFFFFFFFFull, 32}, {"free", 4, 4}, {"data", 640, 0}}, samples),
         0},
        {"data past the end", caf({{"desc", 32, 32}, {"free", 4, 4}, {"data", 641, 0}}, samples),
         0},
        {"no data chunk", caf({{"desc", 32, 32}, {"free", 4, 4}}), 0},
        {"header cut", Data{'c', 'a', 'f', 'f', 0, 1, 0, 0, 'd', 'e', 's'}, 0},
        {"not caff", concat({bytes("RIFF"), samples}), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AmrDataConverter::sampleOffset(c.file), c.offset) << c.name;
    }
    // With offset 0 the whole file is taken as samples.
    const Data shuffled = caf({{"free", 4, 4}, {"desc", 32, 32}, {"data", 640, 0}}, samples);
    const auto amr = converter().EncodeWAVEToAMR(shuffled, 1, 16);
    ASSERT_TRUE(amr);
    EXPECT_EQ(amr->size(), 6 + 32 * ((shuffled.size() - 320) / 320 + 1));
}

TEST(AmrEncode, CoreAudioFileWithNoSamplesGivesNothing) {
    const Data file = caf({{"desc", 32, 32}, {"free", 4, 4}, {"data", 0, 0}});
    // A zero-sized data chunk is refused, so the whole (short) file counts as samples.
    EXPECT_EQ(AmrDataConverter::sampleOffset(file), 0u);
    const Data emptyData = caf({{"desc", 32, 32}, {"free", 4, 4}, {"data", 4, 0}}, {0, 0, 0, 0});
    ASSERT_EQ(AmrDataConverter::sampleOffset(emptyData), emptyData.size() - 4);
    EXPECT_EQ(converter().EncodeWAVEToAMR(emptyData, 1, 16)->size(), 6u);
}

// --- decoding ---

TEST(AmrDecode, WavHeaderAndSamplesOfOneHundredFrames) {
    const auto amr = converter().EncodeWAVEToAMR(tone(2), 1, 16);
    const auto wav = converter().DecodeAMRToWAVE(*amr);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), 48u + 32000u);
    const Data& w = *wav;
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(little(w, 4, 4), 32040u);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(little(w, 16, 4), 20u);
    EXPECT_EQ(little(w, 20, 2), 1u);
    EXPECT_EQ(little(w, 22, 2), 1u);
    EXPECT_EQ(little(w, 24, 4), 8000u);
    EXPECT_EQ(little(w, 28, 4), 16000u);
    EXPECT_EQ(little(w, 32, 2), 2u);
    EXPECT_EQ(little(w, 34, 2), 16u);
    EXPECT_EQ(little(w, 36, 4), 0u);
    EXPECT_EQ(std::string(w.begin() + 40, w.begin() + 44), "data");
    EXPECT_EQ(little(w, 44, 4), 32000u);
}

TEST(AmrDecode, VoiceSurvivesTheRoundTrip) {
    const Data pcm = tone(1, 440, 8000);
    const auto wav = converter().DecodeAMRToWAVE(*converter().EncodeWAVEToAMR(pcm, 1, 16));
    ASSERT_TRUE(wav);
    // Past the codec's start-up, the tone's level comes back (a byte-order or sample
    // layout fault would give noise or silence).
    const double in = rms(pcm, 0);
    const double out = rms(*wav, 48 + 320 * 10);
    EXPECT_GT(out, in * 0.6);
    EXPECT_LT(out, in * 1.4);
}

TEST(AmrDecode, FrameWalkEdges) {
    const Data amr = *converter().EncodeWAVEToAMR(tone(0.06), 1, 16); // 3 frames
    ASSERT_EQ(framesOf(amr), 3u);
    const Data frames(amr.begin() + 6, amr.end());
    const Data magic = bytes("#!AMR\n");
    const struct {
        const char* name;
        Data in;
        std::optional<size_t> samples; // decoded frames; nothing: the input comes back
    } cases[] = {
        {"whole stream", amr, 3},
        {"last frame ends at the end", Data(amr.begin(), amr.end()), 3},
        {"last frame truncated", Data(amr.begin(), amr.end() - 1), 2},
        {"garbage between frames is skipped",
         concat({magic,
                 Data(frames.begin(), frames.begin() + 32),
                 {0x01, 0x02, 0x03},
                 Data(frames.begin() + 32, frames.end())}),
         3},
        {"trailing bytes without a header", concat({amr, {0x00, 0x01}}), 3},
        {"magic alone", magic, std::nullopt},
        {"magic and one byte", concat({magic, {0x3C}}), std::nullopt},
        {"first frame of type 15", concat({magic, {0x7C}, Data(40, 0)}), std::nullopt},
        {"first frame of type 8", concat({magic, {0x44}, Data(40, 0)}), std::nullopt},
        {"first frame cut", Data(amr.begin(), amr.begin() + 6 + 31), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto wav = converter().DecodeAMRToWAVE(c.in);
        ASSERT_TRUE(wav) << c.name;
        if (c.samples) {
            EXPECT_EQ(wav->size(), 48 + 320 * *c.samples) << c.name;
            EXPECT_EQ(little(*wav, 44, 4), 320 * *c.samples) << c.name;
        } else {
            EXPECT_EQ(*wav, c.in) << c.name;
        }
    }
}

TEST(AmrDecode, ShortFramesOfALowerModeUseTheFirstFrameLength) {
    // Mode 0 frames are 13 bytes: three of them, header 0x04.
    Data in = bytes("#!AMR\n");
    for (int i = 0; i < 3; ++i) {
        in.push_back(0x04);
        in.insert(in.end(), 12, uint8_t(0x55));
    }
    const auto wav = converter().DecodeAMRToWAVE(in);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->size(), 48u + 3 * 320u);
    EXPECT_EQ(AmrDataConverter::frameLength(0), 13u);
    EXPECT_EQ(AmrDataConverter::frameLength(5), 21u);
    EXPECT_EQ(AmrDataConverter::frameLength(7), 32u);
    EXPECT_EQ(AmrDataConverter::frameLength(8), 0u);
}

TEST(AmrDecode, DataThatIsNotAmrGivesNothing) {
    const Data cases[] = {
        {},
        bytes("#!AMR"),
        bytes("RIFF....WAVEfmt "),
        Data(100, 0),
        // "ftyp" with a well-formed box, but not longer than 49 bytes
        threeGP(24, Data(17, 0x04)),
    };
    for (const auto& data : cases) {
        EXPECT_FALSE(converter().DecodeAMRToWAVE(data)) << data.size();
    }
    EXPECT_TRUE(AmrDataConverter::unwrapThreeGP(threeGP(24, Data(18, 0x04))));
}

// --- 3GP ---

TEST(AmrThreeGP, BoxAfterFtypDecodesLikeTheSameFrames) {
    const Data amr = *converter().EncodeWAVEToAMR(tone(0.2), 1, 16);
    const Data frames(amr.begin() + 6, amr.end());
    const auto expected = converter().DecodeAMRToWAVE(amr);
    for (const uint32_t ftypSize : {16u, 20u, 24u, 28u, 36u}) {
        const Data file = threeGP(ftypSize, frames);
        const auto unwrapped = AmrDataConverter::unwrapThreeGP(file);
        ASSERT_TRUE(unwrapped) << ftypSize;
        EXPECT_EQ(*unwrapped, amr) << ftypSize;
        EXPECT_EQ(converter().DecodeAMRToWAVE(file), expected) << ftypSize;
    }
}

TEST(AmrThreeGP, WhereTheSecondBoxIsLookedFor) {
    // The next box is found from the first box's size n + 16: at 16 below n = 4, at 20 for 4
    // to 7, else at 16 + 4 * (n / 4). Sizes below 16 count as small.
    const Data payload(60, 0x04);
    const struct {
        uint32_t ftypSize;
        size_t boxAt;
    } cases[] = {{0, 16}, {8, 16}, {19, 16}, {20, 20}, {23, 20}, {26, 24}, {31, 28}};
    for (const auto& c : cases) {
        Data file(c.boxAt + 8 + payload.size(), 'z');
        Data head;
        putBig32(head, c.ftypSize);
        std::memcpy(file.data(), head.data(), 4);
        std::memcpy(file.data() + 4, "ftyp", 4);
        Data box;
        putBig32(box, uint32_t(payload.size() + 8));
        std::memcpy(file.data() + c.boxAt, box.data(), 4);
        std::memcpy(file.data() + c.boxAt + 8, payload.data(), payload.size());
        const auto unwrapped = AmrDataConverter::unwrapThreeGP(file);
        ASSERT_TRUE(unwrapped) << c.ftypSize;
        EXPECT_EQ(*unwrapped, concat({bytes("#!AMR\n"), payload})) << c.ftypSize;
    }
}

TEST(AmrThreeGP, BoxesThatLieAboutTheirSizeAreNotAmr) {
    const Data frames(64, 0x3C);
    const struct {
        const char* name;
        Data file;
    } cases[] = {
        {"box past the end", threeGP(24, frames, uint32_t(frames.size() + 9))},
        {"box far past the end", threeGP(24, frames, 0xFFFFFFF0u)},
        {"box smaller than its header", threeGP(24, frames, 7)},
        {"ftyp size points past the end",
         [&] {
             Data file = threeGP(24, frames);
             file[0] = 0x7F;
             return file;
         }()},
        {"box cut by the end of the data",
         [&] {
             Data file = threeGP(24, frames);
             file.resize(49);
             return file;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AmrDataConverter::unwrapThreeGP(c.file)) << c.name;
        EXPECT_FALSE(converter().DecodeAMRToWAVE(c.file)) << c.name;
    }
    // A box that holds no frames unwraps to the magic alone, which comes back unchanged.
    const auto empty = converter().DecodeAMRToWAVE(threeGP(48, {}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, bytes("#!AMR\n"));
}

} // namespace
