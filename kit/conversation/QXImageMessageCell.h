#pragma once

#include "QXMessageCell.h"

#include <QPixmap>

struct QXImage;

namespace platform {
class ActivityIndicator;
}

// A content picture (thumbnail, map snapshot) as the rows draw it, at its point size: the
// pixel ratio is the picture's own scale. Null for an empty picture.
QPixmap qxPixmapOfImage(const std::shared_ptr<const QXImage>& image);

// The upload overlay over a picture being sent: black at 0.7 with a white turning indicator
// 13 points above the centre and the percentage 13 points below it.
class QXImageMsgProgressView : public QWidget {
    Q_OBJECT
public:
    explicit QXImageMsgProgressView(const QRect& frame, QWidget* parent = nullptr);

    // "37%" for 37.
    void setProgress(long progress);
    void startActive();
    void stopActive();
    // Sets the frame and re-centres the label and the indicator in it.
    void setFrame(const QRect& frame);

    QLabel* label = nullptr; // kept alive as a child
    platform::ActivityIndicator* indicatorView = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void centreParts();
};

// An image message as its thumbnail. While the user's own picture uploads, the overlay covers
// it and the picture takes no touches (so it can be neither previewed nor long-pressed).
class QXImageMessageCell : public QXMessageCell {
    Q_OBJECT
public:
    QXImageMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent = nullptr);

    void configWithMessage(const std::shared_ptr<QXMessage>& message) override;
    void cellReceiveNotification(const platform::Notification& notification) override;

    // The thumbnail's size in the row for a thumbnail of that size in points: a picture
    // larger than a sender makes (240 x 240) is first fitted into that square, then one
    // wider than 121 is halved (only the width is tested).
    static QSizeF displaySize(QSizeF thumbnail);
    static constexpr qreal kSenderThumbnailSide = 240;

    platform::ImageView* pictureView = nullptr;
    QXImageMsgProgressView* progressView = nullptr;
};
