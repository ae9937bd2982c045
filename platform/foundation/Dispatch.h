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
};

} // namespace platform
