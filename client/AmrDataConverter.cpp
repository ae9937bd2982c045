#include "AmrDataConverter.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// One frame's worth of input in the given layout, as 160 mono 16-bit samples.
void toMonoSamples(const uint8_t* in, int channel, int bits, short* out) {
    if (bits == 8) {
        for (size_t i = 0; i < kSamplesPerFrame; ++i) {
            out[i] = short(in[i * size_t(channel)] * 128);
        }
    } else if (channel == 1) {
        for (size_t i = 0; i < kSamplesPerFrame; ++i) {
            out[i] = short(uint16_t(in[2 * i] | (in[2 * i + 1] << 8)));
        }
    } else {
        for (size_t i = 0; i < kSamplesPerFrame; ++i) {
            const uint16_t left = uint16_t(in[4 * i] | (in[4 * i + 1] << 8));
            const uint16_t right = uint16_t(in[4 * i + 2] | (in[4 * i + 3] << 8));
            out[i] = short(int16_t(uint16_t(left + right)) >> 1);
        }
    }
}

} // namespace

AmrDataConverter& AmrDataConverter::shareAmrDataConverter() {
    static AmrDataConverter shared;
    return shared;
}

size_t AmrDataConverter::frameLength(unsigned frameType) {
    static constexpr std::array<size_t, 8> kLengths = {13, 14, 16, 18, 20, 21, 27, 32};
    return frameType < kLengths.size() ? kLengths[frameType] : 0;
}

size_t AmrDataConverter::sampleOffset(std::span<const uint8_t> data) {
    if (!startsWith(data, 0, "caff", 4)) {
        return 0;
    }
    static constexpr const char* kChunks[] = {"desc", "free", "data"};
    size_t at = 8;
    for (const char* type : kChunks) {
        // Each chunk: type, 64-bit big-endian size (its low 32 bits count), content; a
        // chunk whose header or content runs past the data is treated as absent.
        if (data.size() < 12 || at > data.size() - 12 || !startsWith(data, at, type, 4)) {
            return 0;
        }
        const uint64_t size = readBig32(data.data() + at + 8);
        if (size == 0 || size > data.size() - at - 12) {
            return 0;
        }
        if (type == kChunks[2]) {
            return at + 12;
        }
        at += 12 + size;
    }
    return 0;
}

std::optional<AmrDataConverter::Data>
AmrDataConverter::unwrapThreeGP(std::span<const uint8_t> data) {
    if (data.size() <= 49 || !startsWith(data, 4, "ftyp", 4)) {
        return std::nullopt;
    }
    const int64_t n = int64_t(readBig32(data.data())) - 16;
    size_t box = 16;
    if (n >= 4 && n <= 7) {
        box = 20;
    } else if (n > 7) {
        box = 16 + 4 * size_t(n / 4);
    }
    if (box > data.size() - 8) {
        return std::nullopt;
    }
    const uint32_t size = readBig32(data.data() + box);
    if (size < 8 || size - 8 > data.size() - box - 8) {
        return std::nullopt;
    }
    Data out;
    out.reserve(kAmrMagicLength + size - 8);
    appendText(out, kAmrMagic);
    out.insert(out.end(), data.begin() + box + 8, data.begin() + box + size);
    return out;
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
    if ((channel != 1 && channel != 2) || (nBitsPerSample != 8 && nBitsPerSample != 16)) {
        return std::nullopt;
    }
    const size_t offset = sampleOffset(data);
    if (offset >= data.size()) {
        return std::nullopt;
    }
    const size_t inputBytes = kSamplesPerFrame * size_t(channel) * size_t(nBitsPerSample / 8);
    const size_t needed = std::max(kPcmFrameBytes, inputBytes);
    const size_t frames =
        (data.size() - offset) >= needed ? (data.size() - offset - needed) / inputBytes + 1 : 0;

    Data out;
    out.reserve(kAmrMagicLength + frames * kFrameBufferSize);
    appendText(out, kAmrMagic);
    Encoder encoder;
    // The encoder overwrites its input: it always gets this scratch copy.
    std::array<short, kSamplesPerFrame> samples{};
    std::array<unsigned char, kFrameBufferSize> frame{};
    for (size_t at = offset; data.size() - at >= needed; at += inputBytes) {
        toMonoSamples(data.data() + at, channel, nBitsPerSample, samples.data());
        const int written =
            Encoder_Interface_Encode(encoder.state, MR122, samples.data(), frame.data(), 0);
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
    if (!startsWith(data, 0, kAmrMagic, kAmrMagicLength)) {
        unwrapped = unwrapThreeGP(data);
        if (!unwrapped) {
            return std::nullopt;
        }
        data = *unwrapped;
    }

    // The first frame fixes the header byte and the length of every frame of the stream.
    size_t at = kAmrMagicLength;
    if (data.size() - at < 2) {
        return Data(data.begin(), data.end());
    }
    const uint8_t header = data[at];
    const size_t length = frameLength((header >> 3) & 0x0f);
    if (length == 0 || length > data.size() - at) {
        return Data(data.begin(), data.end());
    }

    // The WAV header goes first with its sizes filled in once the frames are counted; the
    // samples are written straight behind it.
    Data out = wavHeader(0);
    out.reserve(kWavHeaderSize + ((data.size() - at) / length + 1) * kPcmFrameBytes);
    Decoder decoder;
    std::array<unsigned char, kFrameBufferSize> frame{};
    std::array<short, kSamplesPerFrame> pcm{};
    while (true) {
        std::memcpy(frame.data(), data.data() + at, length);
        Decoder_Interface_Decode(decoder.state, frame.data(), pcm.data(), 0);
        const size_t end = out.size();
        out.resize(end + kPcmFrameBytes);
        uint8_t* p = out.data() + end;
        for (const short s : pcm) {
            *p++ = uint8_t(uint16_t(s));
            *p++ = uint8_t(uint16_t(s) >> 8);
        }
        at += length;
        // Resynchronise on the first frame's header byte.
        const void* next =
            at < data.size() ? std::memchr(data.data() + at, header, data.size() - at) : nullptr;
        if (!next) {
            break;
        }
        at = size_t(static_cast<const uint8_t*>(next) - data.data());
        if (length > data.size() - at) {
            break;
        }
    }
    const Data sizes = wavHeader(uint32_t(out.size() - kWavHeaderSize));
    std::copy(sizes.begin(), sizes.end(), out.begin());
    return out;
}
