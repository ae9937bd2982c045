#pragma once

#include <QString>
#include <QVariant>

// Values as they came from JSON, kept apart the way the app needs them:
//   absent  - an invalid QVariant (the key was not there)
//   null    - a QVariant holding std::nullptr_t (JSON null)
//   text    - QString
//   number  - qlonglong / double (JSON numbers), bool for JSON true / false
//   list    - QVariantList, dictionary - QVariantMap
namespace platform {

inline QVariant nullValue() {
    return QVariant::fromValue(nullptr);
}
bool isAbsent(const QVariant& value);
bool isNull(const QVariant& value);
bool isNumber(const QVariant& value);
// Absent, null or the empty text.
bool isAbsentOrEmpty(const QVariant& value);

// The one text form of a value, used for signatures, form bodies and comparisons:
// texts as they are; whole numbers without a fraction ("7", "-1"); other numbers in
// their shortest round-trip form; true and false as "1" and "0"; absent and null as a
// null QString. Lists and dictionaries have no text form here (null QString).
QString textForm(const QVariant& value);

// Integer reading of a value: a number's whole value (toward zero, clamped to the
// int range); a text's optional white space, sign and leading digits, else 0; 0 otherwise.
int intValue(const QVariant& value);
qint64 int64Value(const QVariant& value);

} // namespace platform
