#include "CellHeight.h"

#include "Style.h"
#include "TextMetrics.h"

CellHeight& CellHeight::shared() {
    static CellHeight instance;
    return instance;
}

namespace {

// The font the cells draw with, so that the measured height is the drawn one.
QFont lightFont(int pixelSize) {
    return platform::Fonts::named(QStringLiteral("STHeitiSC-Light"), pixelSize);
}

} // namespace

qreal CellHeight::getCellHeight(const CommonStrokeCellTexts& cell) const {
    const qreal title =
        kuvo::wrappedTextHeight(cell.titleText(), lightFont(15), ScreenWidth - 70, 1000);
    const qreal start =
        kuvo::wrappedTextHeight(cell.startText(), lightFont(13), ScreenWidth - 85, 1000);
    const qreal end =
        kuvo::wrappedTextHeight(cell.endText(), lightFont(13), ScreenWidth - 85, 1000);
    return title + start + end + 45;
}
