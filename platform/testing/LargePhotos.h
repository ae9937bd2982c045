#pragma once

// A camera's photo at its best, made by the test that needs one: the largest picture a peer may
// send (6000 x 4000), full of fine detail, as a progressive JPEG in full colour resolution at
// quality 95, as photo programs save them. An ordinary picture whose decode takes a second or
// more of a core, sized or not.
#include <QByteArray>
#include <QImage>
#include <cstdio> // jpeglib.h asks for FILE
#include <cstdlib>
#include <jpeglib.h>

namespace kuvotest {

// The photo's pixels: gradients under a fine grain, the same on every call.
inline QImage detailedPhoto(int width = 6000, int height = 4000) {
    QImage photo(width, height, QImage::Format_RGB32);
    quint32 grain = 1;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < width; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int g = int(grain >> 24) % 9;
            row[x] = qRgb((x / 16 + g) & 255, (y / 16 + g) & 255, ((x + y) / 32) & 255);
        }
    }
    return photo;
}

// Writes a JPEG with libjpeg: `setUp(info)` chooses its colour space and options once the
// defaults for `inputSpace` are set, `rowOf(y)` gives the samples of row y.
template <typename SetUp, typename RowOf>
QByteArray writeJpeg(int width, int height, J_COLOR_SPACE inputSpace, SetUp setUp, RowOf rowOf) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = inputSpace;
    jpeg_set_defaults(&info);
    setUp(info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = rowOf(int(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray jpeg(reinterpret_cast<const char*>(bytes), qsizetype(size));
    std::free(bytes);
    return jpeg;
}

// The picture as a JPEG: progressive (or not), every colour at full resolution (4:4:4).
inline QByteArray photoJpeg(const QImage& picture, bool progressive = true, int quality = 95) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    return writeJpeg(
        image.width(), image.height(),
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB,
        [&](jpeg_compress_struct& info) {
            jpeg_set_quality(&info, quality, TRUE);
            info.comp_info[0].h_samp_factor = 1;
            info.comp_info[0].v_samp_factor = 1;
            if (progressive)
                jpeg_simple_progression(&info);
        },
        [&](int y) { return const_cast<uchar*>(image.constScanLine(y)); });
}

} // namespace kuvotest
