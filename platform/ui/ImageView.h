#pragma once

#include <QColor>
#include <QLabel>
#include <QMargins>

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
    // A stretchable picture (a bubble): the cap insets, in the picture's points, stay as
    // drawn at the corners and edges while the middle stretches to the frame. Empty insets
    // go back to the content mode.
    void setCapInsets(const QMargins& insets);
    QMargins capInsets() const { return caps_; }
    // A border drawn inside the frame (along the rounded corners when there are some);
    // a width of 0 draws none.
    void setBorder(qreal width, const QColor& color);
    qreal borderWidth() const { return borderWidth_; }
    QColor borderColor() const { return borderColor_; }
    // Where the picture lands inside the view for a picture of that size.
    QRectF imageRect(const QSizeF& imageSize) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ContentMode mode_;
    qreal radius_ = 0;
    QMargins caps_;
    qreal borderWidth_ = 0;
    QColor borderColor_;
};

} // namespace platform
