/*
 * Turns points and start times into display texts; dayText and timeText share fullStart, so they
 * accept and refuse the same inputs.
 */
#include "RecordTexts.h"

#include "SuperViewController.h"
#include "Values.h"

namespace kuvo {

int levelForPoints(const QVariant& points) {
    // Integer division drops the rest: 2500 points give 2 + 1 = 3, and 39000 reach the cap of 40.
    const qint64 level = platform::int64Value(points) / 1000 + 1;
    return level >= 40 ? 40 : int(std::max<qint64>(level, INT_MIN));
}

QString levelText(const QVariant& points) {
    return QString::number(levelForPoints(points));
}

namespace {
QString fullStart(const QVariant& startTime) {
    if (startTime.typeId() != QMetaType::QString)
        return {};
    const QString text = startTime.toString();
    return text.size() >= 16 ? text : QString();
}
} // namespace

QString dayText(const QVariant& startTime, const QDateTime& now) {
    const QString start = fullStart(startTime);
    return start.isEmpty() ? QString() : SuperViewController::compareDate(start, now);
}

QString timeText(const QVariant& startTime) {
    const QString start = fullStart(startTime);
    // In "yyyy-MM-dd HH:mm" the clock starts at index 11, and the 16 characters fullStart demands
    // cover it.
    return start.isEmpty() ? QString() : start.mid(11, 5);
}

} // namespace kuvo
