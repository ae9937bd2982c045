#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <functional>

namespace platform {

// Decodes a PNG's pixels with libpng itself at `size` (its own size when none is given),
// shrinking them as its rows come, so a large picture shown small is never held whole: every
// kind of PNG (grey, palette, with or without alpha, 16 bits a sample) comes out as RGB32, or
// as ARGB32_Premultiplied when it has transparency, each pixel the average of the picture's
// pixels it covers. Qt's reader shrinks only 8-bit colour as it reads; grey, palette and
// 16-bit pictures it reads whole first (a 24-megapixel grey one held 137 MB, a 16-bit colour
// one is past its allocation limit and not shown at all). An interlaced picture's rows are
// whole only once its last pass has come, so it is read whole and then shrunk, as Qt reads it.
// Of the picture's chunks only those the rule in QxPngChunks.h names are read; a chunk that
// claims more bytes than the data holds gives a null image before anything is read.
// `stopped` is asked at every read of the bytes and every row: the decode gives a null image
// once it says so. Damaged data gives a null image too. Any thread.
QImage decodePng(const QByteArray& data, const QSize& size, const std::function<bool()>& stopped);

} // namespace platform
