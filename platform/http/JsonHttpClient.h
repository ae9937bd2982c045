#pragma once

#include "HttpTransport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>

namespace platform {

struct HttpError {
    QString description; // what gets logged
    int httpStatus = 0;  // 0 when no HTTP answer came
    QByteArray body;     // the body that came with a refused answer
    // The error code: InvalidJson when a body of an accepted type did not parse as JSON
    // (the code the phone platform's JSON reader gives), else 0.
    int code = 0;
    static constexpr int InvalidJson = 3840;
};

// One request in flight, and what came back once it has finished.
struct HttpOperation {
    QUrl url;
    int httpStatus = 0;
    // The reply's bytes while it is read; let go once a reply that parsed reaches its
    // success callback, which has the parsed reply (a failure keeps them in its error).
    QByteArray responseBody;
};

// POST with a JSON reply. Success needs an HTTP status in 200-299, a content type whose
// media type (case-insensitive, parameters ignored) is one of application/json, text/json,
// text/javascript, text/html and text/plain, and a body that parses as a JSON object or
// list. Everything else, transport failures and stalls included, reaches the failure
// callback. Callbacks run on the main thread.
class JsonHttpClient {
public:
    using Success = std::function<void(const HttpOperation&, const QVariant& reply)>;
    using Failure = std::function<void(const HttpOperation&, const HttpError& error)>;

    // The request is sent as a POST of `body`, with the stall timeout below.
    static std::shared_ptr<HttpOperation> post(HttpRequest request, QByteArray body,
                                               Success success, Failure failure);

    // A request with no progress for this long fails (60 s; shorter in tests).
    static void setStallTimeout(int milliseconds);
    static int stallTimeout();

    static bool isAcceptableContentType(const QByteArray& contentType);
};

} // namespace platform
