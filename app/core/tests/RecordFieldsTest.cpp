/*
 * Checks how values of a record read as text, integer, list and dictionary, and in which state
 * each read ends: absent, null, another type or a value. The helpers fold a read into a short
 * string, so one table can hold the outcome of each JSON kind under the four reads. The second
 * test covers fallbacks, the value given when there is none, and values made in code.
 */
#include "RecordFields.h"

#include "Values.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using kuvo::Field;
namespace field = kuvo::field;

namespace {

// A record as the JSON reader hands it over.
QVariantMap record(const char* json) {
    // JSON that does not parse gives an empty map, so a slip in a test's text shows up as "absent"
    // for its keys.
    return QJsonDocument::fromJson(json).toVariant().toMap();
}

// "absent", "null", "other" or "=<value>".
template <class T> std::string describe(const Field<T>& f, std::function<QString(const T&)> show) {
    switch (f.state()) {
    case Field<T>::State::Absent:
        return "absent";
    case Field<T>::State::Null:
        return "null";
    case Field<T>::State::OtherType:
        return "other";
    case Field<T>::State::Value:
        // The "=" keeps a text such as "null" apart from the null state, and an empty text shows
        // as "=" alone.
        return "=" + show(f.value()).toStdString();
    }
    return "?";
}
std::string asText(const QVariant& v) {
    return describe<QString>(field::text(v), [](const QString& t) { return t; });
}
std::string asInteger(const QVariant& v) {
    return describe<qint64>(field::integer(v), [](qint64 n) { return QString::number(n); });
}
std::string asList(const QVariant& v) {
    // A list is shown by its length only, so [1, "2"] becomes "=2".
    return describe<QVariantList>(field::list(v),
                                  [](const QVariantList& l) { return QString::number(l.size()); });
}
std::string asDictionary(const QVariant& v) {
    // A dictionary is shown by its keys, which a QVariantMap keeps sorted; an empty one becomes
    // "=".
    return describe<QVariantMap>(
        field::dictionary(v), [](const QVariantMap& m) { return QStringList(m.keys()).join(','); });
}

} // namespace

// Every JSON kind read as each type: a missing key, null, an empty text and a value of
// another type never read alike.
TEST(RecordFields, EachKindReadAsEachType) {
    const QVariantMap r = record(R"({
        "empty": "", "name": "柯沃", "digits": " -42 ", "plus": "+7", "fraction": "2.5",
        "mixed": "12ab", "big": "99999999999999999999", "whole": 3, "real": 2.5,
        "huge": 1e300, "yes": true, "nothing": null, "list": [1, "2"], "emptyList": [],
        "dict": {"a": 1}, "emptyDict": {}
    })");
    // The text read keeps the spaces of " -42 ", while the integer read takes it as -42 and "+7"
    // as 7. Fractions, "12ab" and the twenty nines, too large for 64 bits, are no integers, and a
    // bool is neither text nor integer.
    struct Case {
        const char* key;
        const char* text;
        const char* integer;
        const char* list;
        const char* dictionary;
    } cases[] = {
        {"missing", "absent", "absent", "absent", "absent"},
        {"nothing", "null", "null", "null", "null"},
        {"empty", "=", "other", "other", "other"},
        {"name", "=柯沃", "other", "other", "other"},
        {"digits", "= -42 ", "=-42", "other", "other"},
        {"plus", "=+7", "=7", "other", "other"},
        {"fraction", "=2.5", "other", "other", "other"},
        {"mixed", "=12ab", "other", "other", "other"},
        {"big", "=99999999999999999999", "other", "other", "other"},
        {"whole", "=3", "=3", "other", "other"},
        {"real", "=2.5", "other", "other", "other"},
        {"huge", "=1e+300", "other", "other", "other"},
        {"yes", "other", "other", "other", "other"},
        {"list", "other", "other", "=2", "other"},
        {"emptyList", "other", "other", "=0", "other"},
        {"dict", "other", "other", "other", "=a"},
        {"emptyDict", "other", "other", "other", "="},
    };
    for (const auto& c : cases) {
        // A missing key gives an invalid QVariant, which is what must read as absent.
        const QVariant value = r.value(c.key);
        EXPECT_EQ(asText(value), c.text) << c.key;
        EXPECT_EQ(asInteger(value), c.integer) << c.key;
        EXPECT_EQ(asList(value), c.list) << c.key;
        EXPECT_EQ(asDictionary(value), c.dictionary) << c.key;
    }
}

TEST(RecordFields, ValuesAndFallbacks) {
    const QVariantMap r = record(R"({"nick_name": "", "age": "30", "info": null})");
    const Field<QString> nickName = field::text(r, "nick_name");
    EXPECT_TRUE(nickName.hasValue());
    EXPECT_TRUE(nickName.value().isEmpty());
    EXPECT_FALSE(nickName.value().isNull()); // the empty text, not a missing one
    EXPECT_EQ(field::text(r, "gender").valueOr("unknown"), "unknown");
    // Without a value the text is a null string, unlike the empty but non-null one above.
    EXPECT_TRUE(field::text(r, "gender").value().isNull());
    EXPECT_EQ(field::integer(r, "age").valueOr(-1), 30);
    // The key is there, but an empty text is no integer, so the fallback is used.
    EXPECT_EQ(field::integer(r, "nick_name").valueOr(-1), -1);
    EXPECT_TRUE(field::dictionary(r, "info").isNull());
    EXPECT_TRUE(field::dictionary(r, "info").value().isEmpty());
    EXPECT_TRUE(field::list(r, "list").isAbsent());
    // Values made in code read the same as parsed ones.
    EXPECT_EQ(field::text(QVariant(qlonglong(10086))).value(), "10086");
    EXPECT_TRUE(field::text(platform::nullValue()).isNull());
    EXPECT_EQ(field::integer(QVariant(7u)).value(), 7);
}
