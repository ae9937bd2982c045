#pragma once

#include "QXImageMsgProgressView.h"
#include "QXMessageCell.h"

#include <QPixmap>

struct QXImage;

namespace platform {
class ActivityIndicator;
}

// A content picture (thumbnail, map snapshot) as the rows draw it, at its point size: the
// pixel ratio is the picture's own scale. Null for an empty picture.
QPixmap qxPixmapOfImage(const std::shared_ptr<const QXImage>& image);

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
