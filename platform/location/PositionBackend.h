#pragma once

#include "LocationSource.h"

#include <QString>
#include <functional>

// The seam between QtPositionSource and Qt Positioning. The default source lives in a module
// of its own (kuvo_positioning), opened when the platform's positioning is first started: a
// program linking the location layer does not load Qt Positioning and its plugins at start.
// Only plain types cross here.
namespace platform::positioning {

struct PositionEvents {
    std::function<void(const LocationFix& fix)> fix; // a valid fix, main thread
    std::function<void(const QString& reason)> failed;
};

class PositionBackend {
public:
    virtual ~PositionBackend() = default;
    virtual void startUpdates() = 0;
    virtual void stopUpdates() = 0;
};

// The module's one entry point: Qt Positioning's default source, or null when the machine
// has none.
using CreatePositionBackend = PositionBackend* (*)(PositionEvents events);
inline constexpr char kCreatePositionBackendSymbol[] = "kuvoCreatePositionBackend";

} // namespace platform::positioning
