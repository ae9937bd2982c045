#pragma once

// The six one-bit booking states of one chat screen (each screen keeps its own set).
struct BookingFlags {
    bool isDriving = false, needCancelWarning = false, isOnRide = false, needReloadRoute = false,
         didSendGetOn = false, didPullBlack = false;
};
