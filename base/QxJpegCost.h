// What decoding a JPEG costs, told from its markers before any of it is decoded, and the one
// rule the client's JPEG decoders (the client library's, and the screens' through Qt) hold a
// picture to: a file shaped as no camera or encoder writes one is refused before it costs
// seconds of work or tens of megabytes.
//
// Header only, on the standard library alone: it lies below both layers that decode JPEGs, the
// screens' and the client library's, so that both decoders refuse the same pictures.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx {

// The most scans a JPEG may have. Each scan of a progressive picture goes over all of its
// blocks again, so a file of a few dozen kilobytes made of thousands of tiny scans costs
// seconds of decoding. Cameras write one scan; encoders' progressions about ten (libjpeg's and
// jpegtran's ten, mozjpeg's about as many), the largest hand-made scripts a few dozen. A scan
// limit is libjpeg-turbo's own guard for files from others (its tools' -maxscans); a hundred
// clears every encoder's output several times over, and holds the worst file to about ten
// times the scans of an ordinary progressive one of its size.
constexpr unsigned kMaxJpegScans = 100;

// The least working memory a JPEG decoder is given, whatever the caller's cap on pixels.
constexpr uint64_t kMinJpegDecoderBytes = 16ull * 1024 * 1024;

// What the coefficients of a picture take a pixel: 2 bytes a component at full resolution. In
// colour with its chroma halved both ways, as cameras write it, 3; with every colour at full
// resolution, as photo programs save at high quality, 6.
constexpr uint64_t kHalvedChromaBytesPerPixel = 3;
constexpr uint64_t kFullColourBytesPerPixel = 6;

// The memory a decoder may hold beyond its output for a picture under a cap of `maxPixels`:
// `bytesPerPixel` a pixel of the cap, at least kMinJpegDecoderBytes.
constexpr uint64_t JpegBufferBudget(uint64_t maxPixels,
                                    uint64_t bytesPerPixel = kHalvedChromaBytesPerPixel) {
    return std::max(kMinJpegDecoderBytes, maxPixels * bytesPerPixel);
}

// What a JPEG's markers tell of its decoding.
struct JpegLayout {
    bool multipleScans = false;    // decoded through buffers of the whole picture: progressive,
                                   // or a first scan holding only some of the components
    unsigned scans = 0;            // scans before the end of the picture, up to kMaxJpegScans + 1
    uint64_t coefficientBytes = 0; // those buffers: 64 coefficients of 2 bytes a block
};

// Walks the markers as a decoder meets them: from the start-of-image, each segment skipped by
// its length, and between segments (a scan's coded data among them) to the next marker byte
// that is neither a stuffed zero, a fill byte nor a restart. Counting stops at the end of the
// image, at the end of the bytes, or once the scans pass the limit. Reads each byte at most
// once and allocates nothing.
inline JpegLayout ReadJpegLayout(const uint8_t* data, size_t size) {
    JpegLayout layout;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return layout;
    bool frame = false; // the first frame header (SOFn) before the first scan counts
    unsigned frameComponents = 0;
    size_t at = 2;
    for (;;) {
        // The next marker: past any other bytes, the 0xFF fill before it, and 0xFF 0x00 (a
        // 0xFF byte of coded data).
        uint8_t marker = 0;
        while (marker == 0) {
            const void* found = at < size ? std::memchr(data + at, 0xFF, size - at) : nullptr;
            if (!found)
                return layout;
            at = size_t(static_cast<const uint8_t*>(found) - data) + 1;
            while (at < size && data[at] == 0xFF)
                ++at;
            if (at >= size)
                return layout;
            marker = data[at++];
        }
        if (marker == 0xD9) // end of image
            return layout;
        // Markers without a length: restarts (within a scan's coded data), a second
        // start-of-image, and the reserved ones below 0xC0 (a decoder passes over them within
        // a scan and fails on them elsewhere). The search goes on past them.
        if (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (size - at < 2)
            return layout;
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        const size_t end = at + std::min(std::max<size_t>(length, 2), size - at);
        const uint8_t* body = data + at + 2;
        const size_t bodySize = end - at - 2;
        if (marker == 0xDA) { // start of scan
            if (++layout.scans > kMaxJpegScans)
                return layout;
            if (layout.scans == 1 && bodySize >= 1 && body[0] < frameComponents)
                layout.multipleScans = true;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC && !frame && layout.scans == 0 && bodySize >= 6) {
            // A frame header: precision, height, width, components (id, sampling, table).
            const uint32_t height = uint32_t(body[1]) << 8 | body[2];
            const uint32_t width = uint32_t(body[3]) << 8 | body[4];
            const unsigned components = body[5];
            if (bodySize >= 6 + 3 * size_t(components)) {
                frame = true;
                frameComponents = components;
                // SOF2, SOF6, SOF10 and SOF14 are progressive.
                layout.multipleScans = (marker & 0x03) == 0x02;
                uint64_t maxH = 1, maxV = 1;
                for (unsigned c = 0; c < components; ++c) {
                    maxH = std::max<uint64_t>(maxH, body[6 + 3 * c + 1] >> 4);
                    maxV = std::max<uint64_t>(maxV, body[6 + 3 * c + 1] & 0x0F);
                }
                // Each component's blocks, rounded up to whole units of its sampling, as the
                // decoder lays out its buffers.
                for (unsigned c = 0; c < components; ++c) {
                    const uint64_t h = std::max<uint64_t>(1, body[6 + 3 * c + 1] >> 4);
                    const uint64_t v = std::max<uint64_t>(1, body[6 + 3 * c + 1] & 0x0F);
                    const uint64_t columns = (width * h + maxH * 8 - 1) / (maxH * 8);
                    const uint64_t rows = (height * v + maxV * 8 - 1) / (maxV * 8);
                    layout.coefficientBytes +=
                        (columns + h - 1) / h * h * ((rows + v - 1) / v * v) * 64 * sizeof(int16_t);
                }
            }
        }
        at = end;
    }
}

// Whether a decoder may be given the JPEG under a cap of `maxPixels`: no more scans than
// kMaxJpegScans, and, when it is decoded through buffers of the whole picture, those within
// JpegBufferBudget(maxPixels, bytesPerPixel). Anything else about the file is the decoder's to
// judge.
inline bool JpegCostIsOrdinary(const uint8_t* data, size_t size, uint64_t maxPixels,
                               uint64_t bytesPerPixel = kHalvedChromaBytesPerPixel) {
    const JpegLayout layout = ReadJpegLayout(data, size);
    return layout.scans <= kMaxJpegScans &&
           (!layout.multipleScans ||
            layout.coefficientBytes <= JpegBufferBudget(maxPixels, bytesPerPixel));
}

} // namespace qx
