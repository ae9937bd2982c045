/*
 * Converts coordinate text and route steps into map lines, and computes the rectangles that
 * enclose lines, points or annotations. A path becomes one polyline per usable step, with a dashed
 * link where two neighbouring steps do not meet. The text lists longitude before latitude, while
 * Coordinate takes latitude first, so both parsers swap the pair. The rectangle helpers log
 * unusable input and return a default MapRect.
 */
#include "CommonUtility.h"

#include "Log.h"

#include <QStringList>
#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

// The platform's lenient number reading: the leading number of the text, else 0.
double leadingNumber(const QString& text) {
    // strtod stops at the first character that does not fit: "12.5abc" gives 12.5 and "abc" gives
    // 0. It also accepts "inf" and "nan", hence the finite check.
    const QByteArray bytes = text.trimmed().toLatin1();
    char* end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    return end == bytes.constData() || !std::isfinite(value) ? 0 : value;
}

// A value of a line's point: a leading number, else none (no number, or not finite).
std::optional<double> pointValue(const QString& text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    char* end = nullptr;
    const double value = std::strtod(bytes.constData(), &end);
    if (end == bytes.constData() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void logInvalidArguments(const char* operation) {
    Log::line(QStringLiteral("%1: 无效的参数.").arg(QLatin1String(operation)));
}

} // namespace

std::optional<std::vector<Coordinate>>
CommonUtility::coordinatesForString(const std::optional<QString>& text, int* coordinateCount,
                                    const std::optional<QString>& parseToken) {
    // Missing text differs from empty text: it gives no list at all and leaves coordinateCount
    // untouched.
    if (!text)
        return std::nullopt;
    QString values = *text;
    if (parseToken && !parseToken->isEmpty() && *parseToken != QStringLiteral(","))
        values.replace(*parseToken, QStringLiteral(","));
    const QStringList pieces = values.split(',');
    // Integer division drops an unpaired last value: "116.3,39.9,116.4" has three pieces and gives
    // one point, latitude 39.9 and longitude 116.3.
    const int count = int(pieces.size()) / 2;
    if (coordinateCount)
        *coordinateCount = count;
    std::vector<Coordinate> coordinates;
    coordinates.reserve(size_t(count));
    // An unreadable value becomes 0 here and its point is kept, so the list's length matches the
    // reported count; polylineForCoordinateString() skips such pairs instead.
    for (int i = 0; i < count; ++i)
        coordinates.push_back({leadingNumber(pieces[2 * i + 1]), leadingNumber(pieces[2 * i])});
    return coordinates;
}

std::shared_ptr<Polyline> CommonUtility::polylineForCoordinateString(const QString& text) {
    if (text.isEmpty())
        return nullptr;
    // A pair missing a value, or with a value that is no number or off the globe, is no
    // point (not one at 0, 0), and no point is no line: a line without points would be
    // bounded by the whole world.
    const QStringList pieces = QString(text).replace(u';', u',').split(u',');
    std::vector<Coordinate> coordinates;
    // Moves by whole pairs, so a bad value costs its own point and does not shift the ones after
    // it: "116.3,39.9;x,40;116.5,39.8" gives two points.
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        const auto longitude = pointValue(pieces[i]);
        const auto latitude = pointValue(pieces[i + 1]);
        if (longitude && latitude && std::abs(*longitude) <= 180 && std::abs(*latitude) <= 90)
            coordinates.push_back({*latitude, *longitude});
    }
    if (coordinates.empty())
        return nullptr;
    return Polyline::polylineWithCoordinates(coordinates.data(), int(coordinates.size()));
}

std::shared_ptr<Polyline> CommonUtility::polylineForStep(const Step* step) {
    if (!step)
        return nullptr;
    return polylineForCoordinateString(step->polyline);
}

std::optional<std::vector<std::shared_ptr<Overlay>>>
CommonUtility::polylinesForPath(const Path* path) {
    if (!path || path->steps.empty())
        return std::nullopt;
    std::vector<std::shared_ptr<Overlay>> polylines;
    for (size_t k = 0; k < path->steps.size(); ++k) {
        const auto line = polylineForStep(&path->steps[k]);
        if (!line)
            continue;
        // The step's line goes in before the link that leads to it. Three steps with a gap after
        // the first give step, step, link, step.
        polylines.push_back(line);
        // Looks at the directly preceding step. If that one has no points its line is null, and no
        // link is drawn across it.
        if (k > 0)
            replenishPolylinesForPathWith(line, polylineForStep(&path->steps[k - 1]), polylines);
    }
    // Steps without a single point are no route: framing nothing would frame the world.
    if (polylines.empty())
        return std::nullopt;
    return polylines;
}

void CommonUtility::replenishPolylinesForPathWith(
    const std::shared_ptr<Polyline>& stepPolyline, const std::shared_ptr<Polyline>& lastPolyline,
    std::vector<std::shared_ptr<Overlay>>& polylines) {
    // front() and back() below need at least one point in both lines.
    if (!stepPolyline || !lastPolyline || stepPolyline->pointCount() < 1 ||
        lastPolyline->pointCount() < 1)
        return;
    const Coordinate start = coordinateForMapPoint(stepPolyline->points().front());
    const Coordinate end = coordinateForMapPoint(lastPolyline->points().back());
    // Compared on the map points the lines hold: equal coordinates give equal points.
    if (stepPolyline->points().front() == lastPolyline->points().back())
        return;
    // Runs in the direction of travel, from the end of the previous step to the start of this one.
    const Coordinate gap[2] = {end, start};
    polylines.push_back(
        std::make_shared<LineDashPolyline>(Polyline::polylineWithCoordinates(gap, 2)));
}

MapRect CommonUtility::unionMapRect1(const MapRect& mapRect1, const MapRect& mapRect2) {
    // The qualifier is needed: inside the class, the plain name finds the member mapRectUnion()
    // and hides the namespace's function.
    return platform::mapRectUnion(mapRect1, mapRect2);
}

MapRect CommonUtility::mapRectUnion(const MapRect* mapRects, int count) {
    if (!mapRects || count <= 0) {
        logInvalidArguments("mapRectUnion");
        return {};
    }
    // Starts from the first rectangle and not from a default one, which would otherwise become
    // part of the union.
    MapRect result = mapRects[0];
    for (int i = 1; i < count; ++i)
        result = unionMapRect1(result, mapRects[i]);
    return result;
}

MapRect CommonUtility::mapRectForOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays) {
    if (overlays.empty()) {
        logInvalidArguments("mapRectForOverlays");
        return {};
    }
    std::vector<MapRect> rects;
    rects.reserve(overlays.size());
    for (const auto& overlay : overlays)
        rects.push_back(overlay ? overlay->boundingMapRect() : MapRect{});
    return mapRectUnion(rects.data(), int(rects.size()));
}

MapRect CommonUtility::minMapRectForMapPoints(const MapPoint* mapPoints, int count) {
    // A single point spans no area, so at least two are required.
    if (!mapPoints || count < 2) {
        logInvalidArguments("minMapRectForMapPoints");
        return {};
    }
    return mapRectForPoints(mapPoints, count);
}

MapRect CommonUtility::minMapRectForAnnotations(
    const std::vector<std::shared_ptr<Annotation>>& annotations) {
    // Checked here as well as in minMapRectForMapPoints(), so that the log names the function that
    // was called.
    if (annotations.size() < 2) {
        logInvalidArguments("minMapRectForAnnotations");
        return {};
    }
    std::vector<MapPoint> points;
    points.reserve(annotations.size());
    for (const auto& annotation : annotations)
        points.push_back(annotation ? mapPointForCoordinate(annotation->coordinate()) : MapPoint{});
    return minMapRectForMapPoints(points.data(), int(points.size()));
}

} // namespace platform
