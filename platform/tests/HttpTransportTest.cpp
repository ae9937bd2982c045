#include "HttpTransport.h"

#include "CaseInAChild.h"
#include "Dispatch.h"
#include "LoopbackSockets.h"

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

#ifdef __linux__
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

#ifdef __linux__
namespace transporttest {

// Whether a thread of this process bears the name Qt gives a network manager's thread (the
// kernel keeps its first 15 characters). Plain system calls: it is also asked after main.
bool aNetworkThreadRuns() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
        if (std::FILE* comm = std::fopen(path.c_str(), "r")) {
            char name[32] = {};
            found = found || (std::fgets(name, sizeof name, comm) &&
                              std::strncmp(name, "QNetworkAccessM", 15) == 0);
            std::fclose(comm);
        }
    }
    closedir(tasks);
    return found;
}

// What requests' completions held and was let go of on the main thread while the application
// still existed.
std::atomic<int> heldLetGoInTime{0};

struct HeldByACompletion {
    ~HeldByACompletion() {
        if (!QCoreApplication::instance() || !platform::MainQueue::isMainThread()) {
            std::fprintf(stderr, "a completion was let go of without the application\n");
            _exit(5);
        }
        ++heldLetGoInTime;
    }
};

// After main has returned and the application has gone.
void checkTheEndOfTheTransport() {
    if (aNetworkThreadRuns()) {
        std::fprintf(stderr, "a network thread outlived the application\n");
        _exit(6);
    }
    if (heldLetGoInTime != 2) {
        std::fprintf(stderr, "a completion was never let go of\n");
        _exit(7);
    }
}

} // namespace transporttest

// A request still out when a program ends: main ends the transport before the application
// goes. Its completion never runs (on screens being closed), what the completion holds is let
// go of on the main thread while the application exists, and no network thread is left to
// deliver an event to an application that has gone. The case runs again in a child whose
// request the server takes and never answers, and which looks again once main has returned.
TEST(HttpTransport, ARequestStillOutAtTheEndStopsBeforeTheApplicationGoes) {
    const char* kCase = "HttpTransport.ARequestStillOutAtTheEndStopsBeforeTheApplicationGoes";
    if (!qEnvironmentVariableIsSet("KUVO_REQUEST_OUT_AT_THE_END")) {
        EXPECT_EQ(kuvotest::exitOfCaseInAChild(kCase, "KUVO_REQUEST_OUT_AT_THE_END=1"), 0);
        return;
    }
    // A server that takes the request and never answers nor closes, up to the process's end.
    uint16_t port = 0;
    const int listener = testbed::ListenOnLoopback(&port, 4);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(fcntl(listener, F_SETFL, O_NONBLOCK), 0); // taken up while the loop runs

    for (HttpRequest::Pool pool : {HttpRequest::Pool::Requests, HttpRequest::Pool::Pictures}) {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/held").arg(port));
        request.pool = pool;
        HttpTransport::send(
            request, [held = std::make_shared<transporttest::HeldByACompletion>()](HttpResult) {
                std::fprintf(stderr, "a request was answered at the end\n");
                _exit(4);
            });
    }
    // Both are out once the server holds their connections (left open until the end).
    int taken = 0;
    ASSERT_TRUE(transporttest::waitUntil([&] {
        if (accept4(listener, nullptr, nullptr, SOCK_NONBLOCK) >= 0)
            ++taken;
        return taken == 2;
    }));
    ASSERT_TRUE(transporttest::aNetworkThreadRuns());
    std::atexit(transporttest::checkTheEndOfTheTransport);
}
#endif
