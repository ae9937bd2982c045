/*
 * Turns a date into text by walking the pattern once from left to right. The date is first moved
 * to the formatter's time zone. Each step then consumes a quoted stretch, a plain character, or a
 * run of one letter, whose length picks the width or form of the field. Month names, day names and
 * day periods come from the locale; numbers have plain digits whatever the locale.
 */
#include "DateFormatter.h"

namespace platform {

DateFormatter DateFormatter::dateFormatterWithFormat(const QString& pattern) {
    return DateFormatter(pattern, QLocale(), QTimeZone::systemTimeZone());
}

bool DateFormatter::uses12HourClock(const QLocale& locale) {
    // Qt's short time format is the locale's preferred time pattern; a day-period
    // field in it ("AP", "ap", "A", "a") means a 12-hour clock.
    return locale.timeFormat(QLocale::ShortFormat).contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

namespace {

// Fills up with zeros but never cuts: padded(7, 2) gives "07", padded(2024, 1) gives "2024".
QString padded(qint64 value, qsizetype width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

QString DateFormatter::string(const QDateTime& date) const {
    const QDateTime local = date.toTimeZone(timeZone_);
    const QDate day = local.date();
    const QTime time = local.time();
    QString out;
    const qsizetype n = pattern_.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = pattern_.at(i);
        if (c == u'\'') {
            if (i + 1 < n && pattern_.at(i + 1) == u'\'') {
                out += u'\'';
                i += 2;
                continue;
            }
            ++i;
            while (i < n) {
                if (pattern_.at(i) == u'\'') {
                    // Inside quotes a doubled quote prints one, so 'o''clock' gives o'clock.
                    // Without a closing quote the rest of the pattern is literal text.
                    if (i + 1 < n && pattern_.at(i + 1) == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += pattern_.at(i++);
            }
            continue;
        }
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
            out += c;
            ++i;
            continue;
        }
        // A run of the same letter is one field: "yyyyMM" is read as a count of 4, then a count of
        // 2.
        qsizetype count = 1;
        while (i + count < n && pattern_.at(i + count) == c)
            ++count;
        i += count;
        const int hour = time.hour();
        switch (c.unicode()) {
        case 'y':
            // Only a count of exactly two shortens the year: 2024 is "24" for yy, but "2024" for y
            // and yyyy.
            out += count == 2 ? padded(day.year() % 100, 2) : padded(day.year(), count);
            break;
        case 'M':
        case 'L':
            if (count >= 4)
                out += locale_.monthName(day.month(), QLocale::LongFormat);
            else if (count == 3)
                out += locale_.monthName(day.month(), QLocale::ShortFormat);
            else
                out += padded(day.month(), count);
            break;
        case 'd':
            out += padded(day.day(), count);
            break;
        case 'E':
            out += locale_.dayName(day.dayOfWeek(),
                                   count >= 4 ? QLocale::LongFormat : QLocale::ShortFormat);
            break;
        case 'H':
            out += padded(hour, count);
            break;
        case 'k':
            // Hours run from 1 to 24, with midnight as 24.
            out += padded(hour == 0 ? 24 : hour, count);
            break;
        case 'h':
            // Hours run from 1 to 12: 0 and 12 both print 12, and 15 prints 3.
            out += padded(hour % 12 == 0 ? 12 : hour % 12, count);
            break;
        case 'K':
            out += padded(hour % 12, count);
            break;
        case 'm':
            out += padded(time.minute(), count);
            break;
        case 's':
            out += padded(time.second(), count);
            break;
        case 'S':
            // The fraction is cut, not rounded: 87 ms is "087", so SS prints "08". More than three
            // letters still print three digits.
            out += padded(time.msec(), 3).left(count);
            break;
        case 'a':
            out += hour < 12 ? locale_.amText() : locale_.pmText();
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace platform
