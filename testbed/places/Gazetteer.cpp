/*
 * Answers questions about a small fixed world: which places exist, whether a point lies in the
 * city or on the street grid, and which numbered street is nearest to it. The grid arithmetic runs
 * both ways: rowOf and columnOf turn degrees into an index, rowLatitude and columnLongitude turn
 * the index back into the street's position. Nothing changes once the place list is built, so the
 * functions can be called in any order.
 */
#include "Gazetteer.h"

#include <cmath>
#include <numbers>

namespace testbed {

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid. The order matters to the server: search results follow it, and a place's index goes into
// its place_id there.
const std::vector<Place>& Gazetteer::places() {
    static const std::vector<Place> list = {
        {"天安门", "东长安街", "东城区", 39.908692, 116.397477, "tourism"},
        {"故宫博物院", "景山前街", "东城区", 39.916345, 116.397155, "tourism"},
        {"王府井", "王府井大街", "东城区", 39.914910, 116.411000, "place"},
        {"北京站", "毛家湾胡同", "东城区", 39.902900, 116.427000, "railway"},
        {"雍和宫", "雍和宫大街", "东城区", 39.947000, 116.417000, "tourism"},
        {"东直门", "东直门外大街", "东城区", 39.941300, 116.434500, "place"},
        {"天坛公园", "天坛东路", "东城区", 39.882200, 116.406600, "leisure"},
        {"前门", "前门大街", "东城区", 39.899400, 116.397900, "place"},
        {"西单", "西单北大街", "西城区", 39.907800, 116.374000, "place"},
        {"金融街", "金融大街", "西城区", 39.915000, 116.360000, "place"},
        {"北海公园", "文津街", "西城区", 39.925400, 116.389300, "leisure"},
        {"什刹海", "地安门西大街", "西城区", 39.938500, 116.386000, "leisure"},
        {"西直门", "西直门外大街", "西城区", 39.940500, 116.355300, "place"},
        {"北京西站", "莲花池东路", "丰台区", 39.894900, 116.322000, "railway"},
        {"北京南站", "永外大街", "丰台区", 39.865200, 116.378600, "railway"},
        {"丰台科技园", "富丰路", "丰台区", 39.828000, 116.290000, "place"},
        {"三里屯", "三里屯路", "朝阳区", 39.933400, 116.454800, "place"},
        {"国贸", "建国门外大街", "朝阳区", 39.908700, 116.459900, "place"},
        {"望京", "阜通东大街", "朝阳区", 39.996500, 116.470000, "place"},
        {"朝阳公园", "朝阳公园南路", "朝阳区", 39.944000, 116.480000, "leisure"},
        {"798艺术区", "酒仙桥路", "朝阳区", 39.984000, 116.495000, "tourism"},
        {"国家体育场", "国家体育场南路", "朝阳区", 39.992900, 116.396500, "leisure"},
        {"国家游泳中心", "天辰东路", "朝阳区", 39.993000, 116.388000, "leisure"},
        {"奥林匹克森林公园", "科荟路", "朝阳区", 40.017000, 116.389000, "leisure"},
        {"中关村", "中关村大街", "海淀区", 39.983400, 116.316400, "place"},
        {"北京大学", "颐和园路", "海淀区", 39.986900, 116.305900, "amenity"},
        {"清华大学", "双清路", "海淀区", 40.000000, 116.326400, "amenity"},
        {"五道口", "成府路", "海淀区", 39.992500, 116.337700, "place"},
        {"颐和园", "新建宫门路", "海淀区", 39.999900, 116.275500, "tourism"},
        {"圆明园", "清华西路", "海淀区", 39.999000, 116.298600, "tourism"},
        {"北京动物园", "西直门外大街", "西城区", 39.938900, 116.336300, "tourism"},
        {"国家图书馆", "中关村南大街", "海淀区", 39.943000, 116.325600, "amenity"},
        {"回龙观", "回龙观西大街", "昌平区", 40.070000, 116.335000, "place"},
        {"天通苑", "立汤路", "昌平区", 40.069000, 116.420000, "place"},
        {"亦庄", "荣华中路", "大兴区", 39.795000, 116.506000, "place"},
        {"通州万达广场", "新华西街", "通州区", 39.906000, 116.657000, "shop"},
        {"北京首都国际机场", "机场南线", "顺义区", 40.079900, 116.603100, "aeroway"},
    };
    return list;
}

// The borders count as inside. A NaN coordinate fails the comparisons and so lies outside.
bool Gazetteer::inCity(double latitude, double longitude) {
    return latitude >= CitySouth && latitude <= CityNorth && longitude >= CityWest &&
           longitude <= CityEast;
}

bool Gazetteer::inGrid(double latitude, double longitude) {
    return latitude >= GridSouth && latitude <= GridNorth && longitude >= GridWest &&
           longitude <= GridEast;
}

// Latitude 39.908692 is 20.87 steps north of GridSouth and gives row 21, the street at 39.91.
// Rounding also absorbs floating-point error, so GridNorth gives exactly 45. The result is not
// clamped: a point well south of the grid gives a negative row, so check inGrid first.
int Gazetteer::rowOf(double latitude) {
    return int(std::lround((latitude - GridSouth) / GridStep));
}

int Gazetteer::columnOf(double longitude) {
    return int(std::lround((longitude - GridWest) / GridStep));
}

double Gazetteer::rowLatitude(int row) {
    return GridSouth + row * GridStep;
}

double Gazetteer::columnLongitude(int column) {
    return GridWest + column * GridStep;
}

// Names count from 1 but rows from 0: row 21 is 东西22街.
QString Gazetteer::rowName(int row) {
    return QStringLiteral("东西%1街").arg(row + 1);
}

QString Gazetteer::columnName(int column) {
    return QStringLiteral("南北%1路").arg(column + 1);
}

double Gazetteer::haversine(LngLat a, LngLat b) {
    constexpr double radius = 6371008.8;
    const double toRadians = std::numbers::pi / 180;
    const double dLat = (b.latitude - a.latitude) * toRadians;
    const double dLng = (b.longitude - a.longitude) * toRadians;
    const double h = std::pow(std::sin(dLat / 2), 2) + std::cos(a.latitude * toRadians) *
                                                           std::cos(b.latitude * toRadians) *
                                                           std::pow(std::sin(dLng / 2), 2);
    // Rounding can lift the root just above 1 for points on opposite sides of the globe, where
    // asin would return NaN.
    return 2 * radius * std::asin(std::min(1.0, std::sqrt(h)));
}

} // namespace testbed
