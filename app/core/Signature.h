#pragma once

#include <QString>
#include <QVariantMap>

namespace kuvo {

// The salt appended to every request signature.
inline constexpr char kSignatureSalt[] = "vaza_~!@#+=";

// MD5 of the text's UTF-8 bytes (up to the first zero byte) as 32 lower-case hex digits;
// a null QString for an absent or empty text.
QString stringFromMD5(const QString& text);

// The "sign" header of a request: the parameter values in ascending key order (a list as
// its elements sorted as texts), concatenated without separator, then the salt, digested.
// No parameters and an empty dictionary sign alike.
QString requestSignature(const QVariantMap& parameters);

} // namespace kuvo
