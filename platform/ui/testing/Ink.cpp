/*
 * Reads marks back out of a rendered picture by colour alone. One pass over the box picks its
 * commonest colour as the ground, and a second groups neighbouring columns holding contrasting
 * pixels into runs. The two yes-or-no checks work only from those runs, so glyphs that touch or
 * overlap in columns count as one mark.
 */
#include "Ink.h"

#include <QHash>
#include <algorithm>
#include <cstdlib>

namespace platform::testing {

namespace {

// Counts exact colours, so each antialiased shade is tallied separately; on a tie, the hash's
// iteration order decides.
QRgb groundOf(const QImage& picture, const QRect& box) {
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    return ground;
}

// Alpha is ignored. On white, grey 200 is ink (3 × 55 = 165), but grey 205 is not (exactly 150).
bool isInk(QRgb pixel, QRgb ground) {
    return std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground)) +
               std::abs(qBlue(pixel) - qBlue(ground)) >
           150;
}

} // namespace

QList<InkRun> inkRuns(const QImage& picture, const QRect& box) {
    const QRect area = box & picture.rect();
    QList<InkRun> runs;
    if (area.isEmpty())
        return runs;
    const QRgb ground = groundOf(picture, area);
    bool inRun = false;
    for (int x = area.left(); x <= area.right(); ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (isInk(picture.pixel(x, y), ground)) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        // A column without ink closes the run, so the next inked column starts a new one.
        if (top < 0) {
            inRun = false;
            continue;
        }
        if (!inRun)
            runs.append({x, x, top, bottom});
        InkRun& run = runs.last();
        run.right = x;
        run.top = std::min(run.top, top);
        run.bottom = std::max(run.bottom, bottom);
        inRun = true;
    }
    return runs;
}

bool endsInEllipsis(const QImage& picture, const QRect& box) {
    const QList<InkRun> runs = inkRuns(picture, box);
    // Three dots need at least one mark before them.
    if (runs.size() < 4)
        return false;
    const auto isDot = [](const InkRun& run) { return run.width() <= 4 && run.height() <= 4; };
    const InkRun& first = runs[runs.size() - 3];
    // Tops may differ by one pixel from the first dot's.
    for (int i = runs.size() - 3; i < runs.size(); ++i)
        if (!isDot(runs[i]) || std::abs(runs[i].top - first.top) > 1)
            return false;
    // Before the dots, the text: a mark taller than a dot.
    for (int i = 0; i < runs.size() - 3; ++i)
        if (runs[i].height() > 4)
            return true;
    return false;
}

bool inkEndsInside(const QImage& picture, const QRect& box) {
    const QList<InkRun> runs = inkRuns(picture, box);
    // QRect::right() is the last column inside the box, so ink touching that column fails.
    return !runs.isEmpty() && runs.last().right < box.right();
}

} // namespace platform::testing
