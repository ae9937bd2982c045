/*
 * Posts a body through HttpTransport and sorts the reply into a parsed JSON value or a described
 * error. post prepares the request and starts it on the main thread; finish then checks the
 * transport outcome, the status, the content type and the JSON, in that order, and the first check
 * that fails decides the error. One shared HttpOperation runs through it all: the caller gets it
 * at once, and finish fills it in before a callback sees it.
 */
#include "JsonHttpClient.h"

#include "Dispatch.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <atomic>

namespace platform {

namespace {

std::atomic<int> stallTimeoutMs{60000};

// The app server's longest list is well under a megabyte; a reply past this is refused as it
// arrives rather than held whole and parsed on the main thread.
constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

void finish(const std::shared_ptr<HttpOperation>& operation, HttpResult reply,
            const JsonHttpClient::Success& success, const JsonHttpClient::Failure& failure);

} // namespace

void JsonHttpClient::setStallTimeout(int milliseconds) {
    stallTimeoutMs.store(milliseconds);
}
int JsonHttpClient::stallTimeout() {
    return stallTimeoutMs.load();
}

bool JsonHttpClient::isAcceptableContentType(const QByteArray& contentType) {
    // "Text/HTML; charset=utf-8" is compared as "text/html". A missing header splits into one
    // empty element, so first() has something to return and the type is rejected.
    const QByteArray media = contentType.split(';').first().trimmed().toLower();
    return media == "application/json" || media == "text/json" || media == "text/javascript" ||
           media == "text/html" || media == "text/plain";
}

std::shared_ptr<HttpOperation> JsonHttpClient::post(HttpRequest request, QByteArray body,
                                                    Success success, Failure failure) {
    auto operation = std::make_shared<HttpOperation>();
    operation->url = request.url;
    request.method = HttpRequest::Method::Post;
    request.body = std::move(body);
    request.pool = HttpRequest::Pool::Requests;
    // A negative cap means the request set none. A smaller cap chosen by the caller is kept; a
    // larger one is lowered to the limit.
    if (request.maxBytes < 0 || request.maxBytes > kMaxReplyBytes)
        request.maxBytes = kMaxReplyBytes;
    // Owns copies of the request and callbacks, as it may run after post has returned. It moves
    // its request out when it runs, so it can run only once.
    auto start = [=]() mutable {
        // Read when the request starts, not when post is called, and it replaces a timeout the
        // caller put in the request.
        request.timeoutMs = stallTimeout();
        HttpTransport::send(std::move(request), [=](HttpResult reply) {
            finish(operation, std::move(reply), success, failure);
        });
    };
    // HttpTransport::send belongs to the main thread. From another thread the start is queued, so
    // post can return before the request has gone out.
    if (MainQueue::isMainThread())
        start();
    else
        MainQueue::async(std::move(start));
    return operation;
}

namespace {

void finish(const std::shared_ptr<HttpOperation>& operation, HttpResult reply,
            const JsonHttpClient::Success& success, const JsonHttpClient::Failure& failure) {
    operation->httpStatus = reply.status;
    operation->responseBody = std::move(reply.body);
    const QByteArray contentType = reply.contentType;

    HttpError error;
    error.httpStatus = operation->httpStatus;
    error.body = operation->responseBody;
    const int code = operation->httpStatus;
    // A 2xx status can arrive before the transfer fails, for example a 200 whose body then passes
    // the cap. That is reported in the transport's words, while a 404 also marked Failed goes on
    // to the status message below.
    const bool cutOff = reply.error != HttpResult::Error::None && code >= 200 && code <= 299;
    if (code == 0 || cutOff) {
        error.description = reply.error == HttpResult::Error::TimedOut
                                ? QStringLiteral("The request timed out.")
                                : reply.errorString;
    } else if (code < 200 || code > 299) {
        error.description = QStringLiteral("Request failed: unacceptable status (%1)").arg(code);
    } else if (!JsonHttpClient::isAcceptableContentType(contentType)) {
        error.description = QStringLiteral("Request failed: unacceptable content-type: %1")
                                .arg(contentType.isEmpty() ? QStringLiteral("(none)")
                                                           : QString::fromUtf8(contentType));
    } else {
        QJsonParseError parseError;
        QVariant parsed;
        {
            const QJsonDocument document =
                QJsonDocument::fromJson(operation->responseBody, &parseError);
            if (parseError.error == QJsonParseError::NoError && !document.isNull())
                parsed = document.toVariant();
        }
        if (parsed.isValid()) {
            // The bytes and the parsed document are let go before the reply is handled: a
            // long list's rows are then built in their place rather than above them, and the
            // memory the reading took goes back when the reply is done with.
            error = HttpError();
            // error.body shares its buffer with responseBody, so the bytes are freed only once
            // both have let go of them.
            operation->responseBody = QByteArray();
            if (success)
                success(*operation, parsed);
            return;
        }
        error.description =
            QStringLiteral("Invalid JSON in the reply: %1").arg(parseError.errorString());
        // Set for a parse failure alone; the other failures leave the code at 0 and are told apart
        // by status and description.
        error.code = HttpError::InvalidJson;
    }
    if (failure)
        failure(*operation, error);
}

} // namespace

} // namespace platform
