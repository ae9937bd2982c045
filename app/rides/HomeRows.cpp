#include "HomeRows.h"

#include "HometownTable.h"
#include "RecordFields.h"
#include "SuperViewController.h"

#include <QFile>
#include <QStringList>
#include <limits>

namespace kuvo::home {

qint64 leadingInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!(d > -9.2e18 && d < 9.2e18))
            return 0;
        return qint64(d);
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        bool negative = false;
        if (i < text.size() && (text.at(i) == '-' || text.at(i) == '+'))
            negative = text.at(i++) == '-';
        qint64 n = 0;
        for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i) {
            if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
                break;
            n = n * 10 + (text.at(i).unicode() - '0');
        }
        return negative ? -n : n;
    }
    default:
        return 0;
    }
}

QString distanceText(const QVariant& dis) {
    if (dis.typeId() == QMetaType::QString && dis.toString() == QLatin1String("999999999"))
        return QStringLiteral("暂无位置");
    const qint64 d = leadingInteger(dis);
    if (d < 50)
        return QStringLiteral("小于50米");
    if (d < 1000)
        return QStringLiteral("%1米").arg(d);
    return QStringLiteral("%1公里").arg(QString::asprintf("%.1f", double(d) / 1000.0));
}

QString levelText(const QVariant& level) {
    const qint64 l = leadingInteger(level) / 1000 + 1;
    return QString::number(l >= 40 ? 40 : l);
}

QString starText(const QVariant& star) {
    const QString text = kuvo::field::text(star).valueOr(QString());
    return text.isEmpty() ? QStringLiteral("80") : text;
}

namespace {
QString fullStart(const QVariant& startTime) {
    if (startTime.typeId() != QMetaType::QString)
        return {};
    const QString text = startTime.toString();
    return text.size() >= 16 ? text : QString();
}
} // namespace

QString dayText(const QVariant& startTime, const QDateTime& now) {
    const QString start = fullStart(startTime);
    return start.isEmpty() ? QString() : SuperViewController::compareDate(start, now);
}

QString timeText(const QVariant& startTime) {
    const QString start = fullStart(startTime);
    return start.isEmpty() ? QString() : start.mid(11, 5);
}

bool isPersonRow(const KuvoCurrentRoute& route) {
    return route.from_addr.typeId() == QMetaType::QString && route.from_addr.toString().isEmpty();
}

QString cellIdentifier(const QString& roleType, const KuvoCurrentRoute& route) {
    const bool owner = roleType == QLatin1String("owner");
    if (isPersonRow(route))
        return owner ? QStringLiteral("registOCell") : QStringLiteral("registPCell");
    return owner ? QStringLiteral("ownerCell") : QStringLiteral("passangerCell");
}

int rowHeight(const QString& roleType, const KuvoCurrentRoute& route) {
    if (isPersonRow(route))
        return 103;
    return roleType == QLatin1String("owner") ? 167 : 172;
}

int compareVersions(const QString& a, const QString& b) {
    const QStringList x = a.split('.');
    const QStringList y = b.split('.');
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? leadingInteger(x.at(i)) : 0;
        const qint64 q = i < y.size() ? leadingInteger(y.at(i)) : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

QList<KuvoCityModel> provinceRows(const QString& table) {
    return HometownTable::parse(table).provinces();
}

QString hometownTable() {
    return HometownTable::shippedText();
}

QString hometownId(const QList<KuvoCityModel>& provinces, const QString& provinceName) {
    if (provinceName.isEmpty())
        return {};
    for (const KuvoCityModel& row : provinces) {
        const QString state = row.state.toString();
        if (state.isEmpty())
            continue;
        if (state.startsWith(provinceName) || provinceName.startsWith(state))
            return row.theId.toString();
    }
    return {};
}

} // namespace kuvo::home
