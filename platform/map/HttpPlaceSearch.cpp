#include "HttpPlaceSearch.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <cmath>

namespace platform {

namespace {

int g_timeoutMs = 30000;

QNetworkAccessManager& network() {
    static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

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

QString firstOf(const QJsonObject& address, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString value = address.value(QLatin1String(key)).toString();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString districtOf(const QJsonObject& address) {
    return firstOf(address, {"city_district", "district", "suburb", "county", "borough"});
}

QString cityOf(const QJsonObject& address) {
    return firstOf(address, {"city", "town", "municipality", "village", "county"});
}

// A municipality such as 北京 is its own province: Nominatim then names only the city.
QString provinceOf(const QJsonObject& address) {
    return firstOf(address, {"state", "province", "region", "city"});
}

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

QString coordinateText(double longitude, double latitude) {
    return QString::asprintf("%.6f,%.6f", longitude, latitude);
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
    for (const QPointer<QNetworkReply>& reply : m_pending) {
        if (!reply)
            continue;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

void HttpPlaceSearch::setTimeout(int milliseconds) {
    g_timeoutMs = milliseconds;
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

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(g_timeoutMs);
    QNetworkReply* reply = network().get(request);
    m_pending.emplace_back(reply);
    auto it = std::prev(m_pending.end());
    QObject::connect(reply, &QNetworkReply::finished, &m_context,
                     [this, reply, it, completion = std::move(completion)] {
                         m_pending.erase(it);
                         reply->deleteLater();
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         const QByteArray body = reply->readAll();
                         QString error;
                         if (reply->error() == QNetworkReply::OperationCanceledError)
                             error = QStringLiteral("no answer, timed out");
                         else if (reply->error() != QNetworkReply::NoError && status == 0)
                             error = reply->errorString();
                         completion(status, body, error);
                     });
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
                             std::function<void(const QByteArray&)> convert) {
    if (m_placeUrl.isEmpty() || !m_placeUrl.isValid()) {
        failLater(kind, QStringLiteral("no place service configured"));
        return;
    }
    QList<QPair<QString, QString>> query{{"q", text},
                                         {"format", "jsonv2"},
                                         {"addressdetails", "1"},
                                         {"limit", "10"},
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
                return fail(kind, QStringLiteral("HTTP status %1").arg(status));
            convert(body);
        });
}

void HttpPlaceSearch::searchInputTips(const InputTipsSearchRequest& request) {
    search(SearchKind::InputTips, request.keywords, request.city,
           [this, request](const QByteArray& body) {
               const auto response = tipsFromSearch(body);
               if (!response)
                   return fail(SearchKind::InputTips, QStringLiteral("not a list of places"));
               if (delegate())
                   delegate()->onInputTipsSearchDone(request, *response);
           });
}

void HttpPlaceSearch::searchGeocode(const GeocodeSearchRequest& request) {
    search(SearchKind::Geocode, request.address, request.city,
           [this, request](const QByteArray& body) {
               const auto response = geocodesFromSearch(body);
               if (!response)
                   return fail(SearchKind::Geocode, QStringLiteral("not a list of places"));
               if (delegate())
                   delegate()->onGeocodeSearchDone(request, *response);
           });
}

void HttpPlaceSearch::searchReGeocode(const ReGeocodeSearchRequest& request) {
    const SearchKind kind = SearchKind::ReGeocode;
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
        [this, kind, request, reverseQuery](int status, const QByteArray& body,
                                            const QString& error) {
            if (!error.isEmpty())
                return fail(kind, error);
            if (status != 200)
                return fail(kind, QStringLiteral("HTTP status %1").arg(status));
            auto response = regeocodeFromReverse(body);
            if (!response)
                return fail(kind, QStringLiteral("not a place"));
            if (!response->regeocode) {
                if (delegate())
                    delegate()->onReGeocodeSearchDone(request, *response);
                return;
            }
            get(m_placeUrl, QStringLiteral("reverse"), reverseQuery(10),
                [this, request, response = *response](int cityStatus, const QByteArray& cityBody,
                                                      const QString&) mutable {
                    // Without the city's box the place still stands, only unrestricted.
                    if (cityStatus == 200)
                        response.regeocode->addressComponent.citycode =
                            cityCodeFromReverse(cityBody);
                    if (delegate())
                        delegate()->onReGeocodeSearchDone(request, response);
                });
        });
}

void HttpPlaceSearch::searchNavigation(const NavigationSearchRequest& request) {
    const SearchKind kind = SearchKind::Navigation;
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
        [this, kind, request](int status, const QByteArray& body, const QString& error) {
            if (!error.isEmpty())
                return fail(kind, error);
            // OSRM answers "no route" with status 400 and a JSON body; read the body first.
            auto response = routeFromOsrm(body);
            if (response && (status == 200 || (status == 400 && !response->route))) {
                if (response->route) {
                    response->route->origin = request.origin;
                    response->route->destination = request.destination;
                }
                if (delegate())
                    delegate()->onNavigationSearchDone(request, *response);
                return;
            }
            if (status != 200)
                return fail(kind, QStringLiteral("HTTP status %1").arg(status));
            fail(kind, QStringLiteral("not a route answer"));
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
        QString name = place.value("name").toString();
        if (name.isEmpty())
            name = place.value("display_name").toString().section(',', 0, 0).trimmed();
        if (!point || name.isEmpty())
            continue;
        response.tips.push_back({name, districtOf(place.value("address").toObject()), *point});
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
        const QJsonObject address = place.value("address").toObject();
        response.geocodes.push_back(
            {formatted, *point, provinceOf(address), cityOf(address), districtOf(address)});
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
    regeocode.addressComponent.province = provinceOf(address);
    regeocode.addressComponent.city = cityOf(address);
    regeocode.addressComponent.district = districtOf(address);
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
                QStringList pairs;
                const QJsonArray coordinates =
                    osrmStep.value("geometry").toObject().value("coordinates").toArray();
                for (const QJsonValue& pairValue : coordinates) {
                    const QJsonArray pair = pairValue.toArray();
                    const auto longitude = number(pair.at(0));
                    const auto latitude = number(pair.at(1));
                    if (pair.size() < 2 || !longitude || !latitude)
                        continue; // a broken pair is left out, the rest of the line stays
                    pairs << coordinateText(*longitude, *latitude);
                }
                step.polyline = pairs.join(';');
                path.steps.push_back(step);
            }
        }
        route.paths.push_back(path);
    }
    response.route = route;
    return response;
}

} // namespace platform
