#include "JpegDecoder.h"

#include <QColorSpace>
#include <QImageIOHandler>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h asks for FILE
#include <cstdlib>
#include <jpeglib.h>

namespace platform {

namespace {

// What libjpeg's callbacks reach through its error manager, the first member.
struct JpegDecoding {
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    const std::function<bool()>* stopped;
};

JpegDecoding& jpegDecodingOf(j_common_ptr info) {
    return *reinterpret_cast<JpegDecoding*>(info->err);
}

// Damaged data and a stop end the decode alike, back where it began.
[[noreturn]] void endJpegDecoding(j_common_ptr info) {
    std::longjmp(jpegDecodingOf(info).failed, 1);
}

// Called between the decoder's steps: each band of rows of a scan read, each call for rows.
void endJpegDecodingWhenStopped(j_common_ptr info) {
    if ((*jpegDecodingOf(info).stopped)())
        endJpegDecoding(info);
}

// A warning about the data (a picture cut short, a stray byte) fails nothing: the rows come
// out as Qt's reader shows them. Nothing is printed.
void ignoreJpegMessage(j_common_ptr) {}

// Decodes into `image`, made here at the output's size, and keeps the picture's colour
// profile in `profile`; false on damaged data or a stop. It calls setjmp: no object with a
// destructor lives in its frame across a call into libjpeg.
bool decodeJpegInto(JpegDecoding& decoding, jpeg_decompress_struct& info, const QByteArray& data,
                    const QSize& covering, QImage& image, QByteArray& profile) {
    if (setjmp(decoding.failed))
        return false;
    jpeg_create_decompress(&info);
    info.progress = &decoding.progress;
    // The memory the reader of any format may take, as Qt's own JPEG reader limits it.
    if (const int megabytes = QImageReader::allocationLimit())
        info.mem->max_memory_to_use = long(std::min<qint64>(2 * qint64(megabytes) << 20, LONG_MAX));
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF); // a colour profile
    jpeg_read_header(&info, TRUE);
    if (covering.isValid() && !covering.isEmpty() && info.image_width && info.image_height) {
        // The smallest eighth that still covers the size asked for, and never more than the
        // picture itself.
        const double factor = std::min(double(info.image_width) / covering.width(),
                                       double(info.image_height) / covering.height());
        info.scale_num = std::clamp(int(std::ceil(8 / factor)), 1, 8);
        info.scale_denom = 8;
    }
    QImage::Format format = QImage::Format_RGB32;
    if (info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
    } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        info.out_color_space = JCS_CMYK;
    } else {
        // Straight into the image's rows, the fourth byte 0xFF.
        info.out_color_space =
            QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    }
    jpeg_calc_output_dimensions(&info);
    if (!QImageIOHandler::allocateImage(QSize(int(info.output_width), int(info.output_height)),
                                        format, &image))
        return false;
    JOCTET* icc = nullptr;
    unsigned int iccBytes = 0;
    if (jpeg_read_icc_profile(&info, &icc, &iccBytes)) {
        profile = QByteArray(reinterpret_cast<const char*>(icc), qsizetype(iccBytes));
        std::free(icc);
    }
    jpeg_start_decompress(&info);
    if (info.out_color_space == JCS_CMYK) {
        // As stored by the programs that write CMYK JPEGs: 255 is no ink.
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                   JPOOL_IMAGE, info.output_width * 4, 1);
        while (info.output_scanline < info.output_height) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(info.output_scanline)));
            jpeg_read_scanlines(&info, row, 1);
            const JSAMPLE* in = row[0];
            for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4)
                out[x] = qRgb(in[3] * in[0] / 255, in[3] * in[1] / 255, in[3] * in[2] / 255);
        }
    } else {
        constexpr JDIMENSION kBand = 16;
        JSAMPROW rows[kBand];
        while (info.output_scanline < info.output_height) {
            const JDIMENSION band = std::min(kBand, info.output_height - info.output_scanline);
            for (JDIMENSION i = 0; i < band; ++i)
                rows[i] = image.scanLine(int(info.output_scanline + i));
            jpeg_read_scanlines(&info, rows, band);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

QImage decodeJpeg(const QByteArray& data, const QSize& covering,
                  const std::function<bool()>& stopped) {
    if (stopped())
        return {};
    JpegDecoding decoding{};
    decoding.stopped = &stopped;
    decoding.progress.progress_monitor = endJpegDecodingWhenStopped;
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&decoding.errors);
    decoding.errors.error_exit = endJpegDecoding;
    decoding.errors.output_message = ignoreJpegMessage;
    QImage image;
    QByteArray profile;
    const bool decoded = decodeJpegInto(decoding, info, data, covering, image, profile);
    jpeg_destroy_decompress(&info);
    if (!decoded || stopped())
        return {};
    if (!profile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(profile));
    return image;
}

} // namespace platform
