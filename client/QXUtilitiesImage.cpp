// Image decoding (JPEG, PNG), JPEG encoding and our own resampler for the fit scaling.
#include "QXUtilities.h"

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

// Pictures larger than this are refused rather than allocated (a decoder bomb guard).
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->jump, 1);
}

void jpegSilence(j_common_ptr) {}

// Decodes into `image`; no object with a destructor lives between setjmp and longjmp.
bool decodeJpeg(std::span<const uint8_t> data, QXImage& image) {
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
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        uint64_t(info.image_width) * info.image_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image.width = int(info.output_width);
    image.height = int(info.output_height);
    image.channels = 3;
    image.scale = 1.0;
    image.pixels.resize(size_t(image.width) * image.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.pixels.data() + size_t(info.output_scanline) * image.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool decodePng(std::span<const uint8_t> data, QXImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        return false;
    }
    if (uint64_t(png.width) * png.height > kMaxPixels) {
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image.width = int(png.width);
    image.height = int(png.height);
    image.channels = 4;
    image.scale = 1.0;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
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
    QXImage image;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        if (decodeJpeg(data, image) && !image.isNull()) {
            return image;
        }
        return std::nullopt;
    }
    if (data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0) {
        if (decodePng(data, image) && !image.isNull()) {
            return image;
        }
    }
    return std::nullopt;
}

std::optional<QXImage> QXUtilities::imageWithContentsOfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const QXData bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
