#include "QxPngChunks.h"

#include "QxPngFixtures.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using PngBytes = qxtest::Bytes;
using qxtest::OnePixelPng;
using qxtest::PngChunk;

PngBytes pngJoined(PngBytes head, const PngBytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The chunks of a picture, without its signature.
PngBytes chunksOf(const PngBytes& picture) {
    return PngBytes(picture.begin() + 8, picture.end());
}

bool pngHeld(const PngBytes& bytes) {
    return qx::PngChunksAreHeld(bytes.data(), bytes.size());
}

// A chunk is held when its data and check lie within the bytes, to the last byte: one byte
// short, or a claim past the end however large, and nothing may be read. Bytes may end between
// two chunks (what the pixels then lack, the decoder finds) and carry anything after the end
// chunk; they may not end within a chunk's framing, nor be other than a PNG.
TEST(PngChunks, AChunkIsReadOnlyWhenTheBytesHoldAllItClaims) {
    const PngBytes plain = OnePixelPng();
    const PngBytes noEnd(plain.begin(), plain.end() - 12);
    const PngBytes textAtTheEnd = pngJoined(noEnd, PngChunk("tEXt", qxtest::BytesOf("k\0v")));
    const struct Case {
        const char* what;
        PngBytes bytes;
        bool held;
    } cases[] = {
        {"a whole picture", plain, true},
        {"with anything after its end chunk", pngJoined(plain, qxtest::BytesOf("\xFF\xFF\xFF\xFF")),
         true},
        {"ending between two chunks", noEnd, true},
        {"ending with a chunk's last byte", textAtTheEnd, true},
        {"a byte short of its last chunk's check",
         PngBytes(textAtTheEnd.begin(), textAtTheEnd.end() - 1), false},
        {"ending within a chunk's length and type", pngJoined(noEnd, {0, 0, 0, 0, 'I', 'E'}),
         false},
        {"a chunk claiming one byte more than held",
         pngJoined(noEnd, PngChunk("tEXt", qxtest::BytesOf("k\0v"), 4)), false},
        {"a chunk claiming 4 GB", pngJoined(noEnd, PngChunk("tEXt", {}, 0xFFFFFFFF)), false},
        {"a chunk claiming 1.5 GB before the pixels",
         OnePixelPng({}, PngChunk("zTXt", qxtest::BytesOf("k"), qxtest::kClaimedLength)), false},
        {"no signature", chunksOf(plain), false},
        {"a signature alone", PngBytes(plain.begin(), plain.begin() + 8), true},
        {"nothing", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pngHeld(c.bytes), c.held) << c.what;
}

// The header's size is read from its bytes, of a PNG whose chunks are held and whose first
// chunk is a whole header giving a width and a height.
TEST(PngChunks, TheSizeComesFromAWholeHeaderFirst) {
    const auto header = [](uint32_t width, uint32_t height, size_t length = 13) {
        PngBytes body;
        qxtest::PutWord(body, width);
        qxtest::PutWord(body, height);
        body.insert(body.end(), {8, 2, 0, 0, 0});
        body.resize(length);
        return pngJoined(PngBytes(std::begin(qx::kPngSignature), std::end(qx::kPngSignature)),
                         PngChunk("IHDR", body));
    };
    const struct Case {
        const char* what;
        PngBytes bytes;
        uint32_t width, height; // 0: none
    } cases[] = {
        {"a one-pixel picture", OnePixelPng(), 1, 1},
        {"a header alone", header(6000, 4000), 6000, 4000},
        {"the largest a header gives", header(0xFFFFFFFF, 0x7FFFFFFF), 0xFFFFFFFF, 0x7FFFFFFF},
        {"no width", header(0, 4000), 0, 0},
        {"no height", header(6000, 0), 0, 0},
        {"a header of 12 bytes", header(6000, 4000, 12), 0, 0},
        {"a header of 14 bytes", header(6000, 4000, 14), 0, 0},
        {"a text before the header",
         pngJoined(PngBytes(std::begin(qx::kPngSignature), std::end(qx::kPngSignature)),
                   pngJoined(PngChunk("tEXt", qxtest::BytesOf("k")), chunksOf(OnePixelPng()))),
         0, 0},
        {"a header claiming more than held",
         OnePixelPng({}, PngChunk("iTXt", {}, qxtest::kClaimedLength)), 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t width = 0;
        uint32_t height = 0;
        const bool told = qx::PngSize(c.bytes.data(), c.bytes.size(), width, height);
        EXPECT_EQ(told, c.width != 0) << c.what;
        if (told && c.width != 0) {
            EXPECT_EQ(width, c.width) << c.what;
            EXPECT_EQ(height, c.height) << c.what;
        }
    }
}

} // namespace
