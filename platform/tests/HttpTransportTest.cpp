#include "HttpTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpTransfer;
using platform::HttpTransport;

namespace transporttest {

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Answers "/ok" at once and leaves every other request without an answer, on loopback.
class HoldingServer {
public:
    HoldingServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    ++requests;
                    if (request->startsWith("GET /ok "))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                      "Content-Length: 2\r\n\r\nok");
                    request->clear();
                });
            }
        });
    }
    QUrl url(const char* path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int requests = 0;

private:
    QTcpServer server_;
};

} // namespace transporttest

using transporttest::HoldingServer;

// A page of pictures fills every connection a pool may open to a server; a request of another
// pool (a screen's own request to the same server) is still answered at once.
TEST(HttpTransport, ARequestNeverWaitsBehindAnotherPoolsConnections) {
    HoldingServer server;
    std::vector<std::shared_ptr<HttpTransfer>> held;
    int heldAnswers = 0;
    constexpr int kPictures = 8; // more than a pool opens to one server
    for (int i = 0; i < kPictures; ++i) {
        HttpRequest picture;
        picture.url = server.url("/held");
        picture.pool = HttpRequest::Pool::Pictures;
        held.push_back(HttpTransport::send(picture, [&](HttpResult) { ++heldAnswers; }));
    }
    // Every connection the pool opens is taken before the other request goes.
    ASSERT_TRUE(transporttest::waitUntil([&] { return server.requests >= 6; }));

    HttpRequest request;
    request.url = server.url("/ok");
    request.pool = HttpRequest::Pool::Requests;
    std::optional<HttpResult> answer;
    HttpTransport::send(request, [&](HttpResult result) { answer = std::move(result); });
    ASSERT_TRUE(transporttest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, HttpResult::Error::None);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
    EXPECT_EQ(answer->contentType, "text/plain");

    // Cancelled requests are never answered, not even by their connection's end.
    for (const auto& transfer : held)
        transfer->cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(heldAnswers, 0);
}

// A cap bounds what a reply may bring, not what a small reply keeps: the body of a two-byte
// answer holds about two bytes, whatever the cap (the app server's replies are capped at
// 16 MiB, and every reply read with that much set aside kept it with its body).
TEST(HttpTransport, ASmallReplyUnderALargeCapKeepsOnlyItsBytes) {
    HoldingServer server;
    HttpRequest request;
    request.url = server.url("/ok");
    request.maxBytes = qint64(64) << 20;
    std::optional<HttpResult> answer;
    HttpTransport::send(request, [&](HttpResult result) { answer = std::move(result); });
    ASSERT_TRUE(transporttest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, HttpResult::Error::None);
    EXPECT_EQ(answer->body, "ok");
    EXPECT_LT(answer->body.capacity(), 4096);
}
