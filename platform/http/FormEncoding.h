#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform {

// One form field: its key as it goes on the wire ("ids[]", "user[name]") and its value's
// text form; `hasValue` is false for a null value, which goes on the wire as the bare key.
struct FormPair {
    QString key;
    QString value;
    bool hasValue = true;
};

// The pairs of a parameter dictionary: ascending key order; a list gives one "key[]" pair
// per element in list order; a dictionary gives "key[sub]" pairs in ascending sub-key order.
QList<FormPair> formPairs(const QVariantMap& parameters);

// Percent-encodes UTF-8 with everything but A-Z a-z 0-9 - . _ ~ escaped.
QByteArray percentEscaped(const QString& text);

// "key=value" pairs joined by "&", keys and values escaped.
QByteArray formUrlEncoded(const QVariantMap& parameters);

} // namespace platform
