#pragma once

// The place-search client the screens call: input tips, geocoding, reverse geocoding and
// driving routes. Each search answers its delegate once, on the main thread, with the request
// it answers; a client that is destroyed (a screen replaces it with a new one) answers nothing
// more. Which service stands behind a client is chosen app-wide: the HTTP adapter to
// Nominatim and OSRM by default, the in-process fake in tests.

#include "MapGeometry.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// A point as the search service takes and gives it.
struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
    static GeoPoint locationWithLatitude(double latitude, double longitude) {
        return {latitude, longitude};
    }
    friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct InputTipsSearchRequest {
    QString keywords;
    QStringList city; // city codes; empty: anywhere
};

struct Tip {
    QString name;
    QString district;
    GeoPoint location;
};

struct InputTipsSearchResponse {
    std::vector<Tip> tips;
};

struct GeocodeSearchRequest {
    QString address;
    QStringList city; // city codes; empty: anywhere
};

struct Geocode {
    QString formattedAddress;
    GeoPoint location;
    QString province;
    QString city;
    QString district;
};

struct GeocodeSearchResponse {
    std::vector<Geocode> geocodes;
};

struct ReGeocodeSearchRequest {
    GeoPoint location;
    double radius = 1000;          // metres; the services used here ignore it
    bool requireExtension = false; // nothing more comes of it here
};

struct AddressComponent {
    QString province;
    QString city;
    // A code the searches take back as a restriction to this city (see `InputTipsSearchRequest`).
    QString citycode;
    QString district;
};

struct ReGeocode {
    QString formattedAddress;
    // The place's own name (a building, a shop, a street); empty when it has none.
    QString name;
    AddressComponent addressComponent;
};

struct ReGeocodeSearchResponse {
    std::optional<ReGeocode> regeocode;
};

struct NavigationSearchRequest {
    int searchType = 0; // the services used here give driving routes whatever the type
    bool requireExtension = false;
    GeoPoint origin;
    GeoPoint destination;
};

// One step of a path; its line is "lng,lat;lng,lat;..." in travel order.
struct Step {
    QString instruction;
    QString road;
    double distance = 0; // metres
    double duration = 0; // seconds
    QString polyline;
};

struct Path {
    double distance = 0;
    double duration = 0;
    std::vector<Step> steps;
};

struct Route {
    GeoPoint origin;
    GeoPoint destination;
    std::vector<Path> paths;
};

struct NavigationSearchResponse {
    std::optional<Route> route; // none: the service found no route
};

enum class SearchKind { InputTips, Geocode, ReGeocode, Navigation };

class PlaceSearchDelegate {
public:
    virtual ~PlaceSearchDelegate() = default;
    virtual void onInputTipsSearchDone(const InputTipsSearchRequest&,
                                       const InputTipsSearchResponse&) {}
    virtual void onGeocodeSearchDone(const GeocodeSearchRequest&, const GeocodeSearchResponse&) {}
    virtual void onReGeocodeSearchDone(const ReGeocodeSearchRequest&,
                                       const ReGeocodeSearchResponse&) {}
    virtual void onNavigationSearchDone(const NavigationSearchRequest&,
                                        const NavigationSearchResponse&) {}
    // The service could not be asked or gave nothing usable (no answer, an error status, a
    // reply that is not what the protocol promises).
    virtual void searchRequestFailed(SearchKind, const QString& /*error*/) {}
};

class PlaceSearch {
public:
    virtual ~PlaceSearch();

    void setDelegate(PlaceSearchDelegate* delegate) { m_delegate = delegate; }
    PlaceSearchDelegate* delegate() const { return m_delegate; }

    virtual void searchInputTips(const InputTipsSearchRequest& request) = 0;
    virtual void searchGeocode(const GeocodeSearchRequest& request) = 0;
    virtual void searchReGeocode(const ReGeocodeSearchRequest& request) = 0;
    virtual void searchNavigation(const NavigationSearchRequest& request) = 0;

    // A new client of the app-wide choice, answering `delegate`.
    static std::unique_ptr<PlaceSearch> create(PlaceSearchDelegate* delegate);
    using Factory = std::function<std::unique_ptr<PlaceSearch>()>;
    // Replaces the app-wide choice (an empty factory goes back to the HTTP adapter).
    static void setFactory(Factory factory);

protected:
    PlaceSearch() = default;

private:
    PlaceSearchDelegate* m_delegate = nullptr;
};

} // namespace platform
