#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace kuvo {

// What the time label depends on besides its value; the current one by default.
struct TimeLabelContext {
    QDateTime now = QDateTime::currentDateTime();
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QLocale locale;
};

// The short label for a message time beside a conversation: the time of day for today
// (and the first hours of tomorrow), "yesterday" for the day before, else the date.
// The value counts milliseconds since 1970 when above 140,000,000,000, else seconds.
QString formattedTimeFromTimeInterval(qint64 value, const TimeLabelContext& context = {});

} // namespace kuvo
