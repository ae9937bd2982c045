#pragma once

#include <QByteArray>
#include <QImage>

namespace kuvo {

// The picture as PNG bytes, as photos go to the server and to sharing; empty for no picture
// or one that could not be encoded.
QByteArray pngData(const QImage& image);

} // namespace kuvo
