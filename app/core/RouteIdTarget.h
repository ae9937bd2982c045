#pragma once

#include <QString>

// A screen about one ride, given the ride's id before it shows.
class RouteIdTarget {
public:
    virtual ~RouteIdTarget() = default;
    virtual void setRoute_id(const QString& routeId) = 0;
};
