#pragma once

#include <QFont>
#include <QString>

namespace kuvo {

// Height of the text in the font when wrapped at word boundaries within the width,
// capped at maxHeight; 0 for an empty text.
qreal wrappedTextHeight(const QString& text, const QFont& font, qreal width, qreal maxHeight);

} // namespace kuvo
