#pragma once
// How the ride screens draw a route on the map: the start and end pins, and the route's
// lines (a dashed filler where the steps leave a gap).

#include "MapView.h"

#include <memory>

namespace kuvo::routemap {

// The pin of a "起点" or "终点" annotation, its tip on the place; nothing for others.
std::unique_ptr<platform::AnnotationView>
markerView(platform::MapView* map, const std::shared_ptr<platform::Annotation>& annotation);

// Blue lines 4 wide; a gap filler dashed 5/10.
std::shared_ptr<platform::OverlayRenderer>
lineRenderer(const std::shared_ptr<platform::Overlay>& overlay);

} // namespace kuvo::routemap
