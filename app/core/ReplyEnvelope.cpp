#include "ReplyEnvelope.h"

#include "Log.h"
#include "Values.h"

namespace kuvo {

int ReplyEnvelope::resultCode() const {
    if (reply_.metaType().id() != QMetaType::QVariantMap)
        return 0;
    return platform::intValue(object().value(QStringLiteral("result_code")));
}

QString ReplyEnvelope::message(const QString& key) const {
    if (reply_.metaType().id() != QMetaType::QVariantMap)
        return QString();
    return platform::textForm(object().value(key));
}

QVariant ReplyEnvelope::info() const {
    if (reply_.metaType().id() != QMetaType::QVariantMap)
        return QVariant();
    const QVariant value = object().value(QStringLiteral("info"));
    switch (value.metaType().id()) {
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
        return value;
    default:
        return QVariant();
    }
}

bool ReplyEnvelope::hasInfoList() const {
    return info().metaType().id() == QMetaType::QVariantList;
}

QVariantList ReplyEnvelope::infoList() const {
    const QVariant value = info();
    return value.metaType().id() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QVariantMap ReplyEnvelope::infoMap() const {
    const QVariant value = info();
    return value.metaType().id() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

void ReplyEnvelope::logFailure(const platform::HttpError& error) {
    platform::Log::line(QStringLiteral("Error: %1").arg(error.description));
}

QVariantMap Pager::parameters(QVariantMap base) const {
    base.insert(QStringLiteral("page"), QString::number(page_));
    base.insert(QStringLiteral("per_page"), QString::number(PerPage));
    return base;
}

} // namespace kuvo
