/*
 * Flattens a nested parameter dictionary into ordered key and value pairs, then joins them into an
 * escaped form body. The brackets that mark nesting belong to the key, so they are escaped too: a
 * list 1, 2 under "ids" becomes ids%5B%5D=1&ids%5B%5D=2.
 */
#include "FormEncoding.h"

#include "Values.h"

#include <algorithm>

namespace platform {

namespace {

// Recurses until it meets a plain value, growing the key on the way: a list under "a" whose
// element is a dictionary with key "b" gives "a[][b]". An empty list or dictionary adds no pair,
// so its key does not appear in the body.
void appendPairs(QList<FormPair>& out, const QString& key, const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QStringList keys = map.keys();
        std::sort(keys.begin(), keys.end());
        for (const QString& sub : keys)
            appendPairs(out, key + u'[' + sub + u']', map.value(sub));
        break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        for (const QVariant& element : list)
            appendPairs(out, key + QStringLiteral("[]"), element);
        break;
    }
    default:
        if (!value.isValid() || isNull(value))
            out.append(FormPair{key, QString(), false});
        else
            out.append(FormPair{key, textForm(value), true});
    }
}

} // namespace

QList<FormPair> formPairs(const QVariantMap& parameters) {
    QList<FormPair> pairs;
    // QVariantMap iterates its keys in ascending order already.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        appendPairs(pairs, it.key(), it.value());
    return pairs;
}

QByteArray percentEscaped(const QString& text) {
    return text.toUtf8().toPercentEncoding();
}

QByteArray formUrlEncoded(const QVariantMap& parameters) {
    QByteArray body;
    for (const FormPair& pair : formPairs(parameters)) {
        if (!body.isEmpty())
            body += '&';
        body += percentEscaped(pair.key);
        // A null gives "key" and an empty text gives "key=", so the two stay distinct.
        if (pair.hasValue) {
            body += '=';
            body += percentEscaped(pair.value);
        }
    }
    return body;
}

} // namespace platform
