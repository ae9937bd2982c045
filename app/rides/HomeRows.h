#pragma once

#include "Records.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What the home list shows of a route record, and the app's province table. Pure
// functions, so the cell and the lookups read the same way everywhere.
namespace kuvo::home {

// A lenient whole number as the server's loosely typed fields need it: a number's whole
// part; a text's leading blanks, optional sign and digits; anything else 0.
qint64 leadingInteger(const QVariant& value);

// "暂无位置", "小于50米", "<n>米" or "<n.n>公里" for a distance in metres.
QString distanceText(const QVariant& dis);
// 1 for a level below 1000, one more per 1000, at most 40.
QString levelText(const QVariant& level);
// The publisher's rating, "80" when there is none.
QString starText(const QVariant& star);
// Day word and "HH:mm" of a "yyyy-MM-dd HH:mm" start; both empty for a shorter or
// non-text start.
QString dayText(const QVariant& startTime, const QDateTime& now);
QString timeText(const QVariant& startTime);

// A record without a start address is a person row.
bool isPersonRow(const KuvoCurrentRoute& route);
QString cellIdentifier(const QString& roleType, const KuvoCurrentRoute& route);
int rowHeight(const QString& roleType, const KuvoCurrentRoute& route);

// "<a>.<b>..." ordered by dot components as numbers, a missing component counting 0.
// Negative, zero or positive as a orders before, with or after b.
int compareVersions(const QString& a, const QString& b);

// The province rows ("<id>/<name>") of the area table, in file order; city rows and every
// other line are skipped.
QList<KuvoCityModel> provinceRows(const QString& table);
// The whole area table shipped with the app; empty when it cannot be read.
QString hometownTable();
// The id of the first province whose name starts with the given one or that it starts
// with; empty when none does (an empty name matches nothing).
QString hometownId(const QList<KuvoCityModel>& provinces, const QString& provinceName);

} // namespace kuvo::home
