#pragma once

#include "HttpTransport.h"

// The seam between HttpTransport and the network module (kuvo_network), which carries Qt
// Network. Only the types of HttpTransport.h cross it.
namespace platform::network {

class NetworkBackend {
public:
    // Main thread; the completion runs there too, never before this returns.
    virtual std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) = 0;
    // On the calling thread, one of HttpTransport's workers (see fetchOnWorker), with an
    // access manager that thread keeps until it ends: sends the request and waits for its
    // end, or for `stop` (looked at a few times a second) to say nobody wants it any more.
    virtual HttpResult fetchHere(const HttpRequest& request, const std::function<bool()>& stop) = 0;
    // Main thread, at the end of main while the application still exists: ends every request
    // still out without its completion and stops the transport's threads (see
    // HttpTransport::shutDown). Sends no more after it.
    virtual void shutDown() = 0;

protected:
    ~NetworkBackend() = default; // the module's own, for the life of the program
};

// The module's one entry point.
using NetworkBackendEntry = NetworkBackend* (*)();
inline constexpr char kNetworkBackendSymbol[] = "kuvoNetworkBackend";

} // namespace platform::network
