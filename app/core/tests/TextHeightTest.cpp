#include "CellHeight.h"
#include "KuvoGlobal.h"
#include "Style.h"
#include "TextMetrics.h"

#include <gtest/gtest.h>

TEST(TextHeight, LabelHeight) {
    EXPECT_EQ(KuvoGlobal::labelHeight("", 15, 300), 0);
    const qreal one = KuvoGlobal::labelHeight("一行", 15, 300);
    EXPECT_GT(one, 0);
    const QString paragraph = QString("很长的一段文字 ").repeated(40);
    EXPECT_GT(KuvoGlobal::labelHeight(paragraph, 15, 300), 2 * one); // wraps
    EXPECT_GT(KuvoGlobal::labelHeight(paragraph, 15, 100),
              KuvoGlobal::labelHeight(paragraph, 15, 300));
    EXPECT_EQ(KuvoGlobal::labelHeight(QString("字 ").repeated(100000), 15, 50), 9999);
}

namespace {
struct Texts : CommonStrokeCellTexts {
    QString title, start, end;
    QString titleText() const override { return title; }
    QString startText() const override { return start; }
    QString endText() const override { return end; }
};
} // namespace

TEST(TextHeight, CommonRouteCell) {
    Texts empty;
    EXPECT_EQ(CellHeight::shared().getCellHeight(empty), 45);
    Texts cell;
    cell.title = "上班";
    cell.start = "起点";
    cell.end = "终点";
    const qreal base = CellHeight::shared().getCellHeight(cell);
    EXPECT_GT(base, 45);
    cell.end = QString("很长的终点地址 ").repeated(30);
    EXPECT_GT(CellHeight::shared().getCellHeight(cell), base);
    cell.end = QString("字 ").repeated(100000);
    // Each text is measured within at most 1000 points.
    EXPECT_LE(CellHeight::shared().getCellHeight(cell), base + 1000);
}

// The height is measured in the font the cells draw with: a font resolved from the phone's
// font name by the system alone would measure another line height than the drawn one.
TEST(TextHeight, CommonRouteCellMeasuresTheDrawnFont) {
    const QFont title = platform::Fonts::named("STHeitiSC-Light", 15);
    const QFont address = platform::Fonts::named("STHeitiSC-Light", 13);
    Texts cell;
    cell.title = "上班 8:00 Software Park";
    // Latin letters: their widths, and so the wrapping, differ between fonts and weights.
    cell.start = QString("Guanri Road, Software Park Phase II ").repeated(9);
    cell.end = QString("Xiamen North Railway Station ").repeated(7);
    const qreal expected = kuvo::wrappedTextHeight(cell.title, title, 320, 1000) +
                           kuvo::wrappedTextHeight(cell.start, address, 305, 1000) +
                           kuvo::wrappedTextHeight(cell.end, address, 305, 1000) + 45;
    EXPECT_EQ(CellHeight::shared().getCellHeight(cell), expected);
}
