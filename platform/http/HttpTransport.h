#pragma once

// The program's one road to HTTP. The transport itself (Qt Network, and the Kerberos, proxy
// and resolver libraries behind it) sits in a module of its own, kuvo_network, opened by the
// first request: a program linking the platform loads none of it before its first screen.
// Only plain types cross here.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace platform {

struct HttpRequest {
    enum class Method { Get, Post };
    // What a redirect does. Refuse: it is answered as it came (a 3xx status), so a request
    // carrying credentials reaches the address asked and nowhere else. WebOnly: followed to
    // http or https only, never from https down, at most `maxRedirects` hops; another one
    // ends the request (Refused).
    enum class Redirects { Refuse, WebOnly };
    // Requests of one pool share its connections; one pool's requests never queue behind
    // another's (a screen's signed request behind a page of pictures).
    enum class Pool { Requests, Pictures, Places };

    Method method = Method::Get;
    QUrl url;
    // Sent as given; an empty value is sent too. Without an Accept-Encoding of its own, a
    // request asks for "identity": nothing comes packed to unpack past the cap, and a body a
    // server packs all the same comes as it was sent.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Redirects redirects = Redirects::Refuse;
    int maxRedirects = 5;
    Pool pool = Pool::Requests;
    int timeoutMs = 0; // no progress for this long ends the request (TimedOut); 0: no limit
    // The whole exchange (connecting, the TLS handshake, every redirect and byte) ends within
    // this many ms of the request going out, whatever the server sends (TimedOut); 0: no limit.
    int deadlineMs = 0;
    // More announced or arriving ends it before it is all in memory. Whatever the server's pace,
    // a body is taken as it comes, a small window at a time: a reply holds about its cap.
    qint64 maxBytes = -1;
};

struct HttpResult {
    enum class Error {
        None,
        TimedOut, // no progress within the request's timeout, or not done by its deadline
        TooLarge, // more than the request's cap was announced or arrived
        Refused,  // a redirect the request does not follow
        Failed,   // the transport's failure, or an HTTP error status (see `status`)
    };
    Error error = Error::None;
    QString errorString; // the transport's own words for a failure
    int status = 0;      // 0 when no HTTP answer came
    QByteArray contentType;
    QByteArray body; // within the cap: a reply past it has none
};

// One request in flight.
class HttpTransfer {
public:
    virtual ~HttpTransfer() = default;
    // Ends the request; its completion is not called. Main thread.
    virtual void cancel() = 0;
};

using HttpCompletion = std::function<void(HttpResult result)>;

class HttpTransport {
public:
    // Sends the request; the completion runs on the main thread, never before this returns.
    // Main thread. The first request opens the network module; when it cannot be opened,
    // every request fails with the reason.
    static std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion);

    // Requests made and waited for off the main thread (map tiles), on threads of the
    // transport's own, at most this many at once. Each thread has an access manager of its
    // own, and with it its connections, kept open between its requests; a request's pool does
    // not apply there.
    static constexpr int kWorkerThreads = 8;
    // Runs `work` on one of those threads, or not at all once the transport has ended. Any
    // thread.
    static void startOnWorker(std::function<void()> work);
    // On one of those threads: sends the request and returns its result once it has ended.
    // Setting `cancelled` ends it (Failed) within a tenth of a second, whatever it is at
    // (connecting, shaking hands, reading), as does the transport's end.
    static HttpResult fetchOnWorker(const HttpRequest& request,
                                    const std::shared_ptr<const std::atomic<bool>>& cancelled);
    // Opens the module now rather than at the first request. Any thread.
    static bool load(QString* error = nullptr);
    // Whether the module has been opened (tests of what a start loads).
    static bool loaded();
    // The end of the transport, called by main before the application object goes. Every
    // request still out is ended without its completion, which is let go of here, on the main
    // thread (it may hold the last reference to a screen waiting for its answer), and the
    // transport's network threads are stopped: none of them may deliver an event after the
    // application is gone. The requests of the worker threads end too, and the threads stop,
    // each taking its access manager and its connections (TLS ones too) with it while Qt
    // Network is all there. A request sent after it fails, as one the module could not send.
    // Main thread; does nothing when no request ever opened the module.
    static void shutDown();
};

} // namespace platform
