#pragma once

class QWidget;

namespace platform {

// The app's moves between foreground and background, from its window: minimised or hidden
// posts "UIApplicationDidEnterBackgroundNotification", restored or shown again
// "UIApplicationWillEnterForegroundNotification", both on platform::NotificationCenter on the
// main thread. A change of focus is not the background.
class Lifecycle {
public:
    static constexpr const char* kDidEnterBackground =
        "UIApplicationDidEnterBackgroundNotification";
    static constexpr const char* kWillEnterForeground =
        "UIApplicationWillEnterForegroundNotification";

    // Watches the window for as long as it lives.
    static void watch(QWidget* window);
    // `kill` (SIGTERM) or Ctrl+C in its terminal (SIGINT) ends the app as closing its window
    // does: the event loop returns and main takes the program down in order, the user's data
    // written first. A second one ends the process at once. Call once the application exists.
    static void endOnTerminationSignal();
    // Holds `kill` and Ctrl+C back until endOnTerminationSignal takes them, so that one that
    // comes while the app starts ends it in order too. Call first in main, while it is the
    // only thread (the threads made meanwhile hold them back as well).
    static void holdTerminationSignals();
    static bool isInBackground();
    // Posts the move (also what the watch does); a move to the state already held posts nothing.
    static void enterBackground();
    static void enterForeground();
    // Test support: back to the foreground without posting, and a termination signal taken
    // by endOnTerminationSignal ends the event loop again, as the first one did (a test program
    // ends the app more than once).
    static void reset();
};

} // namespace platform
