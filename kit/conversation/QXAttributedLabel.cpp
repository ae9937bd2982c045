/*
 * Lays out text itself, formats the links and phone numbers found in it, and maps points back to
 * them. Changes to text, types or attributes run detection and then rebuild the layout; resizing
 * and highlighting only rebuild. Detected ranges index into the original string, and that same
 * string is laid out while detection is on. Painting and hit-testing share the layout and its text
 * rectangle, so they must change together.
 */
#include "QXAttributedLabel.h"

#include <QPainter>

QXAttributedLabel::QXAttributedLabel(QWidget* parent) : QLabel(parent) {
    // A peer's chat text: the label paints it from its own plain layout, and QLabel must not
    // read it as markup either (it would lay it out, loading any picture it names, merely to
    // tell its size).
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void QXAttributedLabel::setText(const QString& text, bool dataDetectorEnabled) {
    enabled_ = dataDetectorEnabled;
    // With detection off, the original string and earlier results are left as they were; rebuild
    // and the point lookups check enabled_ so as not to use them.
    if (!enabled_) {
        QLabel::setText(text);
        rebuild();
        return;
    }
    original_ = text;
    // The base class keeps the text too, because its size hints are computed from it.
    QLabel::setText(text);
    detect();
    rebuild();
}

void QXAttributedLabel::setAttributeDictionary(std::optional<Attributes> attributes) {
    attributes_ = std::move(attributes);
    detect();
    rebuild();
}

void QXAttributedLabel::setHighlightedAttributeDictionary(std::optional<Attributes> attributes) {
    highlightedAttributes_ = std::move(attributes);
    detect();
    rebuild();
}

void QXAttributedLabel::setAttributeDataSource(std::shared_ptr<QXAttributedDataSource> source) {
    source_ = std::move(source);
    detect();
    rebuild();
}

void QXAttributedLabel::setTextCheckingTypes(uint64_t types) {
    types_ = types;
    detect();
    rebuild();
}

std::optional<QTextCharFormat>
QXAttributedLabel::attributeDictionaryForTextType(uint64_t type) const {
    // A dictionary, once set, decides alone: a type it lacks gets no format, even if the data
    // source or the defaults would offer one.
    if (attributes_) {
        auto it = attributes_->find(type);
        return it == attributes_->end() ? std::nullopt : std::optional(*it);
    }
    if (source_)
        return source_->attributeDictionaryForTextType(type);
    if (type == platform::DataDetector::kLink || type == platform::DataDetector::kPhoneNumber) {
        QTextCharFormat blue;
        blue.setForeground(QColor(0, 0, 255));
        return blue;
    }
    return std::nullopt;
}

std::optional<QTextCharFormat>
QXAttributedLabel::highlightedAttributeDictionaryForTextType(uint64_t type) const {
    // Same precedence as for the normal attributes: dictionary, then source, then the defaults of
    // green for links and yellow for phone numbers, both underlined.
    if (highlightedAttributes_) {
        auto it = highlightedAttributes_->find(type);
        return it == highlightedAttributes_->end() ? std::nullopt : std::optional(*it);
    }
    if (source_)
        return source_->highlightedAttributeDictionaryForTextType(type);
    const bool link = type == platform::DataDetector::kLink;
    if (!link && type != platform::DataDetector::kPhoneNumber)
        return std::nullopt;
    const QColor colour = link ? QColor(0, 255, 0) : QColor(255, 255, 0);
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontUnderline(true);
    format.setUnderlineColor(colour);
    return format;
}

void QXAttributedLabel::detect() {
    // Empty text still goes through detection while it is enabled, so results from the previous
    // text are replaced.
    if (original_.isEmpty() && !enabled_)
        return;
    results_ = platform::DataDetector::detect(original_, int(textCheckingTypes()));
}

void QXAttributedLabel::rebuild() {
    QList<QTextLayout::FormatRange> formats;
    const QString shown = enabled_ ? original_ : QLabel::text();
    if (enabled_) {
        for (const platform::DetectedText& d : results_) {
            const Range range{d.location, d.length};
            // The highlight is matched by exact range, so one detected text changes its look as a
            // whole. The default range of length 0 stands for no highlight.
            const auto format = range == highlighted_
                                    ? highlightedAttributeDictionaryForTextType(uint64_t(d.type))
                                    : attributeDictionaryForTextType(uint64_t(d.type));
            // A detected text without a format is drawn like its surroundings but can still be
            // hit.
            if (format)
                formats.append({d.location, d.length, *format});
        }
    }
    // The width is kept at 1 or more, since a label not yet laid out can be 0 wide.
    layout_ = std::make_unique<platform::WrappedText>(shown, font(), std::max(1, width()), formats);
    update();
}

void QXAttributedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Line breaks depend on the width, so the old layout no longer fits.
    rebuild();
}

QRectF QXAttributedLabel::textRect() const {
    if (!layout_)
        return {};
    QSizeF r = layout_->size();
    // Clamped to the label so that the offsets below do not go negative. Text 120 wide in a label
    // of 200 starts at x = 40 when centred and at 80 when right-aligned.
    r.setWidth(std::min<qreal>(r.width(), width()));
    qreal x = 0;
    if (alignment() & Qt::AlignHCenter)
        x = (width() - r.width()) / 2;
    else if (alignment() & Qt::AlignRight)
        x = width() - r.width();
    // Vertically the text is always centred, whatever the alignment says. Text taller than the
    // label gets a negative top: 50 in 30 gives -10.
    return QRectF(QPointF(x, (height() - r.height()) / 2), r);
}

int QXAttributedLabel::characterIndexAtPoint(const QPointF& point) const {
    // Both rectangles are tested because the text may be taller than the label, and its clipped
    // part must not react.
    if (!layout_ || !QRectF(rect()).contains(point))
        return -1;
    const QRectF r = textRect();
    if (!r.contains(point))
        return -1;
    // The layout counts from its own corner, so the text's offset is taken off first.
    return layout_->characterIndexAt(point - r.topLeft(), r.height(), 0);
}

QXAttributedLabel::Range QXAttributedLabel::textRangeAtPoint(const QPointF& point) const {
    if (!enabled_)
        return {};
    const int index = characterIndexAtPoint(point);
    if (index < 0)
        return {};
    for (const platform::DetectedText& d : results_)
        if (d.location <= index && index < d.location + d.length)
            return {d.location, d.length};
    return {};
}

std::optional<QXAttributedLabelClickedTextInfo>
QXAttributedLabel::textInfoAtPoint(const QPointF& point) const {
    if (!enabled_)
        return std::nullopt;
    const int index = characterIndexAtPoint(point);
    if (index < 0)
        return std::nullopt;
    for (const platform::DetectedText& d : results_)
        if (d.location <= index && index < d.location + d.length)
            return QXAttributedLabelClickedTextInfo{uint64_t(d.type),
                                                    original_.mid(d.location, d.length)};
    return std::nullopt;
}

void QXAttributedLabel::setTextHighlighted(bool highlighted, const QPointF& point) {
    // Highlighting at a point outside any detected text clears the previous highlight; the point
    // is ignored when switching off.
    highlighted_ = highlighted ? textRangeAtPoint(point) : Range{};
    rebuild();
}

// The base class's painting is deliberately not called, as it would draw the text a second time
// with its own line breaks.
void QXAttributedLabel::paintEvent(QPaintEvent*) {
    if (!layout_)
        return;
    QPainter painter(this);
    // Text without a foreground format of its own takes this pen's colour.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setClipRect(rect());
    layout_->draw(&painter, textRect().topLeft());
}
