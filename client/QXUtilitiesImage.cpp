// Image decoding (JPEG, PNG), JPEG encoding and our own resampler for the fit scaling.
#include "QXUtilities.h"
#include "QxJpegCost.h"
#include "QxPngChunks.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <png.h>

namespace {

// Pictures larger than this are reduced, or refused when even the reduction does not fit
// (a decoder bomb guard).
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;
// A claim above this is refused before anything else: no phone takes such a picture, and
// even at 1/8 it would cost seconds of decoding.
constexpr uint64_t kMaxClaimedPixels = 16384ull * 16384;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

void jpegSilence(j_common_ptr) {}

// --- EXIF orientation ---

// The orientation (1 to 8) of an APP1 "Exif" segment; 1 when absent or unreadable.
int exifOrientation(const uint8_t* data, size_t length) {
    if (length < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 1;
    const uint8_t* tiff = data + 6;
    const size_t size = length - 6;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8
                      : uint32_t(tiff[at]) << 8 | uint32_t(tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    const uint32_t ifd = u32(4);
    if (ifd > size || size - ifd < 2)
        return 1;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        if (entry + 12 > size)
            break;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) { // Orientation, SHORT
            const uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

// The picture turned upright as its EXIF orientation says.
void applyOrientation(QXImage& image, int orientation) {
    if (orientation <= 1 || orientation > 8 || image.isNull())
        return;
    const int w = image.width, h = image.height, ch = image.channels;
    const bool swaps = orientation >= 5;
    const int ow = swaps ? h : w, oh = swaps ? w : h;
    std::vector<uint8_t> out(image.pixels.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (orientation) {
            case 2:
                dx = w - 1 - x;
                break;
            case 3:
                dx = w - 1 - x;
                dy = h - 1 - y;
                break;
            case 4:
                dy = h - 1 - y;
                break;
            case 5:
                dx = y;
                dy = x;
                break;
            case 6:
                dx = h - 1 - y;
                dy = x;
                break;
            case 7:
                dx = h - 1 - y;
                dy = w - 1 - x;
                break;
            case 8:
                dx = y;
                dy = w - 1 - x;
                break;
            }
            std::memcpy(&out[(size_t(dy) * ow + dx) * ch], &image.pixels[(size_t(y) * w + x) * ch],
                        size_t(ch));
        }
    image.pixels = std::move(out);
    image.width = ow;
    image.height = oh;
}

// --- JPEG ---

// Decodes into `image` at the largest of libjpeg's scales (n/8) whose output fits
// `maxPixels`; a picture that does not fit even at 1/8 is refused before any pixel is
// allocated. The decoder's own memory is held to what such an output may take (the JPEG
// buffer budget of the cap): a progressive file is decoded through buffers of the whole
// picture at any scale, so a few hundred bytes claiming 8192 x 8192 would cost more than a
// hundred megabytes, and each of its scans goes over all of them again, so a few hundred
// kilobytes of thousands of scans would cost seconds; such files are refused from their
// markers before the decoder is given them, by the rule the screens' loader holds its
// pictures to. CMYK and YCCK pictures come out as RGB (Adobe's inverted CMYK, as Adobe
// writes it); the EXIF orientation is applied. No object with a destructor lives between
// setjmp and longjmp.
bool decodeJpeg(std::span<const uint8_t> data, uint64_t maxPixels, QXImage& image,
                int& orientation) {
    if (!qx::JpegCostIsOrdinary(data.data(), data.size(), maxPixels))
        return false;
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        uint64_t(info.image_width) * info.image_height > kMaxClaimedPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    orientation = 1;
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1) {
            orientation = exifOrientation(marker->data, marker->data_length);
            break;
        }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    bool fits = false;
    for (unsigned num = 8; num >= 1 && !fits; --num) {
        info.scale_num = num;
        info.scale_denom = 8;
        jpeg_calc_output_dimensions(&info);
        fits = uint64_t(info.output_width) * info.output_height <= maxPixels;
    }
    if (!fits) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Whatever else the decoder would keep beyond the budget ends the decoding (libjpeg
    // has no backing store here) rather than taking the memory.
    info.mem->max_memory_to_use = long(qx::JpegBufferBudget(maxPixels) + qx::kMinJpegDecoderBytes);
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    if (components != (cmyk ? 4 : 3)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    image.width = int(info.output_width);
    image.height = int(info.output_height);
    image.channels = components;
    image.scale = 1.0;
    image.pixels.resize(size_t(image.width) * image.height * size_t(components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            image.pixels.data() + size_t(info.output_scanline) * image.width * size_t(components);
        jpeg_read_scanlines(&info, &row, 1);
    }
    const bool inverted = info.saw_Adobe_marker;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (cmyk) {
        // Ink to light: Adobe stores the inks inverted (0 = full ink).
        const size_t count = size_t(image.width) * image.height;
        std::vector<uint8_t> rgb(count * 3);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = &image.pixels[i * 4];
            const unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[c] : 255u - p[c];
                rgb[i * 3 + size_t(c)] = uint8_t((v * k + 127) / 255);
            }
        }
        image.pixels = std::move(rgb);
        image.channels = 3;
    }
    return true;
}

// --- PNG ---

// A linear-light value (0 to 1) as an 8-bit sRGB-coded one, with the power law libpng
// decodes sRGB samples by (gamma 2.2), so a sample comes back as it was written.
uint8_t srgbFromLinear(double v) {
    return uint8_t(std::lround(std::pow(std::clamp(v, 0.0, 1.0), 1.0 / 2.2) * 255.0));
}

// Whole pictures that fit the cap, through libpng's simplified reader. 16-bit samples are
// sRGB-coded like 8-bit ones, whatever the file says about its gamma (without gAMA or sRGB
// libpng would take them as linear and brighten them). Interlaced 16-bit pictures are read
// as 16-bit linear and coded to sRGB here: libpng's own 16-to-8 step reads them wrongly.
bool decodePngWhole(png_image& png, std::span<const uint8_t> data, QXImage& image) {
    const bool wide = (png.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    // The header's interlace method, byte 12 of IHDR's data (at 16 + 12).
    const bool interlaced = data.size() > 28 && data[28] != 0;
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.width = int(png.width);
    image.height = int(png.height);
    image.channels = 4;
    image.scale = 1.0;
    if (wide && interlaced) {
        png.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
        std::vector<uint16_t> linear(PNG_IMAGE_SIZE(png) / 2);
        if (!png_image_finish_read(&png, nullptr, linear.data(), 0, nullptr)) {
            png_image_free(&png);
            return false;
        }
        // Linear output carries premultiplied colour.
        static const std::vector<uint8_t> table = [] {
            std::vector<uint8_t> t(65536);
            for (size_t i = 0; i < t.size(); ++i)
                t[i] = srgbFromLinear(double(i) / 65535.0);
            return t;
        }();
        const size_t count = size_t(image.width) * image.height;
        image.pixels.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            const uint16_t* p = &linear[i * 4];
            const unsigned alpha = p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned straight =
                    alpha == 0 ? 0
                               : std::min(65535u, (unsigned(p[c]) * 65535u + alpha / 2) / alpha);
                image.pixels[i * 4 + size_t(c)] = table[straight];
            }
            image.pixels[i * 4 + 3] = uint8_t((alpha * 255u + 32767u) / 65535u);
        }
        return true;
    }
    png.format = PNG_FORMAT_RGBA;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
}

struct PngReading {
    std::span<const uint8_t> data;
    size_t at = 0;
    std::jmp_buf jump;
};

void pngReadBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    if (reading->data.size() - reading->at < length)
        png_error(png, "truncated");
    std::memcpy(out, reading->data.data() + reading->at, length);
    reading->at += length;
}

void pngFail(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngReading*>(png_get_error_ptr(png))->jump, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// A picture above the cap, read one row at a time and kept at every n-th row and column
// (n the smallest step that fits), so no more than the kept picture and one row are held.
// Interlaced pictures of that size are refused: their rows are whole only at the end.
bool decodePngReduced(std::span<const uint8_t> data, uint64_t maxPixels, QXImage& image) {
    PngReading reading;
    reading.data = data;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, pngFail, pngWarn);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // Kept outside the jump's reach: plain storage, freed on every way out.
    uint8_t* volatile row = nullptr;
    if (!info || setjmp(reading.jump)) {
        std::free(row);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &reading, pngReadBytes);
    // Every chunk the picture is not shown by is passed over as it comes, never held: first
    // every kind libpng knows and any unknown one, then back those that are read.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT,
                                reinterpret_cast<png_const_bytep>(qx::kPngChunksRead),
                                int(qx::kPngChunksReadCount));
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    uint32_t step = 1;
    while (uint64_t((width + step - 1) / step) * ((height + step - 1) / step) > maxPixels)
        ++step;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image.width = int((width + step - 1) / step);
    image.height = int((height + step - 1) / step);
    image.channels = 4;
    image.scale = 1.0;
    image.pixels.assign(size_t(image.width) * image.height * 4, 0);
    row = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
    if (!row)
        png_error(png, "no memory");
    uint8_t* const line = row;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, line, nullptr);
        if (y % step != 0)
            continue;
        uint8_t* out = image.pixels.data() + size_t(y / step) * image.width * 4;
        for (png_uint_32 x = 0; x < width; x += step, out += 4)
            std::memcpy(out, line + size_t(x) * 4, 4);
    }
    std::free(row);
    row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The PNG as libpng's simplified reader is to read it: only the chunks QxPngChunks.h names. That
// reader reads every chunk before the pixels and cannot be told to pass one over, so a picture
// that carries others is read from a copy without them (its compressed bytes, a fraction of what
// its pixels take); one that carries none is read as it is, `kept` left empty. The chunks are
// known to be held (PngSize walked them).
void keepChunksRead(std::span<const uint8_t> data, std::vector<uint8_t>& kept) {
    qx::ForEachPngChunk(data.data(), data.size(), [&](const qx::PngChunk& chunk) {
        const bool read = qx::PngChunkIsRead(chunk.type);
        if (kept.empty()) {
            // Every chunk before the first passed over is read: they go as they are.
            if (!read)
                kept.assign(data.begin(), data.begin() + std::ptrdiff_t(chunk.at));
        } else if (read) {
            kept.insert(kept.end(), data.begin() + std::ptrdiff_t(chunk.at),
                        data.begin() + std::ptrdiff_t(chunk.at + 12 + chunk.length));
        }
    });
}

bool decodePng(std::span<const uint8_t> bytes, uint64_t maxPixels, QXImage& image) {
    // The size from the header chunk itself, and a picture refused whose chunk claims more than
    // its bytes hold, before libpng reads anything: it would allocate what the chunk claims.
    uint32_t width = 0;
    uint32_t height = 0;
    if (!qx::PngSize(bytes.data(), bytes.size(), width, height))
        return false;
    const uint64_t claimed = uint64_t(width) * height;
    if (claimed > kMaxPixels)
        return false;
    // Read row by row, where libpng passes over the other chunks as they come.
    if (claimed > maxPixels)
        return decodePngReduced(bytes, maxPixels, image);
    std::vector<uint8_t> kept;
    keepChunksRead(bytes, kept);
    const std::span<const uint8_t> data = kept.empty() ? bytes : std::span<const uint8_t>(kept);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        return false;
    }
    return decodePngWhole(png, data, image);
}

// RGB rows of the image; alpha is flattened onto black, as on an opaque canvas.
std::vector<uint8_t> opaqueRgb(const QXImage& image) {
    if (image.channels == 3) {
        return image.pixels;
    }
    const size_t count = size_t(image.width) * image.height;
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const unsigned alpha = image.pixels[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            rgb[i * 3 + c] = uint8_t((image.pixels[i * 4 + c] * alpha + 127) / 255);
        }
    }
    return rgb;
}

// Contributions of source samples to one destination sample along one axis.
struct Tap {
    int first = 0;
    std::vector<float> weights;
};

// Box filter when shrinking (every source sample counted by its overlap), linear
// interpolation when enlarging.
std::vector<Tap> axisTaps(int from, int to) {
    std::vector<Tap> taps(size_t(std::max(to, 0)));
    const double ratio = double(from) / to;
    for (int d = 0; d < to; ++d) {
        Tap& tap = taps[size_t(d)];
        if (ratio > 1.0) {
            const double begin = d * ratio;
            const double end = std::min(double(from), begin + ratio);
            tap.first = int(begin);
            for (int s = tap.first; s < from && s < end; ++s) {
                const double overlap = std::min(end, s + 1.0) - std::max(begin, double(s));
                tap.weights.push_back(float(overlap / ratio));
            }
        } else {
            const double centre = std::clamp((d + 0.5) * ratio - 0.5, 0.0, double(from - 1));
            tap.first = int(centre);
            const double t = centre - tap.first;
            tap.weights.push_back(float(1.0 - t));
            if (tap.first + 1 < from && t > 0) {
                tap.weights.push_back(float(t));
            }
        }
    }
    return taps;
}

// The image resampled to the given pixel size, channels kept.
QXImage resample(const QXImage& image, int width, int height) {
    QXImage out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.scale = 1.0;
    if (image.isNull() || width <= 0 || height <= 0) {
        out.pixels.clear();
        return out;
    }
    const int ch = image.channels;
    if (width == image.width && height == image.height) {
        out.pixels = image.pixels;
        return out;
    }
    const auto horizontal = axisTaps(image.width, width);
    const auto vertical = axisTaps(image.height, height);
    // Horizontal pass into floats, then vertical pass into bytes.
    std::vector<float> middle(size_t(width) * image.height * ch);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels.data() + size_t(y) * image.width * ch;
        float* dst = middle.data() + size_t(y) * width * ch;
        for (int x = 0; x < width; ++x) {
            const Tap& tap = horizontal[size_t(x)];
            for (int c = 0; c < ch; ++c) {
                float sum = 0;
                for (size_t k = 0; k < tap.weights.size(); ++k) {
                    sum += tap.weights[k] * row[size_t(tap.first + int(k)) * ch + c];
                }
                dst[size_t(x) * ch + c] = sum;
            }
        }
    }
    out.pixels.resize(size_t(width) * height * ch);
    const size_t stride = size_t(width) * ch;
    for (int y = 0; y < height; ++y) {
        const Tap& tap = vertical[size_t(y)];
        uint8_t* dst = out.pixels.data() + size_t(y) * stride;
        for (size_t i = 0; i < stride; ++i) {
            float sum = 0;
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                sum += tap.weights[k] * middle[size_t(tap.first + int(k)) * stride + i];
            }
            dst[i] = uint8_t(std::clamp(std::lround(sum), 0l, 255l));
        }
    }
    return out;
}

// A drawn size in points on a canvas at scale 1: whole pixels, at least one.
int pixels(double points) {
    return std::max(1, int(std::lround(points)));
}

} // namespace

std::optional<QXImage> QXUtilities::imageWithData(std::span<const uint8_t> data) {
    return imageWithData(data, kMaxPixels);
}

std::optional<QXImage> QXUtilities::imageWithData(std::span<const uint8_t> data,
                                                  uint64_t maxPixels) {
    maxPixels = std::min(maxPixels, kMaxPixels);
    QXImage image;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        int orientation = 1;
        if (decodeJpeg(data, maxPixels, image, orientation) && !image.isNull()) {
            applyOrientation(image, orientation);
            return image;
        }
        return std::nullopt;
    }
    if (data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0) {
        if (decodePng(data, maxPixels, image) && !image.isNull()) {
            return image;
        }
    }
    return std::nullopt;
}

std::optional<QXImage> QXUtilities::imageWithContentsOfFile(const std::string& path) {
    // Read in one piece of the file's size: byte by byte into a growing buffer took a quarter
    // of a second and twice the file's bytes for a picture of ten megabytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return std::nullopt;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || !file.seekg(0)) {
        return std::nullopt;
    }
    QXData bytes(static_cast<size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        return std::nullopt;
    }
    return imageWithData(bytes);
}

QXData QXUtilities::JPEGRepresentation(const QXImage& image, double quality) {
    if (image.isNull()) {
        return {};
    }
    const std::vector<uint8_t> rgb = opaqueRgb(image);
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegSilence;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    const int q = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    jpeg_set_quality(&info, std::max(1, q), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(rgb.data() + size_t(info.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QXData out(buffer, buffer + length);
    std::free(buffer);
    return out;
}

QXImage QXUtilities::imageByScalingAndCropSize(const QXImage& image, QXSize targetSize) {
    if (image.isNull()) {
        return {};
    }
    const QXSize size = image.size();
    double factor = 1.0;
    if (!(size == targetSize)) {
        factor = std::min(targetSize.width / size.width, targetSize.height / size.height);
    }
    QXImage out = resample(image, pixels(size.width * factor), pixels(size.height * factor));
    // The canvas is opaque.
    if (out.channels == 4) {
        out.pixels = opaqueRgb(out);
        out.channels = 3;
    }
    return out;
}

QXData QXUtilities::compressedImageAndScalingSize(const QXImage& image, QXSize targetSize,
                                                  double percent) {
    return JPEGRepresentation(imageByScalingAndCropSize(image, targetSize), percent);
}

QXData QXUtilities::compressedImageWithMaxDataLength(const QXImage& image, double maxDataLength) {
    QXData best = JPEGRepresentation(image, 1.0);
    if (!best.empty() && double(best.size()) > maxDataLength) {
        return JPEGRepresentation(image, maxDataLength / double(best.size()));
    }
    return best;
}

QXData QXUtilities::compressedImageAndScalingSizeMaxDataLen(const QXImage& image, QXSize targetSize,
                                                            double maxDataLen) {
    return compressedImageWithMaxDataLength(imageByScalingAndCropSize(image, targetSize),
                                            maxDataLen);
}

QXImage QXUtilities::scaleImage(const QXImage& image, float scale) {
    if (image.isNull() || !(scale > 0)) {
        return {};
    }
    const QXSize size = image.size();
    return resample(image, pixels(size.width * scale), pixels(size.height * scale));
}

QXImage QXUtilities::scaleToSize(QXSize size, const QXImage& original) {
    const int width = int(size.width);
    const int height = int(size.height);
    if (original.isNull() || width <= 0 || height <= 0) {
        return {};
    }
    const float factor = std::min(float(size.height) / float(original.height),
                                  float(size.width) / float(original.width));
    const int drawnWidth = std::max(1, int(std::lround(original.width * factor)));
    const int drawnHeight = std::max(1, int(std::lround(original.height * factor)));
    const QXImage drawn = resample(original, drawnWidth, drawnHeight);
    // A transparent canvas with the picture centred, its offsets truncated.
    QXImage canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.channels = 4;
    canvas.pixels.assign(size_t(width) * height * 4, 0);
    const int left = int((size.width - drawnWidth) / 2);
    const int top = int((size.height - drawnHeight) / 2);
    for (int y = 0; y < drawnHeight; ++y) {
        const int cy = top + y;
        if (cy < 0 || cy >= height) {
            continue;
        }
        for (int x = 0; x < drawnWidth; ++x) {
            const int cx = left + x;
            if (cx < 0 || cx >= width) {
                continue;
            }
            const uint8_t* src =
                drawn.pixels.data() + (size_t(y) * drawnWidth + x) * drawn.channels;
            uint8_t* dst = canvas.pixels.data() + (size_t(cy) * width + cx) * 4;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = drawn.channels == 4 ? src[3] : 255;
        }
    }
    return canvas;
}
