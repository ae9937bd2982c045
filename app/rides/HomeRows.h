#pragma once

#include "HometownTable.h"
#include "RecordTexts.h"
#include "Records.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What the home list shows of a route record, and the app's province table. Pure
// functions, so the cell and the lookups read the same way everywhere.
namespace kuvo::home {

// "暂无位置", "小于50米", "<n>米" or "<n.n>公里" for a distance in metres.
QString distanceText(const QVariant& dis);
using kuvo::dayText;
using kuvo::levelText;
using kuvo::timeText;
// The publisher's rating, "80" when there is none.
QString starText(const QVariant& star);

// A record without a start address is a person row.
bool isPersonRow(const KuvoCurrentRoute& route);
QString cellIdentifier(const QString& roleType, const KuvoCurrentRoute& route);
int rowHeight(const QString& roleType, const KuvoCurrentRoute& route);

// The province rows ("<id>/<name>") of the area table, in file order; city rows and every
// other line are skipped.
QList<KuvoCityModel> provinceRows(const QString& table);
// The whole area table shipped with the app; empty when it cannot be read.
QString hometownTable();
// The id of the first province whose name starts with the given one or that it starts
// with; empty when none does (an empty name matches nothing). A province named in English or
// in romanised Chinese ("Guangdong Province", "Nei Mongol", "Xizang Zizhiqu") is looked up
// by its Chinese name.
QString hometownId(const QList<KuvoCityModel>& provinces, const QString& provinceName);
// The Chinese name of one of the country's provinces, municipalities, autonomous regions or
// special administrative regions named in English or in pinyin, with or without the word for
// its kind and tone marks ("Guangdong Province", "Guǎngdōng Shěng", "Hong Kong SAR" give
// 广东, 广东, 香港); empty for any other text.
QString provinceFromRomanised(const QString& name);
// The province id of a reverse-geocoded place: its province as above; failing that, the
// province of the table's city that the city name names, in Chinese (by the same prefix
// rule) or romanised (its pinyin, with or without "City" or "Shi"). Empty when neither is
// found.
QString hometownId(const HometownTable& table, const QString& provinceName,
                   const QString& cityName);

} // namespace kuvo::home
