#pragma once

// The booking state of one chat screen, one bit each, set and cleared by the bar's
// derivation, the booking actions and the position upload. Each chat screen keeps its own:
// a ride, a warning or a blacklist in one chat never silences or refuses another partner's.
struct BookingFlags {
    // The ride is driving (what going to the background looks at).
    bool isDriving = false;
    // Cancelling now lowers the user's credit: "取消预订" asks first.
    bool needCancelWarning = false;
    // The ride is under way: getting off is allowed and cancelling is not.
    bool isOnRide = false;
    // Reload the ride record after the next successful booking reply.
    bool needReloadRoute = false;
    // A get-on request has gone out; the next successful booking reply starts driving.
    bool didSendGetOn = false;
    // The kit has put the partner on its blacklist.
    bool didPullBlack = false;

    bool operator==(const BookingFlags&) const = default;
};
