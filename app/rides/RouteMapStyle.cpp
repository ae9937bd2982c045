/*
 * Puts a found route on the map and supplies the views that draw it. showRoute turns the first
 * path into overlays, swaps them in and frames them, while markerView and lineRenderer choose an
 * appearance from the dynamic type of the annotation or overlay they are given. The caller keeps
 * the vector of lines between calls, which is how the next answer finds the overlays it has to
 * replace.
 */
#include "RouteMapStyle.h"

#include "CommonUtility.h"
#include "Style.h"

#include <algorithm>

using namespace platform;

namespace kuvo::routemap {

namespace {
const char* const kMarkerIdentifier = "navigationCellIdentifier";
} // namespace

std::unique_ptr<AnnotationView> markerView(MapView* map,
                                           const std::shared_ptr<Annotation>& annotation) {
    if (!std::dynamic_pointer_cast<PointAnnotation>(annotation))
        return nullptr;
    std::unique_ptr<AnnotationView> marker = map->dequeueReusableAnnotationView(kMarkerIdentifier);
    if (!marker)
        marker = std::make_unique<AnnotationView>(kMarkerIdentifier);
    marker->canShowCallout = true;
    if (annotation->title() == QStringLiteral("起点"))
        marker->image = Images::named("startPoint").toImage();
    else if (annotation->title() == QStringLiteral("终点"))
        marker->image = Images::named("endPoint").toImage();
    // The pin's tip sits on the place.
    marker->centerOffset = QPointF(0, -marker->image.height() / 2.0);
    return marker;
}

std::shared_ptr<OverlayRenderer> lineRenderer(const std::shared_ptr<Overlay>& overlay) {
    // The dashed type holds its line in a polyline member, so the renderer is built from that
    // inner line and not from the overlay itself.
    if (auto dashed = std::dynamic_pointer_cast<LineDashPolyline>(overlay)) {
        auto renderer = std::make_shared<PolylineRenderer>(dashed->polyline);
        renderer->lineWidth = 4;
        renderer->strokeColor = QColor(0, 0, 255);
        renderer->lineDashPattern = {5, 10};
        return renderer;
    }
    if (auto line = std::dynamic_pointer_cast<Polyline>(overlay)) {
        auto renderer = std::make_shared<PolylineRenderer>(line);
        renderer->lineWidth = 4;
        renderer->strokeColor = QColor(0, 0, 255);
        return renderer;
    }
    return nullptr;
}

bool showRoute(MapView* map, const NavigationSearchResponse& response,
               std::vector<std::shared_ptr<Overlay>>& lines) {
    if (!map || !response.route || response.route->paths.empty())
        return false;
    // Steps that give no line at all are no route: the geometry answers none for them.
    const auto found = CommonUtility::polylinesForPath(&response.route->paths.front());
    if (!found)
        return false;
    // The old overlays have to leave the map while `lines` still names them; after the assignment
    // nothing here could find them again.
    map->removeOverlays(lines);
    lines = *found;
    map->addOverlays(lines);
    MapRect area = CommonUtility::mapRectForOverlays(lines);
    // Lines spanning 1000 by 400 get a margin of 120 on every side: the origin moves back by 120
    // and the area grows to 1240 by 640.
    const double margin = std::max(area.size.width, area.size.height) * 0.12;
    area.origin.x -= margin;
    area.origin.y -= margin;
    area.size.width += 2 * margin;
    area.size.height += 2 * margin;
    map->setVisibleMapRect(area);
    return true;
}

} // namespace kuvo::routemap
