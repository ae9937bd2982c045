// The unread badge: its nine placements, its numbers, and its place on a resized parent.
#include "QXMessageBubbleTipView.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(Badge, NineAlignments) {
    struct Case {
        int alignment;
        double x, y;
        int mask;
    };
    // Reference 100 x 50, text 20 wide: bubble 36 x 24.
    const Case cases[] = {
        {0, -18, -12, 36}, {1, 82, -12, 33}, {2, 32, -12, 37}, {3, -18, 13, 44}, {4, 82, 13, 41},
        {5, -10, 38, 12},  {6, 82, 38, 9},   {7, 32, 38, 13},  {8, 32, 13, 45},
    };
    for (const Case& c : cases) {
        const QXBubbleTipPlacement p = QXBubbleTipPlace(c.alignment, 100, 50, 20);
        ASSERT_TRUE(p.valid) << c.alignment;
        EXPECT_DOUBLE_EQ(p.x, c.x) << c.alignment;
        EXPECT_DOUBLE_EQ(p.y, c.y) << c.alignment;
        EXPECT_EQ(p.mask, c.mask) << c.alignment;
    }
    EXPECT_FALSE(QXBubbleTipPlace(9, 100, 50, 20).valid);
    EXPECT_FALSE(QXBubbleTipPlace(-1, 100, 50, 20).valid);
}

TEST(Badge, NumbersAndHiding) {
    QWidget parent;
    parent.resize(42, 42);
    parent.show(); // a hidden widget hears of its resizes only once shown
    auto* badge = new QXMessageBubbleTipView(&parent, 1);
    struct Case {
        int n;
        const char* text;
        bool hidden;
    };
    const Case cases[] = {{1, "1", false},      {99, "99", false}, {100, "···", false},
                          {5000, "···", false}, {0, "···", true},  {-5, "···", true},
                          {3, "3", false}};
    for (const Case& c : cases) {
        badge->setBubbleTipNumber(c.n);
        EXPECT_EQ(badge->bubbleTipText(), QString::fromUtf8(c.text)) << c.n;
        EXPECT_EQ(badge->isHidden(), c.hidden) << c.n;
    }
    // Top right of a 42 x 42 portrait, rounded outward.
    const double t = badge->sizeOfTextForCurrentSettings().width();
    EXPECT_EQ(badge->geometry().left(), int(std::floor(42 - (t + 16) / 2)));
    EXPECT_EQ(badge->geometry().top(), -12);
    EXPECT_EQ(badge->height(), 24);
    // Kept at its place when the parent resizes.
    parent.resize(80, 42);
    EXPECT_EQ(badge->geometry().left(), int(std::floor(80 - (t + 16) / 2)));
    // A set reference frame replaces the parent's size.
    badge->setFrameToPositionInRelationWith(QRectF(0, 0, 100, 50));
    badge->setBubbleTipAlignment(8);
    EXPECT_EQ(badge->y(), 13);
}

} // namespace
