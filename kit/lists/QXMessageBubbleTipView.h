#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

// Where a badge sits for one of the nine alignments: the top-left corner of a bubble of
// width w (text width t + 16) and height 24 against a reference of W x H, and the edges of
// the reference it keeps its distance to (left 1, right 4, top 8, bottom 32: the margins that
// stretch when the reference resizes). An alignment outside 0..8 gives no placement.
struct QXBubbleTipPlacement {
    bool valid = false;
    double x = 0;
    double y = 0;
    int mask = 0;
};
QXBubbleTipPlacement QXBubbleTipPlace(int alignment, double W, double H, double t);

// The unread-count badge: a red rounded bubble with a white border, a soft shadow and a gloss
// over its upper half, holding a number or "···", attached to a parent at one of nine places
// (half outside it) and kept there when the parent resizes.
class QXMessageBubbleTipView : public QWidget {
    Q_OBJECT
public:
    explicit QXMessageBubbleTipView(QWidget* parent = nullptr);
    // Attaches itself to the parent at the alignment. Half of it lies outside the parent, so
    // it is shown by the parent's own parent (when there is one), placed against the parent
    // and following it as it moves or resizes.
    QXMessageBubbleTipView(QWidget* parentView, int alignment);
    // The badge's frame in its parent's coordinates.
    QRect frameInParent() const;

    // 1..99 the number, 100 and more "···", 0 or less hides the badge (the text stays).
    void setBubbleTipNumber(int number);
    // Shows the badge with the text.
    void setBubbleTipText(const QString& text);
    QString bubbleTipText() const { return text_; }
    void setBubbleTipAlignment(int alignment);
    int bubbleTipAlignment() const { return alignment_; }
    void setBubbleTipPositionAdjustment(const QPointF& adjustment);
    void setBubbleTipTextColor(const QColor& color);
    void setBubbleTipTextShadowColor(const QColor& color);
    void setBubbleTipTextShadowOffset(const QSizeF& offset);
    void setBubbleTipTextFont(const QFont& font);
    void setBubbleTipBackgroundColor(const QColor& color);
    // Null or transparent: no gloss.
    void setBubbleTipOverlayColor(const QColor& color) { overlay_ = color; }
    QColor bubbleTipOverlayColor() const { return overlay_; }
    void setFrameToPositionInRelationWith(const QRectF& frame) { reference_ = frame; }
    int autoresizingMask() const { return mask_; }
    QSizeF sizeOfTextForCurrentSettings() const;

    // Places the badge against its reference (the parent's size, or the set frame's).
    void layoutBadge();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void init();
    QWidget* anchor() const { return anchor_ ? anchor_.data() : parentWidget(); }
    QPointer<QWidget> anchor_;
    QString text_;
    int alignment_ = -1;
    int mask_ = 0;
    QColor textColor_ = Qt::white;
    QSizeF shadowOffset_;
    QColor shadowColor_ = Qt::transparent;
    QFont font_;
    QColor background_ = QColor(255, 59, 48);
    QColor overlay_;
    QPointF adjustment_;
    QRectF reference_;
};
