#include "QXMessageBubbleTipView.h"

#include "Style.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

QXBubbleTipPlacement QXBubbleTipPlace(int alignment, double W, double H, double t) {
    const double w = t + 16;
    const double midY = (H - 24) / 2;
    switch (alignment) {
    case 0:
        return {true, -w / 2, -12, 36};
    case 1:
        return {true, W - w / 2, -12, 33};
    case 2:
        return {true, (W - w) / 2, -12, 37};
    case 3:
        return {true, -w / 2, midY, 44};
    case 4:
        return {true, W - w / 2, midY, 41};
    case 5:
        return {true, -t / 2, H - 12, 12}; // half the text width, not the bubble's
    case 6:
        return {true, W - w / 2, H - 12, 9};
    case 7:
        return {true, (W - w) / 2, H - 12, 13};
    case 8:
        return {true, (W - w) / 2, midY, 45};
    default:
        return {};
    }
}

QXMessageBubbleTipView::QXMessageBubbleTipView(QWidget* parent) : QWidget(parent) {
    init();
}

QXMessageBubbleTipView::QXMessageBubbleTipView(QWidget* parentView, int alignment)
    : QWidget(parentView && parentView->parentWidget() ? parentView->parentWidget() : parentView),
      anchor_(parentView) {
    if (anchor_ && anchor_ != parentWidget())
        anchor_->installEventFilter(this);
    init();
    setBubbleTipAlignment(alignment);
    if (parentView)
        show();
}

void QXMessageBubbleTipView::init() {
    setObjectName(QStringLiteral("bubbleTip"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A Latin sans: its middle dots sit close, as "···" should.
    font_ = platform::Fonts::named(QStringLiteral("HelveticaNeue"), 14);
    font_.setBold(true);
    overlay_ = QColor(255, 255, 255, 77);
    setBubbleTipAlignment(1);
    if (parentWidget())
        parentWidget()->installEventFilter(this);
}

QRect QXMessageBubbleTipView::frameInParent() const {
    QWidget* to = anchor();
    return to && to != parentWidget() ? geometry().translated(-to->pos()) : geometry();
}

QSizeF QXMessageBubbleTipView::sizeOfTextForCurrentSettings() const {
    const QFontMetricsF metrics(font_);
    return QSizeF(metrics.horizontalAdvance(text_), metrics.height());
}

void QXMessageBubbleTipView::setBubbleTipNumber(int number) {
    if (number <= 0) {
        hide();
        return;
    }
    setBubbleTipText(number >= 100 ? QStringLiteral("\u00B7\u00B7\u00B7")
                                   : QString::number(number));
}

void QXMessageBubbleTipView::setBubbleTipText(const QString& text) {
    show();
    text_ = text;
    // The width follows the text as the badge is laid out.
    layoutBadge();
    update();
}

void QXMessageBubbleTipView::setBubbleTipAlignment(int alignment) {
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    const QXBubbleTipPlacement place = QXBubbleTipPlace(alignment, 0, 0, 0);
    if (place.valid)
        mask_ = place.mask;
    layoutBadge();
}

void QXMessageBubbleTipView::setBubbleTipPositionAdjustment(const QPointF& adjustment) {
    adjustment_ = adjustment;
    layoutBadge();
}

void QXMessageBubbleTipView::setBubbleTipTextColor(const QColor& color) {
    textColor_ = color;
    update();
}

void QXMessageBubbleTipView::setBubbleTipTextShadowColor(const QColor& color) {
    shadowColor_ = color;
    update();
}

void QXMessageBubbleTipView::setBubbleTipTextShadowOffset(const QSizeF& offset) {
    shadowOffset_ = offset;
    update();
}

void QXMessageBubbleTipView::setBubbleTipTextFont(const QFont& font) {
    font_ = font;
    update();
}

void QXMessageBubbleTipView::setBubbleTipBackgroundColor(const QColor& color) {
    background_ = color;
    update();
}

void QXMessageBubbleTipView::layoutBadge() {
    QSizeF ref = reference_.size();
    QWidget* to = anchor();
    if (ref.isEmpty() && to)
        ref = to->size();
    const QPoint origin = to && to != parentWidget() ? to->pos() : QPoint();
    const double t = sizeOfTextForCurrentSettings().width();
    const QXBubbleTipPlacement place = QXBubbleTipPlace(alignment_, ref.width(), ref.height(), t);
    const double x = place.valid ? place.x : pos().x();
    const double y = place.valid ? place.y : pos().y();
    // Rounded outward to whole points.
    const QRectF exact(x + adjustment_.x(), y + adjustment_.y(), t + 16, 24);
    const int left = int(std::floor(exact.left()));
    const int top = int(std::floor(exact.top()));
    const int right = int(std::ceil(exact.right()));
    const int bottom = int(std::ceil(exact.bottom()));
    setGeometry(QRect(left, top, right - left, bottom - top).translated(origin));
    raise();
    update();
}

bool QXMessageBubbleTipView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == anchor() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        layoutBadge(); // stays at its place against the new size
    return QWidget::eventFilter(watched, event);
}

void QXMessageBubbleTipView::paintEvent(QPaintEvent*) {
    if (text_.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPainterPath path;
    path.addRoundedRect(b, 10, 10);
    // The shadow: the bubble in black at 0.4, 3 points lower, blurred by a point.
    p.save();
    for (int i = 0; i < 3; ++i) {
        const double spread = 1.0 - i * 0.5;
        QPainterPath shadow;
        shadow.addRoundedRect(b.translated(0, 3).adjusted(-spread, -spread, spread, spread), 10,
                              10);
        p.fillPath(shadow, QColor(0, 0, 0, int(0.4f * 255 / 3)));
    }
    p.restore();
    p.fillPath(path, background_);
    if (overlay_.isValid() && overlay_.alpha() > 0) {
        p.save();
        p.setClipPath(path);
        const double c = std::ceil(float(b.height() / 2));
        QPainterPath gloss;
        gloss.addEllipse(QRectF(b.x(), b.y() - c, b.width(), b.height()));
        p.fillPath(gloss, overlay_);
        p.restore();
    }
    p.setPen(QPen(Qt::white, 2));
    p.drawPath(path);
    const QSizeF t = sizeOfTextForCurrentSettings();
    const double d = std::ceil(float((b.height() - t.height()) / 2));
    const QRectF textRect(b.x(), b.y() + d, b.width(), t.height());
    p.setFont(font_);
    if (shadowColor_.alpha() > 0) {
        p.setPen(shadowColor_);
        p.drawText(textRect.translated(shadowOffset_.width(), shadowOffset_.height()),
                   Qt::AlignCenter | Qt::TextWrapAnywhere, text_);
    }
    p.setPen(textColor_);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWrapAnywhere, text_);
}
