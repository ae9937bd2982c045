#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <memory>

namespace platform {

// The colour-emoji runs of a text: code points drawn from "Noto Color Emoji" (the CJK family
// would take some, such as U+2600 and U+261D, and draw them in black and white).
bool isEmojiCodePoint(char32_t c);
QList<QTextLayout::FormatRange> emojiRuns(const QString& text);

// A text laid out word-wrapped to a width with one font and extra format ranges (colours,
// emoji runs): sized once, painted, and hit-tested the way a label's text is.
class WrappedText {
public:
    WrappedText(const QString& text, const QFont& font, qreal width,
                QList<QTextLayout::FormatRange> formats = {});
    // The size the lines take (the widest line, the lines' heights), unrounded.
    QSizeF size() const { return size_; }
    int lineCount() const;
    void draw(QPainter* painter, const QPointF& at) const;
    // The character under a point given relative to the text's rectangle of that height,
    // with the line tests of a frame whose origin is at the bottom: above a line's
    // ascent (ceiling) ends the search, at or below its descent (floor) and within its
    // width gives the character. -1 when none; at most maxLines lines (0: all).
    int characterIndexAt(const QPointF& point, qreal rectHeight, int maxLines = 0) const;

private:
    std::unique_ptr<QTextLayout> layout_;
    QSizeF size_;
};

} // namespace platform
