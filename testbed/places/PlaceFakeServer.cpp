/*
 * Serves place search, reverse geocoding, routes and map tiles over HTTP on the loopback address,
 * with answers computed from the Gazetteer. Each request enters through handleRequest, which
 * records it, picks the service from the path, and then lets a configured failure, a canned reply
 * or the computed answer decide, in that order. Replies leave through answer(), which writes them
 * later from the event loop, so the thread that owns the server must keep its loop running.
 * Failures and canned replies are kept per service and looked up as each request arrives.
 */
#include "PlaceFakeServer.h"

#include "Gazetteer.h"

#include <QBuffer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>
#include <numbers>

namespace testbed {

namespace {

// Fixed notation avoids exponents and pads with zeros: 39.908692 becomes "39.9086920".
QString fixed(double value, int decimals = 7) {
    return QString::number(value, 'f', decimals);
}

// Longitude comes first, as in GeoJSON. Six decimals keep about a tenth of a metre and drop the
// floating-point tails that grid arithmetic can leave.
QJsonArray lngLat(LngLat point) {
    return QJsonArray{std::round(point.longitude * 1e6) / 1e6,
                      std::round(point.latitude * 1e6) / 1e6};
}

// Shapes a place like an entry of Nominatim's JSON, where lat, lon and the bounding box are
// strings and the box runs south, north, west, east. The caller supplies the id: search derives it
// from the table index, reverse uses a constant.
QJsonObject placeObject(const Place& place, int id) {
    QJsonObject address{{"road", place.road},
                        {"city_district", place.district},
                        {"city", Gazetteer::CityName},
                        {"ISO3166-2-lvl4", "CN-BJ"},
                        {"country", Gazetteer::CountryName},
                        {"country_code", "cn"}};
    // The key is the category itself, so 天安门 appears in its address under "tourism".
    address.insert(place.category, place.name);
    return QJsonObject{
        {"place_id", id},
        {"licence", "Data of the place fake"},
        {"lat", fixed(place.latitude)},
        {"lon", fixed(place.longitude)},
        {"category", place.category},
        {"type", "yes"},
        {"place_rank", 30},
        {"importance", 0.5},
        {"name", place.name},
        {"display_name", QStringList{place.name, place.road, place.district, Gazetteer::CityName,
                                     Gazetteer::CountryName}
                             .join(", ")},
        {"address", address},
        {"boundingbox",
         QJsonArray{fixed(place.latitude - 0.001), fixed(place.latitude + 0.001),
                    fixed(place.longitude - 0.001), fixed(place.longitude + 0.001)}}};
}

QByteArray compact(const QJsonDocument& document) {
    return document.toJson(QJsonDocument::Compact);
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    // Canned replies may carry other status codes, and their status line needs a phrase too.
    default:
        return "Status";
    }
}

// Lon/lat of the north-west corner of tile x, y at zoom z.
LngLat tileCorner(int z, double x, double y) {
    // n is the number of tiles along each side of the world, and the latitude comes from the
    // inverse Web Mercator formula. Tile 0, 0 at zoom 0 starts at longitude -180 and latitude
    // about 85.05.
    const double n = std::pow(2.0, z);
    const double longitude = x / n * 360.0 - 180.0;
    const double latitude =
        std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / n))) * 180.0 / std::numbers::pi;
    return {longitude, latitude};
}

// The forward projection, opposite to tileCorner, in pixels from the tile's north-west corner. At
// zoom 10, longitude 116.4 is 843.093 tiles from the west edge of the world, so in tile 843 it
// lands near pixel 23.9. Points outside the tile give values below 0 or above 256, which drawTile
// relies on for lines and labels that cross its edges. The latitude must not be a pole, where the
// logarithm is infinite.
QPointF tilePixel(int z, int x, int y, LngLat point) {
    const double n = std::pow(2.0, z);
    const double worldX = (point.longitude + 180.0) / 360.0 * n;
    const double sine = std::sin(point.latitude * std::numbers::pi / 180.0);
    const double worldY = (0.5 - std::log((1 + sine) / (1 - sine)) / (4 * std::numbers::pi)) * n;
    return {(worldX - x) * 256.0, (worldY - y) * 256.0};
}

} // namespace

PlaceFakeServer::PlaceFakeServer(QObject* parent) : QAbstractHttpServer(parent) {
    // Lets the record travel through queued signal connections and inside a QVariant.
    qRegisterMetaType<testbed::PlaceRequest>();
}

PlaceFakeServer::~PlaceFakeServer() = default;

// Port 0 lets the system choose a free port, which port() then reports. Once the server runs, a
// further call ignores its argument and only tells whether it is still listening.
bool PlaceFakeServer::start(quint16 port) {
    if (m_tcp)
        return m_tcp->isListening();
    m_tcp = new QTcpServer(this);
    // Deleting the socket server on failure leaves m_tcp null, so port() stays 0 and start can be
    // tried again, perhaps with another port.
    if (!m_tcp->listen(QHostAddress::LocalHost, port)) {
        delete m_tcp;
        m_tcp = nullptr;
        return false;
    }
    bind(m_tcp);
    return true;
}

quint16 PlaceFakeServer::port() const {
    return m_tcp ? m_tcp->serverPort() : 0;
}

QUrl PlaceFakeServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

// baseUrl ends in a slash, so none is added here. The result stays a string because a QUrl could
// percent-encode the braces, and a map client has to find {z}, {x} and {y} literally. Call it
// after start, since the port is 0 before.
QString PlaceFakeServer::tileTemplate() const {
    return baseUrl().toString() + QStringLiteral("tiles/{z}/{x}/{y}.png");
}

// The failure stays in force for later requests to the service until another value replaces it;
// None ends it. An answer already scheduled keeps the behaviour it was created with.
void PlaceFakeServer::setFailure(Service service, Failure failure) {
    m_failures.insert(int(service), failure);
}

void PlaceFakeServer::setCannedReply(Service service, int status, const QByteArray& body) {
    // Only status 0 together with an empty body removes the canned reply. Status 200 with an empty
    // body is stored and sent as such.
    if (status == 0 && body.isEmpty())
        m_canned.remove(int(service));
    else
        m_canned.insert(int(service), qMakePair(status, body));
}

void PlaceFakeServer::setFailureForAll(Failure failure) {
    for (Service s : {Service::Search, Service::Reverse, Service::Route, Service::Tiles})
        setFailure(s, failure);
}

// Case does not matter. For an unknown name *failure is left untouched, so the caller must check
// the result before using it.
bool PlaceFakeServer::failureFromName(const QString& name, Failure* failure) {
    static const QHash<QString, Failure> names{
        {"none", Failure::None},   {"silence", Failure::Silence}, {"late", Failure::Late},
        {"500", Failure::Http500}, {"429", Failure::Http429},     {"notjson", Failure::NotJson},
        {"empty", Failure::Empty}, {"cut", Failure::Cut}};
    const auto it = names.constFind(name.toLower());
    if (it == names.cend())
        return false;
    *failure = *it;
    return true;
}

// Keeps the same contract as failureFromName: the output is written only when the name is known.
bool PlaceFakeServer::serviceFromName(const QString& name, Service* service) {
    static const QHash<QString, Service> names{{"search", Service::Search},
                                               {"reverse", Service::Reverse},
                                               {"route", Service::Route},
                                               {"tiles", Service::Tiles}};
    const auto it = names.constFind(name.toLower());
    if (it == names.cend())
        return false;
    *service = *it;
    return true;
}

// The count is the total in m_requests, not the number of new arrivals: to wait for one more after
// three, pass 4. Requests for unknown paths and those met with a failure count as well, because
// handleRequest records before it decides anything.
bool PlaceFakeServer::waitForRequests(int count, int timeoutMs) {
    if (m_requests.size() >= count)
        return true;
    // A nested loop rather than a blocking wait, because a server living on this thread needs
    // events to receive the very requests being waited for.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the loop as context object the connection ends when the loop is destroyed, so the
    // lambda's references to locals cannot outlive this call. The signal is emitted after the
    // append, so the size already includes the new request.
    connect(this, &PlaceFakeServer::requestRecorded, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return m_requests.size() >= count;
}

QByteArray PlaceFakeServer::searchAnswer(const QUrlQuery& query) const {
    const QString q = query.queryItemValue("q", QUrl::FullyDecoded).trimmed();
    // toInt gives 0 for a missing or unreadable number, which falls back to 10 like other values
    // out of range: 50 is accepted, 51 becomes 10.
    int limit = query.queryItemValue("limit", QUrl::FullyDecoded).toInt();
    if (limit <= 0 || limit > 50)
        limit = 10;
    // viewbox=x1,y1,x2,y2 (any two corners); with bounded=1 only places inside count.
    bool bounded = false;
    double west = -180, east = 180, south = -90, north = 90;
    const QStringList box = query.queryItemValue("viewbox", QUrl::FullyDecoded).split(',');
    // A box with a missing or unreadable number is ignored and the search runs unbounded, as it
    // does when bounded is not "1".
    if (query.queryItemValue("bounded", QUrl::FullyDecoded) == "1" && box.size() == 4) {
        bool ok[4];
        const double v[4] = {box[0].toDouble(&ok[0]), box[1].toDouble(&ok[1]),
                             box[2].toDouble(&ok[2]), box[3].toDouble(&ok[3])};
        if (ok[0] && ok[1] && ok[2] && ok[3]) {
            bounded = true;
            west = std::min(v[0], v[2]);
            east = std::max(v[0], v[2]);
            south = std::min(v[1], v[3]);
            north = std::max(v[1], v[3]);
        }
    }
    QJsonArray results;
    if (!q.isEmpty()) {
        const auto& places = Gazetteer::places();
        for (int i = 0; i < int(places.size()) && results.size() < limit; ++i) {
            const Place& place = places[size_t(i)];
            // Names match in both directions, so "天安门" is found by "天安" and by "天安门广场". A district
            // must be given in full, while part of a road name is enough.
            const bool matches = place.name.contains(q) || q.contains(place.name) ||
                                 place.district == q || place.road.contains(q);
            if (!matches)
                continue;
            if (bounded && (place.longitude < west || place.longitude > east ||
                            place.latitude < south || place.latitude > north))
                continue;
            // The id follows the table index, not the position in the results, so 北京站 is 1003 in
            // whichever search finds it. Because the limit is checked against accepted results,
            // places that were skipped do not use it up.
            results.append(placeObject(place, 1000 + i));
        }
    }
    return compact(QJsonDocument(results));
}

// Answers at one of three levels: the whole city for low zooms, else a named place nearby, else a
// street. handleRequest sends even the error object with status 200, so a client must look at the
// body to notice it.
QByteArray PlaceFakeServer::reverseAnswer(const QUrlQuery& query) const {
    bool okLat = false, okLon = false;
    const double latitude = query.queryItemValue("lat", QUrl::FullyDecoded).toDouble(&okLat);
    const double longitude = query.queryItemValue("lon", QUrl::FullyDecoded).toDouble(&okLon);
    // Without a zoom the most detailed level applies. A zoom that is not a number reads as 0 and
    // gives the city answer.
    const int zoom =
        query.hasQueryItem("zoom") ? query.queryItemValue("zoom", QUrl::FullyDecoded).toInt() : 18;
    if (!okLat || !okLon || !Gazetteer::inCity(latitude, longitude))
        return R"({"error":"Unable to geocode"})";
    if (zoom <= 10) {
        return compact(QJsonDocument(QJsonObject{
            {"place_id", 1},
            {"lat", "39.9057136"},
            {"lon", "116.3912972"},
            {"category", "boundary"},
            {"type", "administrative"},
            {"place_rank", 12},
            {"name", Gazetteer::CityName},
            {"display_name",
             QStringLiteral("%1, %2").arg(Gazetteer::CityName, Gazetteer::CountryName)},
            {"address", QJsonObject{{"city", Gazetteer::CityName},
                                    {"ISO3166-2-lvl4", "CN-BJ"},
                                    {"country", Gazetteer::CountryName},
                                    {"country_code", "cn"}}},
            {"boundingbox", QJsonArray{fixed(Gazetteer::CitySouth), fixed(Gazetteer::CityNorth),
                                       fixed(Gazetteer::CityWest), fixed(Gazetteer::CityEast)}}}));
    }
    // The nearest named place within 3 km, else the nearest street of the grid.
    const Place* nearest = nullptr;
    // The starting value is the search radius in metres and shrinks to the distance of each closer
    // place. The comparison is strict, so a place exactly 3000 m away does not count and the first
    // of two equally near places wins.
    double best = 3000;
    for (const Place& place : Gazetteer::places()) {
        const double d =
            Gazetteer::haversine({longitude, latitude}, {place.longitude, place.latitude});
        if (d < best) {
            best = d;
            nearest = &place;
        }
    }
    if (nearest) {
        QJsonObject object = placeObject(*nearest, 2000);
        // The answer reports the point that was asked about, while the name, address and bounding
        // box remain those of the place.
        object.insert("lat", fixed(latitude));
        object.insert("lon", fixed(longitude));
        return compact(QJsonDocument(object));
    }
    // Only the east-west street is considered, even if a north-south one is closer. For 39.75,
    // 116.20 no place is within reach, and row 5 gives 东西6街. Points in the city but off the grid
    // get one common road name.
    const QString road = Gazetteer::inGrid(latitude, longitude)
                             ? Gazetteer::rowName(Gazetteer::rowOf(latitude))
                             : QStringLiteral("郊区公路");
    return compact(QJsonDocument(QJsonObject{
        {"place_id", 3000},
        {"lat", fixed(latitude)},
        {"lon", fixed(longitude)},
        {"category", "highway"},
        {"type", "residential"},
        {"name", road},
        {"display_name", QStringList{road, Gazetteer::CityName, Gazetteer::CountryName}.join(", ")},
        {"address", QJsonObject{{"road", road},
                                {"city", Gazetteer::CityName},
                                {"country", Gazetteer::CountryName},
                                {"country_code", "cn"}}}}));
}

// Takes the "lng,lat;lng,lat" part of an OSRM route path and returns an HTTP status with its JSON
// body. The way is built first as legs of plain points, then optionally shifted, and only then
// measured and turned into steps, so distances always match the geometry that is sent.
QPair<int, QByteArray> PlaceFakeServer::routeAnswer(const QString& coordinates) const {
    const QStringList points = coordinates.split(';');
    const auto bad = [](const char* message) {
        return qMakePair(400, compact(QJsonDocument(
                                  QJsonObject{{"code", "InvalidQuery"}, {"message", message}})));
    };
    if (points.size() != 2)
        return bad("Query string malformed close to position 0");
    LngLat ends[2];
    for (int i = 0; i < 2; ++i) {
        const QStringList pair = points[i].split(',');
        bool okLng = false, okLat = false;
        if (pair.size() != 2)
            return bad("Query string malformed");
        ends[i] = {pair[0].toDouble(&okLng), pair[1].toDouble(&okLat)};
        // Checking the parse flags and ranges here separates malformed input from valid points off
        // the grid, which get NoRoute below.
        if (!okLng || !okLat || std::abs(ends[i].latitude) > 90 ||
            std::abs(ends[i].longitude) > 180)
            return bad("Query string malformed");
    }
    const LngLat origin = ends[0], destination = ends[1];
    // This also guards the row and column arithmetic that follows, which does not clamp and would
    // name streets that do not exist.
    if (!Gazetteer::inGrid(origin.latitude, origin.longitude) ||
        !Gazetteer::inGrid(destination.latitude, destination.longitude))
        return qMakePair(
            400, compact(QJsonDocument(QJsonObject{
                     {"code", "NoRoute"}, {"message", "Impossible route between points"}})));

    // The corners of the way: onto the origin's street, along it, along the destination's
    // cross street, and across to the destination.
    const int row = Gazetteer::rowOf(origin.latitude);
    // The route uses the origin's row and the destination's column. From 116.397477, 39.908692 to
    // 116.4599, 39.9087 that is row 21 at 39.91 and column 36 at 116.46, so the two streets meet
    // at 116.46, 39.91.
    const int column = Gazetteer::columnOf(destination.longitude);
    const double rowLat = Gazetteer::rowLatitude(row);
    const double columnLng = Gazetteer::columnLongitude(column);
    struct Leg {
        QString name;
        QString type;
        QString modifier;
        std::vector<LngLat> points;
    };
    std::vector<Leg> legs;
    legs.push_back({Gazetteer::columnName(Gazetteer::columnOf(origin.longitude)),
                    "depart",
                    "",
                    {origin, {origin.longitude, rowLat}}});
    {
        Leg along{Gazetteer::rowName(row),
                  "turn",
                  destination.longitude >= origin.longitude ? "right" : "left",
                  {}};
        along.points.push_back({origin.longitude, rowLat});
        // A point at every crossing passed, so the line bends nowhere but on the grid.
        const int from = Gazetteer::columnOf(origin.longitude), to = column;
        for (int c = from; c != to; c += (to > from ? 1 : -1))
            if (c != from)
                along.points.push_back({Gazetteer::columnLongitude(c), rowLat});
        along.points.push_back({columnLng, rowLat});
        legs.push_back(along);
    }
    {
        Leg cross{Gazetteer::columnName(column),
                  "turn",
                  destination.latitude >= rowLat ? "left" : "right",
                  {}};
        cross.points.push_back({columnLng, rowLat});
        // The same walk along the column. The crossing nearest the destination is left out because
        // it may lie beyond it; the leg ends at the destination's own latitude instead.
        const int from = row, to = Gazetteer::rowOf(destination.latitude);
        for (int r = from; r != to; r += (to > from ? 1 : -1))
            if (r != from)
                cross.points.push_back({columnLng, Gazetteer::rowLatitude(r)});
        cross.points.push_back({columnLng, destination.latitude});
        legs.push_back(cross);
    }
    legs.push_back({"", "turn", "right", {{columnLng, destination.latitude}, destination}});
    // The point is given twice so that the step still has a LineString of two positions, with no
    // length unless gaps are switched on.
    legs.push_back({"", "arrive", "", {destination, destination}});

    if (m_gaps) {
        // Each step starts about 30 m away from where the one before it ended.
        for (size_t i = 1; i < legs.size(); ++i) {
            // Only the first point of a leg moves, and the loop starts at 1, so the route still
            // begins at the origin. The shift is about 26 m east and 22 m north, and the step's
            // maneuver location moves with it.
            legs[i].points.front().longitude += 0.0003;
            legs[i].points.front().latitude += 0.0002;
        }
    }

    QJsonArray steps;
    double total = 0;
    for (const Leg& leg : legs) {
        double distance = 0;
        QJsonArray line;
        for (size_t i = 0; i < leg.points.size(); ++i) {
            line.append(lngLat(leg.points[i]));
            if (i > 0)
                distance += Gazetteer::haversine(leg.points[i - 1], leg.points[i]);
        }
        total += distance;
        QJsonObject maneuver{{"type", leg.type}, {"location", lngLat(leg.points.front())}};
        // The depart and arrive steps have no modifier, and the key is then left out rather than
        // sent empty.
        if (!leg.modifier.isEmpty())
            maneuver.insert("modifier", leg.modifier);
        steps.append(
            QJsonObject{{"geometry", QJsonObject{{"type", "LineString"}, {"coordinates", line}}},
                        {"maneuver", maneuver},
                        {"mode", "driving"},
                        {"name", leg.name},
                        {"distance", std::round(distance * 10) / 10},
                        {"duration", std::round(distance / 8.3 * 10) / 10}});
    }
    // Taken from the unrounded total, so it must come before the next line rounds that in place. A
    // total of 830 m gives 100.0. The total adds raw leg distances, so it can differ by some
    // tenths from the sum of the rounded steps.
    const double duration = std::round(total / 8.3 * 10) / 10;
    total = std::round(total * 10) / 10;
    const QJsonObject leg{
        {"steps", steps},
        {"distance", total},
        {"duration", duration},
        {"summary", Gazetteer::rowName(row) + ", " + Gazetteer::columnName(column)}};
    // With two points there is a single leg, so the route repeats that leg's distance and
    // duration.
    const QJsonObject route{{"legs", QJsonArray{leg}},
                            {"distance", total},
                            {"duration", duration},
                            {"weight_name", "routability"},
                            {"weight", duration}};
    return qMakePair(
        200, compact(QJsonDocument(QJsonObject{
                 {"code", "Ok"},
                 {"routes", QJsonArray{route}},
                 {"waypoints",
                  QJsonArray{QJsonObject{{"name", legs.front().name}, {"location", lngLat(origin)}},
                             QJsonObject{{"name", ""}, {"location", lngLat(destination)}}}}})));
}

// Draws the grid and the places in the same projection that map clients use, so a route from
// routeAnswer lies on the streets shown. A tile that misses the grid, or is below zoom 9, gets no
// streets. Text drawing needs a running QGuiApplication.
QImage PlaceFakeServer::drawTile(int z, int x, int y) {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(236, 232, 222));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const LngLat nw = tileCorner(z, x, y);
    const LngLat se = tileCorner(z, x + 1, y + 1);
    const auto pixel = [&](double longitude, double latitude) {
        return tilePixel(z, x, y, {longitude, latitude});
    };
    // The part of the tile covered by the grid. If they do not overlap, west ends up at or beyond
    // east, or south at or beyond north, and the test below fails.
    const double west = std::max(nw.longitude, Gazetteer::GridWest);
    const double east = std::min(se.longitude, Gazetteer::GridEast);
    const double south = std::max(se.latitude, Gazetteer::GridSouth);
    const double north = std::min(nw.latitude, Gazetteer::GridNorth);
    if (west < east && south < north && z >= 9) {
        // Every street from zoom 13; below that only every fifth, the arterials.
        const int every = z >= 13 ? 1 : 5;
        const double width = z >= 15 ? 8 : z >= 13 ? 4 : 2.5;
        const QColor casing(210, 202, 190), fill(255, 255, 255), arterial(252, 214, 164);
        // All casings are drawn before any fill. Street by street, the casing of a later street
        // would cut across the fill of an earlier one at each crossing.
        for (int pass = 0; pass < 2; ++pass) {
            const auto pen = [&](bool major) {
                const double w = major ? width * 1.5 : width;
                return pass == 0 ? QPen(casing, w + 2, Qt::SolidLine, Qt::FlatCap)
                                 : QPen(major ? arterial : fill, w, Qt::SolidLine, Qt::FlatCap);
            };
            for (int r = Gazetteer::rowOf(Gazetteer::GridSouth);
                 r <= Gazetteer::rowOf(Gazetteer::GridNorth); ++r) {
                const double latitude = Gazetteer::rowLatitude(r);
                // The margin of one grid step keeps streets that run just outside the tile but
                // whose width reaches into it; without it they would be cut at tile seams.
                if (r % every || latitude < south - 0.01 || latitude > north + 0.01)
                    continue;
                p.setPen(pen(r % 5 == 0));
                p.drawLine(pixel(Gazetteer::GridWest, latitude),
                           pixel(Gazetteer::GridEast, latitude));
            }
            for (int c = Gazetteer::columnOf(Gazetteer::GridWest);
                 c <= Gazetteer::columnOf(Gazetteer::GridEast); ++c) {
                const double longitude = Gazetteer::columnLongitude(c);
                if (c % every || longitude < west - 0.01 || longitude > east + 0.01)
                    continue;
                p.setPen(pen(c % 5 == 0));
                p.drawLine(pixel(longitude, Gazetteer::GridSouth),
                           pixel(longitude, Gazetteer::GridNorth));
            }
        }
    }
    if (z >= 13) {
        QFont font = p.font();
        font.setPixelSize(11);
        p.setFont(font);
        for (const Place& place : Gazetteer::places()) {
            const QPointF at = pixel(place.longitude, place.latitude);
            // Dots somewhat outside the tile are still drawn, so that a label starting in the
            // neighbouring tile continues here. The painter clips the rest.
            if (at.x() < -60 || at.x() > 316 || at.y() < -20 || at.y() > 276)
                continue;
            p.setPen(QPen(QColor(120, 110, 100), 1));
            p.setBrush(QColor(180, 140, 100));
            p.drawEllipse(at, 3, 3);
            p.setPen(QColor(90, 80, 70));
            p.drawText(at + QPointF(5, 4), place.name);
        }
    }
    return image;
}

// Returning true tells the HTTP server that the request is taken care of, even if nothing is ever
// written, as with Silence.
bool PlaceFakeServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    PlaceRequest recorded;
    recorded.path = request.url().path().mid(1);
    recorded.query = QUrlQuery(request.url());
    for (const auto& [name, value] : request.headers())
        if (name.compare("User-Agent", Qt::CaseInsensitive) == 0)
            recorded.userAgent = value;
    // Recorded before any routing, so a test can also see requests that end in a failure or a 404.
    // The signal must follow the append, since waitForRequests reads the list when it fires.
    m_requests.append(recorded);
    emit requestRecorded(recorded);

    Service service;
    const QString& path = recorded.path;
    static const QRegularExpression tilePath(R"(^tiles/(\d+)/(\d+)/(\d+)\.png$)");
    const auto tileMatch = tilePath.match(path);
    if (path == "search")
        service = Service::Search;
    else if (path == "reverse")
        service = Service::Reverse;
    else if (path.startsWith("route/v1/driving/"))
        service = Service::Route;
    else if (tileMatch.hasMatch())
        service = Service::Tiles;
    else {
        answer(socket, 404, "application/json", R"({"error":"not found"})", 0);
        return true;
    }

    // A service that was never configured counts as None. These failures replace the reply
    // altogether, so they win over a canned one, whereas Late and Cut go on and shape whatever
    // reply is chosen below.
    const Failure failure = m_failures.value(int(service), Failure::None);
    switch (failure) {
    case Failure::Silence:
        // Nothing is sent and the connection stays open, so the client waits until its own
        // time-out.
        return true;
    case Failure::Http500:
        answer(socket, 500, "text/plain", "Internal Server Error", 0);
        return true;
    case Failure::Http429:
        answer(socket, 429, "text/plain", "Too Many Requests", 0);
        return true;
    case Failure::NotJson:
        answer(socket, 200, "text/html", "<html><body>Service temporarily down</body></html>", 0);
        return true;
    case Failure::Empty:
        answer(socket, 200, service == Service::Tiles ? "image/png" : "application/json", "", 0);
        return true;
    case Failure::None:
    case Failure::Late:
    case Failure::Cut:
        break;
    }
    const int delay = failure == Failure::Late ? m_lateMs : 0;
    const bool cut = failure == Failure::Cut;
    // The lookup must be guarded: on a non-const hash, operator[] would insert an entry with
    // status 0, and that would then be served as a canned reply. The content type is JSON for each
    // service here, tiles included.
    if (m_canned.contains(int(service))) {
        const auto& [status, body] = m_canned[int(service)];
        answer(socket, status, "application/json", body, delay, cut);
        return true;
    }
    switch (service) {
    case Service::Search:
        answer(socket, 200, "application/json", searchAnswer(recorded.query), delay, cut);
        break;
    case Service::Reverse:
        answer(socket, 200, "application/json", reverseAnswer(recorded.query), delay, cut);
        break;
    case Service::Route: {
        const auto [status, body] =
            routeAnswer(path.mid(QStringLiteral("route/v1/driving/").size()));
        answer(socket, status, "application/json", body, delay, cut);
        break;
    }
    case Service::Tiles: {
        const int z = tileMatch.captured(1).toInt(), x = tileMatch.captured(2).toInt(),
                  y = tileMatch.captured(3).toInt();
        // The zoom is tested first so that the shifts are evaluated only for z up to 20, where
        // they fit an int. At zoom z the valid indices run from 0 to 2^z - 1, so zoom 1 has 0 and
        // 1.
        if (z > 20 || x >= (1 << z) || y >= (1 << z)) {
            answer(socket, 404, "text/plain", "no such tile", delay);
            break;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        drawTile(z, x, y).save(&buffer, "PNG");
        answer(socket, 200, "image/png", png, delay);
        break;
    }
    }
    return true;
}

// QAbstractHttpServer calls this when handleRequest returns false. Unknown paths do not come here,
// as handleRequest answers them with 404 itself.
void PlaceFakeServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    answer(socket, 500, "text/plain", "unhandled", 0);
}

// Builds the whole reply now and sends it after delayMs; 0 means the next turn of the event loop.
// As this object is the timer's context, a reply still pending when the server is destroyed is
// dropped.
void PlaceFakeServer::answer(QTcpSocket* socket, int status, const QByteArray& contentType,
                             const QByteArray& body, int delayMs, bool cut) {
    // Content-Length states the full size even when the body is cut: of 101 bytes, 50 are sent, so
    // the client can tell that the transfer broke off.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                       "\r\nContent-Type: " + contentType +
                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                       (cut ? body.left(body.size() / 2) : body);
    // Always from the event loop: the HTTP server must not see the socket change under it.
    QTimer::singleShot(delayMs, this, [socket = QPointer<QTcpSocket>(socket), bytes, cut] {
        // The client may give up during the delay. The QPointer turns null if the socket has been
        // deleted, and the state check covers one that is closed but still exists.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(bytes);
        if (cut) { // the rest never comes
            // Pushes out the first half before closing, so the client receives a partial body
            // rather than just a lost connection.
            socket->flush();
            socket->disconnectFromHost();
        }
    });
}

} // namespace testbed
