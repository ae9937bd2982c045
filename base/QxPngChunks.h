// Which chunks of a PNG the client reads, and what their lengths may claim: the one rule every
// reader of PNG bytes holds a picture to (the screens' loader, its header read and its decode,
// and the client library's thumbnail and picture reads), so that a stranger's picture costs
// what its pixels need, whatever its chunks say.
//
// A PNG is its eight-byte signature, then chunks: a four-byte big-endian length, a four-letter
// type, that many bytes of data and a four-byte check. libpng believes a chunk's length before
// it has the bytes: a text chunk that claims 1.5 GB is allocated and cleared (seconds of a
// core) before the read finds the bytes missing, and a real text of megabytes is held, twice
// over, though nothing shows it. So a chunk that claims more than the bytes hold ends the read
// before anything is allocated for it, and of a whole picture only the chunks below are read;
// every other (texts, suggested palettes, histograms, times, Exif, kinds unknown) is passed
// over without being held.
//
// Header only, on the standard library alone: it lies below both layers that decode PNGs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// What the client uses of a picture: its header, palette, pixels and end, its transparency,
// and its colour (an ICC profile, an sRGB intent, a gamma and chromaticities, which libpng's
// conversion to sRGB reads). In libpng's list form, four letters and a NUL each, for
// png_set_keep_unknown_chunks.
constexpr char kPngChunksRead[] = "IHDR\0PLTE\0IDAT\0IEND\0tRNS\0iCCP\0sRGB\0gAMA\0cHRM";
constexpr unsigned kPngChunksReadCount = sizeof kPngChunksRead / 5;

// Whether a chunk of this type (its four letters) is read.
inline bool PngChunkIsRead(const uint8_t* type) {
    for (unsigned i = 0; i < kPngChunksReadCount; ++i)
        if (std::memcmp(type, kPngChunksRead + 5 * i, 4) == 0)
            return true;
    return false;
}

// One chunk as the bytes hold it: where it begins (its length field) and its data's length.
struct PngChunk {
    const uint8_t* type; // four letters
    size_t at;           // offset of the chunk's length field
    size_t length;       // of its data; the whole chunk is 12 bytes more
};

// Calls `each(const PngChunk&)` for every chunk in order, up to and with the end chunk (IEND),
// reading only their twelve framing bytes. False, at once, when the bytes are no PNG, or when a
// chunk (its data and check) is not wholly held by the bytes after its header, or when bytes
// that cannot be a whole chunk follow the last one: a read must not begin. Bytes that end
// between two chunks pass; what the pixels then lack, the decoder finds. Anything after the end
// chunk is not looked at.
template <typename Each> bool ForEachPngChunk(const uint8_t* data, size_t size, Each&& each) {
    if (size < sizeof kPngSignature || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0)
        return false;
    size_t at = sizeof kPngSignature;
    while (at < size) {
        const size_t left = size - at;
        if (left < 12)
            return false;
        const uint8_t* p = data + at;
        const uint32_t length =
            uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        if (length > left - 12)
            return false;
        const PngChunk chunk{p + 4, at, length};
        each(chunk);
        if (std::memcmp(chunk.type, "IEND", 4) == 0)
            break;
        at += 12 + size_t(length);
    }
    return true;
}

// Whether the bytes are a PNG whose every chunk is held whole (see ForEachPngChunk).
inline bool PngChunksAreHeld(const uint8_t* data, size_t size) {
    return ForEachPngChunk(data, size, [](const PngChunk&) {});
}

// The width and height the header gives, read from the bytes themselves (a reader's own header
// read would read every chunk before the pixels): only of a PNG whose chunks are held and whose
// first chunk is a whole header of non-zero width and height. False otherwise.
inline bool PngSize(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    if (!PngChunksAreHeld(data, size) || size < 8 + 12 + 13)
        return false;
    const uint8_t* p = data + 8;
    if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 13 || std::memcmp(p + 4, "IHDR", 4) != 0)
        return false;
    const auto word = [](const uint8_t* q) {
        return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | uint32_t(q[3]);
    };
    width = word(p + 8);
    height = word(p + 12);
    return width > 0 && height > 0;
}

} // namespace qx
