/*
 * Projects coordinates onto the Web Mercator plane and back, and measures and bounds what lies on
 * it. Distances between coordinates are taken on the plane too, so they agree with those between
 * the same map points. The functions keep no state.
 */
#include "MapGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {

// WGS 84 semi-major axis: the equator of the projected world.
constexpr double EarthRadius = 6378137.0;
constexpr double DegreesToRadians = std::numbers::pi / 180.0;

} // namespace

// The clamp keeps sine away from 1 and -1, where the logarithm has no finite value. Longitude is
// neither clamped nor wrapped: 190 gives an x beyond the world's side.
MapPoint mapPointForCoordinate(Coordinate coordinate) {
    const double latitude =
        std::clamp(coordinate.latitude, -MaxMercatorLatitude, MaxMercatorLatitude);
    const double x = (coordinate.longitude + 180.0) / 360.0 * MapSizeWorld;
    const double sine = std::sin(latitude * DegreesToRadians);
    const double y =
        (0.5 - std::log((1 + sine) / (1 - sine)) / (4 * std::numbers::pi)) * MapSizeWorld;
    return {x, y};
}

Coordinate coordinateForMapPoint(MapPoint point) {
    const double longitude = point.x / MapSizeWorld * 360.0 - 180.0;
    // Runs from pi at the north edge to -pi at the south edge; atan(sinh(n)) then undoes the
    // projection's logarithm.
    const double n = std::numbers::pi * (1 - 2 * point.y / MapSizeWorld);
    const double latitude = std::atan(std::sinh(n)) / DegreesToRadians;
    return {latitude, longitude};
}

// About 0.149 m at the equator and half that at latitude 60.
double metersPerMapPointAtLatitude(double latitude) {
    const double clamped = std::clamp(latitude, -MaxMercatorLatitude, MaxMercatorLatitude);
    return 2 * std::numbers::pi * EarthRadius / MapSizeWorld * std::cos(clamped * DegreesToRadians);
}

// Nothing wraps at longitude 180: points just either side of it measure almost a whole turn apart.
double metersBetweenMapPoints(MapPoint a, MapPoint b) {
    const double meanLatitude =
        (coordinateForMapPoint(a).latitude + coordinateForMapPoint(b).latitude) / 2;
    return std::hypot(a.x - b.x, a.y - b.y) * metersPerMapPointAtLatitude(meanLatitude);
}

double metersBetweenCoordinates(Coordinate a, Coordinate b) {
    return metersBetweenMapPoints(mapPointForCoordinate(a), mapPointForCoordinate(b));
}

MapRect mapRectUnion(const MapRect& a, const MapRect& b) {
    const double minX = std::min(a.minX(), b.minX());
    const double minY = std::min(a.minY(), b.minY());
    const double maxX = std::max(a.maxX(), b.maxX());
    const double maxY = std::max(a.maxY(), b.maxY());
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

MapRect mapRectForPoints(const MapPoint* points, int count) {
    if (!points || count <= 0)
        return {};
    // Starting from the first point, not from zero, keeps the world's corner out of the rectangle.
    double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
        minX = std::min(minX, points[i].x);
        maxX = std::max(maxX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

} // namespace platform
