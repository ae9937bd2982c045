#include "TileFetch.h"

#include "Dispatch.h"
#include "HttpTransport.h"

#include <QThreadStorage>

namespace platform::tilefetch {

namespace {

// The workers and their connections, kept in Qt's thread storage rather than as thread_locals:
// a connection goes when its worker's thread finishes, while that thread's event dispatcher
// (which the socket's notifiers belong to) is still there. The pool is the last member, so
// its threads are gone before the storage is.
struct Workers {
    QThreadStorage<KeptConnection*> connections;
    WorkerPool pool{kWorkers};
};

Workers& fetchWorkers() {
    static Workers workers;
    return workers;
}

// This thread's connection; null when the network cannot be opened.
KeptConnection* kept() {
    QThreadStorage<KeptConnection*>& connections = fetchWorkers().connections;
    if (!connections.hasLocalData())
        connections.setLocalData(HttpTransport::keptConnection().release());
    return connections.localData();
}

} // namespace

WorkerPool& workers() {
    return fetchWorkers().pool;
}

void closeConnection() {
    QThreadStorage<KeptConnection*>& connections = fetchWorkers().connections;
    if (connections.hasLocalData() && connections.localData())
        connections.localData()->close();
}

QByteArray fetch(const Request& request) {
    KeptConnection* connection = kept();
    if (!connection)
        return {};
    KeptRequest kept;
    kept.url = request.url;
    kept.userAgent = request.userAgent;
    kept.accept = "image/png, image/*;q=0.8";
    kept.maxBytes = request.maxBytes;
    kept.timeoutMs = request.timeoutMs;
    kept.cancelled = request.cancelled;
    return connection->get(kept);
}

} // namespace platform::tilefetch
