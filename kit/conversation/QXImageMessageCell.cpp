/*
 * Turns raw pixel data into a pixmap and lays out a chat row around it. qxPixmapOfImage checks and
 * copies the pixels, displaySize reduces the picture's size in points, and configWithMessage gives
 * the picture and the bubble one frame, left of the portrait in the user's own rows and at x 65 in
 * the others. Upload notifications go to followPictureUpload together with the overlay and the
 * picture.
 */
#include "QXImageMessageCell.h"

#include "Controls.h"
#include "KitScreenSupport.h"
#include "QXMediaMessages.h"
#include "Style.h"
#include "Window.h"

#include <QPainter>
#include <cmath>

QPixmap qxPixmapOfImage(const std::shared_ptr<const QXImage>& image) {
    if (!image || image->isNull() || (image->channels != 3 && image->channels != 4))
        return {};
    const size_t row = size_t(image->width) * size_t(image->channels);
    // A buffer shorter than width x channels x height gives a null pixmap, because the QImage
    // below would read past its end.
    if (image->pixels.size() < row * size_t(image->height))
        return {};
    const QImage view(image->pixels.data(), image->width, image->height, qsizetype(row),
                      image->channels == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // The QImage only borrows the content's bytes, so copy() gives the pixmap data that does not
    // depend on the content staying alive.
    QPixmap pixmap = QPixmap::fromImage(view.copy());
    pixmap.setDevicePixelRatio(image->scale > 0 ? image->scale : 1.0);
    return pixmap;
}

// --- row

QXImageMessageCell::QXImageMessageCell(const QString& reuseIdentifier, bool isOwner,
                                       QWidget* parent)
    : QXMessageCell(reuseIdentifier, isOwner, parent) {
    pictureView =
        new platform::ImageView(messageContentView, platform::ImageView::ContentMode::ScaleToFill);
    pictureView->setObjectName(QStringLiteral("pictureView"));
    pictureView->setGeometry(0, 0, 0, 0);
    // Touches go through to the bubble under it, whose gestures preview and long-press.
    pictureView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Held by the picture for the row's life; in view only while the user's picture uploads.
    progressView = new QXImageMsgProgressView(QRect(0, 0, 106, 100), pictureView);
    progressView->hide();
}

QSizeF QXImageMessageCell::displaySize(QSizeF size) {
    // The negated tests also turn away NaN, for which these comparisons are false.
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height()))
        return {0, 0};
    // 480 x 240 is scaled by 2 to 240 x 120 and, being wider than 121, halved to 120 x 60; 240 x
    // 480 becomes 120 x 240 and stays so.
    const qreal s = std::max(size.width(), size.height()) / kSenderThumbnailSide;
    if (s > 1)
        size /= s;
    if (size.width() > 121)
        size /= 2;
    return size;
}

void QXImageMessageCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    QXMessageCell::configWithMessage(message);
    if (!message)
        return;
    auto content = std::dynamic_pointer_cast<QXImageMessage>(message->content);
    const QPixmap thumbnail = content ? qxPixmapOfImage(content->thumbnailImage) : QPixmap();
    const QSizeF size =
        displaySize(thumbnail.isNull() ? QSizeF(0, 0) : thumbnail.deviceIndependentSize());
    const int tw = int(std::lround(size.width())), th = int(std::lround(size.height()));
    qreal contentHeight = std::max(th, 45);
    QRect frame;
    if (isowner) {
        frame = QRect(portraitImageView->x() - 10 - tw, 10, tw, th);
        placeStatusViews(frame.x(), th);
    } else {
        int y = 10;
        if (showsNickname()) {
            nicknameLabel->setGeometry(65, 10, 180, 20);
            nicknameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            nicknameLabel->show();
            y = 33;
            // A picture 60 high under a nickname spans 33 to 93; the content is 83 + 20 = 103
            // high, which leaves 10 points below it.
            contentHeight = th + 20 + 3;
        }
        frame = QRect(65, y, tw, th);
    }
    pictureView->setGeometry(frame);
    bubbleBg->setGeometry(frame);
    pictureView->setPixmap(thumbnail);
    pictureView->raise();
    viewRoundedWithBorder(pictureView);
    const int ch = int(std::ceil(contentHeight)) + 20;
    messageContentView->setGeometry(0, kTimeBand, platform::Window::kWidth, ch);
    resize(platform::Window::kWidth, ch + kTimeBand);
}

void QXImageMessageCell::cellReceiveNotification(const platform::Notification& n) {
    followPictureUpload(n, progressView, pictureView);
}
