#pragma once

#include <functional>

namespace platform {

// The main queue: closures posted here run on the thread of the Qt event loop,
// in the order they were posted. Any thread may post.
class MainQueue {
public:
    static void async(std::function<void()> work);
    static void after(int milliseconds, std::function<void()> work);
    static bool isMainThread();

    // Tests may run posted closures in place on the posting thread instead.
    static void setRunsInPlace(bool inPlace);

    // Runs the work on the main thread and returns once it has run: in place when called
    // there (or when closures run in place), else through the event loop, the caller
    // blocked meanwhile. A background job uses it to hand its result over before it ends.
    static void sync(std::function<void()> work);
};

// A background queue beside the main queue: closures run on a pool of worker threads, in
// no particular order between them. Work that touches a screen goes back through MainQueue.
class BackgroundQueue {
public:
    static void async(std::function<void()> work);
    // Waits until every closure posted so far has run (tests, and the end of the process).
    static void waitForDone();

    // Tests may run posted closures in place on the posting thread instead.
    static void setRunsInPlace(bool inPlace);
    static bool runsInPlace();
};

} // namespace platform
