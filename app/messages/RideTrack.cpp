#include "RideTrack.h"

#include "MapGeometry.h"

#include <cmath>

namespace kuvo::messages {

void RideTrack::drivingReload(const QString& routeId, bool timerRunning) {
    // A later ride on a cached screen must not report the earlier rides' distance, nor
    // measure its first leg from the last ride's last sample.
    if (!timerRunning || routeId != routeId_) {
        samples_.clear();
        distance_ = 0;
        totalDistance_ = 0;
    }
    routeId_ = routeId;
}

bool RideTrack::isUsableFix(double latitude, double longitude) {
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return false;
    if (std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
        return false;
    return latitude != 0 && longitude != 0;
}

double RideTrack::legMeters(const LocationModel& from, const LocationModel& to) {
    const platform::MapPoint a = platform::mapPointForCoordinate({from.lat, from.lng});
    const platform::MapPoint b = platform::mapPointForCoordinate({to.lat, to.lng});
    return platform::metersBetweenMapPoints(a, b);
}

bool RideTrack::step(std::optional<std::pair<double, double>> fix) {
    if (!fix || !isUsableFix(fix->first, fix->second))
        return false;
    const LocationModel sample{float(fix->second), float(fix->first)};
    // A float may still round a tiny coordinate to 0.
    if (sample.lat == 0 || sample.lng == 0)
        return false;
    samples_.push_back(sample);
    // A step without a fresh sample has no leg of its own: measuring the two newest samples
    // again would count the last leg twice in the total.
    if (samples_.size() == 1) {
        distance_ = 0;
    } else {
        distance_ = legMeters(samples_[samples_.size() - 2], samples_.back());
        totalDistance_ += distance_;
    }
    return true;
}

std::optional<LocationModel> RideTrack::newest() const {
    if (samples_.empty())
        return std::nullopt;
    return samples_.back();
}

QVariantMap RideTrack::uploadParameters(const QString& routeId) const {
    const LocationModel last = newest().value_or(LocationModel{});
    return {{"route_id", routeId},
            {"lng", QString::asprintf("%f", double(last.lng))},
            {"lat", QString::asprintf("%f", double(last.lat))},
            {"distance", QString::asprintf("%f", distance_)}};
}

} // namespace kuvo::messages
