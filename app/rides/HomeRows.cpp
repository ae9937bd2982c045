#include "HomeRows.h"

#include "HometownTable.h"
#include "RecordFields.h"
#include "SuperViewController.h"
#include "Values.h"

#include <QFile>
#include <QStringList>
#include <limits>

namespace kuvo::home {

QString distanceText(const QVariant& dis) {
    if (dis.typeId() == QMetaType::QString && dis.toString() == QLatin1String("999999999"))
        return QStringLiteral("暂无位置");
    const qint64 d = platform::int64Value(dis);
    if (d < 50)
        return QStringLiteral("小于50米");
    if (d < 1000)
        return QStringLiteral("%1米").arg(d);
    return QStringLiteral("%1公里").arg(QString::asprintf("%.1f", double(d) / 1000.0));
}

QString starText(const QVariant& star) {
    const QString text = kuvo::field::text(star).valueOr(QString());
    return text.isEmpty() ? QStringLiteral("80") : text;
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
