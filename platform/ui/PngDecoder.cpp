#include "PngDecoder.h"

#include "QxPngChunks.h"

#include <QColorSpace>
#include <QImageIOHandler>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// What libpng's callbacks reach, through its reading and error pointers.
struct PngDecoding {
    const QByteArray* data;
    qsizetype at;
    const std::function<bool()>* stopped;
    std::jmp_buf failed;
};

// Damaged data and a stop end the decode alike, back where it began.
[[noreturn]] void endPngDecoding(png_structp png, png_const_charp) {
    std::longjmp(static_cast<PngDecoding*>(png_get_error_ptr(png))->failed, 1);
}

// A warning about the data (an ancillary chunk that fails its check, say) fails nothing, as
// in Qt's reader. Nothing is printed.
void ignorePngWarning(png_structp, png_const_charp) {}

// The next bytes of the picture, and none once the decode is stopped: libpng asks for them a
// chunk's worth at a time, so a stop ends the decode within a few rows.
void readPngBytes(png_structp png, png_bytep out, png_size_t length) {
    auto& decoding = *static_cast<PngDecoding*>(png_get_io_ptr(png));
    if ((*decoding.stopped)() || length > size_t(decoding.data->size() - decoding.at))
        png_error(png, "no more bytes");
    std::memcpy(out, decoding.data->constData() + decoding.at, length);
    decoding.at += qsizetype(length);
}

// Shrinks the picture's rows, given in order, into the image made at the size shown, as Qt's
// scaled read of a PNG does: each output row is the average of the picture's rows it covers,
// each weighed by how much of it it covers, summed as they come; the averaged rows, as wide as
// the picture, are then narrowed a few at a time by Qt's smooth scaling. A picture with
// transparency is premultiplied row by row first, so a see-through pixel's colour counts for
// nothing. Holds a row of the picture, a row of sums and a few averaged rows, never the
// picture, and makes no more than the output meanwhile. The averaged rows scaled at once keep
// under 65,536 pixels, below which Qt scales on the calling thread rather than on its pool's:
// the decodes run one a core already.
class RowShrinker {
public:
    RowShrinker(QSize from, QImage& out)
        : from_(from), out_(out), bandRows_(std::clamp(65535 / from.width(), 1, 256)),
          // The sums' average by a multiplication: exact for every sum of the picture's
          // rows (below 256 x its height) while the height keeps below 2^20, and libpng
          // refuses pictures of over a million rows.
          reciprocal_(((quint64(1) << 48) + quint64(from.height()) - 1) / quint64(from.height())) {}

    // Makes the rows the decode needs; false when they cannot be had.
    bool begin(QImage::Format read) {
        sums_.assign(size_t(from_.width()) * 4, 0);
        return from_.height() < (1 << 20) &&
               QImageIOHandler::allocateImage(QSize(from_.width(), 1), read, &row_) &&
               (from_.width() == out_.width() ||
                QImageIOHandler::allocateImage(QSize(from_.width(), bandRows_), out_.format(),
                                               &averaged_));
    }
    // Where the next row of the picture goes.
    uchar* nextRow() { return row_.scanLine(0); }
    // The row given by nextRow() has been written; false when it could not be shrunk.
    bool rowWritten() {
        const QImage::Format written = row_.format();
        row_.convertTo(out_.format()); // premultiplied in place, where it has alpha
        const bool added = addRow(row_.constScanLine(0));
        row_.reinterpretAsFormat(written);
        return added;
    }
    // Shrinks a picture read whole.
    bool addPicture(QImage& picture) {
        picture.convertTo(out_.format());
        for (int y = 0; y < picture.height(); ++y)
            if (!addRow(picture.constScanLine(y)))
                return false;
        return true;
    }

private:
    // In units where a picture row is the output's height and an output row the picture's: a
    // row adds its bytes, times the part of an output row it covers, to the sums, and an output
    // row covered whole is their average.
    bool addRow(const uchar* row) {
        const qint64 pictureRows = from_.height();
        qint64 at = qint64(rowsIn_++) * out_.height();
        const qint64 end = at + out_.height();
        const size_t bytes = sums_.size();
        while (at < end && rowsAveraged_ < out_.height()) {
            const qint64 outEnd = qint64(rowsAveraged_ + 1) * pictureRows;
            const quint32 part = quint32(std::min(end, outEnd) - at);
            quint32* sums = sums_.data();
            for (size_t i = 0; i < bytes; ++i)
                sums[i] += part * row[i];
            at += part;
            if (at < outEnd)
                break;
            const bool narrowed = averaged_.isNull();
            uchar* out = narrowed ? out_.scanLine(rowsAveraged_)
                                  : averaged_.scanLine(rowsAveraged_ - rowsOut_);
            const quint64 half = quint64(pictureRows / 2);
            for (size_t i = 0; i < bytes; ++i) {
                out[i] = uchar(((sums[i] + half) * reciprocal_) >> 48);
                sums[i] = 0;
            }
            ++rowsAveraged_;
            if (narrowed)
                rowsOut_ = rowsAveraged_;
            else if ((rowsAveraged_ - rowsOut_ == bandRows_ || rowsAveraged_ == out_.height()) &&
                     !narrowAveraged())
                return false;
        }
        return true;
    }
    // The averaged rows, scaled to the output's width into its rows.
    bool narrowAveraged() {
        const int count = rowsAveraged_ - rowsOut_;
        const QImage narrow = QImage(averaged_.constBits(), averaged_.width(), count,
                                     averaged_.bytesPerLine(), averaged_.format())
                                  .scaled(QSize(out_.width(), count), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation);
        if (narrow.size() != QSize(out_.width(), count) || narrow.format() != out_.format())
            return false;
        const size_t bytes = size_t(out_.width()) * 4;
        for (int y = 0; y < count; ++y)
            std::memcpy(out_.scanLine(rowsOut_ + y), narrow.constScanLine(y), bytes);
        rowsOut_ = rowsAveraged_;
        return true;
    }

    const QSize from_;
    QImage& out_;
    const int bandRows_;       // averaged rows narrowed at once
    const quint64 reciprocal_; // 2^48 / the picture's height, rounded up
    QImage row_;
    QImage averaged_;           // none where the output is as wide as the picture
    std::vector<quint32> sums_; // at most 255 x the picture's height each
    int rowsIn_ = 0;
    int rowsAveraged_ = 0;
    int rowsOut_ = 0;
};

// What a decode makes, held by the caller: nothing here outlives a jump out of libpng.
struct PngOutput {
    QImage image;
    QImage whole; // an interlaced picture, read whole before it is shrunk
    std::vector<png_bytep> rows;
    std::unique_ptr<RowShrinker> shrinker;
    QByteArray profile;
    bool sRgb = false;
};

// Decodes into `out.image`, made here at `size` (the picture's own when none is given); false
// on damaged data or a stop. It calls setjmp: no object with a destructor lives in its frame
// across a call into libpng.
bool decodePngInto(PngDecoding& decoding, png_structp png, png_infop info, const QSize& size,
                   PngOutput& out) {
    if (setjmp(decoding.failed))
        return false;
#if defined(PNG_SET_OPTION_SUPPORTED) && defined(PNG_MAXIMUM_INFLATE_WINDOW)
    // As Qt's reader: a little memory for the pictures some encoders write with too small a
    // window.
    png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
#endif
    png_set_read_fn(png, &decoding, readPngBytes);
    // Every chunk the picture is not shown by is passed over as it comes, never held: first
    // every kind libpng knows and any unknown one, then back those that are read.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT,
                                reinterpret_cast<png_const_bytep>(qx::kPngChunksRead),
                                int(qx::kPngChunksReadCount));
    png_read_info(png, info);
    const QSize own(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)));
    if (own.isEmpty())
        return false;
    const QSize to = size.isValid() && !size.isEmpty() ? size : own;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileBytes))
        out.profile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(profileBytes));
    out.sRgb = png_get_valid(png, info, PNG_INFO_sRGB);
    // Every kind of PNG as 8-bit BGRA, Qt's 32-bit pixels in memory: a palette looked up, grey
    // made colour, 16-bit samples rounded to 8, a transparent colour made alpha.
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) ||
                       png_get_valid(png, info, PNG_INFO_tRNS);
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    if (!alpha)
        png_set_filler(png, 0xFF, little ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    else if (!little)
        png_set_swap_alpha(png);
    if (little)
        png_set_bgr(png);
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(own.width()) * 4)
        return false;
    const QImage::Format read = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage::Format shown = alpha ? QImage::Format_ARGB32_Premultiplied : read;
    const bool shrunk = to != own;
    if (!QImageIOHandler::allocateImage(to, shrunk ? shown : read, &out.image))
        return false;
    if (interlaced || !shrunk) {
        // The rows are whole only once the last pass has come: read whole into the image, or
        // into a picture of its own that is shrunk after.
        QImage* whole = &out.image;
        if (shrunk) {
            if (!QImageIOHandler::allocateImage(own, read, &out.whole))
                return false;
            whole = &out.whole;
        }
        out.rows.resize(size_t(own.height()));
        for (int y = 0; y < own.height(); ++y)
            out.rows[size_t(y)] = whole->scanLine(y);
        if (interlaced) {
            png_read_image(png, out.rows.data());
        } else {
            for (int y = 0; y < own.height(); ++y) {
                if ((*decoding.stopped)())
                    return false;
                png_read_row(png, out.rows[size_t(y)], nullptr);
            }
        }
        if (!shrunk)
            return true;
        out.shrinker = std::make_unique<RowShrinker>(own, out.image);
        return out.shrinker->begin(read) && out.shrinker->addPicture(out.whole);
    }
    out.shrinker = std::make_unique<RowShrinker>(own, out.image);
    if (!out.shrinker->begin(read))
        return false;
    for (int y = 0; y < own.height(); ++y) {
        if ((*decoding.stopped)())
            return false;
        png_read_row(png, out.shrinker->nextRow(), nullptr);
        if (!out.shrinker->rowWritten())
            return false;
    }
    return true;
}

} // namespace

QImage decodePng(const QByteArray& data, const QSize& size, const std::function<bool()>& stopped) {
    // A chunk that claims more than the bytes hold would be allocated whole before its bytes
    // are found missing.
    if (stopped() || !qx::PngChunksAreHeld(reinterpret_cast<const uint8_t*>(data.constData()),
                                           size_t(data.size())))
        return {};
    PngDecoding decoding{&data, 0, &stopped, {}};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoding, endPngDecoding, ignorePngWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    PngOutput out;
    const bool decoded = info && decodePngInto(decoding, png, info, size, out);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!decoded || stopped())
        return {};
    // Read at its own size with transparency: premultiplied in place, as the screens paint it.
    if (out.image.format() == QImage::Format_ARGB32)
        out.image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (!out.profile.isEmpty())
        out.image.setColorSpace(QColorSpace::fromIccProfile(out.profile));
    else if (out.sRgb)
        out.image.setColorSpace(QColorSpace::SRgb);
    return std::move(out.image);
}

} // namespace platform
