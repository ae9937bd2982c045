/*
 * Builds POST requests to the app server and hands them to the JSON client, with a form-encoded or
 * a multipart body. Both overloads start from one helper that sets the address, the redirect
 * policy and the two optional headers, then add their own content type and body. Nothing is kept
 * between calls, and the signature is sent as the caller passes it, without being computed or
 * compared with the parameters here.
 */
#include "SignedRequestManager.h"

#include "FormEncoding.h"
#include "Values.h"

#include <QUrl>

namespace {

constexpr char kDefaultBaseAddress[] = "https://api.kuvo.example/";

platform::HttpRequest signedRequest(const QString& url, const QString& sign,
                                    const QVariant& token) {
    platform::HttpRequest request;
    request.url = QUrl(url);
    // TOKEN, sign and the form go to the address asked and nowhere else: a redirect is
    // answered as it came (a status outside 200-299, so the request's failure).
    request.redirects = platform::HttpRequest::Redirects::Refuse;
    // Null and empty differ: a null sign adds no header, an empty one that is not null still does.
    if (!sign.isNull())
        request.headers.append({"sign", sign.toUtf8()});
    if (!platform::isAbsent(token) && !platform::isNull(token)) {
        // An empty value must stay a header: a null QByteArray would remove it.
        QByteArray value = platform::textForm(token).toUtf8();
        if (value.isNull())
            value = QByteArray("");
        request.headers.append({"TOKEN", value});
    }
    return request;
}

} // namespace

std::shared_ptr<SignedRequestManager::Operation>
SignedRequestManager::POST(const QString& url, const QString& sign, const QVariant& token,
                           const QVariantMap& parameters, Success success, Failure failure) {
    platform::HttpRequest request = signedRequest(url, sign, token);
    request.headers.append(
        {"Content-Type", QByteArray("application/x-www-form-urlencoded; charset=utf-8")});
    return platform::JsonHttpClient::post(std::move(request), platform::formUrlEncoded(parameters),
                                          std::move(success), std::move(failure));
}

std::shared_ptr<SignedRequestManager::Operation>
SignedRequestManager::POST(const QString& url, const QString& sign, const QVariant& token,
                           const QVariantMap& parameters, BodyBlock constructingBodyWithBlock,
                           Success success, Failure failure) {
    platform::MultipartFormData formData;
    formData.appendParameters(parameters);
    // The block adds its parts after the plain parameters and runs before POST returns, so it must
    // not keep the reference to this local form.
    if (constructingBodyWithBlock)
        constructingBodyWithBlock(formData);
    platform::HttpRequest request = signedRequest(url, sign, token);
    // Type and body must come from the same form object: the boundary named in the header has to
    // match the one between the parts.
    request.headers.append({"Content-Type", formData.contentType()});
    return platform::JsonHttpClient::post(std::move(request), formData.body(), std::move(success),
                                          std::move(failure));
}

QString SignedRequestManager::baseAddress() {
    QString base = qEnvironmentVariable("KUVO_BASE_URL");
    // A variable that is set but empty counts as unset. The slash is added because urlForPath
    // joins without one: `host/app` and `rides` give `host/app/rides`.
    if (base.isEmpty())
        base = QLatin1String(kDefaultBaseAddress);
    if (!base.endsWith(u'/'))
        base += u'/';
    return base;
}
