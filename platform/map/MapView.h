#pragma once

// Our map widget on QPainter: a Web Mercator base map of raster tiles (or, offline, a light
// ground with a graticule), line overlays drawn by the renderers its delegate gives, point
// annotations drawn by reusable views, and the user's position from a location source.
//
// A map view delivers user-location updates whether or not it is ever shown.

#include "MapOverlays.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

class QVariantAnimation;

namespace platform {

class LocationSource;
struct LocationFix;
class MapView;
class TileSource;

// An area of the map: its centre and its extent in degrees (latitude south to north, longitude
// west to east).
struct CoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
};

struct CoordinateRegion {
    Coordinate center;
    CoordinateSpan span;
};

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    // A new fix; `updatingLocation` is false when it sits where the last one did.
    virtual void mapViewDidUpdateUserLocation(MapView*, const UserLocation&,
                                              bool /*updatingLocation*/) {}
    // The view for an annotation, taken from `dequeueReusableAnnotationView` or new; none
    // gives the map's default (a red pin, or the user's blue dot).
    virtual std::unique_ptr<AnnotationView>
    mapViewViewForAnnotation(MapView*, const std::shared_ptr<Annotation>&) {
        return nullptr;
    }
    // The area shown has settled: a drag of the map has ended, or a move set in code has
    // arrived (at the end of its animation).
    virtual void mapViewRegionDidChangeAnimated(MapView*, bool /*animated*/) {}
    // How an overlay is drawn; an overlay without a renderer is not drawn.
    virtual std::shared_ptr<OverlayRenderer>
    mapViewRendererForOverlay(MapView*, const std::shared_ptr<Overlay>&) {
        return nullptr;
    }
};

class MapView : public QWidget {
    Q_OBJECT
public:
    explicit MapView(QWidget* parent = nullptr);
    ~MapView() override;

    void setDelegate(MapViewDelegate* delegate) { m_delegate = delegate; }
    MapViewDelegate* delegate() const { return m_delegate; }

    // The user's position, from the app-wide location source unless given another.
    void setShowsUserLocation(bool shows);
    bool showsUserLocation() const { return m_showsUserLocation; }
    void setLocationSource(LocationSource* source);
    const UserLocation& userLocation() const { return *m_userLocation; }
    std::shared_ptr<UserLocation> userLocationAnnotation() const { return m_userLocation; }

    void addAnnotation(const std::shared_ptr<Annotation>& annotation);
    void addAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations);
    void removeAnnotation(const std::shared_ptr<Annotation>& annotation);
    void removeAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations);
    std::vector<std::shared_ptr<Annotation>> annotations() const;
    // The view drawing an annotation now; none when it is not on the map.
    AnnotationView* viewForAnnotation(const std::shared_ptr<Annotation>& annotation) const;
    // A view given up by a removed annotation under the identifier, or none.
    std::unique_ptr<AnnotationView> dequeueReusableAnnotationView(const QString& identifier);
    void selectAnnotation(const std::shared_ptr<Annotation>& annotation);
    void deselectAnnotation();
    std::shared_ptr<Annotation> selectedAnnotation() const { return m_selected.lock(); }

    void addOverlay(const std::shared_ptr<Overlay>& overlay);
    void addOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays);
    void removeOverlay(const std::shared_ptr<Overlay>& overlay);
    void removeOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays);
    std::vector<std::shared_ptr<Overlay>> overlays() const;
    OverlayRenderer* rendererForOverlay(const std::shared_ptr<Overlay>& overlay) const;

    // The centre; while an animation runs, where it is now.
    Coordinate centerCoordinate() const;
    void setCenterCoordinate(Coordinate center, bool animated = false);
    // The area on screen, in map points.
    MapRect visibleMapRect() const;
    // Shows all of the rectangle, as large as it fits, centred.
    void setVisibleMapRect(const MapRect& rect, bool animated = false);
    // 0 shows the world on one 256-point tile; each step doubles the scale.
    // The area shown, read back from the view's size; setting one centres it and shows as
    // much of the span as fits.
    CoordinateRegion region() const;
    void setRegion(const CoordinateRegion& region, bool animated = false);
    double zoomLevel() const;
    void setZoomLevel(double zoomLevel, bool animated = false);
    bool isAnimating() const;

    QPointF convertCoordinate(Coordinate coordinate) const;
    Coordinate convertPoint(QPointF point) const;

    // The base map off draws a plain ground (no tiles, no graticule).
    void setBaseMapEnabled(bool enabled);
    bool isBaseMapEnabled() const { return m_baseMapEnabled; }
    void setTileSource(TileSource* source);
    // Where the base map's tile z/x/y lies on the view: empty when the view draws it nowhere
    // (another zoom, or off screen). An arriving tile repaints only this.
    QRect tileRect(int z, int x, int y) const;
    TileSource* tileSource() const { return m_tiles; }

    // Draws the whole map onto a painter over `target` (the widget's own painting).
    void paintMap(QPainter& painter, const QRect& target);
    // The map at the view's size in points, one pixel a point, upright.
    QImage snapshot();
    // The graticule's spacing in degrees at the current zoom.
    double graticuleSpacing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct AnnotationEntry {
        std::shared_ptr<Annotation> annotation;
        std::unique_ptr<AnnotationView> view; // none: drawn with the default look
    };
    struct OverlayEntry {
        std::shared_ptr<Overlay> overlay;
        std::shared_ptr<OverlayRenderer> renderer;
    };

    void onFix(const LocationFix& fix);
    void connectSource();
    void animateTo(MapPoint center, double scale, bool animated);
    void regionDidChange(bool animated);
    double fittingScale(const MapRect& rect) const;
    MapPoint toMapPoint(QPointF pixel, const QRect& target) const;
    QPointF toPixel(MapPoint point, const QRect& target) const;
    // The offline ground; its lines and labels only where they meet `shown`, the part of the
    // target being painted that no tile covers.
    void drawGround(QPainter& painter, const QRect& target, const QRegion& shown);
    // Draws the tiles the source has, and the offline ground where it has none within `shown`
    // (the part of the target being painted); gives the number of tiles drawn.
    int drawBaseMap(QPainter& painter, const QRect& target, const QRegion& shown);
    // The zoom of the tiles drawn now, and tile (tx, ty)'s pixels over `target`.
    int tileZoom() const;
    QRect tilePixels(int tx, int ty, int z, const QRect& target) const;
    void tileArrived(int z, int x, int y);
    // The scale bar and the credit line are drawn only when `shown` reaches their corner.
    void drawScaleBar(QPainter& painter, const QRect& target, const QRegion& shown);
    void drawOverlays(QPainter& painter, const QRect& target);
    void drawAnnotations(QPainter& painter, const QRect& target);
    void drawUserLocation(QPainter& painter, const QRect& target);
    void drawCallout(QPainter& painter, const QRect& target);
    void drawAttribution(QPainter& painter, const QRect& target, const QRegion& shown);
    QRectF annotationRect(const AnnotationEntry& entry, const QRect& target) const;

    MapViewDelegate* m_delegate = nullptr;
    bool m_showsUserLocation = false;
    QPointer<LocationSource> m_source;
    bool m_sourceChosen = false;
    std::shared_ptr<UserLocation> m_userLocation = std::make_shared<UserLocation>();
    std::unique_ptr<AnnotationView> m_userLocationView;

    std::vector<AnnotationEntry> m_annotations;
    std::multimap<QString, std::unique_ptr<AnnotationView>> m_reusable;
    std::weak_ptr<Annotation> m_selected;
    std::vector<OverlayEntry> m_overlays;

    MapPoint m_center;
    double m_scale = 1; // map points per pixel
    QVariantAnimation* m_animation = nullptr;

    bool m_baseMapEnabled = true;
    int m_tilesDrawn = 0; // at the last frame
    TileSource* m_tiles = nullptr;
    bool m_tilesChosen = false;
    // The credit line's size in its font, measured once for each text and font.
    QString m_creditText;
    QFont m_creditFont;
    QSizeF m_creditSize;

    QPointF m_pressPoint;
    MapPoint m_pressCenter;
    bool m_dragging = false;
};

} // namespace platform
