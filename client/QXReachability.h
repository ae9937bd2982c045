// Reachability of the network: a watch on one address whose changes are posted
// as "kNetworkReachabilityChangedNotification" (with the watch as object) on the
// platform dispatcher's main queue, and the classification of the current
// network into the kinds below.
#pragma once

#include "QXPlatform.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>

constexpr const char* kNetworkReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";

// Network kinds.
enum QXNetworkStatus : int {
    QXNotReachable = 0,
    QXReachableViaWiFi = 1,
    QXReachableVia3G = 2,
    QXReachableVia2G = 3,
    QXReachableVia4G = 4,
};

class QXReachability : public std::enable_shared_from_this<QXReachability> {
public:
    // Nothing for an empty host name.
    static std::shared_ptr<QXReachability> reachabilityWithHostName(const std::string& hostName);
    // Nothing for an address of another family than IPv4.
    static std::shared_ptr<QXReachability> reachabilityWithAddress(const sockaddr_in& address);
    // The zero address, standing for the default route.
    static std::shared_ptr<QXReachability> reachabilityForInternetConnection();
    // The link-local network 169.254.0.0.
    static std::shared_ptr<QXReachability> reachabilityForLocalWiFi();

    ~QXReachability();

    bool startNotifier();
    void stopNotifier();
    int currentReachabilityStatus();
    bool connectionRequired();

    static int localWiFiStatusForFlags(uint32_t flags);
    // radioAccessTechnology: the cellular radio in use ("LTE", "Edge", "GPRS", ...),
    // empty when the device does not know it.
    static int networkStatusForFlags(uint32_t flags, const std::string& radioAccessTechnology);
    // With the radio technology the platform's device facts answer.
    int networkStatusForFlags(uint32_t flags);

private:
    QXReachability(std::shared_ptr<qxplatform::ReachabilitySource> source, bool localWiFi);

    std::shared_ptr<qxplatform::ReachabilitySource> source_;
    bool localWiFi_ = false;
    bool notifying_ = false;
};

// Reports network changes to its delegate. Nothing in the library makes one; it
// is there for hosts that want the three flags.
class NetWatcherDelegate {
public:
    virtual ~NetWatcherDelegate() = default;
    virtual void onNetworkChanged(bool available, bool isIPChanged, bool isNetworkChanged) = 0;
};

class NetworkStatusWatcher {
public:
    NetworkStatusWatcher() = default;
    ~NetworkStatusWatcher();
    NetworkStatusWatcher(const NetworkStatusWatcher&) = delete;
    NetworkStatusWatcher& operator=(const NetworkStatusWatcher&) = delete;

    void begin_watch();
    // The watch's notice; the object is the QXReachability that changed.
    void reachabilityChanged(QXReachability* reachability);
    bool net_avail() const { return available_; }
    NetWatcherDelegate* delegate() const { return delegate_; }
    // Not owned: the caller keeps it alive while the watcher runs.
    void setDelegate(NetWatcherDelegate* delegate) { delegate_ = delegate; }
    std::shared_ptr<QXReachability> hostReach() const { return hostReach_; }
    void setHostReach(std::shared_ptr<QXReachability> reach) { hostReach_ = std::move(reach); }

private:
    bool available_ = false;
    int lastKind_ = -1;
    NetWatcherDelegate* delegate_ = nullptr;
    std::shared_ptr<QXReachability> hostReach_;
    int64_t observer_ = 0;
};
