#pragma once

#include "QXImageMsgProgressView.h"
#include "QXMessageCell.h"

#include <QImage>

struct QXImage;

// The row of a location message: the map picture with the place's name across its bottom,
// covered by the upload overlay while it is being sent. A tap on the picture goes to the
// action delegate (clickedType 3), which opens the place on a map.
class QXLocationMessageCell : public QXMessageCell {
    Q_OBJECT
public:
    static constexpr int kPictureWidth = 180;
    static constexpr qreal kPictureHeight = 103.5;
    static constexpr int kNameStripHeight = 20;

    QXLocationMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent = nullptr);

    void configWithMessage(const std::shared_ptr<QXMessage>& message) override;
    void cellReceiveNotification(const platform::Notification& notification) override;
    void onTapGestureEvent(platform::GestureRecognizer* gesture) override;

    // The pixels of a content's picture (a null image for none).
    static QImage imageOf(const QXImage* image);

    platform::ImageView* pictureView = nullptr;
    QXImageMsgProgressView* progressView = nullptr;
    QLabel* locationNameLabel = nullptr;
};
