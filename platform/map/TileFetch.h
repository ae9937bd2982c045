#pragma once

// Fetches one tile over HTTP/1.1 on the calling thread (a worker of the tile source's own),
// blocking until it is in or refused. Each thread keeps its one connection to the tile server
// open between tiles, so the next tile costs a request and its reply and nothing more: no
// connection set up, no trip through a network thread and the main thread's event loop for
// every header and every chunk of a tile of a few kilobytes.
//
// The rules are the image loader's: a redirect only to http or https and never from https
// down (at most five of them), the bytes capped as they arrive (an announced length past the
// cap ends the fetch before any body is read), and no reply but a 200 is a tile.

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <memory>

namespace platform {
class WorkerPool;
}

namespace platform::tilefetch {

// The threads tiles are fetched on, each with its own kept connection.
constexpr int kWorkers = 8;
WorkerPool& workers();

struct Request {
    QUrl url;
    QByteArray userAgent;
    qint64 maxBytes = 0;
    // The longest wait for the server's next bytes (or for the connection) in ms.
    int timeoutMs = 15000;
    // Set when nobody wants the tile any more: the fetch ends at its next wait.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

// The body of a 200 reply within the cap; empty for anything else.
QByteArray fetch(const Request& request);

// Closes this thread's kept connection (tests, and a thread about to end).
void closeConnection();

} // namespace platform::tilefetch
