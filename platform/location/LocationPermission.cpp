/*
 * Keeps one authorisation status for the whole process and feeds a manager's delegate from a
 * location source. A status change goes through setAuthorizationStatus(), which queues a call per
 * live manager, so delegates hear of it from the event loop and not inside the request. Fixes take
 * another path: the source's signal reaches onFix(), which applies the manager's own distance
 * filter before telling the delegate. The status and the set of managers are plain statics without
 * a lock, so they belong to one thread.
 */
#include "LocationPermission.h"

#include <QTimer>
#include <cmath>
#include <set>

namespace platform {

namespace {

// Never destroyed: a manager may be freed during the process's exit, after every
// function-local object made later than its owner is gone (a screen held by a process-wide
// object), and it still takes itself out of this set.
std::set<LocationManager*>& liveManagers() {
    static auto* managers = new std::set<LocationManager*>;
    return *managers;
}

// Great-circle distance by the haversine formula. One degree of latitude, for example, gives about
// 111195 metres.
double metresBetween(const LocationFix& a, const LocationFix& b) {
    constexpr double kEarthRadius = 6371008.8;
    constexpr double kRad = 3.14159265358979323846 / 180;
    const double dLat = (b.latitude - a.latitude) * kRad;
    const double dLng = (b.longitude - a.longitude) * kRad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(a.latitude * kRad) * std::cos(b.latitude * kRad) *
                         std::sin(dLng / 2) * std::sin(dLng / 2);
    // Rounding can lift the root just above 1 for opposite points of the globe, where asin would
    // give NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

struct PermissionState {
    LocationManager::AuthorizationStatus status =
        LocationManager::AuthorizationStatus::NotDetermined;
    bool offersAlways = true;
    bool offersWhenInUse = true;
    QStringList requests;
};

PermissionState& state() {
    static PermissionState s;
    return s;
}

} // namespace

LocationManager::AuthorizationStatus LocationManager::authorizationStatus() {
    return state().status;
}

// An unchanged status returns early, so delegates hear of real changes.
void LocationManager::setAuthorizationStatus(AuthorizationStatus status) {
    if (state().status == status)
        return;
    state().status = status;
    announce(status);
}

void LocationManager::announce(AuthorizationStatus status) {
    // The manager's m_context guards the queued call: a manager destroyed before the loop runs
    // takes its call along. The status is captured by value, so two quick changes arrive as two
    // calls with their own values.
    for (LocationManager* manager : liveManagers())
        QTimer::singleShot(0, &manager->m_context, [manager, status] {
            if (manager->m_delegate)
                manager->m_delegate->locationManagerDidChangeAuthorization(manager, status);
        });
}

LocationManager::LocationManager() {
    liveManagers().insert(this);
}

LocationManager::~LocationManager() {
    liveManagers().erase(this);
}

// Stops first, while m_source still names the old source, because the disconnect needs it. Passing
// null while updating falls back to the shared source in the restart.
void LocationManager::setLocationSource(LocationSource* source) {
    const bool updating = m_updating;
    stopUpdatingLocation();
    m_source = source;
    if (updating)
        startUpdatingLocation();
}

void LocationManager::startUpdatingLocation() {
    if (m_updating)
        return;
    if (!m_source)
        m_source = LocationSource::shared();
    if (!m_source)
        return;
    m_updating = true;
    // Both signals are connected before the source starts: a source may emit `failed` from inside
    // its start, as QtPositionSource does.
    QObject::connect(m_source, &LocationSource::locationUpdated, &m_context,
                     [this](const LocationFix& fix, bool) { onFix(fix); });
    QObject::connect(m_source, &LocationSource::failed, &m_context, [this](const QString& reason) {
        if (m_delegate)
            m_delegate->locationManagerDidFail(this, reason);
    });
    // A source that already knows where the user is tells this manager at once (from the loop).
    if (m_source->lastFix())
        QTimer::singleShot(0, &m_context, [this] {
            // Checked again because updates may have stopped, or a first fix arrived, before the
            // loop got here.
            if (m_updating && m_source && m_source->lastFix() && !m_lastDelivered)
                onFix(*m_source->lastFix());
        });
    m_source->startUpdatingLocation();
}

// Detaches this manager and leaves the source running, since others may be listening to it.
void LocationManager::stopUpdatingLocation() {
    if (m_source)
        QObject::disconnect(m_source, nullptr, &m_context, nullptr);
    m_updating = false;
}

// Distance is measured from the last delivered fix, not the last received one. With a filter of
// 10, fixes 4, 8 and 12 metres away from it give two drops and one delivery, so slow movement
// still adds up.
void LocationManager::onFix(const LocationFix& fix) {
    if (m_distanceFilter > 0 && m_lastDelivered &&
        metresBetween(*m_lastDelivered, fix) < m_distanceFilter)
        return;
    m_lastDelivered = fix;
    if (m_delegate)
        m_delegate->locationManagerDidUpdateLocation(this, fix);
}

bool LocationManager::offersAlwaysRequest() {
    return state().offersAlways;
}

bool LocationManager::offersWhenInUseRequest() {
    return state().offersWhenInUse;
}

void LocationManager::setOffers(bool always, bool whenInUse) {
    state().offersAlways = always;
    state().offersWhenInUse = whenInUse;
}

// The stand-in grants what is asked while nothing is decided yet; a decided status stays.
void LocationManager::requestAlwaysAuthorization() {
    state().requests << QStringLiteral("always");
    if (state().status == AuthorizationStatus::NotDetermined)
        setAuthorizationStatus(AuthorizationStatus::Always);
}

void LocationManager::requestWhenInUseAuthorization() {
    state().requests << QStringLiteral("whenInUse");
    if (state().status == AuthorizationStatus::NotDetermined)
        setAuthorizationStatus(AuthorizationStatus::WhenInUse);
}

QStringList LocationManager::recordedRequests() {
    return state().requests;
}

void LocationManager::clearRecordedRequests() {
    state().requests.clear();
}

} // namespace platform
