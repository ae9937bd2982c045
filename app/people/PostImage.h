#pragma once

#include <QVariant>

namespace kuvo::community {

// Whether a post's "img" names a picture to show: a text ending in ".jpg" or ".png", as
// written (".JPG" is not one).
bool hasPostImage(const QVariant& img);

} // namespace kuvo::community
