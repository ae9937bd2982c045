// The module behind NetworkBackend.h: requests on Qt Network. Linked only into this module,
// never into a program.
#include "NetworkBackend.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>

namespace platform::network {

std::unique_ptr<KeptConnection> newKeptConnection(); // KeptHttpConnection.cpp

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

// What a request has come to while it runs.
struct Watch {
    bool tooLarge = false;
    bool refused = false;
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

class QtNetworkBackend : public NetworkBackend {
public:
    std::shared_ptr<HttpTransfer> send(HttpRequest request, HttpCompletion completion) override {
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
        QNetworkAccessManager& manager = managerFor(request.pool);
        QNetworkReply* reply = request.method == HttpRequest::Method::Post
                                   ? manager.post(qrequest, request.body)
                                   : manager.get(qrequest);
        auto watch = std::make_shared<Watch>();
        if (request.redirects == HttpRequest::Redirects::WebOnly)
            watchRedirects(reply, watch);
        if (request.maxBytes >= 0)
            watchSize(reply, request.maxBytes, watch);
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

    std::unique_ptr<KeptConnection> keptConnection() override { return newKeptConnection(); }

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
