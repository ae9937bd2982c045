/*
 * Shows one child view at a zoom and pan position, both set by hand rather than by a scroll area.
 * Unscaled sizes are stored and multiplied by the scale when needed, while the centre and offset
 * are kept in scaled content coordinates. Zoom, drag, resize and the size setters change that
 * state and then call place(), which bounds the offset and sets the child's geometry.
 */
#include "ZoomView.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <algorithm>

namespace platform {

ZoomView::ZoomView(QWidget* parent) : QWidget(parent) {
    grabGesture(Qt::PinchGesture);
}

void ZoomView::setZoomedView(QWidget* view) {
    zoomed_ = view;
    if (!view)
        return;
    view->setParent(this);
    // Without this the child would take the presses itself, and drags over it would not pan.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Dividing by the scale keeps the view as large as it is now: 300 wide at scale 2 is stored as
    // 150.
    baseView_ = QSizeF(view->size()) / scale_;
    center_ = QRectF(view->geometry()).center() + offset_;
    view->show();
    place();
}

void ZoomView::setContentSize(const QSizeF& size) {
    baseContent_ = size / scale_;
    place();
}

void ZoomView::setZoomScale(qreal scale) {
    // Written as a negation so that NaN is turned away along with zero and negative scales.
    if (!(scale > 0))
        return;
    const qreal next = std::clamp(scale, min_, std::max(min_, max_));
    if (zoomed_) {
        // The zoomed view keeps its place relative to the content as it grows.
        const QSizeF content = contentSize();
        // Must run before scale_ changes, since the ratio needs the old value: a centre at 100
        // going from scale 1 to 2 moves to 200.
        if (content.width() > 0 && content.height() > 0)
            center_ = QPointF(center_.x() * next / scale_, center_.y() * next / scale_);
    }
    scale_ = next;
    place();
    if (didZoom)
        didZoom(this);
}

void ZoomView::setZoomedViewCenter(const QPointF& center) {
    center_ = center;
    place();
}

void ZoomView::place() {
    const QSizeF content = contentSize();
    const qreal maxX = std::max<qreal>(0, content.width() - width());
    const qreal maxY = std::max<qreal>(0, content.height() - height());
    // Content 600 wide in a 390 area allows offsets from 0 to 210; content that fits is held at 0.
    offset_ = QPointF(std::clamp(offset_.x(), 0.0, maxX), std::clamp(offset_.y(), 0.0, maxY));
    if (!zoomed_)
        return;
    const QSizeF size = zoomedViewSize();
    const QPointF topLeft = center_ - QPointF(size.width() / 2, size.height() / 2) - offset_;
    zoomed_->setGeometry(QRectF(topLeft, size).toRect());
}

bool ZoomView::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // The pinch reports its factor since the previous change, so it multiplies the current
            // scale.
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                setZoomScale(scale_ * pinch->scaleFactor());
            gestures->accept(pinch);
            return true;
        }
    }
    return QWidget::event(event);
}

void ZoomView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // Integer division drops part notches: a delta of 100 gives 0 and no zoom.
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        return;
    qreal factor = 1;
    for (int i = 0; i < std::abs(notches); ++i)
        factor *= 1.25;
    setZoomScale(notches > 0 ? scale_ * factor : scale_ / factor);
    event->accept();
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
    lastPos_ = event->position();
    event->accept();
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->position() - lastPos_;
    lastPos_ = event->position();
    offset_ -= delta;
    place();
}

void ZoomView::resizeEvent(QResizeEvent*) {
    place();
}

} // namespace platform
