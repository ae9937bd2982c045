#pragma once

#include <QString>

// What the height of a common-route cell depends on: its three label texts.
class CommonStrokeCellTexts {
public:
    virtual ~CommonStrokeCellTexts() = default;
    virtual QString titleText() const = 0;
    virtual QString startText() const = 0;
    virtual QString endText() const = 0;
};

// Height of a common-route cell: the title (15 pt, screen width less 70) and the start and
// end labels (13 pt, screen width less 85), each wrapped within 1000 points, plus 45.
class CellHeight {
public:
    static CellHeight& shared();
    qreal getCellHeight(const CommonStrokeCellTexts& cell) const;

    static constexpr qreal ScreenWidth = 390;
};
