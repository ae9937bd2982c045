/*
 * Pins down how text, absence tests and integers are read from values that have gone through Qt's
 * JSON parser. Small tables of JSON literals go through one helper, which turns each into the
 * QVariant that the functions under test receive. The JSON literal is streamed into table checks,
 * so a failing row names itself.
 */
#include "Values.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Text that doesn't parse gives an empty list, and value(0) then returns an invalid QVariant, the
// same as an absent value.
QVariant fromJson(const char* json) {
    // Wrap in a list so scalars parse; values come the way replies bring them.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").toVariant().toList().value(0);
}

} // namespace

TEST(Values, TextFormOfJsonValues) {
    struct Case {
        const char* json;
        const char* text; // nullptr: no text form
    } cases[] = {
        {"7", "7"},      {"-1", "-1"},          {"7.0", "7"},
        {"0.1", "0.1"},  {"1.5e-7", "1.5e-07"}, {"123456789012", "123456789012"},
        {"\"\"", ""},    {"\"a+b\"", "a+b"},    {"true", "1"},
        {"false", "0"},  {"null", nullptr},     {"[1]", nullptr},
        {"{}", nullptr},
    };
    for (const auto& c : cases) {
        const QString text = textForm(fromJson(c.json));
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.json;
        else
            EXPECT_TRUE(text.isNull()) << c.json;
    }
    EXPECT_TRUE(textForm(QVariant()).isNull());
}

TEST(Values, AbsentNullAndEmptyStayApart) {
    EXPECT_TRUE(isAbsent(QVariant()));
    // A parsed JSON null is a valid QVariant holding a null pointer, so it is null but not absent;
    // only the default QVariant is absent.
    EXPECT_FALSE(isAbsent(fromJson("null")));
    EXPECT_TRUE(isNull(fromJson("null")));
    EXPECT_FALSE(isNull(fromJson("\"\"")));
    for (const char* json : {"null", "\"\""})
        EXPECT_TRUE(isAbsentOrEmpty(fromJson(json))) << json;
    EXPECT_TRUE(isAbsentOrEmpty(QVariant()));
    for (const char* json : {"0", "\" \"", "[]", "{}", "false"})
        EXPECT_FALSE(isAbsentOrEmpty(fromJson(json))) << json;
}

// Fractions are cut towards zero (-3.7 gives -3), text is read up to its first non-digit after
// spaces and a sign, and values too large stop at 2147483647.
TEST(Values, IntegerReading) {
    struct Case {
        const char* json;
        int value;
    } cases[] = {
        {"200", 200},     {"410.9", 410},       {"-3.7", -3},
        {"\"200\"", 200}, {"\" 410abc\"", 410}, {"\"+12\"", 12},
        {"\"-7x\"", -7},  {"\"abc\"", 0},       {"\"\"", 0},
        {"null", 0},      {"[200]", 0},         {"{}", 0},
        {"true", 1},      {"1e30", 2147483647}, {"\"99999999999999999999\"", 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intValue(fromJson(c.json)), c.value) << c.json;
    EXPECT_EQ(intValue(QVariant()), 0);
}
