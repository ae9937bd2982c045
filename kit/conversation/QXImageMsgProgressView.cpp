/*
 * Draws a dimming panel that carries a percentage label and a spinner. The two children keep fixed
 * sizes and centre() positions them from the widget's current size, so a resize has to go through
 * setFrame(); a bare setGeometry() leaves them where they were.
 */
#include "QXImageMsgProgressView.h"

#include "Style.h"

#include <QPainter>
#include <QPainterPath>

QXImageMsgProgressView::QXImageMsgProgressView(const QRect& frame, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QXImageMsgProgressView"));
    setGeometry(frame);
    label = new QLabel(QStringLiteral("0%"), this);
    label->setObjectName(QStringLiteral("progressLabel"));
    label->setGeometry(0, 0, 50, 30);
    label->setAlignment(Qt::AlignCenter);
    platform::setTextColor(label, Qt::white);
    label->setAttribute(Qt::WA_TranslucentBackground);
    indicatorView = new platform::ActivityIndicator(this, Qt::white);
    indicatorView->setGeometry(0, 0, 30, 30);
    // Touches go through to the bubble under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    centre();
}

void QXImageMsgProgressView::setProgress(long progress) {
    label->setText(QStringLiteral("%1%").arg(progress));
}

void QXImageMsgProgressView::startActive() {
    indicatorView->show();
    indicatorView->startAnimating();
}

void QXImageMsgProgressView::stopActive() {
    indicatorView->stopAnimating();
}

void QXImageMsgProgressView::setFrame(const QRect& frame) {
    setGeometry(frame);
    centre();
}

// Only paintEvent() reads the radius, so a repaint has to be requested here.
void QXImageMsgProgressView::setCornerRadius(qreal radius) {
    radius_ = radius;
    update();
}

void QXImageMsgProgressView::centre() {
    const QPointF middle(width() / 2.0, height() / 2.0);
    // Half the label's 50 x 30 is taken off to get from its centre to its top left corner: at 106
    // x 100 the middle is (53, 50), the label goes to (28, 48) and the indicator to (38, 22).
    label->move((middle + QPointF(-25, 13 - 15)).toPoint());
    indicatorView->move((middle + QPointF(-15, -13 - 15)).toPoint());
}

void QXImageMsgProgressView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, QColor(0, 0, 0, int(0.7 * 255 + 0.5)));
}
