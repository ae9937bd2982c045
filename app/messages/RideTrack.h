#pragma once

#include "Records.h"

#include <QString>
#include <QVariantMap>
#include <optional>
#include <vector>

// The position samples of one ride on one chat screen: a sample per timer step, the leg
// between the two newest and the sum of the legs. Plain logic without widgets or timers.
namespace kuvo::messages {

class RideTrack {
public:
    // A driving reload of the screen's record. A new ride (no upload timer running on the
    // screen) or another record starts from no samples and no distance; a reload within the
    // running ride keeps them.
    void drivingReload(const QString& routeId, bool timerRunning);

    // One timer step with the screen's last fix (none: unset). A usable fix becomes a
    // single-precision sample and measures its leg; returns whether it took one (only then
    // is there something to upload).
    bool step(std::optional<std::pair<double, double>> latitudeLongitude);

    // Whether a fix gives a sample: finite, on the globe, and neither coordinate exactly 0.
    static bool isUsableFix(double latitude, double longitude);
    // The metres between two samples as the map measures them, on their float coordinates.
    static double legMeters(const LocationModel& from, const LocationModel& to);

    // "route/location"'s parameters for the newest sample and the last leg.
    QVariantMap uploadParameters(const QString& routeId) const;

    const std::vector<LocationModel>& samples() const { return samples_; }
    std::optional<LocationModel> newest() const;
    double distance() const { return distance_; }
    double totalDistance() const { return totalDistance_; }
    QString routeId() const { return routeId_; }

private:
    std::vector<LocationModel> samples_;
    double distance_ = 0;
    double totalDistance_ = 0;
    QString routeId_;
};

} // namespace kuvo::messages
