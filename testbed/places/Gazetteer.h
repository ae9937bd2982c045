#pragma once

// The place fake's world: one city (北京) with a few dozen named places and a street grid that
// routes follow and tiles show.

#include <QString>
#include <vector>

namespace testbed {

struct Place {
    QString name;
    QString road;
    QString district;
    double latitude;
    double longitude;
    QString category; // Nominatim's class, e.g. "tourism"
};

struct LngLat {
    double longitude;
    double latitude;
};

class Gazetteer {
public:
    static const std::vector<Place>& places();

    static constexpr const char* CityName = "北京市";
    static constexpr const char* CountryName = "中国";
    // The municipality's box.
    static constexpr double CitySouth = 39.4416, CityNorth = 41.0608;
    static constexpr double CityWest = 115.4172, CityEast = 117.5084;
    static bool inCity(double latitude, double longitude);

    // The street grid: a street every `GridStep` degrees of latitude (east-west streets) and
    // of longitude (north-south streets) inside its box.
    static constexpr double GridStep = 0.01;
    static constexpr double GridSouth = 39.70, GridNorth = 40.15;
    static constexpr double GridWest = 116.10, GridEast = 116.70;
    static bool inGrid(double latitude, double longitude);
    static int rowOf(double latitude);     // the nearest east-west street
    static int columnOf(double longitude); // the nearest north-south street
    static double rowLatitude(int row);
    static double columnLongitude(int column);
    static QString rowName(int row);
    static QString columnName(int column);

    // Metres between two points on the sphere.
    static double haversine(LngLat a, LngLat b);
};

} // namespace testbed
