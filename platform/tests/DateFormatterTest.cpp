/*
 * Compares the text made from date patterns with fixed expectations, the locale and time zone
 * being passed in explicitly, then checks which locales use a 12-hour clock.
 */
#include "DateFormatter.h"

#include <gtest/gtest.h>

using platform::DateFormatter;

TEST(DateFormatter, Patterns) {
    const QTimeZone zone("Asia/Shanghai");
    // An afternoon hour tells the hour letters apart: 13 is 1 for h and K but 13 for H and k. The
    // 42 milliseconds show that SSS pads to 042.
    const QDateTime t(QDate(2015, 3, 1), QTime(13, 5, 9, 42), zone);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2015-03-01 13:05:09"},
        {"yy/M/d", "15/3/1"},
        {"h:mm a", "1:05 PM"},
        {"hh 'o''clock' K k", "01 o'clock 1 13"},
        {"EEE, MMM d", "Sun, Mar 1"},
        {"EEEE MMMM", "Sunday March"},
        {"'yyyy' '' SSS", "yyyy ' 042"},
        {"昨天 HH:mm", "昨天 13:05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormatter(c.pattern, en, zone).string(t), QString::fromUtf8(c.text))
            << c.pattern;
    // The time zone of the formatter decides the fields.
    EXPECT_EQ(DateFormatter("HH:mm", en, QTimeZone::utc()).string(t), "05:05");
}

TEST(DateFormatter, HourCycleOfLocales) {
    EXPECT_TRUE(DateFormatter::uses12HourClock(QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_FALSE(DateFormatter::uses12HourClock(QLocale(QLocale::Chinese, QLocale::China)));
    EXPECT_FALSE(DateFormatter::uses12HourClock(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_FALSE(DateFormatter::uses12HourClock(QLocale(QLocale::English, QLocale::UnitedKingdom)));
}
