#pragma once

// PNGs of every kind a peer may send (colour, grey, with alpha, palette, 16 bits a sample,
// interlaced), made by the test or bench that needs one. Written with libpng row by row: Qt
// writes neither grey with alpha nor interlaced pictures, and holds a whole picture (192 MB
// for 24 megapixels of 16-bit colour) to write any.
#include <QByteArray>
#include <QRgb>
#include <QSize>
#include <algorithm>
#include <png.h>
#include <vector>

namespace kuvotest {

struct PngKind {
    const char* name;
    int colourType; // PNG_COLOR_TYPE_...
    int bitDepth;   // 8 or 16 (8 for a palette)
    bool interlaced;
};

// The PNG of `size` whose pixel (x, y) is colours[indexAt(x, y)]: the colours are its palette in
// a palette picture (their alpha as its transparency), taken as grey (qGray) in a grey one, and
// lose their alpha in a kind without it. Each row is filtered against the one above, so rows
// that repeat pack to almost nothing; `level` is zlib's.
template <typename IndexAt>
QByteArray pngOf(QSize size, const PngKind& kind, const std::vector<QRgb>& colours, IndexAt indexAt,
                 int level = 1) {
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<QByteArray*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<const char*>(data), qsizetype(length));
        },
        nullptr);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(size.width()), png_uint_32(size.height()), kind.bitDepth,
                 kind.colourType, kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette;
        std::vector<png_byte> alphas;
        for (const QRgb colour : colours) {
            palette.push_back(
                {png_byte(qRed(colour)), png_byte(qGreen(colour)), png_byte(qBlue(colour))});
            alphas.push_back(png_byte(qAlpha(colour)));
        }
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (std::any_of(alphas.begin(), alphas.end(), [](png_byte a) { return a != 255; }))
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    }
    png_write_info(png, info);
    const bool palette = kind.colourType == PNG_COLOR_TYPE_PALETTE;
    const bool colour = kind.colourType & PNG_COLOR_MASK_COLOR;
    const bool alpha = kind.colourType & PNG_COLOR_MASK_ALPHA;
    const int bytesPerSample = kind.bitDepth / 8;
    const int samples = palette ? 1 : (colour ? 3 : 1) + (alpha ? 1 : 0);
    std::vector<png_byte> row(size_t(size.width()) * size_t(samples * bytesPerSample));
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < size.height(); ++y) {
            png_byte* out = row.data();
            const auto sample = [&](int value) {
                for (int i = 0; i < bytesPerSample; ++i)
                    *out++ = png_byte(value); // 16 bits: 257 x the 8-bit value
            };
            for (int x = 0; x < size.width(); ++x) {
                const int index = indexAt(x, y);
                if (palette) {
                    *out++ = png_byte(index);
                    continue;
                }
                const QRgb c = colours[size_t(index)];
                if (colour) {
                    sample(qRed(c));
                    sample(qGreen(c));
                    sample(qBlue(c));
                } else {
                    sample(qGray(c));
                }
                if (alpha)
                    sample(qAlpha(c));
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

} // namespace kuvotest
