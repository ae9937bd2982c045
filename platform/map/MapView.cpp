/*
 * Draws a slippy map in a QWidget and turns mouse and wheel input into moves. The view's state is
 * a centre in map points and a scale in map points per screen point; toPixel and toMapPoint
 * convert through them, so drawing, hit testing and dragging agree. Programmatic moves go through
 * animateTo, while a drag or the wheel sets the state directly. Adding an annotation or overlay
 * asks the delegate for its look at that moment, so the delegate has to be set first. Location
 * fixes and arriving tiles come in as signals and lead to repaints through paintMap, which
 * snapshot also uses.
 */
#include "MapView.h"

#include "LocationSource.h"
#include "TileSource.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

constexpr double TileSize = 256;
constexpr double MinZoom = 2;
constexpr double MaxZoom = 20;
const QColor GroundColor(242, 239, 233);
const QColor GraticuleColor(205, 200, 190);
const QColor PlainGroundColor(246, 245, 241);

// Gives map points per screen point, so a larger scale means a wider view. Each zoom level doubles
// the world's width on screen: at zoom 12 it is 256 * 4096 = 1,048,576 points wide.
double scaleForZoom(double zoom) {
    return MapSizeWorld / (TileSize * std::pow(2.0, zoom));
}

// The inverse of scaleForZoom; the scale must be above zero for the logarithm to exist.
double zoomForScale(double scale) {
    return std::log2(MapSizeWorld / (TileSize * scale));
}

// The bounds look swapped because scale falls as zoom rises: MaxZoom gives the smallest scale.
// std::clamp needs its lower bound first, so this order must stay.
double clampScale(double scale) {
    return std::clamp(scale, scaleForZoom(MaxZoom), scaleForZoom(MinZoom));
}

// Painted once, on the first call, and shared afterwards. The image has 44 by 44 pixels but a
// pixel ratio of 2, so it measures 22 by 22 points and the coordinates below are in points.
QImage userLocationImage() {
    static const QImage image = [] {
        const qreal dpr = 2;
        QImage dot(QSize(22, 22) * dpr, QImage::Format_ARGB32_Premultiplied);
        dot.setDevicePixelRatio(dpr);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 40));
        p.drawEllipse(QPointF(11, 11.5), 10, 10);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(11, 11), 9, 9);
        p.setBrush(QColor(0, 122, 255));
        p.drawEllipse(QPointF(11, 11), 6.5, 6.5);
        return dot;
    }();
    return image;
}

} // namespace

MapView::MapView(QWidget* parent) : QWidget(parent) {
    // Until told otherwise it shows the middle of 北京 at city scale.
    m_center = mapPointForCoordinate({39.908692, 116.397477});
    m_scale = scaleForZoom(12);
    // Qt then skips clearing the widget before a paint, so paintMap has to cover every pixel of
    // the area itself, with tiles, ground or the plain fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events then come only while a button is held, which is what mouseMoveEvent relies on:
    // it measures from the point stored by the last press.
    setMouseTracking(false);
}

MapView::~MapView() = default;

// The early return on an unchanged value matters beyond saving work: connectSource adds a
// connection each time it runs, so a repeated call would deliver each fix twice. Hiding leaves the
// last fix in m_userLocation; drawUserLocation checks the flag before drawing it.
void MapView::setShowsUserLocation(bool shows) {
    if (m_showsUserLocation == shows)
        return;
    m_showsUserLocation = shows;
    if (!shows) {
        if (m_source)
            disconnect(m_source, nullptr, this, nullptr);
        update();
        return;
    }
    // The shared source is picked only when nobody has called setLocationSource. The separate flag
    // lets a null source count as a choice too, so it is not replaced by the shared one here.
    if (!m_sourceChosen) {
        m_source = LocationSource::shared();
        m_sourceChosen = true;
    }
    connectSource();
}

// Drops the old source's connections before taking the new one, so passing the same source again
// still leaves a single connection. While the user location is hidden the source is only
// remembered, and setShowsUserLocation connects it later.
void MapView::setLocationSource(LocationSource* source) {
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_sourceChosen = true;
    if (m_showsUserLocation)
        connectSource();
}

// Callers must make sure this map is not connected to the source already, since nothing here
// prevents a second connection.
void MapView::connectSource() {
    if (!m_source)
        return;
    connect(m_source, &LocationSource::locationUpdated, this,
            [this](const LocationFix& fix, bool) { onFix(fix); });
    // A source that already knows where the user is tells this map at once (from the loop).
    if (m_source->lastFix())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // This runs later, from the event loop, when the location may have been hidden,
                // the source replaced, or a first fix delivered by the signal. Each condition is
                // therefore tested again instead of being captured.
                if (m_showsUserLocation && m_source && m_source->lastFix() &&
                    !m_userLocation->hasLocation())
                    onFix(*m_source->lastFix());
            },
            Qt::QueuedConnection);
    m_source->startUpdatingLocation();
}

// Takes a fix from the signal or from the queued call in connectSource. The delegate hears about
// each one, with a flag telling whether the position moved, but a repaint is requested only when
// it did.
void MapView::onFix(const LocationFix& fix) {
    const Coordinate coordinate{fix.latitude, fix.longitude};
    // Must be worked out before update() below overwrites the old coordinate. The first fix counts
    // as a change whatever its position.
    const bool changed =
        !m_userLocation->hasLocation() || !(m_userLocation->coordinate() == coordinate);
    m_userLocation->update(coordinate, fix.horizontalAccuracy);
    // The view is asked for when the first position arrives, not when showing is turned on. If the
    // delegate returns none, it is asked again at the next changed fix, and the blue dot is drawn
    // meanwhile.
    if (changed && !m_userLocationView && m_delegate)
        m_userLocationView = m_delegate->mapViewViewForAnnotation(this, m_userLocation);
    if (changed)
        update();
    if (m_delegate)
        m_delegate->mapViewDidUpdateUserLocation(this, *m_userLocation, changed);
}

// The delegate is asked for a view once, here; without a delegate or a view the marker is drawn as
// the default pin. Null is ignored. Nothing filters duplicates, so adding the same annotation
// twice makes two entries.
void MapView::addAnnotation(const std::shared_ptr<Annotation>& annotation) {
    if (!annotation)
        return;
    AnnotationEntry entry;
    entry.annotation = annotation;
    if (m_delegate)
        entry.view = m_delegate->mapViewViewForAnnotation(this, annotation);
    m_annotations.push_back(std::move(entry));
    update();
}

void MapView::addAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations) {
    for (const auto& annotation : annotations)
        addAnnotation(annotation);
}

// Takes out every entry of this annotation, so one call undoes repeated adds. Their views move to
// the reuse pool, and the selection is cleared if it was this annotation.
void MapView::removeAnnotation(const std::shared_ptr<Annotation>& annotation) {
    for (auto it = m_annotations.begin(); it != m_annotations.end();) {
        if (it->annotation != annotation) {
            ++it;
            continue;
        }
        if (it->view) {
            // The identifier is read while the entry still owns its view; the next line moves the
            // view into the pool and leaves the entry's pointer empty.
            const QString identifier = it->view->reuseIdentifier();
            m_reusable.emplace(identifier, std::move(it->view));
        }
        it = m_annotations.erase(it);
    }
    if (m_selected.lock() == annotation)
        m_selected.reset();
    update();
}

void MapView::removeAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations) {
    for (const auto& annotation : annotations)
        removeAnnotation(annotation);
}

std::vector<std::shared_ptr<Annotation>> MapView::annotations() const {
    std::vector<std::shared_ptr<Annotation>> out;
    for (const auto& entry : m_annotations)
        out.push_back(entry.annotation);
    return out;
}

// Lends a pointer to a view the map keeps owning. The user location is tested first because it is
// not held in m_annotations. Null means either that the annotation is not on the map or that it
// has no view.
AnnotationView* MapView::viewForAnnotation(const std::shared_ptr<Annotation>& annotation) const {
    if (annotation && annotation == m_userLocation)
        return m_userLocationView.get();
    for (const auto& entry : m_annotations)
        if (entry.annotation == annotation)
            return entry.view.get();
    return nullptr;
}

// Hands ownership of a pooled view to the caller, or returns null when none has this identifier,
// in which case the caller makes a new one. The view comes back with the image, offset and callout
// flag it had when removed, so the caller should set whatever differs for the new annotation.
std::unique_ptr<AnnotationView> MapView::dequeueReusableAnnotationView(const QString& identifier) {
    const auto it = m_reusable.find(identifier);
    if (it == m_reusable.end())
        return nullptr;
    std::unique_ptr<AnnotationView> view = std::move(it->second);
    m_reusable.erase(it);
    return view;
}

// The selection is held weakly, so it does not keep the annotation alive. Membership is not
// checked here: drawCallout looks the annotation up and draws nothing if the map does not hold it.
void MapView::selectAnnotation(const std::shared_ptr<Annotation>& annotation) {
    m_selected = annotation;
    update();
}

void MapView::deselectAnnotation() {
    m_selected.reset();
    update();
}

// Works like addAnnotation: the renderer is requested once, at this point. An overlay left without
// one stays in the list but is not drawn.
void MapView::addOverlay(const std::shared_ptr<Overlay>& overlay) {
    if (!overlay)
        return;
    OverlayEntry entry;
    entry.overlay = overlay;
    if (m_delegate)
        entry.renderer = m_delegate->mapViewRendererForOverlay(this, overlay);
    m_overlays.push_back(std::move(entry));
    update();
}

void MapView::addOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays) {
    for (const auto& overlay : overlays)
        addOverlay(overlay);
}

// Removes each entry holding this overlay. Unlike annotation views, renderers are not set aside
// for reuse.
void MapView::removeOverlay(const std::shared_ptr<Overlay>& overlay) {
    std::erase_if(m_overlays, [&](const OverlayEntry& e) { return e.overlay == overlay; });
    update();
}

void MapView::removeOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays) {
    for (const auto& overlay : overlays)
        removeOverlay(overlay);
}

std::vector<std::shared_ptr<Overlay>> MapView::overlays() const {
    std::vector<std::shared_ptr<Overlay>> out;
    for (const auto& entry : m_overlays)
        out.push_back(entry.overlay);
    return out;
}

OverlayRenderer* MapView::rendererForOverlay(const std::shared_ptr<Overlay>& overlay) const {
    for (const auto& entry : m_overlays)
        if (entry.overlay == overlay)
            return entry.renderer.get();
    return nullptr;
}

Coordinate MapView::centerCoordinate() const {
    return coordinateForMapPoint(m_center);
}

// Keeps the scale of this moment. If a zoom animation is running, that is the scale it has reached
// so far, and animateTo then stops it there.
void MapView::setCenterCoordinate(Coordinate center, bool animated) {
    animateTo(mapPointForCoordinate(center), m_scale, animated);
}

// Spans the widget's size around the centre. It is not cut to the world's bounds, so near an edge
// or at low zoom it may reach beyond them.
MapRect MapView::visibleMapRect() const {
    const double w = width() * m_scale, h = height() * m_scale;
    return {{m_center.x - w / 2, m_center.y - h / 2}, {w, h}};
}

// Takes the larger of the two ratios so that both sides fit. A 4000 by 1000 rectangle in a 400 by
// 500 view gives 10 and 2; at scale 10 it fills the width and takes 100 points of the height.
// Clamping wins over fitting, so a rectangle too big for MinZoom is not shown whole. The floor of
// 1 avoids dividing by zero before the widget has a size.
double MapView::fittingScale(const MapRect& rect) const {
    const double w = std::max(1, width()), h = std::max(1, height());
    return clampScale(std::max(rect.size.width / w, rect.size.height / h));
}

void MapView::setVisibleMapRect(const MapRect& rect, bool animated) {
    const MapPoint center{rect.midX(), rect.midY()};
    // A rectangle with no extent, such as the bounds of a single point, only moves the map.
    // Fitting it would give scale 0, which clamps to the closest zoom.
    const double scale = rect.size.width > 0 || rect.size.height > 0 ? fittingScale(rect) : m_scale;
    animateTo(center, scale, animated);
}

double MapView::zoomLevel() const {
    return zoomForScale(m_scale);
}

// Levels outside MinZoom to MaxZoom are pulled to the nearer limit before the move, because
// animateTo does not clamp.
void MapView::setZoomLevel(double zoomLevel, bool animated) {
    animateTo(m_center, clampScale(scaleForZoom(zoomLevel)), animated);
}

CoordinateRegion MapView::region() const {
    const MapRect visible = visibleMapRect();
    // Map point y grows southwards, so the rectangle's origin is its north-west corner and the
    // latitude difference below comes out positive.
    const Coordinate northWest = coordinateForMapPoint(visible.origin);
    const Coordinate southEast = coordinateForMapPoint({visible.maxX(), visible.maxY()});
    return {centerCoordinate(),
            {northWest.latitude - southEast.latitude, southEast.longitude - northWest.longitude}};
}

// Projects the region's north-west and south-east corners and fits the rectangle between them.
// Latitudes are held within the Mercator limits, beyond which the projection runs off towards
// infinity, and negative spans count as zero. A region without any span keeps the current scale.
void MapView::setRegion(const CoordinateRegion& region, bool animated) {
    const double lat =
        std::clamp(region.center.latitude, -MaxMercatorLatitude, MaxMercatorLatitude);
    const double halfLat = std::max(0.0, region.span.latitudeDelta) / 2;
    const double halfLng = std::max(0.0, region.span.longitudeDelta) / 2;
    const MapPoint north = mapPointForCoordinate(
        {std::min(lat + halfLat, MaxMercatorLatitude), region.center.longitude - halfLng});
    const MapPoint south = mapPointForCoordinate(
        {std::max(lat - halfLat, -MaxMercatorLatitude), region.center.longitude + halfLng});
    // Only the size matters to fittingScale, so the origin is left at zero. The move below goes to
    // the region's own centre, which differs from the rectangle's middle because Mercator
    // stretches latitudes unevenly.
    const MapRect extent{{0, 0}, {south.x - north.x, south.y - north.y}};
    const double scale =
        extent.size.width > 0 || extent.size.height > 0 ? fittingScale(extent) : m_scale;
    animateTo(mapPointForCoordinate({lat, region.center.longitude}), scale, animated);
}

// An animation that has ended stays in m_animation until the next animateTo, so the pointer alone
// does not tell; its state does.
bool MapView::isAnimating() const {
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// The common path for programmatic moves. It expects a scale already within limits and first ends
// any earlier animation, so two never write the centre and scale at once. An immediate move
// informs the delegate before returning.
void MapView::animateTo(MapPoint center, double scale, bool animated) {
    if (m_animation) {
        m_animation->stop();
        // Deleted later, not at once: the delegate may start a new move while handling the
        // finished signal of this very animation, and the object must outlive its own signal.
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    if (!animated) {
        m_center = center;
        m_scale = scale;
        update();
        regionDidChange(false);
        return;
    }
    const MapPoint fromCenter = m_center;
    // Zoom is interpolated rather than scale, which makes the change look even. From zoom 10 to 14
    // the midpoint is 12; halfway between the two scales would be only about zoom 10.9, leaving
    // most of the zooming to the end.
    const double fromZoom = zoomForScale(m_scale), toZoom = zoomForScale(scale);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(300);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this, fromCenter, center, fromZoom, toZoom](const QVariant& value) {
                const double t = value.toDouble();
                m_center = {fromCenter.x + (center.x - fromCenter.x) * t,
                            fromCenter.y + (center.y - fromCenter.y) * t};
                m_scale = scaleForZoom(fromZoom + (toZoom - fromZoom) * t);
                update();
            });
    // Only an animation that arrives tells the delegate; one cut short by a drag or a new
    // move does not.
    connect(m_animation, &QVariantAnimation::finished, this, [this] { regionDidChange(true); });
    m_animation->start();
}

void MapView::regionDidChange(bool animated) {
    if (m_delegate)
        m_delegate->mapViewRegionDidChangeAnimated(this, animated);
}

// Renders the current state off screen, one image pixel per screen point. This painter has no
// clip, so paintMap draws the whole map.
QImage MapView::snapshot() {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintMap(painter, QRect(QPoint(0, 0), size()));
    painter.end();
    return image;
}

// Puts the map's centre in the middle of the target and divides offsets by the scale. With scale
// 10 and a target 400 wide starting at 0, a point 500 map points east of the centre lands at 200 +
// 50 = 250.
QPointF MapView::toPixel(MapPoint point, const QRect& target) const {
    return {target.x() + target.width() / 2.0 + (point.x - m_center.x) / m_scale,
            target.y() + target.height() / 2.0 + (point.y - m_center.y) / m_scale};
}

// The exact inverse of toPixel for the same target; change both together, or taps and wheel
// zooming will miss what is drawn.
MapPoint MapView::toMapPoint(QPointF pixel, const QRect& target) const {
    return {m_center.x + (pixel.x() - target.x() - target.width() / 2.0) * m_scale,
            m_center.y + (pixel.y() - target.y() - target.height() / 2.0) * m_scale};
}

QPointF MapView::convertCoordinate(Coordinate coordinate) const {
    return toPixel(mapPointForCoordinate(coordinate), rect());
}

Coordinate MapView::convertPoint(QPointF point) const {
    return coordinateForMapPoint(toMapPoint(point, rect()));
}

void MapView::setBaseMapEnabled(bool enabled) {
    m_baseMapEnabled = enabled;
    update();
}

// Null is a valid choice: it leaves the drawn ground, and the flag keeps paintMap from installing
// the shared source in its place.
void MapView::setTileSource(TileSource* source) {
    if (m_tiles)
        disconnect(m_tiles, nullptr, this, nullptr);
    m_tiles = source;
    m_tilesChosen = true;
    if (m_tiles)
        connect(m_tiles, &TileSource::tileFinished, this, &MapView::tileArrived);
    update();
}

// Picks the smallest step whose lines stay at least 70 points apart. The steps descend, so the
// last one that passes wins. At zoom 12 a point covers about 0.00034 degrees: 0.05 gives roughly
// 146 points and 0.02 only 58, so the result is 0.05.
double MapView::graticuleSpacing() const {
    static const double steps[] = {30,     10,     5,      2,       1,       0.5,    0.2,
                                   0.1,    0.05,   0.02,   0.01,    0.005,   0.002,  0.001,
                                   0.0005, 0.0002, 0.0001, 0.00005, 0.00002, 0.00001};
    // Lines about a thumb's width apart or more, never closer than 70 points.
    const double degreesPerPixel = m_scale * 360.0 / MapSizeWorld;
    double chosen = steps[0];
    for (double step : steps)
        if (step / degreesPerPixel >= 70)
            chosen = step;
    return chosen;
}

void MapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The painter's own clip, so that paintMap sees what is being repainted: an arriving tile
    // repaints its own area, and what lies wholly outside it is not laid out at all.
    painter.setClipRegion(event->region());
    paintMap(painter, rect());
}

// Paints from the bottom up: base map, lines, markers, user location, callout, then scale bar and
// credit. The order decides what covers what. The painter's state is saved and restored, so the
// clip and fonts set on the way do not reach the caller.
void MapView::paintMap(QPainter& painter, const QRect& target) {
    // The shared source is looked up at the first paint, so a source set before that is used from
    // the start.
    if (!m_tilesChosen)
        setTileSource(TileSource::shared());
    painter.save();
    // Within what the caller clipped to, when it repaints only part of the map.
    painter.setClipRect(target, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // Read after the clip is set, so it is the part of the target that will really change; the
    // drawing steps use it to skip hidden work.
    const QRegion shown = painter.clipRegion();
    int tilesDrawn = 0;
    if (m_baseMapEnabled) {
        tilesDrawn = drawBaseMap(painter, target, shown);
        m_tilesDrawn = tilesDrawn;
    } else {
        painter.fillRect(target, PlainGroundColor);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    drawOverlays(painter, target);
    drawAnnotations(painter, target);
    drawUserLocation(painter, target);
    drawCallout(painter, target);
    if (m_baseMapEnabled) {
        drawScaleBar(painter, target, shown);
        // The line credits the tiles' source, so it shows only over tiles.
        if (tilesDrawn > 0)
            drawAttribution(painter, target, shown);
    }
    painter.restore();
}

void MapView::drawGround(QPainter& painter, const QRect& target, const QRegion& shown) {
    // Lines and labels wholly under tiles or outside the repainted area are left out: laying
    // out a label costs more than the fill, even where the clip would throw it away.
    const auto shows = [&](const QRectF& where) { return shown.intersects(where.toAlignedRect()); };
    painter.fillRect(target, GroundColor);
    const double spacing = graticuleSpacing();
    const Coordinate northWest = coordinateForMapPoint(toMapPoint(target.topLeft(), target));
    const Coordinate southEast =
        coordinateForMapPoint(toMapPoint(QPointF(target.right() + 1, target.bottom() + 1), target));
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    // Gives labels just enough decimals to tell neighbouring lines apart: 0.05 has -log10 of about
    // 1.3, hence 2 decimals, and 30 gives a negative value, hence 0. The tiny subtraction stops a
    // rounding error at an exact power such as 0.01 from adding a third.
    const int decimals = std::max(0, int(std::ceil(-std::log10(spacing) - 1e-9)));
    painter.setPen(QPen(GraticuleColor, 1));
    // Starts at the first multiple of the spacing inside the view: with the west edge at 116.31
    // and a spacing of 0.05, that is 116.35. Lines thus stay at fixed longitudes while the map is
    // dragged.
    for (double lng = std::ceil(northWest.longitude / spacing) * spacing;
         lng <= southEast.longitude; lng += spacing) {
        // A pen one point wide centred on a half coordinate fills exactly one pixel column, which
        // keeps the line sharp.
        const double x = std::round(toPixel(mapPointForCoordinate({0, lng}), target).x()) + 0.5;
        if (shows(QRectF(x - 1, target.top(), 2, target.height()))) {
            painter.setPen(QPen(GraticuleColor, 1));
            painter.drawLine(QPointF(x, target.top()), QPointF(x, target.bottom() + 1));
        }
        if (!shows(QRectF(x + 2, target.top(), 60, 16)))
            continue;
        painter.setPen(QColor(150, 145, 135));
        painter.drawText(QPointF(x + 3, target.top() + 12),
                         QString::number(std::abs(lng), 'f', decimals) +
                             (lng < 0 ? QStringLiteral("°W") : QStringLiteral("°E")));
    }
    for (double lat = std::ceil(southEast.latitude / spacing) * spacing; lat <= northWest.latitude;
         lat += spacing) {
        const double y = std::round(toPixel(mapPointForCoordinate({lat, 0}), target).y()) + 0.5;
        if (shows(QRectF(target.left(), y - 1, target.width(), 2))) {
            painter.setPen(QPen(GraticuleColor, 1));
            painter.drawLine(QPointF(target.left(), y), QPointF(target.right() + 1, y));
        }
        if (y - target.top() < 28 || !shows(QRectF(target.left(), y - 16, 60, 16)))
            continue; // its label would sit under the longitudes', be cut off, or be hidden
        painter.setPen(QColor(150, 145, 135));
        painter.drawText(QPointF(target.left() + 3, y - 3),
                         QString::number(std::abs(lat), 'f', decimals) +
                             (lat < 0 ? QStringLiteral("°S") : QStringLiteral("°N")));
    }
}

// Tiles exist for whole levels only, so the nearest is used and stretched: at zoom 13.4 level 13
// is drawn about 1.32 times its own size. Above level 19 the tiles of 19 are enlarged.
int MapView::tileZoom() const {
    return std::clamp(int(std::lround(zoomLevel())), 0, 19);
}

// Takes tx unwrapped: an index below 0 or past the last tile places a repeated copy of the world.
// QRect's corner constructor includes the bottom right pixel, hence the -1: edges at 100 and 356
// give 100 to 355, a width of 256.
QRect MapView::tilePixels(int tx, int ty, int z, const QRect& target) const {
    const double tileSpan = MapSizeWorld / (1 << z); // map points per tile
    // Edges on whole pixels: neighbours share each edge exactly, and a tile shown at its own
    // size is copied pixel for pixel rather than resampled half a pixel off.
    const QPointF topLeft = toPixel({tx * tileSpan, ty * tileSpan}, target);
    const QPointF bottomRight = toPixel({(tx + 1) * tileSpan, (ty + 1) * tileSpan}, target);
    return {QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
            QPoint(int(std::lround(bottomRight.x())) - 1, int(std::lround(bottomRight.y())) - 1)};
}

// Gives the part of the widget a tile covers, or an empty rectangle when the tile is out of view,
// of another zoom level, or the base map is off. Copies in view are joined into one bounding
// rectangle.
QRect MapView::tileRect(int z, int x, int y) const {
    if (!m_baseMapEnabled || z != tileZoom())
        return {};
    const int tilesPerSide = 1 << z;
    const double tileSpan = MapSizeWorld / tilesPerSide;
    const QRect target = rect();
    const MapRect visible{toMapPoint(target.topLeft(), target),
                          {target.width() * m_scale, target.height() * m_scale}};
    // The world repeats east and west: the tile may show more than once.
    QRect found;
    for (int tx = int(std::floor(visible.minX() / tileSpan));
         tx <= int(std::floor(visible.maxX() / tileSpan)); ++tx)
        if (((tx % tilesPerSide) + tilesPerSide) % tilesPerSide == x)
            found |= tilePixels(tx, y, z, target) & target;
    return found;
}

// Repaints just the arriving tile's area when tiles are already showing. A tile that is no longer
// in view causes no repaint.
void MapView::tileArrived(int z, int x, int y) {
    // The first tile brings the credit line in the corner with it: the whole view then.
    if (m_tilesDrawn == 0) {
        update();
        return;
    }
    const QRect area = tileRect(z, x, y);
    if (!area.isEmpty())
        update(area);
}

// Collects the tiles first, then paints ground where none hides it, then the tiles on top. Returns
// how many tiles were placed over the whole target, not just the repainted part, so a partial
// repaint does not make m_tilesDrawn or the credit line think the map is empty.
int MapView::drawBaseMap(QPainter& painter, const QRect& target, const QRegion& shown) {
    if (!m_tiles || !m_tiles->isConfigured()) {
        drawGround(painter, target, shown);
        return 0;
    }
    const int z = tileZoom();
    const int tilesPerSide = 1 << z;
    const double tileSpan = MapSizeWorld / tilesPerSide; // map points per tile
    const MapRect visible{toMapPoint(target.topLeft(), target),
                          {target.width() * m_scale, target.height() * m_scale}};
    const int x0 = int(std::floor(visible.minX() / tileSpan));
    const int x1 = int(std::floor(visible.maxX() / tileSpan));
    // Rows are cut to the world because nothing repeats north or south; columns are left open and
    // wrapped below.
    const int y0 = std::max(0, int(std::floor(visible.minY() / tileSpan)));
    const int y1 = std::min(tilesPerSide - 1, int(std::floor(visible.maxY() / tileSpan)));
    struct Placed {
        QRect rect;
        QImage image;
    };
    std::vector<Placed> placed;
    QRegion bare = shown;
    for (int ty = y0; ty <= y1; ++ty) {
        for (int tx = x0; tx <= x1; ++tx) {
            // C++ keeps the sign in a remainder, so a second step is needed west of the first
            // column: with 8 tiles a side, -1 becomes -1, then 7.
            const int wrapped = ((tx % tilesPerSide) + tilesPerSide) % tilesPerSide;
            QImage image = m_tiles->tile(z, wrapped, ty);
            if (image.isNull())
                continue; // the offline ground shows through
            const QRect rect = tilePixels(tx, ty, z, target);
            if (rect.isEmpty())
                continue;
            // A tile that may be see-through does not count as hiding the ground, so the ground is
            // still painted beneath it.
            if (!image.hasAlphaChannel())
                bare -= rect;
            placed.push_back({rect, std::move(image)});
        }
    }
    // The ground only where no tile hides it: once the tiles are in, or when the area being
    // repainted is the arriving tile's own, a frame draws none.
    if (bare == shown) {
        drawGround(painter, target, bare);
    } else if (!bare.isEmpty()) {
        painter.save();
        painter.setClipRegion(bare, Qt::IntersectClip);
        drawGround(painter, target, bare);
        painter.restore();
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Placed& tile : placed) {
        if (tile.rect.size() == tile.image.size())
            painter.drawImage(tile.rect.topLeft(), tile.image);
        else
            painter.drawImage(tile.rect, tile.image);
    }
    return int(placed.size());
}

// The bar comes out between 36 and 90 points long. At 30 metres per point, 90 points are 2700
// metres: the power of ten is 1000, five times that is too long, twice fits, so the bar shows 2 公里
// over about 67 points. The metres are those at the centre's latitude, since Mercator's scale
// changes with it.
void MapView::drawScaleBar(QPainter& painter, const QRect& target, const QRegion& shown) {
    // The bar is at most 90 points long, its label under 100 wide, on the bottom left corner.
    if (!shown.intersects(QRect(target.left(), target.bottom() - 31, 200, 32)))
        return;
    // A bar of a round length (1, 2 or 5 times a power of ten metres) of at most 90 points.
    const double metresPerPixel =
        m_scale * metersPerMapPointAtLatitude(coordinateForMapPoint(m_center).latitude);
    const double most = metresPerPixel * 90;
    double length = std::pow(10.0, std::floor(std::log10(most)));
    if (length * 5 <= most)
        length *= 5;
    else if (length * 2 <= most)
        length *= 2;
    const double pixels = length / metresPerPixel;
    const QString label = length >= 1000 ? QStringLiteral("%1 公里").arg(length / 1000)
                                         : QStringLiteral("%1 米").arg(length);
    const QPointF origin(target.left() + 10, target.bottom() + 1 - 10);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(QPen(QColor(80, 80, 80), 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawPolyline(QPolygonF{origin + QPointF(0, -5), origin, origin + QPointF(pixels, 0),
                                   origin + QPointF(pixels, -5)});
    painter.setPen(QColor(60, 60, 60));
    painter.drawText(origin + QPointF(3, -4), label);
}

// Draws lines in the order they were added, so later ones lie on top. Entries without a
// PolylineRenderer, or whose line has no points, are skipped.
void MapView::drawOverlays(QPainter& painter, const QRect& target) {
    // This is toPixel with its constant part taken out of the loop: each point then costs one
    // multiplication and one addition per axis. A change to toPixel has to be made here as well.
    const double ox = target.x() + target.width() / 2.0 - m_center.x / m_scale;
    const double oy = target.y() + target.height() / 2.0 - m_center.y / m_scale;
    const double inverse = 1 / m_scale;
    QPolygonF polygon;
    for (const OverlayEntry& entry : m_overlays) {
        const auto* renderer = dynamic_cast<const PolylineRenderer*>(entry.renderer.get());
        const Polyline* line = renderer ? renderer->polyline() : nullptr;
        if (!line || line->pointCount() < 1)
            continue;
        polygon.resize(line->pointCount());
        QPointF* out = polygon.data();
        for (const MapPoint& point : line->points())
            *out++ = QPointF(point.x * inverse + ox, point.y * inverse + oy);
        QPen pen(renderer->strokeColor, renderer->lineWidth, Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        if (!renderer->lineDashPattern.isEmpty() && renderer->lineWidth > 0) {
            // Qt counts dash lengths in line widths; the renderer gives them in points.
            QList<qreal> pattern;
            for (double length : renderer->lineDashPattern)
                pattern << std::max(0.01, length / renderer->lineWidth);
            // Qt expects dash and gap in pairs, so an odd pattern repeats its last length: 5 alone
            // becomes 5 drawn, 5 left out.
            if (pattern.size() % 2)
                pattern << pattern.last();
            // Round caps would lengthen each dash by half the line width at both ends and eat into
            // the gaps.
            pen.setCapStyle(Qt::FlatCap);
            pen.setDashPattern(pattern);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (polygon.size() == 1)
            painter.drawPoint(polygon.front());
        else
            painter.drawPolyline(polygon);
    }
}

// The one place that decides where a marker lies; drawing, tapping and the callout all use it, so
// the tappable area matches the picture. Sizes are in points, independent of the image's pixel
// ratio.
QRectF MapView::annotationRect(const AnnotationEntry& entry, const QRect& target) const {
    const QPointF at = toPixel(mapPointForCoordinate(entry.annotation->coordinate()), target);
    QImage image;
    QPointF offset;
    if (entry.view) {
        image = entry.view->image;
        offset = entry.view->centerOffset;
    }
    if (image.isNull()) {
        image = AnnotationView::defaultPinImage();
        // Without a view the default pin is raised by half its height, which puts its lower edge
        // on the coordinate. A view lacking an image also gets the pin, but keeps its own offset.
        if (!entry.view)
            offset = QPointF(0, -image.deviceIndependentSize().height() / 2);
    }
    const QSizeF size = image.deviceIndependentSize();
    return QRectF(at + offset - QPointF(size.width() / 2, size.height() / 2), size);
}

void MapView::drawAnnotations(QPainter& painter, const QRect& target) {
    for (const AnnotationEntry& entry : m_annotations) {
        const QRectF where = annotationRect(entry, target);
        if (!where.intersects(target))
            continue;
        const QImage& image = entry.view && !entry.view->image.isNull()
                                  ? entry.view->image
                                  : AnnotationView::defaultPinImage();
        painter.drawImage(where, image);
    }
}

// Draws nothing before the first fix, even when showing is on. The accuracy circle goes under the
// marker.
void MapView::drawUserLocation(QPainter& painter, const QRect& target) {
    if (!m_showsUserLocation || !m_userLocation->hasLocation())
        return;
    const QPointF at = toPixel(mapPointForCoordinate(m_userLocation->coordinate()), target);
    const double accuracy = m_userLocation->horizontalAccuracy();
    if (accuracy > 0) {
        // Metres become map points, then screen points. Where a screen point covers 30 metres, an
        // accuracy of 600 gives a radius of 20 and a visible circle; 300 gives 10, which the
        // marker would mostly cover, so it is left out.
        const double radius =
            accuracy / metersPerMapPointAtLatitude(m_userLocation->coordinate().latitude) / m_scale;
        if (radius > 12) {
            painter.setPen(QPen(QColor(0, 122, 255, 90), 1));
            painter.setBrush(QColor(0, 122, 255, 30));
            painter.drawEllipse(at, radius, radius);
        }
    }
    QImage image = userLocationImage();
    QPointF offset;
    if (m_userLocationView && !m_userLocationView->image.isNull()) {
        image = m_userLocationView->image;
        offset = m_userLocationView->centerOffset;
    }
    const QSizeF size = image.deviceIndependentSize();
    painter.drawImage(QRectF(at + offset - QPointF(size.width() / 2, size.height() / 2), size),
                      image);
}

// Needs a selected annotation that is still on the map, has a view allowing callouts, and has a
// title. A marker without a view, drawn as the default pin, therefore gets none.
void MapView::drawCallout(QPainter& painter, const QRect& target) {
    const auto selected = m_selected.lock();
    if (!selected)
        return;
    const AnnotationEntry* entry = nullptr;
    for (const auto& e : m_annotations)
        if (e.annotation == selected)
            entry = &e;
    if (!entry || !entry->view || !entry->view->canShowCallout || selected->title().isEmpty())
        return;
    const QRectF marker = annotationRect(*entry, target);
    QFont titleFont = painter.font();
    titleFont.setPixelSize(14);
    QFont subtitleFont = titleFont;
    subtitleFont.setPixelSize(12);
    const QFontMetricsF titleMetrics(titleFont), subtitleMetrics(subtitleFont);
    const QString subtitle = selected->subtitle();
    const double width = std::min<double>(
        target.width() - 20,
        std::max(titleMetrics.horizontalAdvance(selected->title()),
                 subtitle.isEmpty() ? 0.0 : subtitleMetrics.horizontalAdvance(subtitle)) +
            24);
    // The heights add up from the text rows: 6 + 22 + 6 = 34 for a title alone, and 18 more for
    // the subtitle. The 12-point margins at the sides make up the 24 added to the width.
    const double height = subtitle.isEmpty() ? 34 : 52;
    QRectF bubble(marker.center().x() - width / 2, marker.top() - height - 8, width, height);
    bubble.moveLeft(std::clamp(bubble.left(), target.left() + 10.0, target.right() - 10.0 - width));
    QPainterPath path;
    path.addRoundedRect(bubble, 8, 8);
    QPolygonF tail;
    // The tail is placed from the marker, not the bubble, so it still points at the marker after
    // the bubble has been shifted sideways. Its 8-point height fills the gap left above the
    // marker.
    tail << QPointF(marker.center().x() - 7, bubble.bottom())
         << QPointF(marker.center().x(), bubble.bottom() + 8)
         << QPointF(marker.center().x() + 7, bubble.bottom());
    path.addPolygon(tail);
    // Merges bubble and tail into one outline; otherwise the border would also be drawn along the
    // edge where they meet.
    path = path.simplified();
    painter.setPen(QPen(QColor(0, 0, 0, 50), 1));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
    painter.setPen(QColor(30, 30, 30));
    painter.setFont(titleFont);
    const QRectF inner = bubble.adjusted(12, 6, -12, -6);
    painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), 22),
                     Qt::AlignCenter | Qt::AlignVCenter,
                     titleMetrics.elidedText(selected->title(), Qt::ElideRight, inner.width()));
    if (!subtitle.isEmpty()) {
        painter.setPen(QColor(110, 110, 110));
        painter.setFont(subtitleFont);
        painter.drawText(QRectF(inner.left(), inner.top() + 22, inner.width(), 18), Qt::AlignCenter,
                         subtitleMetrics.elidedText(subtitle, Qt::ElideRight, inner.width()));
    }
}

// The text size has to be known before the box can be tested against the repainted area, so the
// measuring comes first and its result is kept in members between paints.
void MapView::drawAttribution(QPainter& painter, const QRect& target, const QRegion& shown) {
    if (!m_tiles || !m_tiles->isConfigured() || m_tiles->attribution().isEmpty())
        return;
    QFont font = painter.font();
    font.setPixelSize(10);
    const QString text = m_tiles->attribution();
    // Laying the line out to measure it costs as much as drawing it: once per text and font.
    if (text != m_creditText || font != m_creditFont) {
        const QFontMetricsF metrics(font);
        m_creditText = text;
        m_creditFont = font;
        m_creditSize = QSizeF(metrics.horizontalAdvance(text), metrics.height());
    }
    const QRectF box(target.right() + 1 - m_creditSize.width() - 10,
                     target.bottom() + 1 - m_creditSize.height() - 4, m_creditSize.width() + 10,
                     m_creditSize.height() + 4);
    if (!shown.intersects(box.toAlignedRect()))
        return;
    painter.setFont(font);
    painter.fillRect(box, QColor(255, 255, 255, 190));
    painter.setPen(QColor(60, 60, 60));
    painter.drawText(box, Qt::AlignCenter, text);
}

// Only notes where the press and the map's centre were; whether it becomes a drag or a tap is
// settled by the later events.
void MapView::mousePressEvent(QMouseEvent* event) {
    m_pressPoint = event->position();
    m_pressCenter = m_center;
    m_dragging = false;
}

// Movement under 6 points in total still counts as a tap. Once dragging has begun the limit no
// longer applies, so the map can be pulled back to where it started.
void MapView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->position() - m_pressPoint;
    if (!m_dragging && delta.manhattanLength() < 6)
        return;
    m_dragging = true;
    if (m_animation)
        m_animation->stop();
    // Worked out from the centre at the press, not from the previous event, so rounding does not
    // build up. Pulling right by 10 points at scale 5 moves the centre 50 map points west, and the
    // map follows the pointer.
    m_center = {m_pressCenter.x - delta.x() * m_scale, m_pressCenter.y - delta.y() * m_scale};
    update();
}

// The delegate hears of a drag once, here at its end, not at each move. The markers are searched
// backwards because the last added is drawn on top.
void MapView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging) {
        m_dragging = false;
        regionDidChange(false);
        return;
    }
    // A tap selects the topmost marker under it, or clears the selection.
    for (auto it = m_annotations.rbegin(); it != m_annotations.rend(); ++it)
        if (annotationRect(*it, rect()).contains(event->position())) {
            selectAnnotation(it->annotation);
            return;
        }
    deselectAnnotation();
}

// One usual wheel notch reports 120 units and changes the zoom by half a level, so two notches
// double or halve the size. Purely sideways scrolling gives zero steps and is ignored.
void MapView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    // Zooms about the point under the pointer.
    const QPointF at = event->position();
    const MapPoint anchor = toMapPoint(at, rect());
    m_scale = clampScale(m_scale / std::pow(2.0, steps / 2));
    const MapPoint moved = toMapPoint(at, rect());
    // The scale change shifted the map point under the pointer from anchor to moved; moving the
    // centre by the difference brings it back. At a zoom limit the two are equal and the centre
    // stays.
    m_center = {m_center.x + anchor.x - moved.x, m_center.y + anchor.y - moved.y};
    update();
    regionDidChange(false);
}

} // namespace platform
