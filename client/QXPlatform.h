// The little the client library asks of the device it runs on: a dispatcher
// (main queue and a background queue, both with delays), user defaults, the
// Documents directory, reachability flags, device facts, and the app's moves
// between background and foreground.
//
// The Linux implementation (QXPlatformLinux.cpp) serves command-line programs
// and tests; kuvo installs its own pieces bound to the Qt event loop. Tests
// install a fake that runs queued closures when the test moves a manual clock.
// Install the platform before the first use of the client facade.
#pragma once

#include "QxClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxplatform {

// Where a closure runs.
enum class Queue { Main, Background };

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Runs fn on the queue, after delayMs milliseconds of the stack's clock
    // (qx::GetClock) when delayMs > 0.
    virtual void dispatch(Queue queue, int64_t delayMs, std::function<void()> fn) = 0;
    // The end of the dispatcher's own threads, at the app's exit: what waits never runs, what
    // runs is waited for, and nothing dispatched later runs. A dispatcher that has no threads
    // of its own does nothing.
    virtual void stop() {}
};

// Keyed values kept across launches. Texts and numbers; synchronize writes them out.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<std::string> stringForKey(const std::string& key) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual std::optional<double> doubleForKey(const std::string& key) = 0;
    virtual void setDouble(const std::string& key, double value) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;
    virtual bool synchronize() = 0;
};

// Reachability flags, with the bits the network classification reads.
enum ReachabilityFlags : uint32_t {
    kReachabilityTransientConnection = 1u << 0,
    kReachabilityReachable = 1u << 1,
    kReachabilityConnectionRequired = 1u << 2,
    kReachabilityConnectionOnTraffic = 1u << 3,
    kReachabilityInterventionRequired = 1u << 4,
    kReachabilityConnectionOnDemand = 1u << 5,
    kReachabilityIsLocalAddress = 1u << 16,
    kReachabilityIsDirect = 1u << 17,
    kReachabilityIsWWAN = 1u << 18,
};

// The source of the device's reachability flags. start() registers the one
// callback that hears of every change (on whatever thread the source watches
// from); flags() answers the current flags, nothing when the platform has none.
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    virtual std::optional<uint32_t> flags() = 0;
    virtual bool start(std::function<void()> onChange) = 0;
    virtual void stop() = 0;
};

// Facts about the device that the library reports to the server.
class DeviceFacts {
public:
    virtual ~DeviceFacts() = default;
    virtual std::string model() = 0;
    virtual std::string systemVersion() = 0;
    // The current radio technology of a cellular network; empty when unknown.
    virtual std::string radioAccessTechnology() { return {}; }
    virtual std::string carrier() { return {}; }
};

// The pieces in use. Any piece left empty falls back to the Linux one.
struct Platform {
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<UserDefaults> defaults;
    std::string documentsDirectory;
    // Makes one reachability source per watch (the facade and each watcher own one).
    std::function<std::shared_ptr<ReachabilitySource>(uint32_t address)> reachability;
    std::shared_ptr<DeviceFacts> device;
    // The clock every period of the library reads (not owned); null: qx::GetClock().
    qx::Clock* clock = nullptr;
};

// The clock the library's periods read.
inline qx::Clock& clockOf(const Platform& platform) {
    return platform.clock ? *platform.clock : qx::GetClock();
}

// Installs the platform (a copy); pieces left empty are the Linux ones.
void install(Platform platform);
// The platform in use, as a copy: safe to call from any thread.
Platform current();

// The app's lifecycle: whoever knows the app's state (kuvo's window, a test)
// calls these; the observers registered through observeLifecycle run on the
// calling thread.
constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";
void appDidEnterBackground();
void appWillEnterForeground();

// A process-wide notification centre: observers by name, posts from any thread
// run the observers on the posting thread, outside the centre's lock.
class NotificationCenter {
public:
    using Observer = std::function<void(const void* object)>;
    static NotificationCenter& defaultCenter();
    // Answers a token for removeObserver.
    int64_t addObserver(const std::string& name, Observer observer);
    void removeObserver(int64_t token);
    void post(const std::string& name, const void* object = nullptr);

private:
    struct Entry {
        int64_t token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex observersLock_;
    std::vector<Entry> observers_;
    int64_t nextToken_ = 1;
};

// The Linux pieces, for kuvo to mix with its own.
std::shared_ptr<Dispatcher> linuxDispatcher();
// User defaults kept in one file (created on the first synchronize).
std::shared_ptr<UserDefaults> fileUserDefaults(const std::string& path);
// $KUVO_HOME/Documents, else $HOME/Documents.
std::string linuxDocumentsDirectory();
// Watches the kernel's routing and address messages over netlink.
std::shared_ptr<ReachabilitySource> netlinkReachability(uint32_t address);
std::shared_ptr<DeviceFacts> unameDeviceFacts();

namespace netlink {
// Walks a buffer of netlink messages and answers whether any of them tells of a
// change of links, addresses or routes. Messages of other types are skipped;
// nothing is read past the buffer or past a message's own length.
bool bufferReportsChange(const uint8_t* data, size_t length);
} // namespace netlink

} // namespace qxplatform
