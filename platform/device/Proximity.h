#pragma once

namespace platform {

// The proximity sensor: whether monitoring is on, and whether something is near (the phone
// at the ear). A change of state is announced as "UIDeviceProximityStateDidChangeNotification"
// on platform::NotificationCenter; tests set the state and post it themselves.
class Proximity {
public:
    static constexpr const char* kStateDidChangeNotification =
        "UIDeviceProximityStateDidChangeNotification";

    static void setMonitoringEnabled(bool enabled);
    static bool isMonitoringEnabled();
    // Near only while monitoring is on.
    static bool proximityState();
    // Test support: the sensor's reading.
    static void setSensorNear(bool near);
    static void reset();
};

} // namespace platform
