// PNGs whose chunks claim more bytes than they hold, or carry what nothing shows, made by the
// tests that send them to each reader of PNG bytes; and what a read cost: the peak of the
// memory the process held meanwhile, and the CPU its thread spent. Plain C++ and zlib, for the
// tests of every layer that reads pictures.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace qxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline void PutWord(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

inline Bytes Deflated(const Bytes& data) {
    uLongf length = compressBound(uLong(data.size()));
    Bytes out(length);
    compress(out.data(), &length, data.data(), uLong(data.size()));
    out.resize(length);
    return out;
}

// A chunk: its length (the data's own, or `claimed`), its type, its data and its check.
inline Bytes PngChunk(const char* type, const Bytes& data,
                      std::optional<uint32_t> claimed = std::nullopt) {
    Bytes out(12 + data.size());
    const auto word = [&out](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i)
            out[at + i] = uint8_t(value >> (24 - 8 * i));
    };
    word(0, claimed.value_or(uint32_t(data.size())));
    std::memcpy(out.data() + 4, type, 4);
    if (!data.empty())
        std::memcpy(out.data() + 8, data.data(), data.size());
    word(8 + data.size(),
         uint32_t(crc32(crc32(0, nullptr, 0), out.data() + 4, uInt(4 + data.size()))));
    return out;
}

// The colour of every pixel of SquarePng.
constexpr uint8_t kPixel[3] = {200, 40, 40};

// A whole picture of `side` x `side` pixels of one colour (kPixel), in a palette of that one
// colour; of one pixel, the smallest there is (82 bytes). `beforePalette`, `beforePixels` and
// `afterPixels` are put where their names say.
inline Bytes SquarePng(uint32_t side, const Bytes& beforePalette = {},
                       const Bytes& beforePixels = {}, const Bytes& afterPixels = {}) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutWord(header, side);
    PutWord(header, side);
    header.insert(header.end(), {8, 3, 0, 0, 0}); // 8 bits, palette, no interlace
    const auto append = [&out](const Bytes& more) {
        out.insert(out.end(), more.begin(), more.end());
    };
    append(PngChunk("IHDR", header));
    append(beforePalette);
    append(PngChunk("PLTE", Bytes(std::begin(kPixel), std::end(kPixel))));
    append(beforePixels);
    // Each row its filter byte, then each pixel's index: all zero.
    append(PngChunk("IDAT", Deflated(Bytes(size_t(side) * (side + 1), 0))));
    append(afterPixels);
    append(PngChunk("IEND", {}));
    return out;
}

inline Bytes OnePixelPng(const Bytes& beforePalette = {}, const Bytes& beforePixels = {},
                         const Bytes& afterPixels = {}) {
    return SquarePng(1, beforePalette, beforePixels, afterPixels);
}

// What the PNG format and its registered extensions name beside the pixels, each with a small
// body of its kind, and whether it comes before the palette.
struct ChunkKind {
    const char* type;
    Bytes body;
    bool beforePalette;
};

inline std::vector<ChunkKind> AncillaryChunkKinds() {
    const Bytes text = BytesOf("Comment");
    const auto with = [](Bytes head, const Bytes& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    Bytes chromaticities;
    for (const uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        PutWord(chromaticities, value);
    Bytes gamma;
    PutWord(gamma, 45455);
    Bytes mastering(24, 1);
    Bytes light;
    PutWord(light, 1000);
    PutWord(light, 400);
    Bytes offsets(9, 0);
    Bytes animation;
    PutWord(animation, 1);
    PutWord(animation, 0);
    Bytes frame(26, 0);
    frame[7] = 1;  // sequence 0, width 1
    frame[11] = 1; // height 1
    return {
        {"bKGD", {0}, false},
        {"cHRM", chromaticities, true},
        {"gAMA", gamma, true},
        {"hIST", {0, 1}, false},
        {"iCCP", with(BytesOf(std::string("profile\0\0", 9)), Deflated(Bytes(132, 0))), true},
        {"iTXt", with(text, BytesOf(std::string("\0\0\0\0\0hello", 10))), false},
        {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}, false},
        {"sBIT", {8, 8, 8}, true},
        {"sPLT", with(BytesOf(std::string("suggested\0\x08", 11)), {200, 40, 40, 255, 0, 1}),
         false},
        {"sRGB", {0}, true},
        {"tEXt", with(text, BytesOf(std::string("\0hello", 6))), false},
        {"tIME", {0x07, 0xEA, 12, 16, 5, 16, 0}, false},
        {"tRNS", {255}, false},
        {"zTXt", with(with(text, {0, 0}), Deflated(BytesOf("hello"))), false},
        {"eXIf", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}, false},
        {"cICP", {1, 13, 0, 1}, true},
        {"mDCv", mastering, true},
        {"cLLI", light, true},
        {"oFFs", offsets, false},
        {"pCAL", with(BytesOf(std::string("calibration\0", 12)), Bytes(10, 0)), false},
        {"sCAL", with({1}, BytesOf(std::string("1.0\0001.0", 7))), false},
        {"sTER", {0}, false},
        {"gIFg", {0, 0, 0, 0}, false},
        {"gIFx", with(BytesOf("KUVOTEST"), {'1', '0', '0'}), false},
        {"dSIG", {}, false},
        {"acTL", animation, false},
        {"fcTL", frame, false},
        {"kuVo", BytesOf("an unknown kind a reader may pass over"), false},
    };
}

// The length the claiming chunks give: 1.5 GB, which libpng allocates and clears when it
// believes it.
constexpr uint32_t kClaimedLength = 0x5B000000;

struct ClaimingPng {
    std::string what;
    Bytes bytes;
    bool whole; // shown; the others are refused
};

// Pictures of `side` x `side` pixels, for each kind: whole with a chunk of that kind, with a
// chunk that claims kClaimedLength before the pixels, and with one that claims it after them;
// and the pictures whose critical chunks claim it (the pixels, and a kind unknown that a
// reader may not pass over).
inline std::vector<ClaimingPng> ClaimingPngs(uint32_t side = 1) {
    const auto picture = [side](const Bytes& beforePalette, const Bytes& beforePixels = {},
                                const Bytes& afterPixels = {}) {
        return SquarePng(side, beforePalette, beforePixels, afterPixels);
    };
    std::vector<ClaimingPng> pictures;
    const Bytes few = BytesOf("a few bytes");
    for (const ChunkKind& kind : AncillaryChunkKinds()) {
        const Bytes whole = PngChunk(kind.type, kind.body);
        const Bytes claiming = PngChunk(kind.type, few, kClaimedLength);
        const std::string type(kind.type, 4);
        pictures.push_back(
            {"a whole " + type, kind.beforePalette ? picture(whole) : picture({}, whole), true});
        pictures.push_back({type + " claiming 1.5 GB before the pixels",
                            kind.beforePalette ? picture(claiming) : picture({}, claiming), false});
        pictures.push_back(
            {type + " claiming 1.5 GB after the pixels", picture({}, {}, claiming), false});
    }
    // The pixels' own chunk: its length field given the claim, its bytes as they were.
    Bytes pixels = picture({});
    const Bytes idat = BytesOf("IDAT");
    const auto at = std::search(pixels.begin(), pixels.end(), idat.begin(), idat.end()) - 4;
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(kClaimedLength >> (24 - 8 * i));
    pictures.push_back({"IDAT claiming 1.5 GB", pixels, false});
    pictures.push_back({"an unknown critical chunk claiming 1.5 GB",
                        picture({}, PngChunk("KUVO", few, kClaimedLength)), false});
    return pictures;
}

// A whole picture of `side` x `side` pixels that carries `bytes` of real text, in text chunks
// of a megabyte.
inline Bytes TextCarryingPng(size_t bytes = 10'000'000, uint32_t side = 1) {
    Bytes texts;
    for (size_t left = bytes; left > 0;) {
        const size_t part = std::min<size_t>(left, 1'000'000);
        Bytes body = BytesOf(std::string("Comment\0", 8));
        body.resize(body.size() + part, 'k');
        const Bytes chunk = PngChunk("tEXt", body);
        texts.insert(texts.end(), chunk.begin(), chunk.end());
        left -= part;
    }
    return SquarePng(side, {}, texts);
}

// The CPU time the calling thread has used, in seconds.
inline double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
inline int64_t StatusBytes(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    int64_t value = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atoll(line + length + 1) * 1024;
            break;
        }
    std::fclose(status);
    return value;
}

// The most resident memory the process held above what it held when this was made: the
// kernel's own high-water mark, set back to the present when this is made, so that a spike
// shorter than any look is counted too; where that cannot be set back, looked at every
// millisecond by a thread of its own.
class PeakResident {
public:
    PeakResident() {
        FILE* refs = std::fopen("/proc/self/clear_refs", "w");
        exact_ = refs && std::fputs("5", refs) >= 0;
        if (refs)
            exact_ = (std::fclose(refs) == 0) && exact_;
        before_ = StatusBytes("VmRSS");
        most_ = before_;
        if (!exact_)
            watch_ = std::thread([this] {
                while (!done_.load()) {
                    most_.store(std::max(most_.load(), StatusBytes("VmRSS")));
                    usleep(1000);
                }
            });
    }
    ~PeakResident() { stop(); }
    PeakResident(const PeakResident&) = delete;
    PeakResident& operator=(const PeakResident&) = delete;

    // The growth at its peak, in bytes.
    int64_t grown() {
        stop();
        most_.store(std::max(most_.load(), StatusBytes(exact_ ? "VmHWM" : "VmRSS")));
        return most_.load() - before_;
    }

private:
    void stop() {
        done_.store(true);
        if (watch_.joinable())
            watch_.join();
    }
    bool exact_ = false;
    int64_t before_ = 0;
    std::atomic<int64_t> most_{0};
    std::atomic<bool> done_{false};
    std::thread watch_;
};

} // namespace qxtest
