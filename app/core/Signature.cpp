#include "Signature.h"

#include "Values.h"

#include <QCryptographicHash>
#include <algorithm>

namespace kuvo {

QString stringFromMD5(const QString& text) {
    if (text.isEmpty())
        return QString();
    QByteArray bytes = text.toUtf8();
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

namespace {

QString contribution(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList texts;
        for (const QVariant& element : value.toList())
            texts.append(contribution(element));
        std::sort(texts.begin(), texts.end());
        return texts.join(QString());
    }
    case QMetaType::QVariantMap: {
        // Not sent by any screen; signed like the form body spells it, by ascending sub-key.
        QString out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out += contribution(it.value());
        return out;
    }
    default:
        return platform::textForm(value);
    }
}

} // namespace

QString requestSignature(const QVariantMap& parameters) {
    QString text;
    // QVariantMap keeps its keys in ascending order of their UTF-16 code units.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        text += contribution(it.value());
    text += QLatin1String(kSignatureSalt);
    return stringFromMD5(text);
}

} // namespace kuvo
