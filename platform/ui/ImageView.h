#pragma once

#include <QLabel>

namespace platform {

// An image view: shows its picture (set directly or by the image loader) in one of three
// ways, inside rounded corners when asked. Aspect fill covers the frame and clips what
// spills over; aspect fit shows the whole picture, centred; scale to fill stretches it.
class ImageView : public QLabel {
    Q_OBJECT
public:
    enum class ContentMode { ScaleToFill, AspectFill, AspectFit };

    explicit ImageView(QWidget* parent = nullptr, ContentMode mode = ContentMode::AspectFill);

    void setContentMode(ContentMode mode);
    ContentMode contentMode() const { return mode_; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }
    // Where the picture lands inside the view for a picture of that size.
    QRectF imageRect(const QSizeF& imageSize) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ContentMode mode_;
    qreal radius_ = 0;
};

} // namespace platform
