/*
 * Holds the data of map overlays and annotations and draws the pin image. A polyline stores
 * projected map points and their bounds, and converts back to coordinates on request. Pin views
 * paint their image from a colour whenever that colour is set.
 */
#include "MapOverlays.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {

Overlay::~Overlay() = default;
OverlayRenderer::~OverlayRenderer() = default;
Annotation::~Annotation() = default;
AnnotationView::~AnnotationView() = default;

// The bounds are computed from m_points because the parameter has already been moved from;
// m_points must therefore stay declared before m_bounds.
Polyline::Polyline(std::vector<MapPoint> points)
    : m_points(std::move(points)), m_bounds(mapRectForPoints(m_points.data(), pointCount())) {}

// Null coordinates or a count of zero or less give an empty polyline, not a null pointer.
std::shared_ptr<Polyline> Polyline::polylineWithCoordinates(const Coordinate* coordinates,
                                                            int count) {
    std::vector<MapPoint> points;
    if (coordinates && count > 0) {
        points.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            points.push_back(mapPointForCoordinate(coordinates[i]));
    }
    return polylineWithPoints(std::move(points));
}

std::shared_ptr<Polyline> Polyline::polylineWithPoints(std::vector<MapPoint> points) {
    return std::shared_ptr<Polyline>(new Polyline(std::move(points)));
}

// Projected back from the map points, so a latitude beyond the Mercator limit comes back clamped.
std::vector<Coordinate> Polyline::coordinates() const {
    std::vector<Coordinate> out;
    out.reserve(m_points.size());
    for (const MapPoint& point : m_points)
        out.push_back(coordinateForMapPoint(point));
    return out;
}

// The middle of the bounding rectangle on the plane, which need not lie on the line. Ends at
// latitudes 0 and 60 give about 35.3, not 30.
Coordinate Polyline::coordinate() const {
    if (m_points.empty())
        return {};
    return coordinateForMapPoint({m_bounds.midX(), m_bounds.midY()});
}

PolylineRenderer::PolylineRenderer(std::shared_ptr<Polyline> polyline)
    : m_polyline(std::move(polyline)) {}

PointAnnotation::PointAnnotation(Coordinate coordinate, QString title, QString subtitle)
    : m_coordinate(coordinate), m_title(std::move(title)), m_subtitle(std::move(subtitle)) {}

void UserLocation::update(Coordinate coordinate, double horizontalAccuracy) {
    m_coordinate = coordinate;
    m_accuracy = horizontalAccuracy;
    m_hasLocation = true;
}

AnnotationView::AnnotationView(QString reuseIdentifier)
    : m_reuseIdentifier(std::move(reuseIdentifier)) {}

// Painted once, on the first call; later calls return copies that share its pixels.
QImage AnnotationView::defaultPinImage() {
    static const QImage pin = pinImage(PinAnnotationView::fillOf(PinAnnotationView::PinColor::Red));
    return pin;
}

QImage AnnotationView::pinImage(const QColor& fill) {
    const qreal dpr = 2;
    QImage image(QSize(22, 34) * dpr, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the drawing below is in 22 by 34 units on 44 by 68 pixels.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // From the tip up the left side, clockwise over the round head, and down the right side back
    // to the tip.
    path.moveTo(11, 33);
    path.cubicTo(9, 24, 1, 19, 1, 11);
    path.arcTo(QRectF(1, 1, 20, 20), 180, -180);
    path.cubicTo(21, 19, 13, 24, 11, 33);
    p.setPen(QPen(fill.darker(170), 1));
    p.setBrush(fill);
    p.drawPath(path);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(11, 11), 4, 4);
    return image;
}

PinAnnotationView::PinAnnotationView(QString reuseIdentifier, PinColor color)
    : AnnotationView(std::move(reuseIdentifier)) {
    setPinColor(color);
}

QColor PinAnnotationView::fillOf(PinColor color) {
    switch (color) {
    case PinColor::Green:
        return QColor(40, 180, 60);
    case PinColor::Purple:
        return QColor(150, 70, 200);
    case PinColor::Red:
        break;
    }
    return QColor(226, 52, 45);
}

// Replaces both image and offset, so a custom image set earlier is lost. The height is taken in
// device-independent units: 34 gives an offset of -17, where raw pixels would give -34.
void PinAnnotationView::setPinColor(PinColor color) {
    m_color = color;
    image = pinImage(fillOf(color));
    // The tip, not the middle, sits on the point.
    centerOffset = QPointF(0, -image.deviceIndependentSize().height() / 2);
}

} // namespace platform
