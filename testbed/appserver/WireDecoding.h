#pragma once

// The server side of the wire: reading form and multipart bodies, and the
// request signature, written independently of the client so that each checks the other.

#include "FakeAppServer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace testbed::wire {

using Pairs = QList<QPair<QString, QString>>;

// The path of a request target without the query and without the leading "/", decoded.
QString pathOf(const QByteArray& target);

// Percent-decoding of one form component; "+" reads as a space (form convention), and a "%"
// not followed by two hex digits stays as it is.
QString formDecode(const QByteArray& component);

// "a=1&b=2" into its decoded pairs in wire order. A pair without "=" has an empty value;
// empty segments are skipped.
Pairs decodeUrlEncoded(const QByteArray& body);

// The media type (lower case) and the parameters (names lower case) of a header value such as
// `multipart/form-data; boundary="x"`.
QPair<QByteArray, QList<QPair<QByteArray, QByteArray>>> splitHeaderValue(const QByteArray& value);

struct Multipart {
    Pairs fields;
    QList<FilePart> files;
};
// Parts without a filename become fields (UTF-8 text), the others files. Nothing when the body
// has no opening boundary.
std::optional<Multipart> decodeMultipart(const QByteArray& body, const QByteArray& boundary);

// Folds "key[]" pairs back into lists (in pair order) and "key[sub]" pairs into nested
// dictionaries; brackets nest ("a[b][]"). A later pair replaces an earlier one of another shape.
QVariantMap fold(const Pairs& pairs);

// The text the signature digests, before the salt: values in ascending key order (UTF-8 byte
// order), a list as its element texts sorted ascending and concatenated, a nested dictionary as
// its values in ascending sub-key order, everything joined without separator.
QByteArray signedText(const QVariantMap& parameters);

// MD5 of signedText() followed by the salt, as 32 lower-case hex digits.
QByteArray signature(const QVariantMap& parameters);

} // namespace testbed::wire
