#pragma once

// The map's flat plane: Web Mercator map points on a world square of 2^28 points whose origin
// is the north-west corner (x grows east, y grows south), rectangles on that plane, and the one
// measure of metres between two map points that route distances and ride legs share.

namespace platform {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

struct MapPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

struct MapSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const MapSize&, const MapSize&) = default;
};

struct MapRect {
    MapPoint origin;
    MapSize size;
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool isZero() const { return size.width == 0 && size.height == 0 && origin == MapPoint{}; }
    friend bool operator==(const MapRect&, const MapRect&) = default;
};

// The side of the world square in map points.
inline constexpr double MapSizeWorld = 268435456.0;
// Web Mercator stops short of the poles.
inline constexpr double MaxMercatorLatitude = 85.05112877980659;

MapPoint mapPointForCoordinate(Coordinate coordinate);
Coordinate coordinateForMapPoint(MapPoint point);

// Metres covered by one map point along the ground at a latitude.
double metersPerMapPointAtLatitude(double latitude);
// The straight distance between the two points on the plane times the metres per map point at
// the mean of their two latitudes.
double metersBetweenMapPoints(MapPoint a, MapPoint b);
// metersBetweenMapPoints of the two coordinates' map points.
double metersBetweenCoordinates(Coordinate a, Coordinate b);

// The smallest rectangle holding both; a rectangle of zero size still counts by its origin.
MapRect mapRectUnion(const MapRect& a, const MapRect& b);
// The smallest rectangle around the points (the null rectangle for none).
MapRect mapRectForPoints(const MapPoint* points, int count);

} // namespace platform
