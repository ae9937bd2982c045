#include "Proximity.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> monitoring{false};
std::atomic<bool> sensorNear{false};
} // namespace

void Proximity::setMonitoringEnabled(bool enabled) {
    monitoring = enabled;
}

bool Proximity::isMonitoringEnabled() {
    return monitoring.load();
}

bool Proximity::proximityState() {
    return monitoring.load() && sensorNear.load();
}

void Proximity::setSensorNear(bool near) {
    sensorNear = near;
}

void Proximity::reset() {
    monitoring = false;
    sensorNear = false;
}

} // namespace platform
