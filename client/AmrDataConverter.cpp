#include "AmrDataConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// The codec's headers declare a global `enum Mode`: they are included here and nowhere else.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

namespace {

constexpr char kAmrMagic[] = "#!AMR\n";
constexpr size_t kAmrMagicLength = 6;
constexpr size_t kSamplesPerFrame = 160;
constexpr size_t kPcmFrameBytes = kSamplesPerFrame * 2;
// Every frame is held in a buffer of this size: the longest frame (12.2 kbit/s) fits.
constexpr size_t kFrameBufferSize = 32;
constexpr size_t kWavHeaderSize = 48;

bool startsWith(std::span<const uint8_t> data, size_t at, const char* text, size_t length) {
    return at <= data.size() && data.size() - at >= length &&
           std::memcmp(data.data() + at, text, length) == 0;
}

uint32_t readBig32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t readBig64(const uint8_t* p) {
    return (uint64_t(readBig32(p)) << 32) | readBig32(p + 4);
}

uint32_t readLittle32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t readLittle16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

void refuse(const char* what, const std::string& why) {
    std::fprintf(stderr, "AmrDataConverter: %s refused: %s\n", what, why.c_str());
}

void appendLittle(AmrDataConverter::Data& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

void appendText(AmrDataConverter::Data& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

// Owns a codec state for the length of one conversion.
struct Encoder {
    void* state = Encoder_Interface_init(0);
    ~Encoder() { Encoder_Interface_exit(state); }
};
struct Decoder {
    void* state = Decoder_Interface_init();
    ~Decoder() { Decoder_Interface_exit(state); }
};

// One frame's worth of input in the given layout, as 160 mono 16-bit samples: 8-bit samples
// are unsigned around 128, 16-bit ones signed little-endian; two channels are averaged
// without wrapping.
void toMonoSamples(const uint8_t* in, int channels, int bits, short* out) {
    if (channels == 1 && bits == 16 && std::endian::native == std::endian::little) {
        // What a phone records: the samples are already in the encoder's layout.
        std::memcpy(out, in, kPcmFrameBytes);
        return;
    }
    for (size_t i = 0; i < kSamplesPerFrame; ++i) {
        int sum = 0;
        for (int c = 0; c < channels; ++c) {
            const size_t at = i * size_t(channels) + size_t(c);
            sum += bits == 8 ? (int(in[at]) - 128) * 256 : int(int16_t(readLittle16(in + 2 * at)));
        }
        out[i] = short(std::clamp(sum / channels, -32768, 32767));
    }
}

// A box of an ISO media file (3GP, MP4): its type and content within the data.
struct Box {
    char type[4] = {};
    size_t content = 0; // offset of the content
    size_t end = 0;     // offset past the box
};

// The boxes in [from, to), in order; a box whose size runs past `to` ends the walk.
std::vector<Box> boxesIn(std::span<const uint8_t> data, size_t from, size_t to) {
    std::vector<Box> boxes;
    size_t at = from;
    while (to >= 8 && at <= to - 8) {
        uint64_t size = readBig32(data.data() + at);
        size_t header = 8;
        if (size == 1) {
            if (to < 16 || at > to - 16)
                break;
            size = readBig64(data.data() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = to - at; // to the end
        }
        if (size < header || size > to - at)
            break;
        Box box;
        std::memcpy(box.type, data.data() + at + 4, 4);
        box.content = at + header;
        box.end = at + size_t(size);
        boxes.push_back(box);
        at = box.end;
    }
    return boxes;
}

// The first box of the type inside the parent, after `skip` bytes of the parent's content.
std::optional<Box> child(std::span<const uint8_t> data, const Box& parent, const char* type,
                         size_t skip = 0) {
    if (parent.end - parent.content < skip)
        return std::nullopt;
    for (const Box& box : boxesIn(data, parent.content + skip, parent.end))
        if (std::memcmp(box.type, type, 4) == 0)
            return box;
    return std::nullopt;
}

// The samples of one track whose sample table describes AMR-NB ("samr"), in order, after
// "#!AMR\n": each sample holds whole frames in the storage format.
std::optional<AmrDataConverter::Data> amrTrackFrames(std::span<const uint8_t> data,
                                                     const Box& track) {
    std::optional<Box> box = child(data, track, "mdia");
    if (box)
        box = child(data, *box, "minf");
    if (box)
        box = child(data, *box, "stbl");
    if (!box)
        return std::nullopt;
    const Box table = *box;
    // stsd: version and flags, entry count, then the sample entries (boxes).
    const auto description = child(data, table, "stsd");
    if (!description || !child(data, *description, "samr", 8))
        return std::nullopt;
    const auto sizes = child(data, table, "stsz");
    const auto chunks = child(data, table, "stsc");
    auto offsets = child(data, table, "stco");
    const bool wide = !offsets;
    if (wide)
        offsets = child(data, table, "co64");
    if (!sizes || !chunks || !offsets)
        return std::nullopt;
    // Whether `bytes` bytes at `at` of the box's content lie inside it.
    auto fits = [](const Box& b, size_t at, uint64_t bytes) {
        return at <= b.end - b.content && bytes <= b.end - b.content - at;
    };
    const uint8_t* base = data.data();
    // stsz: version and flags, a common size (0: one size per sample), the sample count.
    if (!fits(*sizes, 0, 12) || !fits(*chunks, 0, 8) || !fits(*offsets, 0, 8))
        return std::nullopt;
    const uint32_t commonSize = readBig32(base + sizes->content + 4);
    const uint32_t sampleCount = readBig32(base + sizes->content + 8);
    if (commonSize == 0 && !fits(*sizes, 12, uint64_t(sampleCount) * 4))
        return std::nullopt;
    const uint32_t runs = readBig32(base + chunks->content + 4);
    const uint32_t chunkCount = readBig32(base + offsets->content + 4);
    if (!fits(*chunks, 8, uint64_t(runs) * 12) ||
        !fits(*offsets, 8, uint64_t(chunkCount) * (wide ? 8 : 4)))
        return std::nullopt;
    AmrDataConverter::Data out(kAmrMagic, kAmrMagic + kAmrMagicLength);
    uint32_t sample = 0;
    for (uint32_t run = 0; run < runs && sample < sampleCount; ++run) {
        const uint8_t* entry = base + chunks->content + 8 + size_t(run) * 12;
        const uint32_t firstChunk = readBig32(entry);
        const uint32_t perChunk = readBig32(entry + 4);
        // Chunks are numbered from 1; this run lasts until the next run's first chunk.
        const uint64_t lastChunk =
            run + 1 < runs ? uint64_t(readBig32(entry + 12)) : chunkCount + 1;
        if (firstChunk == 0 || perChunk == 0)
            return std::nullopt;
        for (uint64_t chunk = firstChunk;
             chunk < lastChunk && chunk <= chunkCount && sample < sampleCount; ++chunk) {
            const uint8_t* slot = base + offsets->content + 8 + size_t(chunk - 1) * (wide ? 8 : 4);
            uint64_t at = wide ? readBig64(slot) : readBig32(slot);
            for (uint32_t i = 0; i < perChunk && sample < sampleCount; ++i, ++sample) {
                const uint32_t size =
                    commonSize ? commonSize
                               : readBig32(base + sizes->content + 12 + size_t(sample) * 4);
                if (at > data.size() || size > data.size() - at)
                    return std::nullopt;
                // Never more than the file holds: a sample table that repeats one sample
                // cannot grow the result past the data's own size.
                if (out.size() + size > data.size() + kAmrMagicLength)
                    return std::nullopt;
                out.insert(out.end(), base + at, base + at + size);
                at += size;
            }
        }
    }
    return out;
}

} // namespace

size_t AmrDataConverter::countFrames(std::span<const uint8_t> amr) {
    size_t frames = 0;
    for (size_t at = kAmrMagicLength; at < amr.size() && frames < kMaxDecodedFrames; ++frames) {
        const uint8_t header = amr[at];
        const size_t length = storedFrameLength((header >> 3) & 0x0f);
        if ((header & 0x83) != 0 || length == 0 || length > amr.size() - at) {
            break;
        }
        at += length;
    }
    return frames;
}

AmrDataConverter& AmrDataConverter::shareAmrDataConverter() {
    static AmrDataConverter shared;
    return shared;
}

size_t AmrDataConverter::frameLength(unsigned frameType) {
    static constexpr std::array<size_t, 8> kLengths = {13, 14, 16, 18, 20, 21, 27, 32};
    return frameType < kLengths.size() ? kLengths[frameType] : 0;
}

size_t AmrDataConverter::storedFrameLength(unsigned frameType) {
    // Header byte and payload: the eight speech modes, AMR SID, GSM-EFR, TDMA-EFR and
    // PDC-EFR SID, three reserved types, no data.
    static constexpr std::array<size_t, 16> kLengths = {13, 14, 16, 18, 20, 21, 27, 32,
                                                        6,  7,  6,  6,  0,  0,  0,  1};
    return frameType < kLengths.size() ? kLengths[frameType] : 0;
}

std::optional<AmrDataConverter::Pcm> AmrDataConverter::describePcm(std::span<const uint8_t> data,
                                                                   int channel, int nBitsPerSample,
                                                                   std::string* why) {
    auto fail = [&](const char* reason) -> std::optional<Pcm> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    Pcm pcm;
    if (startsWith(data, 0, "RIFF", 4) && startsWith(data, 8, "WAVE", 4)) {
        bool format = false;
        size_t at = 12;
        while (data.size() >= 8 && at <= data.size() - 8) {
            const uint8_t* chunk = data.data() + at;
            const uint32_t size = readLittle32(chunk + 4);
            const size_t left = data.size() - at - 8;
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                if (size < 16 || size > left)
                    return fail("a damaged \"fmt \" chunk");
                uint16_t tag = readLittle16(chunk + 8);
                if (tag == 0xFFFE && size >= 26)
                    tag = readLittle16(chunk + 32); // the extensible format's sub-format
                pcm.channels = readLittle16(chunk + 10);
                pcm.rate = readLittle32(chunk + 12);
                pcm.bits = readLittle16(chunk + 22);
                pcm.floating = tag == 3;
                if (tag != 1 && tag != 3)
                    return fail("not PCM");
                format = true;
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                if (!format)
                    return fail("no \"fmt \" chunk before the samples");
                pcm.offset = at + 8;
                // A recording cut short (or one whose size was never filled in): what is there.
                pcm.length = std::min<size_t>(size, left);
                return pcm;
            }
            if (size > left)
                break;
            at += 8 + size_t(size) + (size & 1);
        }
        return fail("no data chunk");
    }
    if (startsWith(data, 0, "caff", 4)) {
        bool format = false;
        size_t at = 8;
        while (data.size() >= 12 && at <= data.size() - 12) {
            const uint8_t* chunk = data.data() + at;
            const auto size = int64_t(readBig64(chunk + 4));
            const size_t left = data.size() - at - 12;
            if (std::memcmp(chunk, "desc", 4) == 0) {
                if (size < 32 || uint64_t(size) > left)
                    return fail("a damaged \"desc\" chunk");
                const uint8_t* desc = chunk + 12;
                const uint64_t rateBits = readBig64(desc);
                double rate;
                std::memcpy(&rate, &rateBits, sizeof rate);
                const uint32_t flags = readBig32(desc + 12);
                if (std::memcmp(desc + 8, "lpcm", 4) != 0)
                    return fail("not linear PCM");
                pcm.rate = rate > 0 && rate < 1e7 ? uint32_t(std::lround(rate)) : 0;
                pcm.channels = int(std::min<uint32_t>(readBig32(desc + 24), 64));
                pcm.bits = int(std::min<uint32_t>(readBig32(desc + 28), 64));
                pcm.floating = (flags & 1) != 0;
                pcm.bigEndian = (flags & 2) == 0;
                format = true;
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                if (!format)
                    return fail("no \"desc\" chunk before the samples");
                // The content opens with a 4-byte edit count; a size of -1 runs to the end.
                if (left < 4 || (size != -1 && size < 4))
                    return fail("no samples");
                pcm.offset = at + 16;
                pcm.length = size == -1 ? left - 4 : std::min<size_t>(size_t(size) - 4, left - 4);
                return pcm;
            }
            if (size < 0 || uint64_t(size) > left)
                break;
            at += 12 + size_t(size);
        }
        return fail("no data chunk");
    }
    // Raw samples, as the caller declares them.
    pcm.channels = channel;
    pcm.bits = nBitsPerSample;
    pcm.offset = 0;
    pcm.length = data.size();
    return pcm;
}

std::optional<AmrDataConverter::Data>
AmrDataConverter::unwrapThreeGP(std::span<const uint8_t> data) {
    if (data.size() < 16 || !startsWith(data, 4, "ftyp", 4)) {
        return std::nullopt;
    }
    for (const Box& top : boxesIn(data, 0, data.size())) {
        if (std::memcmp(top.type, "moov", 4) != 0)
            continue;
        for (const Box& track : boxesIn(data, top.content, top.end))
            if (std::memcmp(track.type, "trak", 4) == 0)
                if (auto frames = amrTrackFrames(data, track))
                    return frames;
    }
    return std::nullopt;
}

AmrDataConverter::Data AmrDataConverter::wavHeader(uint32_t sampleBytes) {
    Data out;
    out.reserve(48);
    appendText(out, "RIFF");
    appendLittle(out, sampleBytes + 40, 4);
    appendText(out, "WAVE");
    appendText(out, "fmt ");
    appendLittle(out, 20, 4);   // format chunk size
    appendLittle(out, 1, 2);    // PCM
    appendLittle(out, 1, 2);    // one channel
    appendLittle(out, 8000, 4); // samples per second
    appendLittle(out, 16000, 4);
    appendLittle(out, 2, 2);  // bytes per sample frame
    appendLittle(out, 16, 2); // bits per sample
    appendLittle(out, 0, 4);
    appendText(out, "data");
    appendLittle(out, sampleBytes, 4);
    return out;
}

std::optional<AmrDataConverter::Data>
AmrDataConverter::EncodeWAVEToAMR(std::span<const uint8_t> data, int channel,
                                  int nBitsPerSample) const {
    std::string why;
    const auto pcm = describePcm(data, channel, nBitsPerSample, &why);
    if (!pcm) {
        refuse("recording", why);
        return std::nullopt;
    }
    // Only what converts faithfully: 8 kHz integer samples of 8 or 16 bits (little-endian),
    // one or two channels. Another rate would come out slowed or pitched, floats or
    // big-endian samples as noise.
    if (pcm->rate != 8000 || pcm->floating || pcm->bigEndian ||
        (pcm->channels != 1 && pcm->channels != 2) || (pcm->bits != 8 && pcm->bits != 16)) {
        refuse("recording", std::to_string(pcm->rate) + " Hz, " + std::to_string(pcm->channels) +
                                " channels, " + std::to_string(pcm->bits) + " bits" +
                                (pcm->floating ? ", floating point" : "") +
                                (pcm->bigEndian ? ", big-endian" : "") +
                                ": only 8000 Hz integer PCM of 1 or 2 channels is encoded");
        return std::nullopt;
    }
    if (pcm->length == 0) {
        return std::nullopt;
    }
    const std::span<const uint8_t> samples = data.subspan(pcm->offset, pcm->length);
    const size_t inputBytes = kSamplesPerFrame * size_t(pcm->channels) * size_t(pcm->bits / 8);
    const size_t frames = samples.size() / inputBytes;

    Data out;
    out.reserve(kAmrMagicLength + frames * kFrameBufferSize);
    appendText(out, kAmrMagic);
    Encoder encoder;
    // The encoder overwrites its input: it always gets this scratch copy.
    std::array<short, kSamplesPerFrame> mono{};
    std::array<unsigned char, kFrameBufferSize> frame{};
    for (size_t i = 0; i < frames; ++i) {
        toMonoSamples(samples.data() + i * inputBytes, pcm->channels, pcm->bits, mono.data());
        const int written =
            Encoder_Interface_Encode(encoder.state, MR122, mono.data(), frame.data(), 0);
        if (written > 0) {
            out.insert(out.end(), frame.begin(), frame.begin() + written);
        }
    }
    return out;
}

std::optional<AmrDataConverter::Data>
AmrDataConverter::DecodeAMRToWAVE(std::span<const uint8_t> input) const {
    if (input.empty()) {
        return std::nullopt;
    }
    std::optional<Data> unwrapped;
    std::span<const uint8_t> data = input;
    // "#!AMR-WB\n" and "#!AMR_MC1.0\n" are not AMR-NB: they fail the magic and the 3GP walk.
    if (!startsWith(data, 0, kAmrMagic, kAmrMagicLength)) {
        unwrapped = unwrapThreeGP(data);
        if (!unwrapped) {
            refuse("voice", "neither AMR-NB nor a 3GP file with an AMR-NB track");
            return std::nullopt;
        }
        data = *unwrapped;
    }

    // Frame by frame, each with its own type's length. A reserved type, or a header
    // whose padding bits are set, is no frame: the stream ends there. The frames are
    // counted first, so that the samples are written into a result of their final size
    // instead of one that grows (and is copied) frame by frame.
    const size_t frames = countFrames(data);
    if (frames == 0) {
        refuse("voice", "not one AMR-NB frame");
        return std::nullopt;
    }
    Data out = wavHeader(uint32_t(frames * kPcmFrameBytes));
    out.resize(kWavHeaderSize + frames * kPcmFrameBytes);
    Decoder decoder;
    std::array<unsigned char, kFrameBufferSize> frame{};
    std::array<short, kSamplesPerFrame> pcm{};
    uint8_t* p = out.data() + kWavHeaderSize;
    for (size_t at = kAmrMagicLength, n = 0; n < frames; ++n) {
        const size_t length = storedFrameLength((data[at] >> 3) & 0x0f);
        frame.fill(0);
        std::memcpy(frame.data(), data.data() + at, length);
        Decoder_Interface_Decode(decoder.state, frame.data(), pcm.data(), 0);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, pcm.data(), kPcmFrameBytes);
            p += kPcmFrameBytes;
        } else {
            for (const short s : pcm) {
                *p++ = uint8_t(uint16_t(s));
                *p++ = uint8_t(uint16_t(s) >> 8);
            }
        }
        at += length;
    }
    return out;
}
