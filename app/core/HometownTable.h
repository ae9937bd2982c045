#pragma once

#include "Records.h"

#include <QHash>
#include <QList>
#include <QString>

namespace kuvo {

// The area table shipped with the app ("hometown_info.txt"), read once by the one parser
// that every reader uses. Lines end at a line feed (a carriage return stays in the line's
// last field); fields are separated by "/". Two fields make a province (id / name); four or
// more a city (id / province name / city name / parent id, later fields ignored); one or
// three fields (an empty line among them) are skipped.
class HometownTable {
public:
    static HometownTable parse(const QString& text);
    // The table shipped with the app; empty when it cannot be read.
    static HometownTable shipped();
    static QString shippedText();

    // Provinces (theId, state) and cities (theId, state, city, parentId) in file order.
    const QList<KuvoCityModel>& provinces() const { return provinces_; }
    const QList<KuvoCityModel>& cities() const { return cities_; }
    // The cities whose parent id is the province's id, in file order; a city whose parent
    // is no province is never listed.
    QList<KuvoCityModel> citiesOf(const QString& provinceId) const;
    // "<province> <city>" for a city's id; empty for any other id.
    QString areaText(const QString& cityId) const;

private:
    QList<KuvoCityModel> provinces_;
    QList<KuvoCityModel> cities_;
    QHash<QString, QList<KuvoCityModel>> byProvince_;
};

} // namespace kuvo
