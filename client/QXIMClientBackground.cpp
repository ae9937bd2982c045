// Network changes and the app's moves between background and foreground, told to
// the channel as environment events; the reconnection when the network returns and,
// with a back-off, after the channel has given up while the network is up; the
// 120-second window after which a backgrounded app lets the channel go.
#include "QXIMClient.h"
#include "QXIMClientDevice.h"
#include "QXReachability.h"

#include <algorithm>

namespace {

constexpr const char* kSuspendDateKey = "Qexon_SuspendDelayDate";
constexpr int64_t kBackgroundWindowMs = 120'000;
constexpr int64_t kBackgroundPassMs = 1'000;
constexpr int64_t kReconnectDelayMs = 1'000;
// The channel gives up after five attempts and nothing else connects while the network
// stays up: the facade tries again after these waits, doubling from the first to the last.
constexpr int64_t kRetryFirstMs = 30'000;
constexpr int64_t kRetryLastMs = 300'000;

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

QXConnectOutcome QXConnectOutcomeForCode(int64_t code) {
    switch (code) {
    case 0:
    case 10004:
        return QXConnectOutcome::Connected;
    case 100:  // the channel is gone
    case 900:  // no acknowledgement in time
    case 901:  // no complete answer
    case 902:  // the lookup refused or nowhere to look
    case 904:  // the lookup did not answer
    case 1002: // the server ended the connection for its own sake
    case 2003: // a refused connection, or the server said it is unavailable
    case 3001: // no network, the ping unanswered, the channel gave up
    case 3002: // the lookup answered an HTTP error
    case 3003: // the lookup answered without a server
    case 3004: // the lookup's name did not resolve
    case 3005: // no socket for the lookup
    case 3006: // the connection broke
    case 9002:
        return QXConnectOutcome::NoServer;
    case 1:
    case 2:
    case 3:
    case 10000:
        return QXConnectOutcome::Neither;
    default:
        return QXConnectOutcome::Refused;
    }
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
        } else if (reachable(kind) && autoReconnect_.load() && retryPending()) {
            // Not connected yet, and the back-off stopped while there was no network: its
            // return tries again, as it does for a connection that was lost.
            qxplatform::current().dispatcher->dispatch(qxplatform::Queue::Main, kReconnectDelayMs,
                                                       [this] { performDelayReconnect(); });
        }
    }
    lastKind_ = kind;
}

void QXIMClient::performDelayReconnect() {
    reconnectAutomatically([this](int64_t code) { lastStatus_ = code != 0 ? 101 : 0; });
}

bool QXIMClient::connectionFailed(int64_t code) {
    switch (QXConnectOutcomeForCode(code)) {
    case QXConnectOutcome::Connected:
    case QXConnectOutcome::Neither:
        return false;
    case QXConnectOutcome::Refused:
        // Nothing may take the session back (not a send, the back-off, the network's return or
        // the app's) until the user connects again: the same refusal would come back each
        // time, and after a login elsewhere two devices of one user would take it from each
        // other on every send.
        stopRetrying();
        return autoReconnect_.exchange(false);
    case QXConnectOutcome::NoServer:
        break;
    }
    uint64_t ticket;
    int64_t delay;
    {
        std::lock_guard<std::mutex> hold(retryLock_);
        if (!autoReconnect_.load())
            return false;
        // Timed from the latest failure: while a channel still tries, its failed attempts
        // push the wait on, so the next reconnection comes only once it has given up.
        retryPending_ = true;
        ticket = ++retryTicket_;
        delay = retryDelayMs_ > 0 ? retryDelayMs_ : kRetryFirstMs;
    }
    scheduleRetry(ticket, delay);
    return false;
}

void QXIMClient::connectionMade() {
    stopRetrying();
}

void QXIMClient::stopRetrying() {
    std::lock_guard<std::mutex> hold(retryLock_);
    retryPending_ = false;
    ++retryTicket_;
    retryDelayMs_ = 0;
}

bool QXIMClient::retryPending() const {
    std::lock_guard<std::mutex> hold(retryLock_);
    return retryPending_;
}

void QXIMClient::scheduleRetry(uint64_t ticket, int64_t delayMs) {
    qxplatform::current().dispatcher->dispatch(qxplatform::Queue::Main, delayMs,
                                               [this, ticket] { retryAfterBackoff(ticket); });
}

void QXIMClient::retryAfterBackoff(uint64_t ticket) {
    uint64_t next;
    int64_t delay;
    {
        std::lock_guard<std::mutex> hold(retryLock_);
        if (!retryPending_ || ticket != retryTicket_)
            return;
        if (!autoReconnect_.load()) {
            retryPending_ = false;
            return;
        }
        // Without a network nothing is tried: its return reconnects (reachabilityChanged),
        // and a failure of that starts the wait again.
        if (!reachable(lastKind_.load()))
            return;
        delay = std::min((retryDelayMs_ > 0 ? retryDelayMs_ : kRetryFirstMs) * 2, kRetryLastMs);
        retryDelayMs_ = delay;
        next = ++retryTicket_;
    }
    // The next one, unless a connection is made first; a failure heard meanwhile moves it on.
    scheduleRetry(next, delay);
    performDelayReconnect();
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
