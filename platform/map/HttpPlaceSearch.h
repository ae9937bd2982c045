#pragma once

// The place-search client over HTTP: Nominatim's search and reverse for tips, geocoding and
// reverse geocoding, and OSRM's route service for driving routes. Everything the screens see is
// converted here; nothing of either protocol leaks out.
//
// Nominatim has no city codes. The city code this client gives with a reverse-geocoding result
// is the city's bounding box, "west,south,east,north" in degrees, and a search restricted to
// such a code is sent as a bounded view box. A code it cannot read restricts nothing. A search
// radius and the route search type are not part of either protocol and are ignored.

#include "HttpTransport.h"
#include "PlaceSearch.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <list>
#include <memory>

namespace platform {

// Province, city and district of an address.
struct AreaLevels {
    QString province;
    QString city;
    QString district;
};

class HttpPlaceSearch : public PlaceSearch {
public:
    // The most places a search keeps (and asks for), and the largest reply read.
    static constexpr int kResultLimit = 10;
    static constexpr qint64 kMaxReplyBytes = 2 * 1024 * 1024;

    // Empty addresses send nothing: every search then fails at once (on the event loop).
    HttpPlaceSearch(QUrl placeUrl, QUrl routeUrl);
    // From KUVO_PLACE_URL and KUVO_ROUTE_URL.
    static std::unique_ptr<HttpPlaceSearch> fromEnvironment();
    ~HttpPlaceSearch() override;

    void searchInputTips(const InputTipsSearchRequest& request) override;
    void searchGeocode(const GeocodeSearchRequest& request) override;
    void searchReGeocode(const ReGeocodeSearchRequest& request) override;
    void searchNavigation(const NavigationSearchRequest& request) override;

    // Replies still on the wire: their bodies are read and parsed once they are all in.
    int repliesOut() const;

    // A search without an answer for this long fails (30 s; shorter in tests).
    static void setTimeout(int milliseconds);
    static QByteArray userAgent();

    // The conversions, open to tests. Each gives none for a reply the protocol does not allow.
    static std::optional<InputTipsSearchResponse> tipsFromSearch(const QByteArray& body);
    static std::optional<GeocodeSearchResponse> geocodesFromSearch(const QByteArray& body);
    // An answer without a place ({"error": ...}) is a response without a result.
    static std::optional<ReGeocodeSearchResponse> regeocodeFromReverse(const QByteArray& body);
    // The city code from a city-level reverse answer; empty when it has no box.
    static QString cityCodeFromReverse(const QByteArray& body);
    // Nominatim's address as province, city and district. In China each level is known by
    // what its name says it is, in Chinese or in English, whatever key carries it: the "state"
    // (or a 省, 自治区 or 特别行政区, a "... Province") is the province; a 市, 自治州, 地区 or
    // 盟 ("... City", "... Prefecture") is the city; a 区, 县 or 旗 ("... District", "...
    // County") the district; a bare name ("Shenzhen") is what its key holds ("state_district"
    // and "city" a city, "city_district", "district" and "county" a district). The four
    // municipalities are province and city at once, whichever field names them, the display
    // name included.
    static AreaLevels areaOf(const QJsonObject& address, const QString& displayName = {});
    // "NoRoute" is a response without a route. A route without any point, or with a step
    // geometry that is neither GeoJSON nor an encoded polyline, is no response.
    static std::optional<NavigationSearchResponse> routeFromOsrm(const QByteArray& body);
    // The bounded view box of a city code ("viewbox" and "bounded"), none for an unknown code.
    static std::optional<QString> viewboxForCityCode(const QString& citycode);

private:
    using Completion =
        std::function<void(int status, const QByteArray& body, const QString& error)>;
    void get(const QUrl& base, const QString& path, const QList<QPair<QString, QString>>& query,
             Completion completion);
    void failLater(SearchKind kind, const QString& error);
    // `convert` reads the body on the background queue and gives what to do with the result
    // back on the main thread.
    void search(SearchKind kind, const QString& text, const QStringList& city,
                std::function<std::function<void()>(const QByteArray&)> convert);
    // Runs `read` on the background queue, then what it gives on the main thread, unless this
    // client has gone meanwhile. `read` touches nothing of the client.
    void readAway(std::function<std::function<void()>()> read);
    void askCityCode(const ReGeocodeSearchRequest& request, const ReGeocodeSearchResponse& place,
                     const QList<QPair<QString, QString>>& query);
    void fail(SearchKind kind, const QString& error);
    // "HTTP status <n>", with the service's own message when its body has one.
    static QString statusFailure(int status, const QByteArray& body);

    QUrl m_placeUrl;
    QUrl m_routeUrl;
    QObject m_context; // owns pending timers and replies: destroying the client drops them
    std::list<std::shared_ptr<HttpTransfer>> m_pending;
};

} // namespace platform
