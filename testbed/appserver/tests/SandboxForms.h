#pragma once
// The sandbox tests' client side: a reply waited for and read as the app server's JSON
// object, and an unsigned form posted with an optional token.

#include <QEventLoop>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QTimer>
#include <QUrlQuery>
#include <QVariantMap>

namespace testbed {

// Waits for the reply (at most 10 s), answers its JSON object and frees it.
inline QVariantMap answerOf(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QVariantMap answer = QJsonDocument::fromJson(reply->readAll()).toVariant().toMap();
    reply->deleteLater();
    return answer;
}

// Posts the fields as an unsigned form; a null token sends no "TOKEN" header.
inline QVariantMap postForm(QNetworkAccessManager& nam, const QUrl& url,
                            const QList<QPair<QString, QString>>& fields,
                            const QByteArray& token = {}) {
    QUrlQuery query;
    for (const auto& [key, value] : fields)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    if (!token.isNull())
        request.setRawHeader("TOKEN", token);
    return answerOf(nam.post(request, query.query(QUrl::FullyEncoded).toUtf8()));
}

} // namespace testbed
