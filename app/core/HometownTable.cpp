/*
 * Turns the area text into provinces, cities and an index of cities by province id. parse() reads
 * all the lines first and builds the index afterwards, so a city may stand before its province in
 * the text. The look-ups then work on the finished table without changing it.
 */
#include "HometownTable.h"

#include <QFile>
#include <QSet>

namespace kuvo {

HometownTable HometownTable::parse(const QString& text) {
    HometownTable table;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('/'));
        KuvoCityModel row;
        if (fields.size() == 2) {
            row.theId = fields.at(0);
            row.state = fields.at(1);
            table.provinces_.append(row);
        } else if (fields.size() >= 4) {
            row.theId = fields.at(0);
            row.state = fields.at(1);
            row.city = fields.at(2);
            row.parentId = fields.at(3);
            table.cities_.append(row);
        }
    }
    // Group the cities under the provinces that exist, each province once.
    QSet<QString> seen;
    for (const KuvoCityModel& province : table.provinces_) {
        const QString id = province.theId.toString();
        // A province id repeated in the file would otherwise list its cities twice.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        // Creates the entry even for a province without cities; areaText() takes an entry as proof
        // that the province exists.
        QList<KuvoCityModel>& list = table.byProvince_[id];
        for (const KuvoCityModel& city : table.cities_)
            if (city.parentId.toString() == id)
                list.append(city);
    }
    return table;
}

QString HometownTable::shippedText() {
    QFile file(QStringLiteral(":/hometown_info.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

HometownTable HometownTable::shipped() {
    // Unreadable text comes back empty, which splits into one empty line and so gives an empty
    // table.
    return parse(shippedText());
}

QList<KuvoCityModel> HometownTable::citiesOf(const QString& provinceId) const {
    return byProvince_.value(provinceId);
}

QString HometownTable::areaText(const QString& cityId) const {
    for (const KuvoCityModel& city : cities_) {
        if (city.theId.toString() == cityId && byProvince_.contains(city.parentId.toString()))
            return city.state.toString() + QLatin1Char(' ') + city.city.toString();
    }
    return {};
}

} // namespace kuvo
