#pragma once
// How the ride screens draw a route on the map: the start and end pins, and the route's
// lines (a dashed filler where the steps leave a gap).

#include "MapView.h"
#include "PlaceSearch.h"

#include <memory>
#include <vector>

namespace kuvo::routemap {

// The pin of a "起点" or "终点" annotation, its tip on the place; nothing for others.
std::unique_ptr<platform::AnnotationView>
markerView(platform::MapView* map, const std::shared_ptr<platform::Annotation>& annotation);

// Blue lines 4 wide; a gap filler dashed 5/10.
std::shared_ptr<platform::OverlayRenderer>
lineRenderer(const std::shared_ptr<platform::Overlay>& overlay);

// The route search's answer on the map: the lines of its route's first path replace `lines`
// (those of an earlier answer), and the map shows them with room around them (12% of their
// longer side) for the pins on their ends. An answer without a route, or whose path gives no
// line, is no route: the map and `lines` stay as they were, and the answer is false.
bool showRoute(platform::MapView* map, const platform::NavigationSearchResponse& response,
               std::vector<std::shared_ptr<platform::Overlay>>& lines);

} // namespace kuvo::routemap
