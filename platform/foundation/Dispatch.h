#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace platform {

// Chooses the event loop the main queue runs on: Qt's own, on poll, rather than GLib's. Call
// at the top of main, before the application object exists.
//
// GLib's loop writes to its wake-up descriptor at every event posted to it, also from the
// main thread itself: a widget made or shown posts one or two, a screen being built dozens,
// each a system call. Qt's own loop writes once and lets later posts ride on that wake-up
// until it has turned. The client runs nothing on GLib sources of its own: the web engine,
// the map, audio and positioning all go through Qt's notifiers and timers. A value the
// environment already gives is kept.
void configureEventLoop();

// The main queue: closures posted here run on the thread of the Qt event loop,
// in the order they were posted. Any thread may post.
class MainQueue {
public:
    static void async(std::function<void()> work);
    static void after(int milliseconds, std::function<void()> work);
    static bool isMainThread();
    // Lets go of every closure still queued, without running it, on the main thread. Called
    // at the end of main, before the application object goes: a closure may hold the last
    // reference to a screen, and destroyed with the application it would free the screen
    // inside Qt's clean-up of its event queue, under a lock the screen's destructor takes
    // again, and the process would never end. Not run: at the end nothing should start
    // anew (a request, a timer) while the application is being taken down.
    static void discardPending();

    // Tests may run posted closures in place on the posting thread instead.
    static void setRunsInPlace(bool inPlace);

    // Runs the work on the main thread and returns once it has run: in place when called
    // there (or when closures run in place), else through the event loop, the caller
    // blocked meanwhile. A background job uses it to hand its result over before it ends.
    // Once the background queue has been ended, another thread's work is not run: the main
    // thread no longer turns its loop, it waits for that job.
    static void sync(std::function<void()> work);
};

// Worker threads for closures, which can be waited on without ending them. A QThreadPool
// ends every thread it has when waited on, so after each wait the next closure paid for a new
// thread (its stack, its event dispatcher, its first allocations in fresh memory) before its
// own work; threads left idle still end after a while.
class WorkerPool {
public:
    // At most `maxThreads` at once; 0 for as many as the machine has CPUs.
    explicit WorkerPool(int maxThreads = 0);
    ~WorkerPool(); // waits for the closures handed to it
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void start(std::function<void()> work);
    // Returns once every closure handed to it so far, and any they handed on, has run.
    void waitForDone();
    // The same, waiting no longer than the time given; whether they all ran.
    bool waitForDone(int milliseconds);

private:
    void finished();

    std::mutex m_mutex;
    std::condition_variable m_drained;
    long m_pending = 0;
    // Last, so that its threads are gone before what they touch.
    std::unique_ptr<QThreadPool> m_pool;
};

// A background queue beside the main queue: closures run on a pool of worker threads, in
// no particular order between them. Work that touches a screen goes back through MainQueue.
class BackgroundQueue {
public:
    static void async(std::function<void()> work);
    // Work that writes the user's data (a photo saved to the album): it runs to its end
    // whenever it was posted, the end of the queue included. It has a thread of its own, so
    // it never waits behind the queue's other work; posted after the end, it runs at once on
    // the posting thread. Any thread may post.
    static void asyncToCompletion(std::function<void()> work);
    // Waits until every closure posted so far has run (tests, and the end of the process).
    static void waitForDone();
    // Ends the queue before the application goes, on the main thread: closures posted with
    // async from then on, and those still waiting for a thread, never run; those running see
    // isShutDown() and end early (a decode stops within its next step), and are waited for
    // no longer than the time given. Work posted with asyncToCompletion is waited for
    // however long it takes. A later call does nothing. Called by main once the event loop
    // has ended, before the application object goes, so no background work (a large picture
    // decoding, say) holds the exit or outlives the application and what it keeps, and none
    // that writes the user's data is lost.
    static void shutDown(int milliseconds = 500);
    // Whether the queue has been ended: long work looks at it between its steps. Any thread.
    static bool isShutDown();

    // Tests may run posted closures in place on the posting thread instead.
    static void setRunsInPlace(bool inPlace);
    static bool runsInPlace();
};

} // namespace platform
