// The module behind NetworkBackend.h: requests on Qt Network. Linked only into this module,
// never into a program.
#include "NetworkBackend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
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
        reply_->disconnect();
        reply_->abort();
        reply_->deleteLater();
        reply_.clear();
    }

private:
    QPointer<QNetworkReply> reply_;
};

// How often a worker's request looks whether it is still wanted.
constexpr int StopLookMs = 50;

// What a request has come to while it runs.
struct Watch {
    bool tooLarge = false;
    bool refused = false;
    bool pastDeadline = false;
    bool stopped = false;
};

void watchRedirects(QNetworkReply* reply, const std::shared_ptr<Watch>& watch) {
    // The address redirected from: each hop is judged against the one before it.
    auto from = std::make_shared<QUrl>(reply->url());
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, from, watch](const QUrl& next) {
                         const bool web = schemeIs(next, QLatin1String("http")) ||
                                          schemeIs(next, QLatin1String("https"));
                         const bool downgrade = schemeIs(*from, QLatin1String("https")) &&
                                                !schemeIs(next, QLatin1String("https"));
                         if (next.isValid() && web && !downgrade) {
                             *from = next;
                             emit reply->redirectAllowed();
                         } else {
                             watch->refused = true;
                             reply->abort();
                         }
                     });
}

void watchSize(QNetworkReply* reply, qint64 maxBytes, const std::shared_ptr<Watch>& watch) {
    const auto refuseIfLarge = [reply, maxBytes, watch](qint64 bytes) {
        if (bytes > maxBytes && !watch->tooLarge) {
            watch->tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseIfLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseIfLarge(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [refuseIfLarge](qint64 received, qint64) { refuseIfLarge(received); });
    // Progress is told at most every so often; what waits to be read is looked at as it
    // comes, so a reply held at its read buffer's size is still found too large.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, refuseIfLarge] { refuseIfLarge(reply->bytesAvailable()); });
}

HttpResult resultOf(QNetworkReply* reply, const HttpRequest& request, const Watch& watch) {
    HttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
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
    // Only what arrived is read: read(n) sets aside n bytes first, and a reply of a few
    // hundred bytes would keep the whole cap's worth of memory with its body.
    result.body = request.maxBytes >= 0
                      ? reply->read(std::min(reply->bytesAvailable(), request.maxBytes + 1))
                      : reply->readAll();
    if (request.maxBytes >= 0 && result.body.size() > request.maxBytes) {
        result.error = HttpResult::Error::TooLarge;
        result.errorString = QStringLiteral("reply larger than %1 bytes").arg(request.maxBytes);
        result.body.clear();
        return result;
    }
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
    if (request.redirects == HttpRequest::Redirects::WebOnly)
        watchRedirects(reply, watch);
    if (request.maxBytes >= 0)
        watchSize(reply, request.maxBytes, watch);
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
            manager = std::make_unique<QNetworkAccessManager>();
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
            manager = new QNetworkAccessManager(owner);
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
