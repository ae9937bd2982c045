/*
 * Builds small pictures and sounds in memory so that tests need no sample files. Raw pixels come
 * from a gradient or a callback and go through libjpeg or libpng into a byte vector; the WAV is
 * written field by field. The JPEG builders share one compressor wrapper: they adjust its
 * settings, start compression, add a marker if wanted, then hand over the pixels. ManyScanJpeg and
 * ClaimingSize instead edit bytes that are already encoded.
 */
#include "TestImages.h"

#include "QXUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

QXImage TestImage(int width, int height) {
    QXImage image;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 3];
            // Dividing by the width keeps the ramp below 255: a width of 4 gives 0, 63, 127, 191.
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = 128;
        }
    return image;
}

QXData TestWav(int milliseconds) {
    const uint32_t rate = 8000;
    // The product is taken in 32 bits before the division, so lengths up to 536870 ms fit. 250 ms
    // gives 2000 samples and 4000 data bytes.
    const uint32_t samples = rate * static_cast<uint32_t>(milliseconds) / 1000;
    const uint32_t dataBytes = samples * 2;
    QXData wav;
    auto text = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](uint16_t v) {
        wav.push_back(static_cast<uint8_t>(v & 0xFF));
        wav.push_back(static_cast<uint8_t>(v >> 8));
    };
    text("RIFF");
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples.
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    text("data");
    u32(dataBytes);
    // Each step advances the phase by 0.3 radians, about 382 Hz at this rate; the peak of 8000
    // stays well inside 16 bits.
    for (uint32_t i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.3))));
    return wav;
}

namespace fixtures {

namespace {

// The library keeps pointers to error, buffer and length, so a writer must stay where it was
// constructed and not be copied.
struct JpegWriter {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    JpegWriter(int width, int height, int components, J_COLOR_SPACE space) {
        // The error manager must be in place before the create call, which can already report
        // errors through it.
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &length);
        info.image_width = JDIMENSION(width);
        info.image_height = JDIMENSION(height);
        info.input_components = components;
        info.in_color_space = space;
        // The defaults depend on the input colour space, so that is set first; quality and later
        // adjustments follow because this call would overwrite them.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 95, TRUE);
    }
    // Call once, after jpeg_start_compress, with image_height full rows of tightly packed pixels.
    // It also destroys the compressor, so the writer is spent afterwards.
    QXData finish(const std::vector<uint8_t>& pixels) {
        const size_t stride = size_t(info.image_width) * size_t(info.input_components);
        // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
        while (info.next_scanline < info.image_height) {
            auto* row = const_cast<JSAMPROW>(pixels.data() + info.next_scanline * stride);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        // The buffer and its length are final only after finishing. The library allocated it with
        // malloc, hence the copy and the free.
        QXData out(buffer, buffer + length);
        std::free(buffer);
        return out;
    }
};

uint32_t crc32Of(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // Bitwise CRC, low bit first: the subtraction turns a low bit of 1 into an all-ones mask
        // and 0 into zero, so the polynomial is applied only when a 1 is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG stores integers: 640 becomes 00 00 02 80.
void putBig32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (24 - 8 * i));
}

} // namespace

QXData JpegWithOrientation(const QXImage& rgb, int orientation) {
    JpegWriter writer(rgb.width, rgb.height, 3, JCS_RGB);
    jpeg_start_compress(&writer.info, TRUE);
    if (orientation > 0) {
        // "Exif\0\0", a little-endian TIFF header and one IFD with the Orientation SHORT.
        const uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                                0,   'I',  'I',  42,  0,
                                8,   0,    0,    0,   1,
                                0,   0x12, 0x01, 3,   0,
                                1,   0,    0,    0,   uint8_t(orientation),
                                0,   0,    0,    0,   0,
                                0,   0};
        // libjpeg accepts extra markers only between the start of compression and the first
        // scanline, so this cannot move into the writer's constructor or finish.
        jpeg_write_marker(&writer.info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    return writer.finish(rgb.pixels);
}

QXData ProgressiveJpeg(const QXImage& rgb, bool grey) {
    JpegWriter writer(rgb.width, rgb.height, grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB);
    // The scan script is built from the component count and colour space, so it comes after the
    // constructor's setup and before compression starts.
    jpeg_simple_progression(&writer.info);
    std::vector<uint8_t> pixels = rgb.pixels;
    if (grey) {
        pixels.clear();
        // Keeps one byte of every three, matching the single input component declared above;
        // finish would otherwise read rows at the wrong stride.
        for (size_t i = 0; i < rgb.pixels.size(); i += 3)
            pixels.push_back(rgb.pixels[i]);
    }
    jpeg_start_compress(&writer.info, TRUE);
    return writer.finish(pixels);
}

QXData ManyScanJpeg(const QXImage& rgb, int repeats) {
    QXData jpeg = ProgressiveJpeg(rgb, false);
    // The last start-of-scan marker: none follows it in the coded data, which ends at the
    // end-of-image marker.
    const uint8_t sos[] = {0xFF, 0xDA};
    const auto last = std::find_end(jpeg.begin(), jpeg.end(), std::begin(sos), std::end(sos));
    // Both copies leave out the two-byte end marker, which is put back once after the repeats.
    // With 0 repeats the result equals the original file.
    const QXData scan(last, jpeg.end() - 2);
    QXData out(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < repeats; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

QXData CmykJpeg(int width, int height, const uint8_t inks[4], bool ycck) {
    JpegWriter writer(width, height, 4, JCS_CMYK);
    // The constructor's defaults store CMYK as it is. This override must follow them; the library
    // then converts the same CMYK input to YCCK while writing.
    if (ycck)
        jpeg_set_colorspace(&writer.info, JCS_YCCK);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < 4; ++c)
            pixels.push_back(uint8_t(255 - inks[c]));
    jpeg_start_compress(&writer.info, TRUE);
    return writer.finish(pixels);
}

QXData Png16(int width, int height, bool interlaced,
             uint16_t (*sample)(int x, int y, int channel)) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    QXData out;
    // libpng calls this with successive pieces of the file; they are appended to out, which must
    // outlive the write struct.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* sink = static_cast<QXData*>(png_get_io_ptr(p));
            sink->insert(sink->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Three channels of two bytes make 6 bytes a pixel. All rows are allocated up front, so the
    // pointers collected below stay valid.
    std::vector<std::vector<uint8_t>> rows(size_t(height), std::vector<uint8_t>(size_t(width) * 6));
    std::vector<png_bytep> pointers;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = sample(x, y, c);
                // PNG stores 16-bit samples high byte first: 0x1234 is written as 12 34.
                rows[size_t(y)][size_t(x) * 6 + size_t(c) * 2] = uint8_t(v >> 8);
                rows[size_t(y)][size_t(x) * 6 + size_t(c) * 2 + 1] = uint8_t(v & 0xFF);
            }
        pointers.push_back(rows[size_t(y)].data());
    }
    // Adam7 passes over the picture several times, so the whole image is handed over at once
    // rather than row by row.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

QXData ClaimingSize(QXData picture, uint32_t width, uint32_t height) {
    // After the 8-byte signature, IHDR has its length at 8, type at 12, width at 16, height at 20
    // and CRC at 29. The CRC covers the type and 13 data bytes, 17 in all.
    if (picture.size() > 33 && picture[0] == 0x89) {
        putBig32(&picture[16], width);
        putBig32(&picture[20], height);
        putBig32(&picture[29], crc32Of(&picture[12], 17));
        return picture;
    }
    // Starts past the start-of-image marker. The frame header's marker, length and precision take
    // 5 bytes, then come height and width in 16 bits each, so 70000 would be written as 4464.
    // Without a match the bytes return unchanged.
    for (size_t i = 2; i + 8 < picture.size(); ++i)
        if (picture[i] == 0xFF && (picture[i + 1] == 0xC0 || picture[i + 1] == 0xC2)) {
            picture[i + 5] = uint8_t(height >> 8);
            picture[i + 6] = uint8_t(height);
            picture[i + 7] = uint8_t(width >> 8);
            picture[i + 8] = uint8_t(width);
            break;
        }
    return picture;
}

} // namespace fixtures
