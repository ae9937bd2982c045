#include "LocationPermission.h"

namespace platform {

namespace {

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

void LocationManager::setAuthorizationStatus(AuthorizationStatus status) {
    state().status = status;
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
        state().status = AuthorizationStatus::Always;
}

void LocationManager::requestWhenInUseAuthorization() {
    state().requests << QStringLiteral("whenInUse");
    if (state().status == AuthorizationStatus::NotDetermined)
        state().status = AuthorizationStatus::WhenInUse;
}

QStringList LocationManager::recordedRequests() {
    return state().requests;
}

void LocationManager::clearRecordedRequests() {
    state().requests.clear();
}

} // namespace platform
