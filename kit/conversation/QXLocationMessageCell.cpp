/*
 * Builds a chat row from a fixed-size map picture, a name strip and an upload overlay, the last
 * two being children of the picture. configWithMessage sets the frames, rebuilds the strip, then
 * puts the overlay back on top. Taps are passed on to the action delegate only when they end
 * inside the picture.
 */
#include "QXLocationMessageCell.h"

#include "QXMediaMessages.h"
#include "QXUtilities.h"
#include "Style.h"
#include "Window.h"

#include <cmath>
#include <cstring>

namespace {
constexpr int kLocationRowWidth = platform::Window::kWidth;
// The widget's height for the picture's 103.5 points.
const int kPictureFrameHeight = int(std::ceil(QXLocationMessageCell::kPictureHeight));
} // namespace

QXLocationMessageCell::QXLocationMessageCell(const QString& reuseIdentifier, bool isOwner,
                                             QWidget* parent)
    : QXMessageCell(reuseIdentifier, isOwner, parent) {
    pictureView =
        new platform::ImageView(messageContentView, platform::ImageView::ContentMode::AspectFill);
    pictureView->setObjectName(QStringLiteral("pictureView"));
    pictureView->setGeometry(0, 0, 0, 0);
    // It lies over the bubble; the bubble's tap and long press take the touches.
    pictureView->setAttribute(Qt::WA_TransparentForMouseEvents);
    progressView = new QXImageMsgProgressView(QRect(0, 0, 106, 100), pictureView);
    progressView->hide();
}

QImage QXLocationMessageCell::imageOf(const QXImage* image) {
    if (!image || image->isNull() || (image->channels != 3 && image->channels != 4))
        return {};
    const size_t row = size_t(image->width) * size_t(image->channels);
    if (image->pixels.size() < row * size_t(image->height))
        return {};
    // QImage pads each scan line to a multiple of 4 bytes while the source rows are packed, so the
    // rows are copied one by one: 5 RGB pixels take 15 bytes in the source and 16 in the image.
    // The result owns its pixels.
    QImage out(image->width, image->height,
               image->channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    for (int y = 0; y < image->height; ++y)
        std::memcpy(out.scanLine(y), image->pixels.data() + row * size_t(y), row);
    return out;
}

void QXLocationMessageCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    QXMessageCell::configWithMessage(message);
    if (!message)
        return;
    // Other content leaves place null; the row then keeps its size, with an empty name and no
    // picture.
    auto place = std::dynamic_pointer_cast<QXLocationMessage>(message->content);
    const int h = kPictureFrameHeight;
    qreal contentHeight = std::max<qreal>(kPictureHeight, 45);
    QRect frame;
    if (isowner) {
        frame = QRect(portraitImageView->x() - 10 - kPictureWidth, 10, kPictureWidth, h);
        placeStatusViews(frame.x(), h);
    } else {
        int y = 10;
        if (showsNickname(true)) {
            nicknameLabel->setGeometry(65, 10, 180, 20);
            nicknameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            nicknameLabel->show();
            y = 33;
            // With a nickname 103.5 + 23 = 126.5, rounded up and with 20 added, gives a content
            // height of 147; without one it is 124.
            contentHeight = kPictureHeight + 20 + 3;
        }
        frame = QRect(65, y, kPictureWidth, h);
    }
    pictureView->setGeometry(frame);
    bubbleBg->setGeometry(frame);
    pictureView->raise();

    // A row configured again would otherwise stack strips over each other. Deleting the initial
    // null pointer does nothing.
    delete locationNameLabel;
    locationNameLabel = platform::makeLabel(
        pictureView,
        place ? QString::fromStdString(place->locationName.value_or(std::string())) : QString(),
        platform::Fonts::system(12), Qt::white, Qt::AlignCenter);
    locationNameLabel->setObjectName(QStringLiteral("locationNameLabel"));
    locationNameLabel->setGeometry(0, h - kNameStripHeight, kPictureWidth, kNameStripHeight);
    locationNameLabel->setAutoFillBackground(true);
    platform::setBackgroundColor(locationNameLabel, QColor(0, 0, 0, int(0.6 * 255 + 0.5)));
    locationNameLabel->show();
    // The new label was added above its siblings, so the overlay is raised again to cover it.
    progressView->raise();

    pictureView->setPixmap(
        QPixmap::fromImage(imageOf(place ? place->thumbnailImage.get() : nullptr)));
    viewRoundedWithBorder(pictureView);
    progressView->setCornerRadius(4);

    const int ch = int(std::ceil(contentHeight)) + 20;
    messageContentView->setGeometry(0, kTimeBand, kLocationRowWidth, ch);
    resize(kLocationRowWidth, ch + kTimeBand);
}

void QXLocationMessageCell::cellReceiveNotification(const platform::Notification& n) {
    followPictureUpload(n, progressView, pictureView);
}

void QXLocationMessageCell::onTapGestureEvent(platform::GestureRecognizer* gesture) {
    if (!gesture || !actionDelegate)
        return;
    // The point is taken in the picture's own coordinates, so its rect() can be tested directly
    // wherever the row lies.
    const QPointF at = gesture->locationInView(pictureView);
    if (!QRectF(pictureView->rect()).contains(at) ||
        gesture->state() != platform::GestureRecognizer::State::Ended)
        return;
    actionDelegate->messageCellOnGestureEvent(this, gesture, 3, pictureView, QVariant());
}
