// The module behind NetworkBackend.h: requests on Qt Network. Linked only into this module,
// never into a program.
#include "NetworkBackend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadStorage>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace platform::network {

namespace {

bool schemeIs(const QUrl& url, QLatin1String scheme) {
    return url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

class QtTransfer : public HttpTransfer {
public:
    explicit QtTransfer(QNetworkReply* reply) : reply_(reply) {}
    void cancel() override {
        if (!reply_)
            return;
        // Only the transport's own handlers go (they all have the reply as their receiver): the
        // reply's links to its network side stay, so the abort reaches it, and the connection
        // is let go of there rather than left waiting for the body to be taken.
        QObject::disconnect(reply_, nullptr, reply_, nullptr);
        reply_->abort();
        reply_->deleteLater();
        reply_.clear();
    }

private:
    QPointer<QNetworkReply> reply_;
};

// Qt reads a direct plain-http connection through a socket with no buffer of its own, and a
// body's bytes are taken from it in one go for as long as the kernel holds any: a server that
// keeps it full at loopback speed has gigabytes read before the reply's window or an abort can
// act (they reach the network thread between two such reads). A connection through a proxy is
// read through a 64 KiB buffer, refilled once a turn of the network thread's event loop. The
// proxy named here is the application's default one, which is none unless the program sets
// one (as before): the connection still goes straight to the server, only read a buffer at a
// time.
class BufferedConnections : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery&) override {
        return {QNetworkProxy(QNetworkProxy::DefaultProxy)};
    }
};

// An access manager of the transport's.
std::unique_ptr<QNetworkAccessManager> newManager(QObject* owner = nullptr) {
    auto manager = std::make_unique<QNetworkAccessManager>(owner);
    manager->setProxyFactory(new BufferedConnections); // the manager's
    return manager;
}

// How often a worker's request looks whether it is still wanted.
constexpr int StopLookMs = 50;

// How much of a body the network thread hands over before the reader has taken it. The hand-
// over goes through the reader's event loop: unbounded, a server as fast as loopback fills the
// memory with hundreds of megabytes before the reader has looked at the first of them. Every
// reply is read as it comes (see watchBody), or it would stall at this much.
constexpr qint64 ReadWindowBytes = 64 * 1024;

// What a request has come to while it runs.
struct Watch {
    bool tooLarge = false;
    bool refused = false;
    bool pastDeadline = false;
    bool stopped = false;
    // The body as it is taken from the reply, up to the cap: what went into the room set aside
    // for it, then the pieces that did not.
    QByteArray body;
    QByteArrayList pieces;
    qint64 bodyBytes = 0;
};

// The window is told to the reply's network side, which exists once the reply has started: at
// once for a get, from the event loop for a post (queued before this is).
void setWindow(QNetworkReply* reply) {
    reply->setReadBufferSize(ReadWindowBytes);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(ReadWindowBytes); }, Qt::QueuedConnection);
}

void watchRedirects(QNetworkReply* reply, const std::shared_ptr<Watch>& watch) {
    // The address redirected from: each hop is judged against the one before it.
    auto from = std::make_shared<QUrl>(reply->url());
    QObject::connect(
        reply, &QNetworkReply::redirected, reply, [reply, from, watch](const QUrl& next) {
            const bool web =
                schemeIs(next, QLatin1String("http")) || schemeIs(next, QLatin1String("https"));
            const bool downgrade =
                schemeIs(*from, QLatin1String("https")) && !schemeIs(next, QLatin1String("https"));
            if (next.isValid() && web && !downgrade) {
                *from = next;
                emit reply->redirectAllowed();
                // The next hop has a network side of its own, made two turns of
                // the event loop from here (the reply queues its following, which
                // queues the new request): it gets the window after those.
                QMetaObject::invokeMethod(
                    reply,
                    [reply] {
                        QMetaObject::invokeMethod(
                            reply, [reply] { setWindow(reply); }, Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
            } else {
                watch->refused = true;
                reply->abort();
            }
        });
}

// Takes what has come of the body, so that the network thread hands over the next of it; past
// the cap the reply ends there. A body of a length told beforehand, within a cap, goes into
// room set aside for it; any other is kept in the pieces it came in, joined at its end: one
// array grown as it comes would be copied over and over, and leave that much more behind.
void takeBody(QNetworkReply* reply, qint64 maxBytes, Watch& watch) {
    if (watch.bodyBytes == 0 && watch.body.capacity() == 0) {
        const QVariant told = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 length = told.isValid() ? told.toLongLong() : -1;
        if (length > 0 && length <= maxBytes)
            watch.body.reserve(qsizetype(length));
    }
    while (!watch.tooLarge) {
        // One byte more than is waiting, so that the read asks the reply for more: that is what
        // tells the network thread its window has been taken.
        qint64 wanted = reply->bytesAvailable() + 1;
        if (maxBytes >= 0)
            wanted = std::min(wanted, maxBytes + 1 - watch.bodyBytes);
        QByteArray piece = reply->read(wanted);
        if (piece.isEmpty())
            return;
        watch.bodyBytes += piece.size();
        if (watch.pieces.isEmpty() && watch.body.capacity() - watch.body.size() >= piece.size())
            watch.body.append(piece);
        else
            watch.pieces.append(std::move(piece));
        if (maxBytes >= 0 && watch.bodyBytes > maxBytes) {
            watch.tooLarge = true;
            watch.body = QByteArray();
            watch.pieces.clear();
            reply->abort();
        }
    }
}

void watchBody(QNetworkReply* reply, qint64 maxBytes, const std::shared_ptr<Watch>& watch) {
    // Before anything of the body can have come.
    setWindow(reply);
    if (maxBytes >= 0)
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, watch] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes && !watch->tooLarge) {
                watch->tooLarge = true;
                reply->abort();
            }
        });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, maxBytes, watch] { takeBody(reply, maxBytes, *watch); });
}

HttpResult resultOf(QNetworkReply* reply, const HttpRequest& request, Watch& watch) {
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // The last of the body, come with the end.
    if (!watch.refused && !watch.pastDeadline && !watch.stopped)
        takeBody(reply, request.maxBytes, watch);
    if (watch.tooLarge) {
        result.error = HttpResult::Error::TooLarge;
        result.errorString = QStringLiteral("reply larger than %1 bytes").arg(request.maxBytes);
        return result;
    }
    if (watch.refused) {
        result.error = HttpResult::Error::Refused;
        result.errorString = QStringLiteral("redirect refused");
        return result;
    }
    if (watch.pastDeadline) {
        result.error = HttpResult::Error::TimedOut;
        result.errorString = QStringLiteral("not done within %1 ms").arg(request.deadlineMs);
        return result;
    }
    if (watch.stopped) {
        result.error = HttpResult::Error::Failed;
        result.errorString = QStringLiteral("the request is no longer wanted");
        return result;
    }
    if (!watch.pieces.isEmpty()) {
        if (!watch.body.isEmpty())
            watch.pieces.prepend(watch.body);
        watch.body = watch.pieces.size() == 1 ? watch.pieces.takeFirst() : watch.pieces.join();
        watch.pieces.clear();
    }
    watch.body.squeeze(); // a body shorter than it was told keeps no more than its bytes
    result.body = std::move(watch.body);
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::OperationCanceledError: // how a transfer timeout ends a reply
    case QNetworkReply::TimeoutError:
        result.error = HttpResult::Error::TimedOut;
        result.errorString = reply->errorString();
        break;
    default:
        result.error = HttpResult::Error::Failed;
        result.errorString = reply->errorString();
        break;
    }
    return result;
}

// Sends the request on the manager, under its rules: redirects, caps, time-outs, deadline.
QNetworkReply* start(QNetworkAccessManager& manager, const HttpRequest& request,
                     const std::shared_ptr<Watch>& watch) {
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers)
        // A null value would remove the header rather than send it empty.
        qrequest.setRawHeader(name, value.isNull() ? QByteArray("") : value);
    // Nothing is asked packed unless the caller asks so (and then it comes as it was sent): a
    // reply within its cap never unpacks to more, and what a server packs unasked stays packed.
    if (!qrequest.hasRawHeader("Accept-Encoding"))
        qrequest.setRawHeader("Accept-Encoding", "identity");
    // HTTP/1.1, also where the server would rather speak HTTP/2: over HTTP/2 Qt gives the server
    // room for more of a body as soon as its bytes arrive, whether the reply has taken them or
    // not, so a fast server fills the memory past the reply's window while its reader is busy
    // (a screen between two turns of the event loop). Over HTTP/1.1 the connection is read
    // only as the reply takes the body.
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (request.timeoutMs > 0)
        qrequest.setTransferTimeout(request.timeoutMs);
    if (request.redirects == HttpRequest::Redirects::Refuse) {
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
    } else {
        // Each redirect is looked at (see watchRedirects).
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::UserVerifiedRedirectPolicy);
        qrequest.setMaximumRedirectsAllowed(request.maxRedirects);
    }
    QNetworkReply* reply = request.method == HttpRequest::Method::Post
                               ? manager.post(qrequest, request.body)
                               : manager.get(qrequest);
    watchBody(reply, request.maxBytes, watch);
    if (request.redirects == HttpRequest::Redirects::WebOnly)
        watchRedirects(reply, watch);
    // Silence is not all a server can keep a request waiting with: a head sent a byte at a
    // time, or interim replies without end, never let a transfer time-out fire.
    if (request.deadlineMs > 0)
        QTimer::singleShot(request.deadlineMs, reply, [reply, watch] {
            if (reply->isFinished())
                return;
            watch->pastDeadline = true;
            reply->abort();
        });
    return reply;
}

// A worker thread's manager; none while it has just been let go of.
struct ThreadManager {
    std::unique_ptr<QNetworkAccessManager> manager;
};

class QtNetworkBackend : public NetworkBackend {
public:
    std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override {
        auto watch = std::make_shared<Watch>();
        QNetworkReply* reply = start(managerFor(request.pool), request, watch);
        request.body = QByteArray(); // sent: not kept for the life of the reply
        QObject::connect(
            reply, &QNetworkReply::finished, reply,
            [this, reply, watch, request = std::move(request), completion = std::move(completion)] {
                reply->deleteLater();
                if (ended_)
                    return;
                HttpResult result = resultOf(reply, request, *watch);
                if (completion)
                    completion(std::move(result));
            });
        return std::make_shared<QtTransfer>(reply);
    }

    HttpResult fetchHere(const HttpRequest& request, const std::function<bool()>& stop) override {
        // The thread's own manager, kept (and with it its connections) until the thread ends,
        // where it goes on that thread: HttpTransport::shutDown stops the threads.
        static QThreadStorage<ThreadManager*> managers;
        if (!managers.hasLocalData())
            managers.setLocalData(new ThreadManager);
        std::unique_ptr<QNetworkAccessManager>& manager = managers.localData()->manager;
        if (!manager)
            manager = newManager();
        auto watch = std::make_shared<Watch>();
        std::unique_ptr<QNetworkReply> reply(start(*manager, request, watch));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, reply.get(), [&] {
            if (!reply->isFinished() && stop()) {
                watch->stopped = true;
                reply->abort();
            }
        });
        look.start(StopLookMs);
        if (!reply->isFinished())
            loop.exec();
        HttpResult result = resultOf(reply.get(), request, *watch);
        // A request ended on our side may leave its connection behind still connecting or
        // shaking hands, and the next request would queue behind it: the manager goes, and
        // with it all its connections. (A connection that failed by itself is closed already.)
        const bool endedHere =
            watch->tooLarge || watch->refused || watch->pastDeadline || watch->stopped;
        reply.reset();
        if (endedHere)
            manager.reset();
        return result;
    }

    void shutDown() override {
        // An abort finishes its reply at once: no completion runs from now on, on screens
        // that are being closed.
        ended_ = true;
        for (QPointer<QNetworkAccessManager>& manager : managers_) {
            if (!manager)
                continue;
            const auto replies = manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
            for (QNetworkReply* reply : replies)
                reply->abort();
            // Takes its replies with it, and with them their completions, let go of here on
            // the main thread while the application still exists; stops and joins the pool's
            // network thread.
            delete manager.data();
        }
    }

private:
    QNetworkAccessManager& managerFor(HttpRequest::Pool pool) {
        QPointer<QNetworkAccessManager>& manager = managers_[int(pool)];
        if (!manager) {
            // The end of main takes every pool down (shutDown) before the application goes. A
            // screen's requests are never left to the application's own clean-up: what waits
            // for an answer (a screen held by its request) would be let go of while the
            // application is torn down. Pictures and places are the application's own and go
            // with it in a program that does not end the transport.
            QObject* owner =
                pool == HttpRequest::Pool::Requests ? nullptr : QCoreApplication::instance();
            manager = newManager(owner).release();
        }
        return *manager;
    }

    QPointer<QNetworkAccessManager> managers_[3];
    bool ended_ = false; // by shutDown; main thread only
};

} // namespace

} // namespace platform::network

extern "C" Q_DECL_EXPORT platform::network::NetworkBackend* kuvoNetworkBackend() {
    static platform::network::QtNetworkBackend backend;
    return &backend;
}
