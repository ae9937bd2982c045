/*
 * Encodes an image in memory through a QBuffer, dropping partial output when the encoder fails.
 */
#include "PngData.h"

#include <QBuffer>

namespace kuvo {

QByteArray pngData(const QImage& image) {
    QByteArray png;
    if (image.isNull())
        return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        png.clear();
    return png;
}

} // namespace kuvo
