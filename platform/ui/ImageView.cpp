#include "ImageView.h"

#include <QPainter>
#include <QPainterPath>

namespace platform {

ImageView::ImageView(QWidget* parent, ContentMode mode) : QLabel(parent), mode_(mode) {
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
    if (image.isNull())
        return;
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(imageRect(size), image, QRectF(image.rect()));
}

} // namespace platform
