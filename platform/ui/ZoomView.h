#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace platform {

// A zooming area over one view: the view is drawn at its size at zoom 1 times the zoom
// scale, kept between a minimum and a maximum. Ctrl+wheel zooms (1.25 per notch), a pinch
// zooms where the system delivers one, and a drag pans while the content is larger than the
// area. After every zoom step didZoom runs, for the owner to re-centre the view. Positions
// (the zoomed view's centre, the content size) are in content coordinates.
class ZoomView : public QWidget {
    Q_OBJECT
public:
    explicit ZoomView(QWidget* parent = nullptr);

    // The view zoomed (a child of this area); its current size is its size at zoom 1.
    void setZoomedView(QWidget* view);
    QWidget* zoomedView() const { return zoomed_; }
    // The content size at zoom 1; it grows with the zoom.
    void setContentSize(const QSizeF& size);
    QSizeF contentSize() const { return baseContent_ * scale_; }

    void setMinimumZoomScale(qreal scale) { min_ = scale; }
    void setMaximumZoomScale(qreal scale) { max_ = scale; }
    qreal minimumZoomScale() const { return min_; }
    qreal maximumZoomScale() const { return max_; }
    qreal zoomScale() const { return scale_; }
    // Zooms to the scale, kept within the limits, then runs didZoom.
    void setZoomScale(qreal scale);

    // Where the zoomed view's centre lies in the content.
    void setZoomedViewCenter(const QPointF& center);
    QPointF zoomedViewCenter() const { return center_; }
    QSizeF zoomedViewSize() const { return baseView_ * scale_; }
    QPointF contentOffset() const { return offset_; }

    std::function<void(ZoomView*)> didZoom;

protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QPointer<QWidget> zoomed_;
    QSizeF baseView_;
    QSizeF baseContent_;
    QPointF center_;
    QPointF offset_;
    QPointF lastPos_;
    qreal scale_ = 1;
    qreal min_ = 1;
    qreal max_ = 1;
};

} // namespace platform
