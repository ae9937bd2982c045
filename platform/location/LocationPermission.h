#pragma once

#include <QStringList>

namespace platform {

// A stand-in for the platform's location manager as far as permission goes: it answers the
// authorisation status and records every request, in order ("always", "whenInUse"). Nothing is
// ever asked of the user.
class LocationManager {
public:
    enum class AuthorizationStatus { NotDetermined, Restricted, Denied, Always, WhenInUse };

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
};

} // namespace platform
