/*
 * Turns request bytes into text, pairs, parts and nested maps, and computes an MD5 signature over
 * such a map. A form body goes through decodeUrlEncoded(), or through decodeMultipart() with a
 * boundary that splitHeaderValue() can extract; the pairs then go to fold() and the folded map to
 * signature(). Folding has to come before signing, because list elements are sorted as a group
 * under their common name. signedText() and contribution() call each other to walk nested values.
 * Nothing is kept between calls.
 */
#include "WireDecoding.h"

#include <QCryptographicHash>
#include <QUrl>
#include <algorithm>

namespace testbed::wire {
namespace {

// Appended after the parameter texts, so a request without parameters still has a digest, that of
// these bytes alone.
const QByteArray kSalt = "vaza_~!@#+=";
const QByteArray kCrLf = "\r\n";

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isOws(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimOws(const QByteArray& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isOws(s[begin]))
        ++begin;
    while (end > begin && isOws(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

// QString's own order goes by UTF-16 units, where U+1F600 (first unit D83D) sorts before U+FF01.
// In UTF-8 it sorts after (F0 against EF), and the signature depends on that order.
bool utf8Less(const QString& a, const QString& b) {
    return a.toUtf8() < b.toUtf8();
}

QByteArray contribution(const QVariant& value) {
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QList<QByteArray> texts;
        for (const QVariant& element : value.toList())
            texts.append(contribution(element));
        // Sorted as bytes, not as numbers: "9" and "12" give "129".
        std::sort(texts.begin(), texts.end());
        return texts.join();
    }
    if (value.typeId() == QMetaType::QVariantMap)
        return signedText(value.toMap());
    return value.toString().toUtf8();
}

// "a[b][]" into "a", "b", "": nothing when the key is not of that shape.
std::optional<QStringList> bracketPath(const QString& key) {
    const qsizetype open = key.indexOf(u'[');
    if (open <= 0 || !key.endsWith(u']'))
        return std::nullopt;
    QStringList path{key.left(open)};
    qsizetype pos = open;
    // For "a[b][]" pos goes 1, 4, 6 and adds "b", then "". Each group must start right where the
    // last one closed, so "a[b]c[d]" is refused.
    while (pos < key.size()) {
        if (key[pos] != u'[')
            return std::nullopt;
        const qsizetype close = key.indexOf(u']', pos);
        if (close < 0)
            return std::nullopt;
        const QString segment = key.mid(pos + 1, close - pos - 1);
        if (segment.contains(u'['))
            return std::nullopt;
        path.append(segment);
        pos = close + 1;
    }
    // "[]" only appends to a list, so it can only come last.
    for (qsizetype i = 1; i + 1 < path.size(); ++i)
        if (path[i].isEmpty())
            return std::nullopt;
    return path;
}

void place(QVariantMap& map, const QStringList& path, qsizetype at, const QString& value) {
    const QString& name = path[at];
    if (at + 1 == path.size()) {
        map.insert(name, value);
        return;
    }
    // An empty segment marks a list, and bracketPath() accepts it only at the end, so there is
    // nothing deeper to visit. An old value that is no list is dropped: after "a=1", "a[]=2"
    // leaves "a" as the list "2".
    if (path[at + 1].isEmpty()) {
        QVariantList list;
        if (const QVariant old = map.value(name); old.typeId() == QMetaType::QVariantList)
            list = old.toList();
        list.append(value);
        map.insert(name, list);
        return;
    }
    QVariantMap inner;
    if (const QVariant old = map.value(name); old.typeId() == QMetaType::QVariantMap)
        inner = old.toMap();
    // Works on a copy of the nested map, so the insert below is what makes the change take effect.
    place(inner, path, at + 1, value);
    map.insert(name, inner);
}

} // namespace

QString pathOf(const QByteArray& target) {
    QByteArray path = target;
    // The query is cut before decoding; an escaped "%3F" therefore stays in the path as "?".
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    if (path.startsWith('/'))
        path.remove(0, 1);
    return QUrl::fromPercentEncoding(path);
}

QString formDecode(const QByteArray& component) {
    QByteArray bytes;
    bytes.reserve(component.size());
    for (qsizetype i = 0; i < component.size(); ++i) {
        const char c = component[i];
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%' && i + 2 < component.size() && hexValue(component[i + 1]) >= 0 &&
                   hexValue(component[i + 2]) >= 0) {
            // Bytes are collected first and read as UTF-8 at the end, since one character may span
            // several escapes, as "%E4%B8%AD" does. A decoded "%2B" is not looked at again, so it
            // stays a plus.
            bytes.append(char(hexValue(component[i + 1]) * 16 + hexValue(component[i + 2])));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    return QString::fromUtf8(bytes);
}

Pairs decodeUrlEncoded(const QByteArray& body) {
    Pairs pairs;
    for (const QByteArray& segment : body.split('&')) {
        if (segment.isEmpty())
            continue;
        // The first "=" separates, so "a=b=c" is "a" with "b=c". Splitting precedes decoding,
        // which keeps "%26" and "%3D" inside names and values.
        const qsizetype eq = segment.indexOf('=');
        if (eq < 0)
            pairs.append({formDecode(segment), QString()});
        else
            pairs.append({formDecode(segment.left(eq)), formDecode(segment.mid(eq + 1))});
    }
    return pairs;
}

QPair<QByteArray, QList<QPair<QByteArray, QByteArray>>> splitHeaderValue(const QByteArray& value) {
    // Split on ";" outside quoted strings.
    QList<QByteArray> pieces{QByteArray()};
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // The backslash and the character after it are copied together, so an escaped quote does
        // not end the quoted string. The backslash itself is removed further down.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            pieces.last() += c;
            pieces.last() += value[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            pieces.append(QByteArray());
        else
            pieces.last() += c;
    }

    QList<QPair<QByteArray, QByteArray>> parameters;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray piece = trimOws(pieces[i]);
        const qsizetype eq = piece.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray v = trimOws(piece.mid(eq + 1));
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) {
            QByteArray unquoted;
            for (qsizetype k = 1; k + 1 < v.size(); ++k) {
                // The bound keeps the closing quote from being taken as an escaped character.
                if (v[k] == '\\' && k + 2 < v.size())
                    ++k;
                unquoted += v[k];
            }
            v = unquoted;
        }
        parameters.append({trimOws(piece.left(eq)).toLower(), v});
    }
    return {trimOws(pieces.first()).toLower(), parameters};
}

std::optional<Multipart> decodeMultipart(const QByteArray& body, const QByteArray& boundary) {
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    // The first match counts only at the very start of the body or right after a line end.
    if (pos < 0 || (pos > 0 && body.mid(pos - 2, 2) != kCrLf))
        return std::nullopt;
    pos += delimiter.size();

    Multipart result;
    while (pos < body.size() && body.mid(pos, 2) != "--") {
        // Skip the rest of the delimiter line.
        const qsizetype lineEnd = body.indexOf(kCrLf, pos);
        if (lineEnd < 0)
            break;
        const qsizetype partStart = lineEnd + 2;
        // The line end before a delimiter belongs to the delimiter, not to the content. Content
        // may thus hold line ends and dashes, as long as the boundary does not follow them. A part
        // with no closing delimiter is left out, and the parts before it are kept.
        const qsizetype next = body.indexOf(kCrLf + delimiter, partStart);
        if (next < 0)
            break;

        const QByteArray part = body.mid(partStart, next - partStart);
        QByteArray head;
        QByteArray content;
        if (part.startsWith(kCrLf)) {
            content = part.mid(2);
        } else if (const qsizetype split = part.indexOf("\r\n\r\n"); split >= 0) {
            head = part.left(split);
            content = part.mid(split + 4);
        } else {
            head = part;
        }

        QByteArray disposition;
        QByteArray mimeType;
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = trimOws(line.left(colon));
            // Splitting at the line feed leaves a carriage return at the end of the line;
            // trimmed() removes it.
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("content-disposition", Qt::CaseInsensitive) == 0)
                disposition = value;
            else if (name.compare("content-type", Qt::CaseInsensitive) == 0)
                mimeType = value;
        }
        const auto [type, parameters] = splitHeaderValue(disposition);
        std::optional<QByteArray> field;
        std::optional<QByteArray> fileName;
        for (const auto& [key, value] : parameters) {
            if (key == "name")
                field = value;
            else if (key == "filename")
                fileName = value;
        }
        // A part without a name is skipped, which includes one without headers.
        if (field) {
            if (fileName)
                result.files.append({QString::fromUtf8(*field), QString::fromUtf8(*fileName),
                                     QString::fromUtf8(mimeType), content});
            else
                result.fields.append({QString::fromUtf8(*field), QString::fromUtf8(content)});
        }
        pos = next + 2 + delimiter.size();
    }
    return result;
}

QVariantMap fold(const Pairs& pairs) {
    QVariantMap map;
    for (const auto& [key, value] : pairs) {
        // A key that bracketPath() refuses, such as "a[][b]", is stored under its literal text.
        // For a repeated plain key the last value wins.
        if (const auto path = bracketPath(key))
            place(map, *path, 0, value);
        else
            map.insert(key, value);
    }
    return map;
}

// Key names set the order but are not part of the text: page=0, per_page=10 and type=owner give
// "010owner".
QByteArray signedText(const QVariantMap& parameters) {
    QStringList keys = parameters.keys();
    std::sort(keys.begin(), keys.end(), utf8Less);
    QByteArray text;
    for (const QString& key : keys)
        text += contribution(parameters.value(key));
    return text;
}

QByteArray signature(const QVariantMap& parameters) {
    return QCryptographicHash::hash(signedText(parameters) + kSalt, QCryptographicHash::Md5)
        .toHex();
}

} // namespace testbed::wire
