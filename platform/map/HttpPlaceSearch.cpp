#include "HttpPlaceSearch.h"

#include "Dispatch.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {

int g_placeTimeoutMs = 30000;

QString searchKindName(SearchKind kind) {
    switch (kind) {
    case SearchKind::InputTips:
        return QStringLiteral("input tips");
    case SearchKind::Geocode:
        return QStringLiteral("geocode");
    case SearchKind::ReGeocode:
        return QStringLiteral("reverse geocode");
    case SearchKind::Navigation:
        return QStringLiteral("route");
    }
    return {};
}

// Nominatim gives numbers as texts; both forms are read. None for anything else.
std::optional<double> number(const QJsonValue& value) {
    double result = 0;
    if (value.isDouble()) {
        result = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        result = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

std::optional<GeoPoint> pointOf(const QJsonObject& place) {
    const auto latitude = number(place.value("lat"));
    const auto longitude = number(place.value("lon"));
    if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180)
        return std::nullopt;
    return GeoPoint{*latitude, *longitude};
}

// The levels of an address, from the widest to the narrowest, as Nominatim names them.
constexpr const char* kAreaKeys[] = {"state",         "province", "region",       "state_district",
                                     "municipality",  "city",     "county",       "town",
                                     "city_district", "district", "borough",      "suburb",
                                     "village",       "quarter",  "neighbourhood"};

bool hasHan(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

bool namesChina(const QString& name) {
    const QString trimmed = name.trimmed();
    return trimmed == QStringLiteral("中国") || trimmed == QStringLiteral("中华人民共和国") ||
           trimmed.compare(QLatin1String("China"), Qt::CaseInsensitive) == 0 ||
           trimmed.compare(QLatin1String("People's Republic of China"), Qt::CaseInsensitive) == 0;
}

// The four municipalities are a province and a city at once, named in Chinese or in English.
QString municipalityOf(const QString& name) {
    struct Municipality {
        const char16_t* chinese;
        const char* english;
    };
    static const Municipality municipalities[] = {{u"北京市", "Beijing"},
                                                  {u"上海市", "Shanghai"},
                                                  {u"天津市", "Tianjin"},
                                                  {u"重庆市", "Chongqing"}};
    const QString trimmed = name.trimmed();
    for (const Municipality& m : municipalities) {
        const QString chinese = QString::fromUtf16(m.chinese);
        const QString english = QLatin1String(m.english);
        if (trimmed == chinese || trimmed == chinese.chopped(1) ||
            trimmed.compare(english, Qt::CaseInsensitive) == 0 ||
            trimmed.compare(english + QStringLiteral(" Municipality"), Qt::CaseInsensitive) == 0 ||
            trimmed.compare(english + QStringLiteral(" City"), Qt::CaseInsensitive) == 0)
            return chinese;
    }
    return {};
}

QString municipalityOfIsoCode(const QString& code) {
    static const QHash<QString, QString> codes{
        {"CN-BJ", QStringLiteral("北京市")}, {"CN-11", QStringLiteral("北京市")},
        {"CN-SH", QStringLiteral("上海市")}, {"CN-31", QStringLiteral("上海市")},
        {"CN-TJ", QStringLiteral("天津市")}, {"CN-12", QStringLiteral("天津市")},
        {"CN-CQ", QStringLiteral("重庆市")}, {"CN-50", QStringLiteral("重庆市")}};
    return codes.value(code.toUpper());
}

// The parts of a display name ("东长安街, 东华门街道, 东城区, 北京市, 中国"), trimmed.
QStringList displayParts(const QString& displayName) {
    QStringList parts;
    for (const QString& part : displayName.split(QRegularExpression(QStringLiteral("[,，]")))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts;
}

enum class Level { Unknown, Province, City, District, Below };

bool endsWithAny(const QString& name, std::initializer_list<const char*> endings) {
    for (const char* ending : endings)
        if (name.endsWith(QString::fromUtf8(ending), Qt::CaseInsensitive))
            return true;
    return false;
}

// What a Chinese area is by its name, in Chinese or in English; Unknown for a bare name
// ("Shenzhen"). The narrower endings are looked at first: a 地区 is no 区, an "Autonomous
// County" no "County" of a city, a "Subdistrict" no "District".
Level levelByName(const QString& name) {
    if (endsWithAny(name, {"街道", "镇", "乡", "村", "社区", " Subdistrict", " Sub-district",
                           " Town", " Township", " Village", " Community"}))
        return Level::Below;
    if (endsWithAny(name, {"省", "自治区", "特别行政区", " Province", " Autonomous Region",
                           " Special Administrative Region"}))
        return Level::Province;
    if (endsWithAny(name, {"市", "自治州", "地区", "盟", " City", " Prefecture", " League"}))
        return Level::City;
    if (endsWithAny(name, {"区", "县", "旗", " District", " County", " Banner"}))
        return Level::District;
    return Level::Unknown;
}

// What an address key holds when the name does not say it.
Level levelByKey(const QString& key) {
    static const QHash<QString, Level> levels{
        {"state", Level::Province},     {"province", Level::Province},
        {"region", Level::Province},    {"state_district", Level::City},
        {"municipality", Level::City},  {"city", Level::City},
        {"county", Level::District},    {"city_district", Level::District},
        {"district", Level::District},  {"borough", Level::District},
        {"town", Level::Below},         {"suburb", Level::Below},
        {"village", Level::Below},      {"quarter", Level::Below},
        {"neighbourhood", Level::Below}};
    return levels.value(key, Level::Unknown);
}

QString firstOf(const QJsonObject& address, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString value = address.value(QLatin1String(key)).toString().trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

} // namespace

AreaLevels HttpPlaceSearch::areaOf(const QJsonObject& address, const QString& displayName) {
    struct Area {
        QString value;
        Level level;
    };
    QList<Area> areas; // the address's areas, widest first
    for (const char* key : kAreaKeys) {
        const QString value = address.value(QLatin1String(key)).toString().trimmed();
        if (value.isEmpty())
            continue;
        const Level byName = levelByName(value);
        areas.append({value, byName != Level::Unknown ? byName : levelByKey(QLatin1String(key))});
    }
    // Without a country code (a search result may come without any address at all) the
    // reply is judged by its country's name, else by its display name's last part or Han text
    // in its areas or its display name.
    const QStringList parts = displayParts(displayName);
    const QString countryCode = address.value("country_code").toString().trimmed();
    const QString country = address.value("country").toString().trimmed();
    const bool chinese =
        !countryCode.isEmpty() ? countryCode.compare("cn", Qt::CaseInsensitive) == 0
        : !country.isEmpty()
            ? namesChina(country)
            : (!parts.isEmpty() && namesChina(parts.last())) || hasHan(displayName) ||
                  std::any_of(areas.cbegin(), areas.cend(),
                              [](const Area& a) { return hasHan(a.value); });
    AreaLevels area;
    if (!chinese) {
        // Elsewhere the keys say what each level is.
        area.province = firstOf(address, {"state", "province", "region", "city"});
        area.city = firstOf(address, {"city", "town", "municipality", "village", "county"});
        area.district =
            firstOf(address, {"city_district", "district", "suburb", "county", "borough"});
        return area;
    }
    // In China Nominatim puts the levels under keys that vary from place to place (a district
    // as "city", a prefecture as "state_district", "county" or not at all), and in whatever
    // language the reply came: each level is known by what its name says it is, else by its key.
    // A municipality is the province whichever field carries it, the display name included.
    area.province = firstOf(address, {"state", "province"});
    for (const Area& a : areas)
        if (area.province.isEmpty() && !municipalityOf(a.value).isEmpty())
            area.province = municipalityOf(a.value);
    for (const QString& part : parts)
        if (area.province.isEmpty() && !municipalityOf(part).isEmpty())
            area.province = municipalityOf(part);
    if (area.province.isEmpty())
        area.province = municipalityOfIsoCode(address.value("ISO3166-2-lvl4").toString());
    for (const Area& a : areas)
        if (area.province.isEmpty() && a.level == Level::Province)
            area.province = a.value;
    for (const QString& part : parts)
        if (area.province.isEmpty() && levelByName(part) == Level::Province)
            area.province = part;
    const QString municipality = municipalityOf(area.province);
    if (!municipality.isEmpty()) {
        // Its districts stand right under it; a bare name under it is one of them too.
        area.province = municipality;
        area.city = municipality;
        for (const Area& a : areas)
            if (area.district.isEmpty() && municipalityOf(a.value).isEmpty() &&
                (a.level == Level::District || a.level == Level::City))
                area.district = a.value;
        return area;
    }
    QStringList cities;
    for (const Area& a : areas) {
        if (a.value == area.province)
            continue;
        if (a.level == Level::City)
            cities << a.value;
        else if (a.level == Level::District && area.district.isEmpty())
            area.district = a.value;
    }
    if (!cities.isEmpty())
        area.city = cities.first();
    // Two cities by their keys and no district: the narrower one is the district
    // ("state_district": "Shenzhen" over "city": "Yantian").
    if (area.district.isEmpty() && cities.size() > 1)
        area.district = cities.at(1);
    // No key names the city ("Shenzhen" only in "Yantian District, Shenzhen, Guangdong
    // Province, China"): it is the part of the display name between the district and the
    // province. Without a known district only a part that says it is a city will do.
    if (area.city.isEmpty() && !area.province.isEmpty()) {
        const qsizetype province = parts.lastIndexOf(area.province);
        const qsizetype district = area.district.isEmpty() ? -1 : parts.indexOf(area.district);
        if (province > 0 && province - 1 > district) {
            const QString candidate = parts.at(province - 1);
            const Level level = levelByName(candidate);
            if (level == Level::City || (district >= 0 && level == Level::Unknown))
                area.city = candidate;
        }
    }
    return area;
}

namespace {

std::optional<QJsonArray> jsonArray(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

std::optional<QJsonObject> jsonObject(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A house number alone ("150", "150号", "12-3", "7A"): nothing to show a place by.
bool isBareNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral(R"(^\d+([-/]\d+)?[A-Za-z]?号?$)"));
    return number.match(text.trimmed()).hasMatch();
}

// "Government Street 150", "中山路150号".
QString houseName(const QString& road, const QString& number) {
    if (!hasHan(road))
        return road + QLatin1Char(' ') + number;
    const bool digits =
        !number.isEmpty() && !number.endsWith(QStringLiteral("号")) &&
        std::all_of(number.cbegin(), number.cend(), [](QChar c) { return c.isDigit(); });
    return road + number + (digits ? QStringLiteral("号") : QString());
}

struct NamedPlace {
    QString name;     // empty: nothing to show the place by
    QStringList rest; // what of the display name is left to say where it is
};

// The name a place is shown by: its own, else the first part of its display name. A house
// (named by its number, or nameless with one) is named by its road and number, or by the
// first two parts of its display name, never by the bare number.
NamedPlace nameOf(const QJsonObject& place) {
    QStringList parts = displayParts(place.value("display_name").toString());
    const QString own = place.value("name").toString().trimmed();
    if (!own.isEmpty() && !isBareNumber(own)) {
        if (!parts.isEmpty() && parts.first() == own)
            parts.removeFirst();
        return {own, parts};
    }
    const QJsonObject address = place.value("address").toObject();
    QString number = address.value("house_number").toString().trimmed();
    if (number.isEmpty())
        number = !own.isEmpty()                                    ? own
                 : !parts.isEmpty() && isBareNumber(parts.first()) ? parts.first()
                                                                   : QString();
    if (number.isEmpty()) {
        if (parts.isEmpty())
            return {};
        const QString first = parts.takeFirst();
        return {first, parts};
    }
    if (!parts.isEmpty() && parts.first() == number)
        parts.removeFirst();
    QString road = firstOf(address, {"road", "pedestrian", "footway", "path"});
    if (!road.isEmpty() && !parts.isEmpty() && parts.first() == road)
        parts.removeFirst();
    else if (road.isEmpty() && !parts.isEmpty() && !isBareNumber(parts.first()))
        road = parts.takeFirst();
    if (road.isEmpty())
        return {};
    return {houseName(road, number), parts};
}

QString coordinateText(double longitude, double latitude) {
    return QString::asprintf("%.6f,%.6f", longitude, latitude);
}

// An encoded polyline (latitude first, then longitude, each a zig-zag delta in groups of five
// bits) at the given precision; none for a text that is not one or leaves the globe.
std::optional<std::vector<GeoPoint>> decodePolyline(const QString& text, int precision) {
    const double factor = std::pow(10.0, precision);
    std::vector<GeoPoint> points;
    qint64 latitude = 0, longitude = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qint64 delta[2];
        for (qint64& d : delta) {
            qint64 value = 0;
            int shift = 0;
            int chunk = 0;
            do {
                if (i >= text.size() || shift > 30)
                    return std::nullopt;
                chunk = text.at(i++).unicode() - 63;
                if (chunk < 0 || chunk > 63)
                    return std::nullopt;
                value |= qint64(chunk & 0x1f) << shift;
                shift += 5;
            } while (chunk >= 0x20);
            d = (value & 1) ? ~(value >> 1) : (value >> 1);
        }
        latitude += delta[0];
        longitude += delta[1];
        const GeoPoint point{double(latitude) / factor, double(longitude) / factor};
        if (std::abs(point.latitude) > 90 || std::abs(point.longitude) > 180)
            return std::nullopt;
        points.push_back(point);
    }
    return points;
}

double squaredDistance(const GeoPoint& a, const GeoPoint& b) {
    return (a.latitude - b.latitude) * (a.latitude - b.latitude) +
           (a.longitude - b.longitude) * (a.longitude - b.longitude);
}

// A step's line as coordinate texts in travel order: from GeoJSON, or from an encoded
// polyline of precision 5 ("polyline") or 6 ("polyline6"), told apart by which one lands on
// the step's manoeuvre (or by which one stays on the globe). No geometry is an empty line;
// none for a geometry that is neither.
std::optional<QStringList> stepLine(const QJsonObject& step) {
    const QJsonValue geometry = step.value("geometry");
    QStringList pairs;
    if (geometry.isUndefined() || geometry.isNull())
        return pairs;
    if (geometry.isObject()) {
        const QJsonValue coordinates = geometry.toObject().value("coordinates");
        if (!coordinates.isArray())
            return std::nullopt;
        for (const QJsonValue& pairValue : coordinates.toArray()) {
            const QJsonArray pair = pairValue.toArray();
            const auto longitude = number(pair.at(0));
            const auto latitude = number(pair.at(1));
            if (pair.size() < 2 || !longitude || !latitude)
                continue; // a broken pair is left out, the rest of the line stays
            pairs << coordinateText(*longitude, *latitude);
        }
        return pairs;
    }
    if (!geometry.isString())
        return std::nullopt;
    const QString encoded = geometry.toString();
    auto five = decodePolyline(encoded, 5);
    auto six = decodePolyline(encoded, 6);
    std::optional<std::vector<GeoPoint>> chosen = five ? five : six;
    if (five && six && !five->empty()) {
        const QJsonArray location = step.value("maneuver").toObject().value("location").toArray();
        const auto longitude = number(location.at(0));
        const auto latitude = number(location.at(1));
        if (longitude && latitude) {
            const GeoPoint at{*latitude, *longitude};
            if (squaredDistance(six->front(), at) < squaredDistance(five->front(), at))
                chosen = six;
        }
    }
    if (!chosen)
        return std::nullopt;
    for (const GeoPoint& point : *chosen)
        pairs << coordinateText(point.longitude, point.latitude);
    return pairs;
}

// OSRM's manoeuvre as a short instruction a driver reads.
QString instructionOf(const QJsonObject& step) {
    const QJsonObject maneuver = step.value("maneuver").toObject();
    const QString type = maneuver.value("type").toString();
    const QString modifier = maneuver.value("modifier").toString();
    const QString road = step.value("name").toString();
    QString action;
    if (type == "depart")
        action = QStringLiteral("出发");
    else if (type == "arrive")
        return QStringLiteral("到达目的地");
    else if (modifier.contains("left"))
        action = QStringLiteral("左转");
    else if (modifier.contains("right"))
        action = QStringLiteral("右转");
    else if (modifier == "uturn")
        action = QStringLiteral("掉头");
    else
        action = QStringLiteral("直行");
    return road.isEmpty() ? action
                          : action + QStringLiteral("，沿") + road + QStringLiteral("行驶");
}

} // namespace

HttpPlaceSearch::HttpPlaceSearch(QUrl placeUrl, QUrl routeUrl)
    : m_placeUrl(std::move(placeUrl)), m_routeUrl(std::move(routeUrl)) {}

std::unique_ptr<HttpPlaceSearch> HttpPlaceSearch::fromEnvironment() {
    return std::make_unique<HttpPlaceSearch>(QUrl(qEnvironmentVariable("KUVO_PLACE_URL")),
                                             QUrl(qEnvironmentVariable("KUVO_ROUTE_URL")));
}

HttpPlaceSearch::~HttpPlaceSearch() {
    // A replaced client answers nothing: its replies are cut loose before they can finish.
    for (const std::shared_ptr<HttpTransfer>& transfer : m_pending)
        if (transfer)
            transfer->cancel();
}

int HttpPlaceSearch::repliesOut() const {
    return int(m_pending.size());
}

void HttpPlaceSearch::setTimeout(int milliseconds) {
    g_placeTimeoutMs = milliseconds;
}

QByteArray HttpPlaceSearch::userAgent() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("1.0");
    return "Kuvo/" + version.toUtf8() + " (car-pooling client)";
}

void HttpPlaceSearch::fail(SearchKind kind, const QString& error) {
    if (delegate())
        delegate()->searchRequestFailed(kind, searchKindName(kind) + QStringLiteral(": ") + error);
}

void HttpPlaceSearch::failLater(SearchKind kind, const QString& error) {
    QTimer::singleShot(0, &m_context, [this, kind, error] { fail(kind, error); });
}

void HttpPlaceSearch::get(const QUrl& base, const QString& path,
                          const QList<QPair<QString, QString>>& query, Completion completion) {
    QUrl url = base;
    QString basePath = url.path();
    if (!basePath.endsWith('/'))
        basePath += '/';
    url.setPath(basePath + path);
    QUrlQuery urlQuery;
    for (const auto& [key, value] : query)
        urlQuery.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(urlQuery);

    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", userAgent()}, {"Accept", "application/json"}};
    request.timeoutMs = g_placeTimeoutMs;
    // A reply is gathered whole before it is parsed: past the cap, announced or arriving, the
    // fetch ends before it is all in memory.
    request.maxBytes = kMaxReplyBytes;
    request.redirects = HttpRequest::Redirects::WebOnly;
    request.pool = HttpRequest::Pool::Places;
    // The entry is made first: it is the completion's to remove, and the client's to cancel.
    m_pending.emplace_back();
    auto it = std::prev(m_pending.end());
    *it = HttpTransport::send(
        std::move(request), [this, it, completion = std::move(completion)](HttpResult reply) {
            m_pending.erase(it);
            QString error;
            if (reply.error == HttpResult::Error::TooLarge)
                error = QStringLiteral("reply larger than %1 bytes").arg(kMaxReplyBytes);
            else if (reply.error == HttpResult::Error::TimedOut)
                error = QStringLiteral("no answer, timed out");
            else if (reply.error != HttpResult::Error::None &&
                     (reply.status == 0 || (reply.status >= 200 && reply.status < 300)))
                // No status, or a good one and then the connection went: the network's
                // failure, not a reply in a wrong format.
                error = QStringLiteral("connection failed: ") + reply.errorString;
            completion(reply.status, reply.body, error);
        });
}

QString HttpPlaceSearch::statusFailure(int status, const QByteArray& body) {
    QString text = QStringLiteral("HTTP status %1").arg(status);
    // The services explain a refusal in the body: OSRM's "message", Nominatim's "error" (a
    // text, or an object with its "message").
    if (const auto object = jsonObject(body.left(4096))) {
        QString message = object->value("message").toString();
        const QJsonValue error = object->value("error");
        if (message.isEmpty() && error.isString())
            message = error.toString();
        if (message.isEmpty() && error.isObject())
            message = error.toObject().value("message").toString();
        if (!message.isEmpty())
            text += QStringLiteral(": ") + message.left(200);
    }
    return text;
}

std::optional<QString> HttpPlaceSearch::viewboxForCityCode(const QString& citycode) {
    const QStringList parts = citycode.split(',');
    if (parts.size() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return std::nullopt;
    }
    const double west = v[0], south = v[1], east = v[2], north = v[3];
    if (!(west < east && south < north) || std::abs(west) > 180 || std::abs(east) > 180 ||
        std::abs(south) > 90 || std::abs(north) > 90)
        return std::nullopt;
    return QString::asprintf("%.6f,%.6f,%.6f,%.6f", west, north, east, south);
}

void HttpPlaceSearch::search(SearchKind kind, const QString& text, const QStringList& city,
                             std::function<std::function<void()>(const QByteArray&)> convert) {
    if (m_placeUrl.isEmpty() || !m_placeUrl.isValid()) {
        failLater(kind, QStringLiteral("no place service configured"));
        return;
    }
    QList<QPair<QString, QString>> query{{"q", text},
                                         {"format", "jsonv2"},
                                         {"addressdetails", "1"},
                                         {"limit", QString::number(kResultLimit)},
                                         {"accept-language", "zh-CN"}};
    if (!city.isEmpty())
        if (auto viewbox = viewboxForCityCode(city.first())) {
            query.append(qMakePair(QStringLiteral("viewbox"), *viewbox));
            query.append(qMakePair(QStringLiteral("bounded"), QStringLiteral("1")));
        }
    get(m_placeUrl, QStringLiteral("search"), query,
        [this, kind, convert = std::move(convert)](int status, const QByteArray& body,
                                                   const QString& error) {
            if (!error.isEmpty())
                return fail(kind, error);
            if (status != 200)
                return fail(kind, statusFailure(status, body));
            readAway([body, convert] { return convert(body); });
        });
}

void HttpPlaceSearch::readAway(std::function<std::function<void()>()> read) {
    // A reply of up to the cap takes a while to parse; the main thread only gets the result.
    // A client destroyed meanwhile (a screen replaced it) answers nothing.
    QPointer<QObject> alive(&m_context);
    BackgroundQueue::async([alive, read = std::move(read)] {
        std::function<void()> deliver = read();
        MainQueue::async([alive, deliver = std::move(deliver)] {
            if (alive)
                deliver();
        });
    });
}

void HttpPlaceSearch::searchInputTips(const InputTipsSearchRequest& request) {
    search(SearchKind::InputTips, request.keywords, request.city,
           [this, request](const QByteArray& body) -> std::function<void()> {
               return [this, request, response = tipsFromSearch(body)] {
                   if (!response)
                       return fail(SearchKind::InputTips, QStringLiteral("not a list of places"));
                   if (delegate())
                       delegate()->onInputTipsSearchDone(request, *response);
               };
           });
}

void HttpPlaceSearch::searchGeocode(const GeocodeSearchRequest& request) {
    search(SearchKind::Geocode, request.address, request.city,
           [this, request](const QByteArray& body) -> std::function<void()> {
               return [this, request, response = geocodesFromSearch(body)] {
                   if (!response)
                       return fail(SearchKind::Geocode, QStringLiteral("not a list of places"));
                   if (delegate())
                       delegate()->onGeocodeSearchDone(request, *response);
               };
           });
}

void HttpPlaceSearch::searchReGeocode(const ReGeocodeSearchRequest& request) {
    // A constant: the callbacks below read it without capturing it.
    constexpr SearchKind kind = SearchKind::ReGeocode;
    if (m_placeUrl.isEmpty() || !m_placeUrl.isValid())
        return failLater(kind, QStringLiteral("no place service configured"));
    const auto reverseQuery = [location = request.location](int zoom) {
        return QList<QPair<QString, QString>>{
            {"lat", QString::asprintf("%.6f", location.latitude)},
            {"lon", QString::asprintf("%.6f", location.longitude)},
            {"format", "jsonv2"},
            {"addressdetails", "1"},
            {"zoom", QString::number(zoom)},
            {"accept-language", "zh-CN"}};
    };
    // The address first, then the city's box for its code (zoom 10 is the city level).
    get(m_placeUrl, QStringLiteral("reverse"), reverseQuery(18),
        [this, request, reverseQuery](int status, const QByteArray& body, const QString& error) {
            if (!error.isEmpty())
                return fail(kind, error);
            if (status != 200)
                return fail(kind, statusFailure(status, body));
            readAway([this, request, reverseQuery, body]() -> std::function<void()> {
                return [this, request, reverseQuery, response = regeocodeFromReverse(body)] {
                    if (!response)
                        return fail(kind, QStringLiteral("not a place"));
                    if (!response->regeocode) {
                        if (delegate())
                            delegate()->onReGeocodeSearchDone(request, *response);
                        return;
                    }
                    askCityCode(request, *response, reverseQuery(10));
                };
            });
        });
}

void HttpPlaceSearch::askCityCode(const ReGeocodeSearchRequest& request,
                                  const ReGeocodeSearchResponse& place,
                                  const QList<QPair<QString, QString>>& query) {
    get(m_placeUrl, QStringLiteral("reverse"), query,
        [this, request, place](int status, const QByteArray& body, const QString&) {
            readAway([this, request, place, status, body]() -> std::function<void()> {
                auto response = place;
                // Without the city's box the place still stands, only unrestricted.
                if (status == 200)
                    response.regeocode->addressComponent.citycode = cityCodeFromReverse(body);
                return [this, request, response] {
                    if (delegate())
                        delegate()->onReGeocodeSearchDone(request, response);
                };
            });
        });
}

void HttpPlaceSearch::searchNavigation(const NavigationSearchRequest& request) {
    // A constant: the callbacks below read it without capturing it.
    constexpr SearchKind kind = SearchKind::Navigation;
    if (m_routeUrl.isEmpty() || !m_routeUrl.isValid())
        return failLater(kind, QStringLiteral("no route service configured"));
    const QString points =
        coordinateText(request.origin.longitude, request.origin.latitude) + ';' +
        coordinateText(request.destination.longitude, request.destination.latitude);
    get(m_routeUrl, QStringLiteral("route/v1/driving/") + points,
        {{"overview", "false"},
         {"steps", "true"},
         {"geometries", "geojson"},
         {"alternatives", "false"}},
        [this, request](int status, const QByteArray& body, const QString& error) {
            if (!error.isEmpty())
                return fail(kind, error);
            readAway([this, request, status, body]() -> std::function<void()> {
                // OSRM answers "no route" with status 400 and a JSON body; read the body first.
                auto response = routeFromOsrm(body);
                if (response && (status == 200 || (status == 400 && !response->route))) {
                    if (response->route) {
                        response->route->origin = request.origin;
                        response->route->destination = request.destination;
                    }
                    return [this, request, response = *response] {
                        if (delegate())
                            delegate()->onNavigationSearchDone(request, response);
                    };
                }
                const QString failure = status != 200 ? statusFailure(status, body)
                                                      : QStringLiteral("not a route answer");
                return [this, failure] { fail(kind, failure); };
            });
        });
}

std::optional<InputTipsSearchResponse> HttpPlaceSearch::tipsFromSearch(const QByteArray& body) {
    const auto places = jsonArray(body);
    if (!places)
        return std::nullopt;
    InputTipsSearchResponse response;
    for (const QJsonValue& value : *places) {
        const QJsonObject place = value.toObject();
        const auto point = pointOf(place);
        // The place's name, and the rest of its display text as where it is.
        const NamedPlace named = nameOf(place);
        if (!point || named.name.isEmpty())
            continue;
        QString district = named.rest.join(QStringLiteral(", "));
        if (district.isEmpty())
            district =
                areaOf(place.value("address").toObject(), place.value("display_name").toString())
                    .district;
        response.tips.push_back({named.name, district, *point});
        if (response.tips.size() >= size_t(kResultLimit))
            break;
    }
    return response;
}

std::optional<GeocodeSearchResponse> HttpPlaceSearch::geocodesFromSearch(const QByteArray& body) {
    const auto places = jsonArray(body);
    if (!places)
        return std::nullopt;
    GeocodeSearchResponse response;
    for (const QJsonValue& value : *places) {
        const QJsonObject place = value.toObject();
        const auto point = pointOf(place);
        const QString formatted = place.value("display_name").toString();
        if (!point || formatted.isEmpty())
            continue;
        const AreaLevels area = areaOf(place.value("address").toObject(), formatted);
        response.geocodes.push_back({formatted, *point, area.province, area.city, area.district});
        if (response.geocodes.size() >= size_t(kResultLimit))
            break;
    }
    return response;
}

std::optional<ReGeocodeSearchResponse>
HttpPlaceSearch::regeocodeFromReverse(const QByteArray& body) {
    const auto place = jsonObject(body);
    if (!place)
        return std::nullopt;
    ReGeocodeSearchResponse response;
    const QString formatted = place->value("display_name").toString();
    if (place->contains("error") || formatted.isEmpty())
        return response;
    const QJsonObject address = place->value("address").toObject();
    ReGeocode regeocode;
    regeocode.formattedAddress = formatted;
    regeocode.name = place->value("name").toString().trimmed();
    if (isBareNumber(regeocode.name))
        regeocode.name = nameOf(*place).name;
    const AreaLevels area = areaOf(address, formatted);
    regeocode.addressComponent.province = area.province;
    regeocode.addressComponent.city = area.city;
    regeocode.addressComponent.district = area.district;
    response.regeocode = regeocode;
    return response;
}

QString HttpPlaceSearch::cityCodeFromReverse(const QByteArray& body) {
    const auto place = jsonObject(body);
    if (!place)
        return {};
    // [south, north, west, east]
    const QJsonArray box = place->value("boundingbox").toArray();
    if (box.size() != 4)
        return {};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = number(box[i]);
        if (!value)
            return {};
        v[i] = *value;
    }
    const QString code = QString::asprintf("%.6f,%.6f,%.6f,%.6f", v[2], v[0], v[3], v[1]);
    return viewboxForCityCode(code) ? code : QString();
}

std::optional<NavigationSearchResponse> HttpPlaceSearch::routeFromOsrm(const QByteArray& body) {
    const auto answer = jsonObject(body);
    if (!answer)
        return std::nullopt;
    const QString code = answer->value("code").toString();
    NavigationSearchResponse response;
    if (code == "NoRoute" || code == "NoSegment")
        return response;
    if (code != "Ok" || !answer->value("routes").isArray())
        return std::nullopt;
    const QJsonArray routes = answer->value("routes").toArray();
    if (routes.isEmpty())
        return response;
    Route route;
    qsizetype pointCount = 0;
    for (const QJsonValue& routeValue : routes) {
        const QJsonObject osrmRoute = routeValue.toObject();
        Path path;
        path.distance = number(osrmRoute.value("distance")).value_or(0);
        path.duration = number(osrmRoute.value("duration")).value_or(0);
        for (const QJsonValue& legValue : osrmRoute.value("legs").toArray()) {
            for (const QJsonValue& stepValue : legValue.toObject().value("steps").toArray()) {
                const QJsonObject osrmStep = stepValue.toObject();
                Step step;
                step.road = osrmStep.value("name").toString();
                step.instruction = instructionOf(osrmStep);
                step.distance = number(osrmStep.value("distance")).value_or(0);
                step.duration = number(osrmStep.value("duration")).value_or(0);
                const auto line = stepLine(osrmStep);
                if (!line)
                    return std::nullopt; // a geometry that cannot be read fails the route
                pointCount += line->size();
                step.polyline = line->join(';');
                path.steps.push_back(step);
            }
        }
        route.paths.push_back(path);
    }
    // A route without a single point would put the map at the world's corner.
    if (pointCount == 0)
        return std::nullopt;
    response.route = route;
    return response;
}

} // namespace platform
