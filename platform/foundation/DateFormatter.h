#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace platform {

// A date formatter with the platform's pattern language (the Unicode date field symbols):
// y, M, d, E, H, h, K, k, m, s, S, a, with 'quoted' literal text and '' for a quote.
// Other letters are reserved and print nothing; any other character is copied.
class DateFormatter {
public:
    // A new formatter with the current locale and time zone and the given pattern.
    static DateFormatter dateFormatterWithFormat(const QString& pattern);

    DateFormatter(QString pattern, QLocale locale, QTimeZone timeZone)
        : pattern_(std::move(pattern)), locale_(std::move(locale)), timeZone_(std::move(timeZone)) {
    }

    QString string(const QDateTime& date) const;

    const QString& dateFormat() const { return pattern_; }
    void setLocale(const QLocale& locale) { locale_ = locale; }
    void setTimeZone(const QTimeZone& zone) { timeZone_ = zone; }

    // Whether the locale's preferred hour pattern uses a day period (a 12-hour clock).
    static bool uses12HourClock(const QLocale& locale);

private:
    QString pattern_;
    QLocale locale_;
    QTimeZone timeZone_;
};

} // namespace platform
