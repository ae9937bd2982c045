#pragma once

// Turns a route found by the place search into lines for a map view, and computes the map
// area that shows lines, points or markers.

#include "MapOverlays.h"
#include "PlaceSearch.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Marks a line to be drawn dashed: the filler across a gap between two route steps that do
// not join. It answers for the line it wraps.
class LineDashPolyline : public Overlay {
public:
    explicit LineDashPolyline(std::shared_ptr<Polyline> polyline) : polyline(std::move(polyline)) {}
    Coordinate coordinate() const override { return polyline->coordinate(); }
    MapRect boundingMapRect() const override { return polyline->boundingMapRect(); }

    std::shared_ptr<Polyline> polyline;
};

class CommonUtility {
public:
    // "lng,lat,lng,lat..." (or with another separator between the values, which counts as ",")
    // into coordinates; a last value without its partner is left out. None for no text; the
    // count, when asked for, is written only then.
    static std::optional<std::vector<Coordinate>>
    coordinatesForString(const std::optional<QString>& text, int* coordinateCount = nullptr,
                         const std::optional<QString>& parseToken = std::nullopt);
    // "lng,lat;lng,lat;..." into a line; a pair with a value missing, without a number or off
    // the globe is left out. None for a text without such a point.
    static std::shared_ptr<Polyline> polylineForCoordinateString(const QString& text);
    static std::shared_ptr<Polyline> polylineForStep(const Step* step);
    // The steps' lines in order, each followed by the dashed filler across the gap from the
    // step before when the two do not join. None for no path, a path without steps, or one
    // whose steps give no line at all.
    static std::optional<std::vector<std::shared_ptr<Overlay>>> polylinesForPath(const Path* path);
    static void replenishPolylinesForPathWith(const std::shared_ptr<Polyline>& stepPolyline,
                                              const std::shared_ptr<Polyline>& lastPolyline,
                                              std::vector<std::shared_ptr<Overlay>>& polylines);

    static MapRect unionMapRect1(const MapRect& mapRect1, const MapRect& mapRect2);
    static MapRect mapRectUnion(const MapRect* mapRects, int count);
    static MapRect mapRectForOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays);
    static MapRect minMapRectForMapPoints(const MapPoint* mapPoints, int count);
    static MapRect
    minMapRectForAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations);
};

} // namespace platform
