/*
 * Finds the emoji in a text and lays the text out in lines that can be painted and hit-tested. The
 * constructor of WrappedText joins the emoji runs with the caller's formats, breaks the lines and
 * records their size. Drawing, counting and hit-testing then read that one finished layout, so a
 * changed text, font or width needs a new object.
 */
#include "TextLayout.h"

#include <QPainter>
#include <QTextOption>
#include <cmath>

namespace platform {

// Whole blocks count, so arrows such as U+2190 pass too. Joiners and selectors do not, so neither
// can start a run.
bool isEmojiCodePoint(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) ||
           (c >= 0x2300 && c <= 0x23FF) || c == 0x00A9 || c == 0x00AE || c == 0x203C ||
           c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303D || c == 0x3297 ||
           c == 0x3299 || (c >= 0x25A0 && c <= 0x25FF);
}

// Positions and lengths are in UTF-16 units, as QTextLayout expects: an "a" followed by U+1F600
// gives one run with start 1 and length 2.
QList<QTextLayout::FormatRange> emojiRuns(const QString& text) {
    QList<QTextLayout::FormatRange> runs;
    QTextCharFormat emoji;
    emoji.setFontFamilies({QStringLiteral("Noto Color Emoji")});
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        char32_t c = text[i].unicode();
        int width = 1;
        // A lone surrogate fails this test, stays one unit wide and counts as no emoji.
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (!isEmojiCodePoint(c)) {
            i += width;
            continue;
        }
        // The run goes on over further emoji and their joiners and selectors.
        qsizetype end = i + width;
        while (end < n) {
            char32_t d = text[end].unicode();
            int w = 1;
            if (text[end].isHighSurrogate() && end + 1 < n && text[end + 1].isLowSurrogate()) {
                d = QChar::surrogateToUcs4(text[end], text[end + 1]);
                w = 2;
            }
            if (!isEmojiCodePoint(d) && d != 0x200D && d != 0xFE0F &&
                !(d >= 0x1F3FB && d <= 0x1F3FF))
                break;
            end += w;
        }
        if (!runs.isEmpty() && runs.last().start + runs.last().length == int(i))
            runs.last().length += int(end - i);
        else
            runs.append({int(i), int(end - i), emoji});
        i = end;
    }
    return runs;
}

WrappedText::WrappedText(const QString& text, const QFont& font, qreal width,
                         QList<QTextLayout::FormatRange> formats)
    : layout_(std::make_unique<QTextLayout>(text, font)) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_->setTextOption(option);
    QList<QTextLayout::FormatRange> all = emojiRuns(text);
    all.append(formats);
    layout_->setFormats(all);
    layout_->beginLayout();
    qreal y = 0, widest = 0;
    for (;;) {
        QTextLine line = layout_->createLine();
        if (!line.isValid())
            break;
        // The width comes first: it decides which text the line takes, and the height and natural
        // width follow from it.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout_->endLayout();
    size_ = QSizeF(widest, y);
}

int WrappedText::lineCount() const {
    return layout_->lineCount();
}

void WrappedText::draw(QPainter* painter, const QPointF& at) const {
    layout_->draw(painter, at);
}

int WrappedText::characterIndexAt(const QPointF& point, qreal rectHeight, int maxLines) const {
    // In a frame whose origin is at its bottom: y grows upwards.
    const qreal x = point.x();
    const qreal y = rectHeight - point.y();
    const int lines =
        maxLines > 0 ? std::min(maxLines, layout_->lineCount()) : layout_->lineCount();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout_->lineAt(i);
        const qreal oy = rectHeight - (line.y() + line.ascent()); // the baseline
        const qreal ox = line.x();
        // Lines run downwards, so a point above this line's top is above the later ones too. With
        // height 40, ascent 15 and descent 4, the first line has its baseline at 25 and takes y
        // from 21 to 40.
        if (y > std::ceil(oy + line.ascent()))
            return -1;
        if (y >= std::floor(oy - line.descent()) && x >= ox && x <= ox + line.naturalTextWidth())
            return line.xToCursor(x - ox, QTextLine::CursorOnCharacter);
    }
    return -1;
}

} // namespace platform
