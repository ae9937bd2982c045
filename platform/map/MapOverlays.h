#pragma once

// What a map view shows besides its base map: overlays (lines) with the renderers that give
// them a look, and annotations (points) with the views that draw them.

#include "MapGeometry.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>
#include <memory>
#include <vector>

namespace platform {

// Anything the map draws as an overlay. A map view asks its delegate for a renderer per overlay.
class Overlay {
public:
    virtual ~Overlay();
    virtual Coordinate coordinate() const = 0;
    virtual MapRect boundingMapRect() const = 0;
};

// A line through map points in order, kept in map points so drawing never projects again.
class Polyline : public Overlay {
public:
    static std::shared_ptr<Polyline> polylineWithCoordinates(const Coordinate* coordinates,
                                                             int count);
    static std::shared_ptr<Polyline> polylineWithPoints(std::vector<MapPoint> points);

    const std::vector<MapPoint>& points() const { return m_points; }
    int pointCount() const { return int(m_points.size()); }
    std::vector<Coordinate> coordinates() const;

    // The middle of the bounding rectangle (none for an empty line: 0, 0).
    Coordinate coordinate() const override;
    MapRect boundingMapRect() const override { return m_bounds; }

private:
    explicit Polyline(std::vector<MapPoint> points);
    std::vector<MapPoint> m_points;
    MapRect m_bounds;
};

// How an overlay is drawn.
class OverlayRenderer {
public:
    virtual ~OverlayRenderer();
    // The line the renderer draws (the overlay itself, or the line it wraps).
    virtual const Polyline* polyline() const = 0;
};

// A line drawn with a width and colour, solid or dashed. Widths and dash lengths are in
// points on screen.
class PolylineRenderer : public OverlayRenderer {
public:
    explicit PolylineRenderer(std::shared_ptr<Polyline> polyline);
    const Polyline* polyline() const override { return m_polyline.get(); }

    double lineWidth = 1;
    QColor strokeColor = QColor(0, 0, 255);
    // Alternating drawn and left-out lengths; empty for a solid line.
    QVector<double> lineDashPattern;

private:
    std::shared_ptr<Polyline> m_polyline;
};

// A point on the map.
class Annotation {
public:
    virtual ~Annotation();
    virtual Coordinate coordinate() const = 0;
    virtual QString title() const { return {}; }
    virtual QString subtitle() const { return {}; }
};

// A plain marker with a title and subtitle.
class PointAnnotation : public Annotation {
public:
    PointAnnotation() = default;
    PointAnnotation(Coordinate coordinate, QString title, QString subtitle = {});
    Coordinate coordinate() const override { return m_coordinate; }
    QString title() const override { return m_title; }
    QString subtitle() const override { return m_subtitle; }
    void setCoordinate(Coordinate coordinate) { m_coordinate = coordinate; }
    void setTitle(const QString& title) { m_title = title; }
    void setSubtitle(const QString& subtitle) { m_subtitle = subtitle; }

private:
    Coordinate m_coordinate;
    QString m_title;
    QString m_subtitle;
};

// The user's own position as the map view knows it (no fix yet: `hasLocation` false).
class UserLocation : public Annotation {
public:
    Coordinate coordinate() const override { return m_coordinate; }
    QString title() const override { return m_title; }
    bool hasLocation() const { return m_hasLocation; }
    double horizontalAccuracy() const { return m_accuracy; }

    void setTitle(const QString& title) { m_title = title; }
    void update(Coordinate coordinate, double horizontalAccuracy);

private:
    Coordinate m_coordinate;
    QString m_title = QStringLiteral("当前位置");
    bool m_hasLocation = false;
    double m_accuracy = -1;
};

// How an annotation is drawn: an image centred on the point (moved by `centerOffset`), and a
// callout with the title and subtitle above it while the annotation is selected. Views are
// reused by their identifier: a map view keeps the views of removed annotations for
// `dequeueReusableAnnotationView`.
class AnnotationView {
public:
    explicit AnnotationView(QString reuseIdentifier);
    virtual ~AnnotationView();

    QString reuseIdentifier() const { return m_reuseIdentifier; }

    QImage image;
    QPointF centerOffset;
    bool canShowCallout = false;

    // The map view's default look for a point marker: a red pin whose tip is on the point.
    static QImage defaultPinImage();
    // The same pin in another colour.
    static QImage pinImage(const QColor& fill);

private:
    QString m_reuseIdentifier;
};

// A pin marker in one of the platform's three colours, its tip on the point.
class PinAnnotationView : public AnnotationView {
public:
    enum class PinColor { Red, Green, Purple };
    explicit PinAnnotationView(QString reuseIdentifier, PinColor color = PinColor::Red);
    void setPinColor(PinColor color);
    PinColor pinColor() const { return m_color; }
    static QColor fillOf(PinColor color);

private:
    PinColor m_color = PinColor::Red;
};

} // namespace platform
