/*
 * Answers HTTP from inside the Qt event loop: the constructor starts listening and wires the
 * socket signals, url() gives the address to load, and requests() tells how many requests have
 * been answered so far. Nothing is answered unless that loop runs.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace kuvotest {

// Serves one fixed HTML page to every request, on loopback, and counts the requests: for the
// web view's tests and the screens that show a web page.
class LoopbackPageServer {
public:
    explicit LoopbackPageServer(QByteArray html) : html_(std::move(html)) {
        // No port is given, so the system picks a free one; url() reads it back.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request_ += socket->readAll();
                    // A request's head may arrive in several reads, and its blank line marks the
                    // end.
                    if (!request_.contains("\r\n\r\n"))
                        return;
                    ++requests_;
                    request_.clear();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(html_.size()) + "\r\n\r\n" + html_);
                    // Closes once the pending bytes are written; the disconnected signal then
                    // frees the socket.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path = QStringLiteral("/promo")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray html_;
    QByteArray request_;
    int requests_ = 0;
};

} // namespace kuvotest
