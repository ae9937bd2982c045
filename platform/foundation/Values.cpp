/*
 * Tells the kinds of QVariant values apart and turns them into one text form or a clamped integer.
 * The conversions switch on the stored type instead of leaving the choice to QVariant, so a type
 * without a case of its own gives a null text or 0. intValue narrows what int64Value returns, so
 * both read a value by the same rules.
 */
#include "Values.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace platform {

bool isAbsent(const QVariant& value) {
    return !value.isValid();
}

bool isNull(const QVariant& value) {
    return value.isValid() && value.metaType().id() == QMetaType::Nullptr;
}

// Goes by the stored type: a bool counts as a number, while the text "12" does not.
bool isNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isAbsentOrEmpty(const QVariant& value) {
    if (!value.isValid() || isNull(value))
        return true;
    // Only text can be empty here: 0, false and an empty list all count as present.
    return value.metaType().id() == QMetaType::QString && value.toString().isEmpty();
}

namespace {

QString doubleText(double d) {
    // A whole value below the bound goes through qint64, so 3.0 reads "3" and 1e17 gets no
    // exponent. The bound is tested before the cast, because converting a double outside the range
    // of qint64 is undefined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e18)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString textForm(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return doubleText(value.toDouble());
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return QString();
    }
}

qint64 int64Value(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        return u > qulonglong(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : qint64(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = std::trunc(value.toDouble());
        if (std::isnan(d))
            return 0;
        // The limit sits a little below 2^63 (about 9.223e18), so the cast further down stays in
        // range. Infinities end in this test or the next; NaN would pass both, which is why it is
        // handled first.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        bool negative = false;
        if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
            negative = text.at(i) == u'-';
            ++i;
        }
        qint64 result = 0;
        for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
            const int digit = text.at(i).unicode() - u'0';
            // Tested before multiplying, since signed overflow is undefined. After
            // 922337203685477580, a 7 still fits and gives the maximum; an 8 lowers the limit to
            // 922337203685477579, so the result is clamped.
            if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
                return negative ? std::numeric_limits<qint64>::min()
                                : std::numeric_limits<qint64>::max();
            result = result * 10 + digit;
        }
        return negative ? -result : result;
    }
    default:
        return 0;
    }
}

int intValue(const QVariant& value) {
    // The text "3000000000" is read whole in 64 bits, then clamped to 2147483647.
    const qint64 v = int64Value(value);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace platform
