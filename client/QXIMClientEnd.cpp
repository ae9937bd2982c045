// The end of messaging at the app's exit.
#include "QXIMClient.h"
#include "QXReachability.h"
#include "QxSdk.h"

bool QXIMClient::shutDown(int64_t realTimeoutMs) {
    // Nothing reconnects from now on: not the back-off, the network's return or a send.
    autoReconnect_ = false;
    stopRetrying();
    // The delegates go first: a message still being handed on, or a status that comes while
    // the channel ends, reaches nobody.
    setReceiveMessageDelegate(nullptr, {});
    std::shared_ptr<QXConnectionStatusDelegate> status;
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        status = std::move(statusDelegate_);
    }
    status.reset();
    if (reachability_)
        reachability_->stopNotifier();
    // The user stays: the server keeps her pushes, her store stays as it is, and the next
    // start connects her again.
    disconnect(true);
    const bool ended = ShutdownClient(realTimeoutMs);
    qxplatform::current().dispatcher->stop();
    return ended;
}
