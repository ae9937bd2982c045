#include "QxJpegCost.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

namespace {

using JpegBytes = std::vector<uint8_t>;

JpegBytes joined(std::initializer_list<JpegBytes> parts) {
    JpegBytes out;
    for (const JpegBytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A marker segment: the marker, the length (its two bytes counted) and the body.
JpegBytes segment(uint8_t marker, const JpegBytes& body) {
    const size_t length = body.size() + 2;
    return joined({{0xFF, marker, uint8_t(length >> 8), uint8_t(length)}, body});
}

// A frame header of 8-bit samples; one sampling byte (h << 4 | v) a component.
JpegBytes frame(uint8_t marker, unsigned width, unsigned height, const JpegBytes& samplings) {
    JpegBytes body = {8,
                      uint8_t(height >> 8),
                      uint8_t(height),
                      uint8_t(width >> 8),
                      uint8_t(width),
                      uint8_t(samplings.size())};
    for (size_t c = 0; c < samplings.size(); ++c)
        body.insert(body.end(), {uint8_t(c + 1), samplings[c], 0});
    return segment(marker, body);
}

// A scan of the first `components` components, followed by its coded data.
JpegBytes scan(unsigned components, const JpegBytes& coded = {0x12, 0x34}) {
    JpegBytes body = {uint8_t(components)};
    for (unsigned c = 0; c < components; ++c)
        body.insert(body.end(), {uint8_t(c + 1), 0x00});
    body.insert(body.end(), {0, 63, 0});
    return joined({segment(0xDA, body), coded});
}

JpegBytes scans(int count, unsigned components = 1) {
    JpegBytes out;
    const JpegBytes one = scan(components);
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

// A whole picture: start of image, the parts, end of image.
JpegBytes jpeg(std::initializer_list<JpegBytes> parts) {
    return joined({{0xFF, 0xD8}, joined(parts), {0xFF, 0xD9}});
}

const JpegBytes kColour = {0x22, 0x11, 0x11}; // chroma halved both ways, as cameras write it
const JpegBytes kFull = {0x11, 0x11, 0x11};

} // namespace

// The scans and buffers are told as a decoder meets them: segments skipped by their length
// (a whole JPEG inside an EXIF block is not the picture's), coded data passed over to the next
// marker that is no stuffed byte, fill or restart, and nothing after the end of the image. A
// picture of more scans than any encoder writes, or of progressive buffers beyond the budget
// of the cap, is refused; the same shapes within the rule are not.
TEST(QxJpegCost, ScansAndBuffersAreToldAsADecoderMeetsThem) {
    const JpegBytes exif = segment(
        0xE1,
        joined({{'E', 'x', 'i', 'f', 0, 0}, jpeg({frame(0xC2, 16, 16, kColour), scans(300)})}));
    const JpegBytes junkyData = {0xFF, 0x00, 0x01, 0xFF, 0xD0, 0x02, 0xFF, 0xFF, 0xFF,
                                 0x00, 0xFF, 0xD7, 0xFF, 0x01, 0x03, 0xFF, 0xFF};
    const struct Case {
        const char* name;
        JpegBytes bytes;
        unsigned scans;
        bool multipleScans;
        uint64_t coefficientBytes;
        bool ordinary; // under a cap of a megapixel
    } cases[] = {
        {"a camera's photo", jpeg({exif, frame(0xC0, 16, 16, kColour), scan(3)}), 1, false, 768,
         true},
        {"a progressive picture of ten scans", jpeg({frame(0xC2, 16, 16, kColour), scans(10)}), 10,
         true, 768, true},
        // 17 x 17: the luma's 3 x 3 blocks laid out as 4 x 4, the chroma's 2 x 2.
        {"blocks rounded up to whole units of sampling",
         jpeg({frame(0xC2, 17, 17, kColour), scans(2)}), 2, true, 24 * 128, true},
        {"a first scan of one component of three", jpeg({frame(0xC0, 16, 16, kColour), scans(3)}),
         3, true, 768, true},
        {"coded data with stuffed, filled and restart bytes",
         jpeg({frame(0xC2, 16, 16, kColour),
               scan(3, junkyData),
               scan(1, junkyData),
               {0x55, 0x66},
               scan(1)}),
         3, true, 768, true},
        {"scans after the end of the image",
         joined({jpeg({frame(0xC2, 16, 16, kColour), scans(2)}), scans(300), {0xFF, 0xD9}}), 2,
         true, 768, true},
        {"a scan cut short", joined({{0xFF, 0xD8}, frame(0xC2, 16, 16, kColour), {0xFF, 0xDA, 0}}),
         0, true, 768, true},
        {"100 scans", jpeg({frame(0xC2, 16, 16, kColour), scans(100)}), 100, true, 768, true},
        {"101 scans", jpeg({frame(0xC2, 16, 16, kColour), scans(101)}), 101, true, 768, false},
        {"thousands of scans", jpeg({frame(0xC2, 16, 16, kColour), scans(5000)}), 101, true, 768,
         false},
        // 4096 x 4096 in full colour: 3 x 512 x 512 blocks, 96 MiB where 16 are the budget.
        {"progressive buffers beyond the budget", jpeg({frame(0xC2, 4096, 4096, kFull), scans(3)}),
         3, true, 3ull * 512 * 512 * 128, false},
        {"the same picture in one scan", jpeg({frame(0xC0, 4096, 4096, kFull), scan(3)}), 1, false,
         3ull * 512 * 512 * 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qx::JpegLayout layout = qx::ReadJpegLayout(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(layout.scans, c.scans);
        EXPECT_EQ(layout.multipleScans, c.multipleScans);
        EXPECT_EQ(layout.coefficientBytes, c.coefficientBytes);
        EXPECT_EQ(qx::JpegCostIsOrdinary(c.bytes.data(), c.bytes.size(), 1024 * 1024), c.ordinary);
        // Every length cut short is read without reading past it.
        for (size_t length = 0; length < c.bytes.size() && length < 200; ++length)
            (void)qx::ReadJpegLayout(JpegBytes(c.bytes.begin(), c.bytes.begin() + length).data(),
                                     length);
    }
}
