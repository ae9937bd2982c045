#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <functional>

namespace platform {

// Decodes a JPEG's pixels with libjpeg itself, as Qt's reader does (RGB32 for colour, 8-bit
// grey for grey, CMYK turned to RGB; scaled by eighths on the way, to the smallest eighth
// that still covers `covering` when one is given, and never above the picture's own size),
// but asks `stopped` between its steps, each band of rows read or written, and gives a null
// image once it says so. The smoothing from the eighth to the size shown is the caller's.
// Qt's reader cannot be stopped: it reads in-memory bytes without asking its device for them,
// and reads a progressive picture whole before its first row comes out. Any thread.
QImage decodeJpeg(const QByteArray& data, const QSize& covering,
                  const std::function<bool()>& stopped);

} // namespace platform
