#pragma once

#include "LocationSource.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>

namespace platform {

class LocationManagerDelegate;

// A stand-in for the platform's location manager: it answers the authorisation status and
// records every request, in order ("always", "whenInUse"), without asking the user anything;
// an instance hands its delegate the fixes of the app-wide location source. Its distance
// filter is its own: the source's other listeners keep every fix.
class LocationManager {
public:
    enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Always, WhenInUse };

    // The accuracies a manager may ask for, in metres.
    static constexpr double kAccuracyBest = -1;
    static constexpr double kAccuracyKilometer = 1000;
    // No distance filter: every fix is delivered.
    static constexpr double kDistanceFilterNone = -1;

    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    void setDelegate(LocationManagerDelegate* delegate) { m_delegate = delegate; }
    LocationManagerDelegate* delegate() const { return m_delegate; }
    // Recorded only: the stand-in's sources give what they have.
    void setDesiredAccuracy(double metres) { m_desiredAccuracy = metres; }
    double desiredAccuracy() const { return m_desiredAccuracy; }
    // A fix closer than this to the last one delivered to this manager is not delivered.
    void setDistanceFilter(double metres) { m_distanceFilter = metres; }
    double distanceFilter() const { return m_distanceFilter; }
    // The app-wide source unless given another (tests).
    void setLocationSource(LocationSource* source);
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return m_updating; }

    static AuthorizationStatus authorizationStatus();
    static void setAuthorizationStatus(AuthorizationStatus status); // tests

    // Whether the requests exist on this platform (both do; tests may take them away).
    static bool offersAlwaysRequest();
    static bool offersWhenInUseRequest();
    static void setOffers(bool always, bool whenInUse); // tests

    void requestAlwaysAuthorization();
    void requestWhenInUseAuthorization();

    static QStringList recordedRequests();
    static void clearRecordedRequests();

private:
    void onFix(const LocationFix& fix);
    static void announce(AuthorizationStatus status);

    LocationManagerDelegate* m_delegate = nullptr;
    double m_desiredAccuracy = kAccuracyBest;
    double m_distanceFilter = kDistanceFilterNone;
    QPointer<LocationSource> m_source;
    bool m_updating = false;
    std::optional<LocationFix> m_lastDelivered;
    // Connections and queued calls die with the manager.
    QObject m_context;
};

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // The app's authorisation changed (every manager with a delegate is told, from the loop).
    virtual void locationManagerDidChangeAuthorization(LocationManager*,
                                                       LocationManager::AuthorizationStatus) {}
    // A fix that passed this manager's distance filter.
    virtual void locationManagerDidUpdateLocation(LocationManager*, const LocationFix&) {}
    virtual void locationManagerDidFail(LocationManager*, const QString& /*reason*/) {}
};

} // namespace platform
