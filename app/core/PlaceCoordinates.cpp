/*
 * Reads both values through their text to float; widening to double restores no lost digits.
 */
#include "PlaceCoordinates.h"

namespace kuvo {

platform::Coordinate coordinateOf(const QVariant& latitude, const QVariant& longitude) {
    return platform::Coordinate{double(latitude.toString().toFloat()),
                                double(longitude.toString().toFloat())};
}

} // namespace kuvo
