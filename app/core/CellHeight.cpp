#include "CellHeight.h"

#include "TextMetrics.h"

#include <QFont>

CellHeight& CellHeight::shared() {
    static CellHeight instance;
    return instance;
}

namespace {

QFont lightFont(int pixelSize) {
    QFont font(QStringLiteral("STHeitiSC-Light"));
    font.setPixelSize(pixelSize);
    return font;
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
