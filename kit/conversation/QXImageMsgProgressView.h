#pragma once

#include "Controls.h"

#include <QLabel>
#include <QWidget>

// The upload overlay of picture rows: translucent black over the picture, a white spinning
// indicator above the middle and the percentage below it.
class QXImageMsgProgressView : public QWidget {
    Q_OBJECT
public:
    explicit QXImageMsgProgressView(const QRect& frame, QWidget* parent = nullptr);

    // Shows the percentage ("37%").
    void setProgress(long progress);
    void startActive();
    void stopActive();
    // Sets the frame and centres the label 13 points below and the indicator 13 points above
    // the middle.
    void setFrame(const QRect& frame);
    // Rounds the overlay's corners as the picture under it.
    void setCornerRadius(qreal radius);

    QLabel* label = nullptr;
    platform::ActivityIndicator* indicatorView = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void centre();
    qreal radius_ = 0;
};
