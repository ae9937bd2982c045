/*
 * Turns a source's raw flags into network kinds and carries changes to observers and a delegate. A
 * change heard on the source's thread hops to the main queue and is posted with the watch as its
 * object; NetworkStatusWatcher receives that notice, asks the watch for its kind and informs its
 * delegate. Notices carry no flags, so a receiver sees the state at that moment, not at the time
 * of the change. They flow only after startNotifier, while the status can be asked for without it.
 */
#include "QXReachability.h"

#include <arpa/inet.h>

using namespace qxplatform;

QXReachability::QXReachability(std::shared_ptr<ReachabilitySource> source, bool localWiFi)
    : source_(std::move(source)), localWiFi_(localWiFi) {}

QXReachability::~QXReachability() {
    stopNotifier();
}

std::shared_ptr<QXReachability>
QXReachability::reachabilityWithHostName(const std::string& hostName) {
    if (hostName.empty())
        return nullptr;
    auto source = current().reachability(0);
    if (!source)
        return nullptr;
    return std::shared_ptr<QXReachability>(new QXReachability(std::move(source), false));
}

std::shared_ptr<QXReachability>
QXReachability::reachabilityWithAddress(const sockaddr_in& address) {
    if (address.sin_family != AF_INET)
        return nullptr;
    // The socket address is in network order, while the source compares in host order.
    auto source = current().reachability(ntohl(address.sin_addr.s_addr));
    if (!source)
        return nullptr;
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
    // since startNotifier relies on weak_from_this.
    return std::shared_ptr<QXReachability>(new QXReachability(std::move(source), false));
}

std::shared_ptr<QXReachability> QXReachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(zero);
}

std::shared_ptr<QXReachability> QXReachability::reachabilityForLocalWiFi() {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000u);
    auto reach = reachabilityWithAddress(linkLocal);
    if (reach)
        reach->localWiFi_ = true;
    return reach;
}

bool QXReachability::startNotifier() {
    // The notice goes to the main queue; a watch gone by then posts nothing.
    std::weak_ptr<QXReachability> weak = weak_from_this();
    // A strong pointer here would form a cycle, as the watch owns the source and the source keeps
    // the callback.
    notifying_ = source_->start([weak] {
        current().dispatcher->dispatch(Queue::Main, 0, [weak] {
            if (auto reach = weak.lock())
                NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification,
                                                         reach.get());
        });
    });
    return notifying_;
}

void QXReachability::stopNotifier() {
    if (notifying_)
        source_->stop();
    notifying_ = false;
}

int QXReachability::currentReachabilityStatus() {
    auto flags = source_->flags();
    // A source without flags counts as not reachable.
    if (!flags)
        return QXNotReachable;
    return localWiFi_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool QXReachability::connectionRequired() {
    auto flags = source_->flags();
    return flags && (*flags & kReachabilityConnectionRequired);
}

int QXReachability::localWiFiStatusForFlags(uint32_t flags) {
    return (flags & kReachabilityReachable) && (flags & kReachabilityIsDirect) ? QXReachableViaWiFi
                                                                               : QXNotReachable;
}

// Flags 0x2 give WiFi. Adding ConnectionRequired, 0x6, gives not reachable, unless the connection
// comes up on demand without intervention, as in 0x26. With IsWWAN set, that kind is dropped and
// the radio decides.
int QXReachability::networkStatusForFlags(uint32_t flags, const std::string& radio) {
    if (!(flags & kReachabilityReachable))
        return QXNotReachable;
    int kind = QXNotReachable;
    if (!(flags & kReachabilityConnectionRequired))
        kind = QXReachableViaWiFi;
    if ((flags & (kReachabilityConnectionOnDemand | kReachabilityConnectionOnTraffic)) &&
        !(flags & kReachabilityInterventionRequired))
        kind = QXReachableViaWiFi;
    if (!(flags & kReachabilityIsWWAN))
        return kind;
    if (!radio.empty()) {
        if (radio == "LTE")
            return QXReachableVia4G;
        if (radio == "Edge" || radio == "GPRS")
            return QXReachableVia2G;
        return QXReachableVia3G;
    }
    if (!(flags & kReachabilityTransientConnection))
        return QXReachableViaWiFi;
    // Without a known radio, 0x40003 gives 3G and 0x40007, which also requires a connection, gives
    // 2G.
    return (flags & kReachabilityConnectionRequired) ? QXReachableVia2G : QXReachableVia3G;
}

int QXReachability::networkStatusForFlags(uint32_t flags) {
    std::string radio;
    // The radio matters only for cellular flags, so the device is not asked otherwise.
    if (flags & kReachabilityIsWWAN)
        radio = current().device->radioAccessTechnology();
    return networkStatusForFlags(flags, radio);
}

NetworkStatusWatcher::~NetworkStatusWatcher() {
    if (hostReach_)
        hostReach_->stopNotifier();
    if (observer_)
        NotificationCenter::defaultCenter().removeObserver(observer_);
}

void NetworkStatusWatcher::begin_watch() {
    // A watch already held ends the call, so repeating it adds no second observer.
    if (hostReach_)
        return;
    // Registered before the notifier starts, so that no early notice is lost. The centre matches
    // by name alone, so notices of other watches arrive here too.
    observer_ = NotificationCenter::defaultCenter().addObserver(
        kNetworkReachabilityChangedNotification, [this](const void* object) {
            reachabilityChanged(static_cast<QXReachability*>(const_cast<void*>(object)));
        });
    hostReach_ = QXReachability::reachabilityForInternetConnection();
    if (!hostReach_)
        return;
    hostReach_->startNotifier();
    int kind = hostReach_->currentReachabilityStatus();
    // Keeps a kind that a notice may have stored already. The delegate is not told of this first
    // state.
    if (lastKind_ == -1)
        lastKind_ = kind;
    available_ = kind >= QXReachableViaWiFi && kind <= QXReachableVia4G;
}

void NetworkStatusWatcher::reachabilityChanged(QXReachability* reachability) {
    if (!reachability)
        return;
    // From WiFi to 4G both change flags are true; from 4G to unreachable only networkChanged is.
    // An unchanged kind still calls the delegate, with both false.
    int kind = reachability->currentReachabilityStatus();
    bool addressChanged = false;
    if (kind == QXNotReachable) {
        available_ = false;
    } else if (kind >= QXReachableViaWiFi && kind <= QXReachableVia4G) {
        available_ = true;
        addressChanged = lastKind_ != kind;
    }
    bool networkChanged = lastKind_ != kind;
    // Stored only after both comparisons with the previous kind.
    lastKind_ = kind;
    if (delegate_)
        delegate_->onNetworkChanged(available_, addressChanged, networkChanged);
}
