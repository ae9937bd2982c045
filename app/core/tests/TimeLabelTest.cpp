/*
 * Checks the short label for a moment as seen from a given "now". Now, zone and locale are passed
 * in through the context, so the machine's clock and settings do not matter. The label depends on
 * h, the whole hours since today's midnight: 0 to 24 gives the time, -24 to -1 yesterday with the
 * time, and anything outside a date.
 */
#include "TimeLabel.h"

#include "Localization.h"

#include <gtest/gtest.h>

using kuvo::formattedTimeFromTimeInterval;
using kuvo::TimeLabelContext;

namespace {

const QTimeZone kShanghai("Asia/Shanghai");

// "Now" is 2015-03-21 15:00 in Shanghai; values are local times of that zone.
TimeLabelContext at(const QLocale& locale, QDate today = QDate(2015, 3, 21)) {
    return TimeLabelContext{QDateTime(today, QTime(15, 0), kShanghai), kShanghai, locale};
}

qint64 seconds(QDate day, QTime time) {
    return QDateTime(day, time, kShanghai).toSecsSinceEpoch();
}

} // namespace

TEST(TimeLabel, LocalesChooseTheirClock) {
    // The expected labels hold only for the Chinese texts, so this first makes sure that those are
    // in use.
    EXPECT_EQ(platform::localized("timeYesterday"), "昨天 HH:mm");
    const QLocale h24(QLocale::Chinese, QLocale::China);
    const QLocale h12(QLocale::English, QLocale::UnitedStates);
    const QDate today(2015, 3, 21);
    // On the 12-hour clock today's labels carry a word for the part of the day, yesterday's AM or
    // PM. Half past midnight tomorrow is h = 24 and gets the evening word.
    struct Case {
        QDate day;
        QTime time;
        const char* label24;
        const char* label12;
    } cases[] = {
        {today, QTime(8, 5), "08:05", "上午 8:05"},
        {today, QTime(0, 10), "00:10", "凌晨 12:10"},
        {today, QTime(6, 59), "06:59", "凌晨 6:59"},
        {today, QTime(13, 0), "13:00", "下午 1:00"},
        {today, QTime(18, 0), "18:00", "晚上 6:00"},
        {today.addDays(1), QTime(0, 30), "00:30", "晚上 12:30"},     // h = 24
        {today.addDays(1), QTime(1, 0), "2015-03-22", "2015-03-22"}, // h = 25
        // Rounded down: yesterday 23:30 is yesterday.
        {today.addDays(-1), QTime(23, 30), "昨天 23:30", "昨天 PM 11:30"},
        {today.addDays(-1), QTime(10, 0), "昨天 10:00", "昨天 AM 10:00"}, // h = -14
        {today.addDays(-1), QTime(0, 0), "昨天 00:00", "昨天 AM 12:00"},  // h = -24
        {today.addDays(-2), QTime(23, 30), "2015-03-19", "2015-03-19"},   // h = -25
        {today.addDays(-2), QTime(12, 0), "2015-03-19", "2015-03-19"},    // h = -36
    };
    // Yesterday 23:30 lies half an hour before midnight, at -0.5 hours. Rounded down this is -1,
    // so yesterday; cut towards zero it would be 0 and pass for today.
    for (const auto& c : cases) {
        const qint64 v = seconds(c.day, c.time);
        EXPECT_EQ(formattedTimeFromTimeInterval(v, at(h24)), QString::fromUtf8(c.label24))
            << c.day.toString().toStdString() << " " << c.time.toString().toStdString();
        EXPECT_EQ(formattedTimeFromTimeInterval(v, at(h12)), QString::fromUtf8(c.label12))
            << c.day.toString().toStdString() << " " << c.time.toString().toStdString();
    }
}

TEST(TimeLabel, MillisecondsAndSecondsGiveTheSameLabel) {
    const QLocale h24(QLocale::Chinese, QLocale::China);
    // 1400000000 is 00:53:20 on 14 May 2014 in Shanghai. Now is an hour later on the same day, so
    // the time is shown.
    const TimeLabelContext context{QDateTime::fromSecsSinceEpoch(1400000000 + 3600, kShanghai),
                                   kShanghai, h24};
    EXPECT_EQ(formattedTimeFromTimeInterval(1400000000000LL, context),
              formattedTimeFromTimeInterval(1400000000LL, context));
    EXPECT_EQ(formattedTimeFromTimeInterval(1400000000LL, context), "00:53");
}

// By ISO weeks, 30 and 31 December 2014 already belong to 2015. A midnight built from the week's
// year would be a year off and give a date here.
TEST(TimeLabel, TurnOfTheYearShowsTheTimeOfDay) {
    const QLocale h24(QLocale::Chinese, QLocale::China);
    for (QDate day : {QDate(2014, 12, 30), QDate(2014, 12, 31), QDate(2015, 1, 1)}) {
        const qint64 v = seconds(day, QTime(9, 41));
        EXPECT_EQ(formattedTimeFromTimeInterval(v, at(h24, day)), "09:41");
    }
}

// A plain subtraction of now from the smallest value would overflow. Only the presence of a label
// is checked, not its text.
TEST(TimeLabel, ExtremeValuesDoNotOverflow) {
    const QLocale h24(QLocale::Chinese, QLocale::China);
    EXPECT_FALSE(
        formattedTimeFromTimeInterval(std::numeric_limits<qint64>::min(), at(h24)).isNull());
    EXPECT_FALSE(
        formattedTimeFromTimeInterval(std::numeric_limits<qint64>::max(), at(h24)).isNull());
}
