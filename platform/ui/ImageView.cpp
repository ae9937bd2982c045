#include "ImageView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <qdrawutil.h>

namespace platform {

ImageView::ImageView(QWidget* parent, ContentMode mode) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText); // a text set on it is never read as markup
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setContentMode(ContentMode mode) {
    mode_ = mode;
    update();
}

void ImageView::setCornerRadius(qreal radius) {
    radius_ = radius;
    update();
}

void ImageView::setCapInsets(const QMargins& insets) {
    caps_ = insets;
    update();
}

void ImageView::setBorder(qreal width, const QColor& color) {
    borderWidth_ = width;
    borderColor_ = color;
    update();
}

QRectF ImageView::imageRect(const QSizeF& imageSize) const {
    const QRectF frame(rect());
    if (mode_ == ContentMode::ScaleToFill || imageSize.isEmpty())
        return frame;
    QSizeF size = imageSize.scaled(frame.size(), mode_ == ContentMode::AspectFill
                                                     ? Qt::KeepAspectRatioByExpanding
                                                     : Qt::KeepAspectRatio);
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2,
                  size.width(), size.height());
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.setClipPath(clip);
    } else {
        painter.setClipRect(rect());
    }
    if (autoFillBackground())
        painter.fillRect(rect(), palette().color(backgroundRole()));
    const QPixmap image = pixmap();
    if (!image.isNull()) {
        if (!caps_.isNull()) {
            // The caps are in points; a picture with more pixels per point is drawn from a
            // copy at one pixel per point.
            const QSize size = image.deviceIndependentSize().toSize();
            QPixmap points =
                image.devicePixelRatio() == 1
                    ? image
                    : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            points.setDevicePixelRatio(1);
            // Caps of half the picture each way leave the middle one pixel wide (and high),
            // which stretches.
            QMargins caps = caps_;
            if (caps.left() + caps.right() >= size.width()) {
                caps.setLeft(std::max(0, (size.width() - 1) / 2));
                caps.setRight(std::max(0, size.width() - 1 - caps.left()));
            }
            if (caps.top() + caps.bottom() >= size.height()) {
                caps.setTop(std::max(0, (size.height() - 1) / 2));
                caps.setBottom(std::max(0, size.height() - 1 - caps.top()));
            }
            qDrawBorderPixmap(&painter, rect(), caps, points, QRect(QPoint(0, 0), size), caps);
        } else {
            const QRectF target = imageRect(image.deviceIndependentSize());
            // A picture drawn at its own size on whole pixels needs no smoothing, and without
            // it the raster engine copies it in place. Smoothed, a picture over 95 rows high
            // is cut into slices for Qt's thread pool and the paint waits for its threads to
            // wake: a photo page cost a tenth of a millisecond more on every paint.
            const qreal ratio = image.devicePixelRatio();
            const QPointF at = target.topLeft() * ratio;
            if (target.size() == image.deviceIndependentSize() &&
                qFuzzyCompare(ratio, devicePixelRatioF()) && at.x() == std::round(at.x()) &&
                at.y() == std::round(at.y()))
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawPixmap(target, image, QRectF(image.rect()));
        }
    }
    if (borderWidth_ > 0) {
        painter.setClipping(false);
        painter.setPen(QPen(borderColor_, borderWidth_));
        painter.setBrush(Qt::NoBrush);
        const qreal half = borderWidth_ / 2;
        const QRectF inside = QRectF(rect()).adjusted(half, half, -half, -half);
        if (radius_ > 0)
            painter.drawRoundedRect(inside, radius_ - half, radius_ - half);
        else
            painter.drawRect(inside);
    }
}

} // namespace platform
