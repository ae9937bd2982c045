// Network changes and the app's moves between background and foreground, told to
// the channel as environment events; the reconnection when the network returns;
// the 120-second window after which a backgrounded app lets the channel go.
#include "QXIMClient.h"
#include "QXIMClientDevice.h"
#include "QXReachability.h"

namespace {

constexpr const char* kSuspendDateKey = "Qexon_SuspendDelayDate";
constexpr int64_t kBackgroundWindowMs = 120'000;
constexpr int64_t kBackgroundPassMs = 1'000;
constexpr int64_t kReconnectDelayMs = 1'000;

void tellChannel(uint32_t event, std::optional<std::string> attachment = std::nullopt) {
    QXIMClient::sharedQXIMClient().setEnviromentChangedListener(
        event, attachment, [](int64_t, std::optional<std::string>) {});
}

bool reachable(int kind) {
    return kind >= QXReachableViaWiFi && kind <= QXReachableVia4G;
}

} // namespace

void QXIMClient::startReachabilityWatch() {
    appState_ = QXEnvironmentAppResumed;
    reachability_ = QXReachability::reachabilityForInternetConnection();
    if (!reachability_)
        return;
    reachability_->startNotifier();
    lastKind_ = reachability_->currentReachabilityStatus();
    // The device report reads the same watch for its network kind.
    std::weak_ptr<QXReachability> weak = reachability_;
    qxdevice::setWiFiReachableProbe([weak] {
        auto reach = weak.lock();
        return reach && reach->currentReachabilityStatus() == QXReachableViaWiFi;
    });
    qxplatform::NotificationCenter::defaultCenter().addObserver(
        kNetworkReachabilityChangedNotification, [this](const void* object) {
            reachabilityChanged(static_cast<QXReachability*>(const_cast<void*>(object)));
        });
}

void QXIMClient::reachabilityChanged(QXReachability* reachability) {
    if (!reachability)
        return;
    int kind = reachability->currentReachabilityStatus();
    if (kind != lastKind_.load()) {
        tellChannel(QXEnvironmentNetworkChanged, reachable(kind) ? "1" : "0");
        if (connected_.load()) {
            auto delegate = connectionStatusDelegate();
            if (!reachable(kind)) {
                if (delegate)
                    delegate->responseConnectionStatus(QXConnectionStatusNetworkUnavailable);
            } else {
                if (delegate)
                    delegate->responseConnectionStatus(QXConnectionStatusForNetworkKind(kind));
                // Logged in elsewhere: coming back must not take the session back.
                if (lastStatus_.load() != 1001)
                    qxplatform::current().dispatcher->dispatch(qxplatform::Queue::Main,
                                                               kReconnectDelayMs,
                                                               [this] { performDelayReconnect(); });
            }
        }
    }
    lastKind_ = kind;
}

void QXIMClient::performDelayReconnect() {
    reconnectAutomatically([this](int64_t code) { lastStatus_ = code != 0 ? 101 : 0; });
}

void QXIMClient::handleAppSuspend() {
    tellChannel(QXEnvironmentAppSuspended);
    appState_ = QXEnvironmentAppSuspended;
    auto platform = qxplatform::current();
    platform.defaults->setDouble(
        kSuspendDateKey, static_cast<double>(qxplatform::clockOf(platform).WallMs()) / 1000.0);
    platform.defaults->synchronize();
    // A background task has no meaning here; the window is a worker that looks at
    // the stored date once a second.
    platform.dispatcher->dispatch(qxplatform::Queue::Background, 0, [this] { backgroundPass(); });
}

void QXIMClient::backgroundPass() {
    auto platform = qxplatform::current();
    // Read again on every pass: a later move to the background extends the window.
    double since = platform.defaults->doubleForKey(kSuspendDateKey).value_or(0);
    auto nowMs = qxplatform::clockOf(platform).WallMs();
    if (static_cast<double>(nowMs) - since * 1000.0 < static_cast<double>(kBackgroundWindowMs)) {
        platform.dispatcher->dispatch(qxplatform::Queue::Background, kBackgroundPassMs,
                                      [this] { backgroundPass(); });
        return;
    }
    if (appState_.load() != QXEnvironmentAppResumed)
        tellChannel(QXEnvironmentBackgroundWindowOver);
}

void QXIMClient::handleAppResume() {
    tellChannel(QXEnvironmentAppResumed);
    appState_ = QXEnvironmentAppResumed;
}
