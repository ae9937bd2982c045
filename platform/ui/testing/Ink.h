#pragma once

#include <QImage>
#include <QList>
#include <QRect>

namespace platform::testing {

// What is drawn in a box of a grabbed picture, as a user would read it: the runs of columns
// that hold ink, left to right, each with the rows it spans. Ink is any pixel far from the
// box's ground, the colour most of the box shows.
struct InkRun {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
QList<InkRun> inkRuns(const QImage& picture, const QRect& box);

// Whether the text drawn in the box ends in an ellipsis: its last three marks are dots on
// one row, after the text's other marks.
bool endsInEllipsis(const QImage& picture, const QRect& box);

// Whether something is drawn in the box and it ends before the box's right edge: nothing is
// cut off there.
bool inkEndsInside(const QImage& picture, const QRect& box);

} // namespace platform::testing
