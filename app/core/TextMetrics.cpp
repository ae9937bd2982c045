/*
 * Measures word-wrapped text through its font metrics, taking a width below 1 as 1.
 */
#include "TextMetrics.h"

#include <QFontMetricsF>
#include <cmath>

namespace kuvo {

qreal wrappedTextHeight(const QString& text, const QFont& font, qreal width, qreal maxHeight) {
    if (text.isEmpty())
        return 0;
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, qMax<qreal>(1, width), maxHeight),
                                               Qt::TextWordWrap, text);
    // Rounded up before the cap: 40.2 gives 41 unless maxHeight is lower.
    return qMin(maxHeight, std::ceil(bounds.height()));
}

} // namespace kuvo
