#pragma once

#include "MapGeometry.h"

#include <QVariant>

namespace kuvo {

// A place's coordinates as the map and the place search take them: the server's latitude and
// longitude texts (or numbers) read as single-precision numbers; what does not read is 0.
platform::Coordinate coordinateOf(const QVariant& latitude, const QVariant& longitude);

} // namespace kuvo
