/*
 * Labels a message time by counting whole hours from the start of today in the context's time zone
 * and picking a date pattern from that count. The locale decides between the 12-hour and 24-hour
 * patterns.
 */
#include "TimeLabel.h"

#include "DateFormatter.h"
#include "Localization.h"

#include <cmath>
#include <limits>

namespace kuvo {

namespace {

qint64 millisecondsSince1970(qint64 value) {
    // The bound itself still counts as seconds. Seconds are clamped so that the multiplication by
    // 1000 cannot overflow.
    if (value > 140000000000LL)
        return value;
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    return std::clamp(value, -limit, limit) * 1000;
}

QString pattern(bool twelveHour, qint64 hours) {
    // -24 is yesterday from 00:00 and 24 is tomorrow until 00:59, so both still miss the plain
    // date.
    if (hours < -24 || hours > 24)
        return QStringLiteral("yyyy-MM-dd");
    if (hours < 0)
        return platform::localized(twelveHour ? QStringLiteral("timeYesterday12")
                                              : QStringLiteral("timeYesterday"));
    if (!twelveHour)
        return QStringLiteral("HH:mm");
    // With the 12-hour clock 0 to 6 is before dawn, while 24 falls through to evening.
    if (hours <= 6)
        return platform::localized(QStringLiteral("timeBeforeDawn"));
    if (hours <= 11)
        return platform::localized(QStringLiteral("timeMorning"));
    if (hours <= 17)
        return platform::localized(QStringLiteral("timeAfternoon"));
    return platform::localized(QStringLiteral("timeEvening"));
}

} // namespace

QString formattedTimeFromTimeInterval(qint64 value, const TimeLabelContext& context) {
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(millisecondsSince1970(value), context.timeZone);
    const QDateTime startOfToday =
        context.now.toTimeZone(context.timeZone).date().startOfDay(context.timeZone);
    // Whole hours from the start of today, rounded down: yesterday 23:30 is yesterday.
    const double hours = std::floor(double(startOfToday.msecsTo(time)) / 3600000.0);
    const bool twelveHour = platform::DateFormatter::uses12HourClock(context.locale);
    const QString format = pattern(twelveHour, qint64(std::clamp(hours, -1e9, 1e9)));
    return platform::DateFormatter(format, context.locale, context.timeZone).string(time);
}

} // namespace kuvo
