#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

namespace kuvo {

// One field of a reply record, read as one type. A missing key, a JSON null, a value of
// another type and a value (the empty text and the empty list included) stay four
// different answers, so a screen cannot take an absent nickname for an empty one.
template <class T> class Field {
public:
    enum class State { Absent, Null, OtherType, Value };

    static Field absent() { return Field(State::Absent); }
    static Field null() { return Field(State::Null); }
    static Field otherType() { return Field(State::OtherType); }
    static Field of(T value) { return Field(State::Value, std::move(value)); }

    State state() const { return state_; }
    bool isAbsent() const { return state_ == State::Absent; }
    bool isNull() const { return state_ == State::Null; }
    bool hasValue() const { return state_ == State::Value; }
    // The value; a default-made T when there is none.
    const T& value() const { return value_; }
    T valueOr(T fallback) const { return hasValue() ? value_ : std::move(fallback); }

private:
    explicit Field(State state, T value = T()) : state_(state), value_(std::move(value)) {}
    State state_;
    T value_;
};

namespace field {

// A text: texts as they are, numbers in their text form ("7", "2.5"); anything else is
// of another type.
Field<QString> text(const QVariant& value);
// An integer: whole numbers, and texts that are nothing but an optional sign and digits
// (white space around them allowed). A fraction, an empty text or other characters make
// it a value of another type.
Field<qint64> integer(const QVariant& value);
// The text, or the empty text for a value without one (absent, null, a list, an object).
inline QString textOf(const QVariant& value) {
    return text(value).valueOr(QString());
}
Field<QVariantList> list(const QVariant& value);
Field<QVariantMap> dictionary(const QVariant& value);

// The same, for the field under a key of a record.
inline Field<QString> text(const QVariantMap& record, const QString& key) {
    return text(record.value(key));
}
inline Field<qint64> integer(const QVariantMap& record, const QString& key) {
    return integer(record.value(key));
}
inline Field<QVariantList> list(const QVariantMap& record, const QString& key) {
    return list(record.value(key));
}
inline Field<QVariantMap> dictionary(const QVariantMap& record, const QString& key) {
    return dictionary(record.value(key));
}

} // namespace field
} // namespace kuvo
