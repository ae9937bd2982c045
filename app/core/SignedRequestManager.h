#pragma once

#include "JsonHttpClient.h"
#include "MultipartFormData.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

// Every call to the app server leaves the client here: a form or multipart POST with the
// headers "sign" (when the caller passes a signature) and "TOKEN" (the login token the
// caller passes: left out when it passes none, sent empty when it passes the empty text).
// They follow no redirect: a 3xx answer is the request's failure. Callbacks run on the main
// thread.
class SignedRequestManager {
public:
    using Operation = platform::HttpOperation;
    using Success = std::function<void(const Operation& operation, const QVariant& reply)>;
    using Failure =
        std::function<void(const Operation& operation, const platform::HttpError& error)>;
    using BodyBlock = std::function<void(platform::MultipartFormData& formData)>;

    // url: the base address joined with the endpoint path. sign: a null QString for none.
    // token: absent or null for none, else its text form (the record's `token` as it is).
    static std::shared_ptr<Operation> POST(const QString& url, const QString& sign,
                                           const QVariant& token, const QVariantMap& parameters,
                                           Success success, Failure failure);

    static std::shared_ptr<Operation> POST(const QString& url, const QString& sign,
                                           const QVariant& token, const QVariantMap& parameters,
                                           BodyBlock constructingBodyWithBlock, Success success,
                                           Failure failure);

    // The app server's base address, ending in "/": the compiled-in default, or the
    // environment variable KUVO_BASE_URL.
    static QString baseAddress();
    // "%@%@": the base address followed directly by the path.
    static QString urlForPath(const QString& path) { return baseAddress() + path; }
};
