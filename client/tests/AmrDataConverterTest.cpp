/*
 * Builds AMR, WAV, Core Audio and 3GP bytes in memory and checks what the shared converter
 * encodes, decodes, unwraps or refuses. Helpers synthesize a tone and wrap it in a container; the
 * tests then compare exact bytes where two inputs must mean the same sound, frame counts where
 * timing matters, and loudness where the lossy codec rules out equality. One frame is 20 ms at 8
 * kHz: 160 samples, 320 bytes of 16-bit PCM, or 32 stored bytes in mode 7. An AMR stream starts
 * with 6 bytes of magic and a decoded WAV with 48 bytes of header, which explains most offsets
 * used here.
 */
#include "AmrDataConverter.h"

#include "ClientTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using Data = AmrDataConverter::Data;

// Tests share this one instance, and several compare two results byte for byte, so a call must not
// leave codec state behind that changes the next one.
const AmrDataConverter& converter() {
    return AmrDataConverter::shareAmrDataConverter();
}

using clienttest::Bytes;

// Joins the parts in list order into a fresh buffer, so a caller may pass its own target as the
// first part to append to it.
Data concat(std::initializer_list<Data> parts) {
    Data out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Most significant byte first, as 3GP and Core Audio store numbers: 0x200 becomes 00 00 02 00.
void putBig32(Data& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

// Reads from the highest byte down, shifting as it goes. The index is not checked, so callers
// first assert the buffer's size; `size` is at most 4.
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
    // A fraction of a sample is cut off. Two seconds give 16000 samples, 32000 bytes, exactly 100
    // frames.
    const int count = int(seconds * 8000);
    for (int i = 0; i < count; ++i) {
        // The amplitude must stay below 32768, since converting a double outside the range of
        // int16_t is undefined.
        const auto s = int16_t(amplitude * std::sin(2 * M_PI * frequency * i / 8000));
        out.push_back(uint8_t(uint16_t(s)));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

// Loudness from byte offset `from` to the end. The offset must fall on a sample boundary, and for
// a WAV it must skip the 48 header bytes. An odd last byte is ignored, and an empty range gives 0
// instead of dividing by zero.
double rms(const Data& pcm, size_t from) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i + 1 < pcm.size(); i += 2, ++n) {
        // The bytes are joined as unsigned first and then reinterpreted, which restores the sign:
        // FF FF becomes 65535, then -1.
        const auto s = int16_t(uint16_t(pcm[i] | (pcm[i + 1] << 8)));
        sum += double(s) * s;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Least significant byte first, as RIFF stores numbers. Bytes of `v` above `size` are dropped, and
// `size` must not exceed 4, the width of the value.
void putLittle(Data& out, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

// A WAV file: RIFF header, the format chunk (tag, channels, rate, bits), any extra chunks,
// then the data chunk.
Data wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Data& samples,
         const Data& extra = {}) {
    Data fmt;
    putLittle(fmt, tag == 0xFFFE ? 0xFFFE : tag, 2);
    putLittle(fmt, channels, 2);
    putLittle(fmt, rate, 4);
    // Bytes per second, then bytes per sample block: 8000 Hz mono 16-bit gives 16000 and 2.
    putLittle(fmt, rate * channels * bits / 8, 4);
    putLittle(fmt, uint32_t(channels * bits / 8), 2);
    putLittle(fmt, bits, 2);
    if (tag == 0xFFFE) { // extensible: cbSize, valid bits, channel mask, sub-format GUID
        // The 22 counts what follows it: 2 for valid bits, 4 for the channel mask and 16 for the
        // sub-format, making a format chunk of 40 bytes.
        putLittle(fmt, 22, 2);
        putLittle(fmt, bits, 2);
        putLittle(fmt, 4, 4);
        putLittle(fmt, 1, 2); // PCM
        // Fills the GUID up to 16 bytes with a pattern that is not the standard tail, so a reader
        // passes here only if it tells PCM by the first two bytes.
        fmt.insert(fmt.end(), 14, 0x10);
    }
    Data out = Bytes("RIFF");
    // The RIFF size leaves out its own 8-byte header. With 6400 sample bytes and a 16-byte format
    // chunk it is 4 + 8 + 16 + 8 + 6400 = 6436, in a file of 6444 bytes.
    putLittle(out, uint32_t(4 + 8 + fmt.size() + extra.size() + 8 + samples.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLittle(out, uint32_t(fmt.size()), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putLittle(out, uint32_t(samples.size()), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// A Core Audio file of linear PCM: "desc" (rate, flags, channels, bits), "free", then "data"
// (an edit count and the samples) of the given size (-1: to the end).
Data caf(double rate, uint32_t flags, uint32_t channels, uint32_t bits, const Data& samples,
         int64_t dataSize = 0, const char* format = "lpcm") {
    Data out = Bytes("caff");
    out.insert(out.end(), {0, 1, 0, 0});
    out.insert(out.end(), {'d', 'e', 's', 'c'});
    // Chunk sizes are 64-bit in this format, so the high half goes first; the description that
    // follows is 32 bytes long.
    putBig32(out, 0);
    putBig32(out, 32);
    uint64_t rateBits;
    // The rate is stored as a big-endian 64-bit double. Copying its bits out allows them to be
    // written in two halves whatever the host's byte order.
    std::memcpy(&rateBits, &rate, sizeof rate);
    putBig32(out, uint32_t(rateBits >> 32));
    putBig32(out, uint32_t(rateBits));
    out.insert(out.end(), format, format + 4);
    putBig32(out, flags);
    putBig32(out, channels * bits / 8); // bytes per packet
    putBig32(out, 1);                   // frames per packet
    putBig32(out, channels);
    putBig32(out, bits);
    // A chunk with 4 bytes of content between description and data, so a reader that expects the
    // data at a fixed place fails.
    out.insert(out.end(), {'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0});
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    // 0 asks for the true size, which includes the 4 bytes of the edit count. Any other value is
    // written as given, so -1 becomes eight FF bytes.
    const int64_t size = dataSize ? dataSize : int64_t(samples.size() + 4);
    putBig32(out, uint32_t(uint64_t(size) >> 32));
    putBig32(out, uint32_t(uint64_t(size)));
    putBig32(out, 0); // edit count
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// --- 3GP files as phones write them ---

Data box(const char* type, std::initializer_list<Data> parts) {
    // The content is complete before the size is written, so nested calls build a tree from the
    // inside out. The size includes the 8 bytes of size and type: 100 bytes of content give 108.
    Data content = concat(parts);
    Data out;
    putBig32(out, uint32_t(content.size() + 8));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The same bytes as putBig32, but as a value that can stand in a list of parts.
Data big32(uint32_t v) {
    Data out;
    putBig32(out, v);
    return out;
}

// The cases set these with designated initializers, which must follow the order of declaration, so
// moving a field breaks them. The defaults describe a plain recording with one frame a sample.
struct ThreeGPShape {
    const char* codec = "samr"; // the audio track's sample entry; nullptr: no audio track
    bool videoTrack = false;    // a video track first, its samples interleaved in "mdat"
    bool moovFirst = false;     // "moov" before "mdat" (else after it, as recorders do)
    bool wideOffsets = false;   // "co64" in place of "stco"
    uint32_t framesPerSample = 1;
};

// A track whose samples are at the given offsets, `perChunk` samples a chunk.
Data track(const char* handler, const char* entry, const std::vector<uint32_t>& sizes,
           const std::vector<uint64_t>& chunkOffsets, uint32_t perChunk, bool wide) {
    // The second zero means there is no common sample size, so the count is followed by one size
    // for each sample.
    Data stsz = concat({big32(0), big32(0), big32(uint32_t(sizes.size()))});
    for (uint32_t size : sizes)
        putBig32(stsz, size);
    Data offsets = concat({big32(0), big32(uint32_t(chunkOffsets.size()))});
    for (uint64_t at : chunkOffsets) {
        // "co64" entries take 8 bytes, the high half first; "stco" entries take 4.
        if (wide)
            putBig32(offsets, uint32_t(at >> 32));
        putBig32(offsets, uint32_t(at));
    }
    // "stsc" has one entry, saying that from chunk 1 on each chunk holds `perChunk` samples. The
    // last chunk may hold fewer: 29 samples at 5 a chunk make 6 chunks, the last with 4. A reader
    // must therefore also stop at the sample count in "stsz".
    return box(
        "trak",
        {box("tkhd", {Data(84, 0)}),
         box("mdia",
             {box("mdhd", {Data(24, 0)}), box("hdlr", {Data(8, 0), Bytes(handler), Data(13, 0)}),
              box("minf",
                  {box("smhd", {Data(8, 0)}),
                   box("stbl",
                       {box("stsd", {big32(0), big32(1), box(entry, {Data(28, 0)})}),
                        box("stts", {big32(0), big32(0)}),
                        box("stsc", {big32(0), big32(1), big32(1), big32(perChunk), big32(1)}),
                        box("stsz", {stsz}), box(wide ? "co64" : "stco", {offsets})})})})});
}

// Wraps an AMR stream with its 6-byte magic into a 3GP file, leaving the magic out. The stream
// must consist of whole frames of types with a stored length: a length of 0 would never move the
// walk forward.
Data threeGP(const Data& amr, const ThreeGPShape& shape = {}) {
    // The storage frames of the AMR stream, grouped into samples.
    std::vector<Data> samples;
    for (size_t at = 6; at < amr.size();) {
        Data sample;
        for (uint32_t f = 0; f < shape.framesPerSample && at < amr.size(); ++f) {
            // The frame type is in bits 3 to 6 of the header byte: 0x3C gives 7, a frame of 32
            // bytes.
            const size_t length = AmrDataConverter::storedFrameLength((amr[at] >> 3) & 0x0f);
            sample.insert(sample.end(), amr.begin() + long(at), amr.begin() + long(at + length));
            at += length;
        }
        samples.push_back(sample);
    }
    const uint32_t perChunk = 5;
    const Data ftyp = box("ftyp", {Bytes("3gp4"), big32(0x200), Bytes("isom3gp4")});
    const Data free = box("free", {Data(8, 0)});
    // Two passes: the sizes of "moov" do not depend on the offsets it holds.
    Data moov;
    for (int pass = 0; pass < 2; ++pass) {
        // With "moov" first, pass 0 still has an empty `moov` and computes offsets that are too
        // low, but the box it builds has its final size. Pass 1 then uses that size. With "moov"
        // last, the media box always starts at 24, the length of "ftyp".
        const size_t mdatAt = ftyp.size() + (shape.moovFirst ? moov.size() + free.size() : 0);
        Data mdat;
        std::vector<uint64_t> audioChunks, videoChunks;
        std::vector<uint32_t> audioSizes, videoSizes;
        for (size_t i = 0; i < samples.size(); i += perChunk) {
            if (shape.videoTrack) {
                // Offsets count from the start of the file, and the 8 skips the header of "mdat".
                // With video, the first video chunk is at 24 + 8 = 32 and the first audio chunk at
                // 32 + 37 = 69.
                videoChunks.push_back(mdatAt + 8 + mdat.size());
                videoSizes.push_back(37);
                mdat.insert(mdat.end(), 37, 0x99);
            }
            audioChunks.push_back(mdatAt + 8 + mdat.size());
            // The bound is clamped because the last chunk may be short.
            for (size_t k = i; k < std::min(samples.size(), i + perChunk); ++k) {
                audioSizes.push_back(uint32_t(samples[k].size()));
                mdat.insert(mdat.end(), samples[k].begin(), samples[k].end());
            }
        }
        Data tracks;
        if (shape.videoTrack)
            tracks = concat(
                {tracks, track("vide", "s263", videoSizes, videoChunks, 1, shape.wideOffsets)});
        if (shape.codec)
            tracks = concat({tracks, track("soun", shape.codec, audioSizes, audioChunks, perChunk,
                                           shape.wideOffsets)});
        moov = box("moov", {box("mvhd", {Data(100, 0)}), tracks, box("udta", {Data(12, 0x55)})});
        if (pass == 1) {
            const Data media = box("mdat", {mdat});
            return shape.moovFirst ? concat({ftyp, moov, free, media})
                                   : concat({ftyp, media, moov});
        }
    }
    return {};
}

// Right only for streams made wholly of 32-byte mode 7 frames, as the encoder gives; silence or
// other modes have other lengths.
size_t framesOf(const Data& amr) {
    return (amr.size() - 6) / 32;
}

// The frames of a WAV result (320 sample bytes each), 0 for nothing.
size_t decodedFrames(const std::optional<Data>& wav) {
    return wav ? (wav->size() - 48) / 320 : 0;
}

// --- encoding ---

TEST(AmrEncode, TwoSecondsGiveOneHundredFramesInMode122) {
    // 32000 bytes of PCM make 100 frames, so the result is 6 + 100 * 32 = 3206 bytes.
    const auto amr = converter().EncodeWAVEToAMR(tone(2), 1, 16);
    ASSERT_TRUE(amr);
    ASSERT_EQ(amr->size(), 3206u);
    EXPECT_EQ(std::string(amr->begin(), amr->begin() + 6), "#!AMR\n");
    for (size_t at = 6; at < amr->size(); at += 32) {
        EXPECT_EQ(((*amr)[at] >> 3) & 0x0f, 7) << at;
    }
}

TEST(AmrEncode, FrameCountsOfEveryRawLayout) {
    // No value means the input is refused, while 0 means a result holding the magic alone: 319
    // bytes give 6 bytes of output, but empty input gives nothing. A frame takes 160 samples of
    // every channel, so 16-bit stereo needs 640 bytes and 1279 bytes hold just one frame.
    const struct {
        size_t bytes;
        int channel, bits;
        std::optional<size_t> frames;
    } cases[] = {
        {32000, 1, 16, 100},
        {32000 + 319, 1, 16, 100}, // a trailing part shorter than a frame is dropped
        {320, 1, 16, 1},
        {319, 1, 16, 0},
        {0, 1, 16, std::nullopt},
        {16000, 1, 8, 100}, // 160 bytes a frame
        {320, 1, 8, 2},
        {32000, 2, 8, 100},
        {64000, 2, 16, 100},
        {1279, 2, 16, 1},
        {32000, 3, 16, std::nullopt},
        {32000, 1, 24, std::nullopt},
    };
    for (const auto& c : cases) {
        const Data pcm(c.bytes, 0x40);
        const auto amr = converter().EncodeWAVEToAMR(pcm, c.channel, c.bits);
        // Both must agree on having a value before either is dereferenced below.
        ASSERT_EQ(amr.has_value(), c.frames.has_value()) << c.bytes << "/" << c.channel;
        if (c.frames) {
            EXPECT_EQ(amr->size(), 6 + 32 * *c.frames)
                << c.bytes << "/" << c.channel << "/" << c.bits;
        }
    }
}

TEST(AmrEncode, EightBitSamplesAreUnsignedAndStereoMixesWithoutWrapping) {
    // 8-bit silence is 128: it encodes like 16-bit silence.
    EXPECT_EQ(converter().EncodeWAVEToAMR(Data(1600, 128), 1, 8),
              converter().EncodeWAVEToAMR(Data(3200, 0), 1, 16));
    // A loud tone on both channels mixes to itself, never wrapping into its opposite.
    const Data loud = tone(0.5, 300, 30000);
    Data stereo, eight, eightStereo;
    // At peaks near 30000 the sum of both channels is about 60000, which as int16_t would turn
    // into -5536. Comparing with the mono encoding exposes such a wrap.
    for (size_t i = 0; i < loud.size(); i += 2) {
        stereo.insert(stereo.end(), {loud[i], loud[i + 1], loud[i], loud[i + 1]});
        const auto s = int16_t(uint16_t(loud[i] | (loud[i + 1] << 8)));
        // Maps signed 16-bit to unsigned 8-bit around 128: 30000 becomes 117 + 128 = 245, and
        // -30000 becomes 11.
        const auto u = uint8_t(s / 256 + 128);
        eight.push_back(u);
        eightStereo.insert(eightStereo.end(), {u, u});
    }
    EXPECT_EQ(converter().EncodeWAVEToAMR(stereo, 2, 16), converter().EncodeWAVEToAMR(loud, 1, 16));
    EXPECT_EQ(converter().EncodeWAVEToAMR(eightStereo, 2, 8),
              converter().EncodeWAVEToAMR(eight, 1, 8));
    // And the 8-bit tone sounds like the 16-bit one.
    const auto back = converter().DecodeAMRToWAVE(*converter().EncodeWAVEToAMR(eight, 1, 8));
    ASSERT_TRUE(back);
    // Skips the header and the first 10 frames, where the codec is still settling, and leaves 15
    // of the 25 frames to measure. The margin covers the coarser samples and the lossy codec.
    EXPECT_NEAR(rms(*back, 48 + 3200), rms(loud, 0), rms(loud, 0) * 0.3);
}

// Recordings as recorders write them: the samples are found through the format and data
// chunks; what is not 8 kHz integer PCM is refused, never encoded as noise.
TEST(AmrEncode, RecordingsAreReadByTheirFormatAndDataChunks) {
    const Data samples = tone(0.4); // 20 frames
    // Both channels carry the same samples, so mixing must give back the mono signal exactly and
    // the result can be compared with the same reference.
    const Data stereo = [&] {
        Data out;
        for (size_t i = 0; i < samples.size(); i += 2)
            out.insert(out.end(), {samples[i], samples[i + 1], samples[i], samples[i + 1]});
        return out;
    }();
    const auto reference = converter().EncodeWAVEToAMR(samples, 1, 16);
    ASSERT_TRUE(reference);
    // A RIFF chunk (sizes little-endian) of odd length: it is padded to an even one.
    const Data list = [] {
        Data chunk = Bytes("LIST");
        // The size 9 covers "INFO", "ISFT" and one letter; the tenth byte is padding. A walk that
        // moves on by 9 lands on the padding and misses the data chunk.
        putLittle(chunk, 9, 4);
        chunk.insert(chunk.end(), {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 'k', 0});
        return chunk;
    }();
    // In the CAF rows, flag 1 marks float and flag 2 little-endian samples; the big-endian row
    // differs from the accepted one just by lacking flag 2.
    const struct {
        const char* name;
        Data file;
        bool encoded; // like the raw samples; else refused
    } cases[] = {
        {"WAV 8 kHz mono 16-bit", wav(1, 1, 8000, 16, samples), true},
        {"WAV with a LIST chunk before the data", wav(1, 1, 8000, 16, samples, list), true},
        {"WAV extensible", wav(0xFFFE, 1, 8000, 16, samples), true},
        {"WAV stereo", wav(1, 2, 8000, 16, stereo), true},
        {"WAV whose data size runs past the end",
         [&] {
             Data file = wav(1, 1, 8000, 16, samples);
             // This is the top byte of the little-endian data size, just before the samples. It
             // turns 6400 into more than 2 billion, and the samples really present must still be
             // encoded.
             file[file.size() - samples.size() - 1] = 0x7F;
             return file;
         }(),
         true},
        {"CAF 8 kHz mono 16-bit little-endian", caf(8000, 2 | 4 | 8, 1, 16, samples), true},
        {"CAF whose data runs to the end (size -1)", caf(8000, 2 | 4 | 8, 1, 16, samples, -1),
         true},
        {"WAV 16 kHz", wav(1, 1, 16000, 16, samples), false},
        {"WAV 44.1 kHz stereo", wav(1, 2, 44100, 16, stereo), false},
        {"WAV float", wav(3, 1, 8000, 32, samples), false},
        {"WAV 24-bit", wav(1, 1, 8000, 24, samples), false},
        {"WAV compressed (GSM)", wav(0x31, 1, 8000, 16, samples), false},
        {"CAF big-endian", caf(8000, 4 | 8, 1, 16, samples), false},
        {"CAF float", caf(8000, 1 | 2 | 8, 1, 32, samples), false},
        {"CAF 44.1 kHz", caf(44100, 2 | 4 | 8, 1, 16, samples), false},
        {"CAF AAC", caf(8000, 0, 1, 16, samples, 0, "aac "), false},
        {"WAV without a data chunk",
         [&] {
             Data file = wav(1, 1, 8000, 16, {});
             // With no samples the data chunk is just its 8-byte header, so this removes it whole.
             file.resize(file.size() - 8);
             return file;
         }(),
         false},
    };
    for (const auto& c : cases) {
        // Every file is passed as mono 16-bit, even the stereo ones, so the format in the file
        // must win over the arguments.
        const auto amr = converter().EncodeWAVEToAMR(c.file, 1, 16);
        if (c.encoded) {
            ASSERT_TRUE(amr) << c.name;
            EXPECT_EQ(*amr, *reference) << c.name << ": the header is no sound";
        } else {
            EXPECT_FALSE(amr) << c.name;
        }
    }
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
    // The format chunk is 20 bytes rather than the usual 16. Its 4 extra bytes are the zeros at
    // 36, which puts "data" at 40 and the samples at 48.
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
    // Skips the header and 10 frames. Level is compared instead of samples because the codec does
    // not keep the waveform.
    const double out = rms(*wav, 48 + 320 * 10);
    EXPECT_GT(out, in * 0.6);
    EXPECT_LT(out, in * 1.4);
}

// Each frame is read with its own type's length: silence (SID, no data) keeps its time,
// a change of mode keeps the rest, and what is not a frame ends the stream.
TEST(AmrDecode, FramesAreWalkedOneByOneWithTheirOwnLengths) {
    const Data amr = *converter().EncodeWAVEToAMR(tone(0.06), 1, 16); // 3 frames, mode 7
    ASSERT_EQ(framesOf(amr), 3u);
    const Data frames(amr.begin() + 6, amr.end());
    const Data magic = Bytes("#!AMR\n");
    const Data noData = {0x7C};                            // type 15, 1 byte
    const Data sid = {0x44, 0x12, 0x34, 0x56, 0x78, 0x9A}; // type 8, 6 bytes
    const Data mode0 = concat({{0x04}, Data(12, 0x55)});   // 13 bytes
    // Every stored frame counts as 320 bytes of output, whatever its type: the silence between
    // words gives 3 + 3 + 1 + 3 = 10. In the row with no frame header, 0x01 reads as type 0 but
    // sets a padding bit, so the walk ends after one frame although good frames follow. 0x64 is
    // type 12, which has no length.
    const struct {
        const char* name;
        Data in;
        size_t frames; // 0: nothing
    } cases[] = {
        {"whole stream", amr, 3},
        {"last frame truncated", Data(amr.begin(), amr.end() - 1), 2},
        {"trailing bytes too short for their frame", concat({amr, {0x00, 0x01}}), 3},
        {"starts in silence", concat({magic, noData, noData, sid, frames}), 6},
        {"silence between words", concat({magic, frames, noData, noData, noData, sid, frames}), 10},
        {"a change of mode", concat({magic, frames, mode0, mode0, frames}), 8},
        {"a byte that is no frame header ends it",
         concat({magic, Data(frames.begin(), frames.begin() + 32), {0x01, 0x02, 0x03}, frames}), 1},
        {"a reserved type ends it", concat({magic, frames, {0x64}, frames}), 3},
        {"magic alone", magic, 0},
        {"magic and one byte of a longer frame", concat({magic, {0x3C}}), 0},
        {"first frame cut", Data(amr.begin(), amr.begin() + 6 + 31), 0},
        {"AMR-WB", concat({Bytes("#!AMR-WB\n"), Data(100, 0x04)}), 0},
        {"multichannel AMR", concat({Bytes("#!AMR_MC1.0\n"), Data(100, 0x04)}), 0},
        {"a WAV", wav(1, 1, 8000, 16, tone(0.1)), 0},
        {"nothing at all", {}, 0},
    };
    for (const auto& c : cases) {
        const auto wav = converter().DecodeAMRToWAVE(c.in);
        if (c.frames == 0) {
            EXPECT_FALSE(wav) << c.name;
            continue;
        }
        ASSERT_TRUE(wav) << c.name;
        EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF") << c.name;
        EXPECT_EQ(decodedFrames(wav), c.frames) << c.name;
        EXPECT_EQ(little(*wav, 44, 4), 320 * c.frames) << c.name;
    }
    // frameLength knows speech frames and gives 0 for silence, while storedFrameLength also covers
    // types 8 and 15. Walking a stream needs the latter, where 0 means the type cannot be stepped
    // over.
    EXPECT_EQ(AmrDataConverter::frameLength(0), 13u);
    EXPECT_EQ(AmrDataConverter::frameLength(7), 32u);
    EXPECT_EQ(AmrDataConverter::frameLength(8), 0u);
    EXPECT_EQ(AmrDataConverter::storedFrameLength(8), 6u);
    EXPECT_EQ(AmrDataConverter::storedFrameLength(15), 1u);
    EXPECT_EQ(AmrDataConverter::storedFrameLength(13), 0u);
}

TEST(AmrDecode, SilenceDecodesToQuietSamplesOfItsOwnLength) {
    const Data speech = *converter().EncodeWAVEToAMR(tone(1, 300, 8000), 1, 16); // 50 frames
    Data stream = speech;
    stream.insert(stream.end(), 50, 0x7C); // one second of no data
    const auto wav = converter().DecodeAMRToWAVE(stream);
    ASSERT_TRUE(wav);
    EXPECT_EQ(decodedFrames(wav), 100u) << "two seconds, as recorded";
    // Measures from 10 frames into the silence, leaving the decoder time to fade. The right side
    // runs to the end of the WAV, so it averages 40 speech frames with all 50 silent ones and the
    // limit is stricter than a fifth of the speech level.
    EXPECT_LT(rms(*wav, 48 + 320 * 60), rms(*wav, 48 + 320 * 10) * 0.2);
}

TEST(AmrDecode, AStreamOfNoDataStopsAtTheFrameCap) {
    Data stream = Bytes("#!AMR\n");
    // Each of these bytes would decode to 320 bytes of samples, so the cap is what bounds the
    // output. The 500 extra frames must be dropped without failing the whole stream.
    stream.insert(stream.end(), AmrDataConverter::kMaxDecodedFrames + 500, 0x7C);
    EXPECT_EQ(decodedFrames(converter().DecodeAMRToWAVE(stream)),
              AmrDataConverter::kMaxDecodedFrames);
}

// --- 3GP ---

// Recordings in 3GP as phones and tools write them: the AMR track is found through the
// boxes and its sample table, wherever "moov" and "mdat" stand and whatever is interleaved.
TEST(AmrThreeGP, TheAmrTrackIsFoundThroughItsSampleTable) {
    Data amr = *converter().EncodeWAVEToAMR(tone(0.5, 300), 1, 16); // 25 frames
    // A pause and a change of mode inside, as real recordings have.
    amr.insert(amr.end(), {0x7C, 0x7C, 0x44, 1, 2, 3, 4, 5});
    amr.insert(amr.end(), 13, 0x00);
    // Makes the first of the 13 added bytes a type 0 header. With two frames of no data and one
    // SID frame before it, the total is 25 + 2 + 1 + 1 = 29.
    amr[amr.size() - 13] = 0x04;
    const auto expected = converter().DecodeAMRToWAVE(amr);
    ASSERT_EQ(decodedFrames(expected), 29u);
    const struct {
        const char* name;
        ThreeGPShape shape;
    } cases[] = {
        {"moov after mdat", {}},
        {"moov before mdat, a free box between", {.moovFirst = true}},
        {"video interleaved in mdat", {.videoTrack = true}},
        {"64-bit chunk offsets", {.wideOffsets = true}},
        {"several frames a sample", {.framesPerSample = 4}},
        {"all of it",
         {.videoTrack = true, .moovFirst = true, .wideOffsets = true, .framesPerSample = 3}},
    };
    for (const auto& c : cases) {
        const Data file = threeGP(amr, c.shape);
        const auto unwrapped = AmrDataConverter::unwrapThreeGP(file);
        ASSERT_TRUE(unwrapped) << c.name;
        // Byte equality shows that the magic is put back, the frames keep their order and no video
        // bytes slip in.
        EXPECT_EQ(*unwrapped, amr) << c.name;
        EXPECT_EQ(converter().DecodeAMRToWAVE(file), expected) << c.name;
    }
}

TEST(AmrThreeGP, WithoutAnAmrTrackOrWithASampleTableThatLiesItIsRefused) {
    const Data amr = *converter().EncodeWAVEToAMR(tone(0.2), 1, 16);
    const Data good = threeGP(amr);
    const struct {
        const char* name;
        Data file;
    } cases[] = {
        {"AAC audio", threeGP(amr, {.codec = "mp4a"})},
        {"AMR-WB audio", threeGP(amr, {.codec = "sawb"})},
        {"video only", threeGP(amr, {.codec = nullptr, .videoTrack = true})},
        {"frames right after ftyp, no moov",
         concat({box("ftyp", {Bytes("3gp4"), big32(0)}),
                 box("mdat", {Data(amr.begin() + 6, amr.end())})})},
        {"cut inside mdat",
         [&] {
             Data file = threeGP(amr, {.moovFirst = true});
             // With "moov" first the sample table stays whole; the 40 missing bytes are media, so
             // the table points past the end of the file.
             file.resize(file.size() - 40);
             return file;
         }()},
        {"moov cut short", Data(good.begin(), good.end() - 30)},
        {"a chunk offset past the end",
         [&] {
             Data file = threeGP(amr);
             const auto at =
                 std::search(file.begin(), file.end(), std::begin("stco"), std::begin("stco") + 4);
             // From the type, 4 bytes of type, 4 of version and flags and 4 of count lead to the
             // first offset.
             file[size_t(at - file.begin()) + 12] = 0x7F; // the first offset's top byte
             return file;
         }()},
        {"no ftyp", Data(good.begin() + 24, good.end())},
    };
    // Decoding must refuse these too, and not fall back to searching the file for something that
    // looks like frames.
    for (const auto& c : cases) {
        EXPECT_FALSE(AmrDataConverter::unwrapThreeGP(c.file)) << c.name;
        EXPECT_FALSE(converter().DecodeAMRToWAVE(c.file)) << c.name;
    }
}

} // namespace
