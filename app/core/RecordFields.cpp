/*
 * Sorts loosely typed reply values into absent, null, wrong type or a typed value. Each reader
 * lets missing() answer first and then looks at the type the variant really holds, so a value is
 * not converted just because Qt could do it.
 */
#include "RecordFields.h"

#include "Values.h"

#include <QRegularExpression>
#include <cmath>

namespace kuvo::field {

namespace {

// Absent and null are answered alike by every reader.
template <class T> std::optional<Field<T>> missing(const QVariant& value) {
    if (platform::isAbsent(value))
        return Field<T>::absent();
    if (platform::isNull(value))
        return Field<T>::null();
    return std::nullopt;
}

} // namespace

Field<QString> text(const QVariant& value) {
    if (auto answer = missing<QString>(value))
        return *answer;
    if (value.metaType().id() == QMetaType::QString)
        return Field<QString>::of(value.toString());
    // Booleans are excluded by name, so true becomes a value of another type and not a text.
    if (platform::isNumber(value) && value.metaType().id() != QMetaType::Bool)
        return Field<QString>::of(platform::textForm(value));
    return Field<QString>::otherType();
}

Field<qint64> integer(const QVariant& value) {
    if (auto answer = missing<qint64>(value))
        return *answer;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Field<qint64>::of(platform::int64Value(value));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // NaN, infinities and fractions are refused: 3.0 gives 3, 3.5 does not. The bound lies
        // just under the qint64 limit of about 9.22e18, which keeps the cast below defined.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18)
            return Field<qint64>::otherType();
        return Field<qint64>::of(static_cast<qint64>(d));
    }
    case QMetaType::QString: {
        // " +42 " matches, is trimmed to "+42", loses its plus and reads as 42; "4 2" does not
        // match.
        static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
        const QString text = value.toString();
        if (!digits.match(text).hasMatch())
            return Field<qint64>::otherType();
        QString number = text.trimmed();
        if (number.startsWith(u'+'))
            number.remove(0, 1);
        bool ok = false;
        const qint64 result = number.toLongLong(&ok);
        // The pattern sets no limit on length, so 9223372036854775808, one above the largest
        // qint64, fails here.
        return ok ? Field<qint64>::of(result) : Field<qint64>::otherType();
    }
    default:
        return Field<qint64>::otherType();
    }
}

Field<QVariantList> list(const QVariant& value) {
    if (auto answer = missing<QVariantList>(value))
        return *answer;
    // The match is exact: a QStringList counts as another type.
    if (value.metaType().id() == QMetaType::QVariantList)
        return Field<QVariantList>::of(value.toList());
    return Field<QVariantList>::otherType();
}

Field<QVariantMap> dictionary(const QVariant& value) {
    if (auto answer = missing<QVariantMap>(value))
        return *answer;
    if (value.metaType().id() == QMetaType::QVariantMap)
        return Field<QVariantMap>::of(value.toMap());
    return Field<QVariantMap>::otherType();
}

} // namespace kuvo::field
