#pragma once

#include "Timing.h"

#include <QObject>

// The app-wide owner of the position upload: "location/save" with the global position at
// once and then every 600 s for the life of the app. Started by the first fix; later starts
// change nothing, so there is exactly one timer whatever number of home screens come and go,
// and none of them is held or called by it.
class PositionUploader {
public:
    static constexpr int kPeriodMs = 600 * 1000;
    static PositionUploader& shared();

    // Uploads now and starts the timer, the first time only. True when it started.
    bool start();
    bool isStarted() const { return timer_.isActive(); }
    // Posts the global position; the reply is not used.
    static void uploadLocation();
    // Tests: back to not started.
    void reset() { timer_.stop(); }

private:
    PositionUploader() = default;
    QObject context_;
    platform::RepeatingTimer timer_;
};
