/*
 * Runs a fake app server for each test, sends it real HTTP requests, and checks both what the
 * server recorded and what the client got back. A test usually scripts a reply first, then sends
 * with call(), which joins post() and wait(), and finally compares the returned Outcome and
 * server.lastRequest() with expected values. Replies must be set before the request that is to
 * meet them. Tests that need to act while a request is open use post() or waitForRequests()
 * themselves, and one writes to a bare socket to control the exact bytes. The parameterised suites
 * run one test body over tables of signatures, replies and broken connections.
 */
#include "FakeAppServer.h"

#include "CaseName.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::RecordedRequest;
using testbed::Reply;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

constexpr int kGuardMs = 10000; // only a bound against a hang; never reached when all is well

// The client's view of one exchange, copied out so that it outlives the reply. A status of 0 means
// that no HTTP status arrived.
struct Outcome {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

class FakeAppServerTest : public testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Returns while the request is still open. The caller hands the reply to wait(), which also
    // disposes of it. A transferTimeoutMs of 0 leaves the client without a transfer timeout.
    QNetworkReply* post(const QString& path, const QByteArray& body, const Headers& headers = {},
                        int transferTimeoutMs = 0) {
        QNetworkRequest request(server.baseUrl().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (transferTimeoutMs > 0)
            request.setTransferTimeout(transferTimeoutMs);
        return nam.post(request, body);
    }

    // Takes over the reply and schedules its deletion, so the caller must not use the pointer
    // afterwards.
    static Outcome wait(QNetworkReply* reply) {
        Outcome outcome;
        // A reply that has already finished will not emit the signal again; entering the loop for
        // it would last until the guard time.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // The loop is the timer's context object, so a timer still pending when the loop is
            // destroyed goes with it.
            QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Read before abort(), which finishes the reply itself and would make a hang look like a
        // completed request.
        outcome.finished = reply->isFinished();
        if (!outcome.finished)
            reply->abort();
        outcome.error = reply->error();
        outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.contentType = reply->rawHeader("Content-Type");
        // An aborted reply is closed and can no longer be read; its body stays empty.
        if (reply->isOpen())
            outcome.body = reply->readAll();
        reply->deleteLater();
        return outcome;
    }

    Outcome call(const QString& path, const QByteArray& body = {}, const Headers& headers = {},
                 int transferTimeoutMs = 0) {
        return wait(post(path, body, headers, transferTimeoutMs));
    }

    // Members are destroyed in reverse order, so the network manager goes before the server it
    // talks to.
    FakeAppServer server;
    QNetworkAccessManager nam;
};

TEST_F(FakeAppServerTest, RecordsFormPostWithEmptyTokenAndMatchingSign) {
    server.script("user/login", Reply::envelope(200, QVariantMap{{"token", "t1"}}));
    // Decodes to the password "a+b &=%中", which covers the characters that have a meaning in a
    // form body plus one of three UTF-8 bytes. The signed text is the password followed by the
    // phone number, as "password" sorts before "phone_number".
    const QByteArray body = "password=a%2Bb%20%26%3D%25%E4%B8%AD&phone_number=13800000000";
    const Outcome outcome =
        call("user/login", body,
             {{"sign", "8aef2ef187c82418fef3c4a960e115f5"}, {"TOKEN", QByteArray("")}});

    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, QNetworkReply::NoError);
    EXPECT_EQ(outcome.body, R"({"info":{"token":"t1"},"result_code":200})");

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "user/login");
    // The header was sent as "TOKEN" with an empty value. It must count as present, and be found
    // whatever case the lookup uses.
    EXPECT_TRUE(r.hasHeader("token"));
    EXPECT_EQ(r.header("Token"), "");
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.form, (QVariantMap{{"password", QString::fromUtf8("a+b &=%中")},
                                   {"phone_number", "13800000000"}}));
    EXPECT_TRUE(r.signPresent);
    EXPECT_TRUE(r.signMatched);
}

// One body with the sign header sent along. The digest expected from the server is a separate
// field because it has to be right even when the header is wrong or absent.
struct SignWireCase {
    const char* name;
    QByteArray body;
    QByteArray sign; // empty: no "sign" header
    bool matched;
    QByteArray expected;
};
// Test names carry the case name; the listing need not dump the bytes.
void PrintTo(const SignWireCase& c, std::ostream* os) {
    *os << c.name;
}

class AppServerSignOnWire : public FakeAppServerTest,
                            public testing::WithParamInterface<SignWireCase> {};

// The expected digest is compared in each case, so a signMatched of false cannot hide a server
// that computed the wrong one.
TEST_P(AppServerSignOnWire, ChecksSignHeaderAgainstOwnDigest) {
    const SignWireCase& c = GetParam();
    Headers headers;
    if (!c.sign.isEmpty())
        headers.append({"sign", c.sign});
    ASSERT_TRUE(call("route/getList", c.body, headers).finished);
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.signPresent, !c.sign.isEmpty());
    EXPECT_EQ(r.signMatched, c.matched);
    EXPECT_EQ(r.expectedSign, c.expected);
}

// The list case signs "129": its keys decode to "route_id[]", and "12" sorts before "9" as text.
// The empty body signs the salt alone, and the mismatch case sends that digest with a different
// body. The upper-case row fixes that the comparison is exact, although both spellings stand for
// the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Vectors, AppServerSignOnWire,
    testing::Values(
        SignWireCase{"paging", "page=0&per_page=10&type=owner", "63d27b4ebf9a3976287925ba70cbe299",
                     true, "63d27b4ebf9a3976287925ba70cbe299"},
        SignWireCase{"empty", "", "7c4ee228d87ba83157088028cd4c1c8d", true,
                     "7c4ee228d87ba83157088028cd4c1c8d"},
        SignWireCase{"list folded and sorted", "route_id%5B%5D=9&route_id%5B%5D=12",
                     "39f88ecde4446ad0a24e90efc94fe998", true, "39f88ecde4446ad0a24e90efc94fe998"},
        SignWireCase{"mismatch", "page=0&per_page=10&type=owner",
                     "7c4ee228d87ba83157088028cd4c1c8d", false, "63d27b4ebf9a3976287925ba70cbe299"},
        SignWireCase{"upper-case hex differs", "", "7C4EE228D87BA83157088028CD4C1C8D", false,
                     "7c4ee228d87ba83157088028cd4c1c8d"},
        SignWireCase{"absent", "page=0&per_page=10&type=owner", "", false,
                     "63d27b4ebf9a3976287925ba70cbe299"}),
    CaseName());

TEST_F(FakeAppServerTest, RecordsMultipartFieldsAndFiles) {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // A fixed boundary lets the whole Content-Type value be compared below. It is sent in quotes,
    // which have to come off before it can match the delimiters in the body.
    multipart->setBoundary("Boundary+0000ABCD12345678");
    auto field = [&](const QByteArray& name, const QByteArray& value) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
        part.setBody(value);
        multipart->append(part);
    };
    field("route_id[]", "3");
    field("route_id[]", "1");
    // 14 bytes with zeros and a line end plus "--", the way a delimiter begins, so neither may cut
    // the data short. The zeros are also why the length is passed explicitly; minus 1 leaves out
    // the terminator. Repeated 20000 times it makes 280000 bytes.
    static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\r\n--";
    // Long enough to arrive in many TCP segments.
    const QByteArray png = QByteArray(kPng, sizeof kPng - 1).repeated(20000);
    QHttpPart file;
    file.setRawHeader("Content-Disposition", R"(form-data; name="avatar"; filename="a.png")");
    file.setRawHeader("Content-Type", "image/png");
    file.setBody(png);
    multipart->append(file);

    server.script("user/avatar", Reply::envelope(200));
    QNetworkRequest request(server.baseUrl().resolved(QUrl("user/avatar")));
    request.setRawHeader("sign", "146ca3a9989f720a7d8ce8544662e4f2"); // "13" and the salt
    QNetworkReply* reply = nam.post(request, multipart);
    // The multipart must live as long as the upload. As a child of the reply it is deleted
    // together with it, which wait() arranges.
    multipart->setParent(reply);
    ASSERT_EQ(wait(reply).error, QNetworkReply::NoError);

    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.contentType, "multipart/form-data; boundary=\"Boundary+0000ABCD12345678\"");
    // The pairs keep the order sent, 3 then 1, and the folded list does too. Sorting happens just
    // for the digest, which the file's bytes do not enter.
    EXPECT_EQ(r.formPairs,
              (QList<QPair<QString, QString>>{{"route_id[]", "3"}, {"route_id[]", "1"}}));
    EXPECT_EQ(r.form, (QVariantMap{{"route_id", QVariantList{"3", "1"}}}));
    ASSERT_EQ(r.files.size(), 1);
    EXPECT_EQ(r.files[0].field, "avatar");
    EXPECT_EQ(r.files[0].fileName, "a.png");
    EXPECT_EQ(r.files[0].mimeType, "image/png");
    EXPECT_EQ(r.files[0].data, png);
    EXPECT_TRUE(r.signMatched);
}

TEST_F(FakeAppServerTest, KeepsHeaderOrderDuplicatesAndEmptyValuesFromTheWire) {
    // A bare socket, because the network manager adds headers of its own and would not send this
    // exact list. The write is buffered until the connection is up.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    socket.write("POST /user/logout HTTP/1.1\r\n"
                 "Host: 127.0.0.1\r\n"
                 "TOKEN:\r\n"
                 "X-Blank: \r\n"
                 "X-Twice: 1\r\n"
                 "X-Twice: 2\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 0\r\n\r\n");
    // Nothing reads the answer here, so the recorded request is what the test waits for.
    ASSERT_TRUE(server.waitForRequests(1, kGuardMs));
    EXPECT_EQ(server.lastRequest().headers,
              (Headers{{"Host", "127.0.0.1"},
                       {"TOKEN", ""},
                       {"X-Blank", ""},
                       {"X-Twice", "1"},
                       {"X-Twice", "2"},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"Content-Length", "0"}}));
    EXPECT_TRUE(server.lastRequest().hasHeader("token"));
    EXPECT_FALSE(server.lastRequest().hasHeader("sign"));
}

// A scripted reply and the four things the client must then report: error, status, content type
// and body.
struct ModeCase {
    const char* name;
    Reply reply;
    QNetworkReply::NetworkError error;
    int status;
    QByteArray contentType;
    QByteArray body;
};
// Test names carry the case name; the listing need not dump the bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class AppServerAnswers : public FakeAppServerTest, public testing::WithParamInterface<ModeCase> {};

// The bodies are compared byte for byte, so the expected JSON has its keys in alphabetical order,
// as Qt writes them.
TEST_P(AppServerAnswers, ClientSeesWhatWasScripted) {
    const ModeCase& c = GetParam();
    server.script("x/y", c.reply);
    const Outcome outcome = call("x/y");
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.contentType, c.contentType);
    EXPECT_EQ(outcome.body, c.body);
}

// An explicit null info is written as null, while an envelope given no info has no such key. In
// the "code as text" row the extra fields replace the numeric result_code 0 with the text "200". A
// 500 is an error to the client, yet its body still has to arrive. For a missing Content-Type the
// client returns an empty array, which equals "".
INSTANTIATE_TEST_SUITE_P(
    Modes, AppServerAnswers,
    testing::Values(
        ModeCase{"envelope", Reply::envelope(200, QVariantMap{{"id", "7"}}), QNetworkReply::NoError,
                 200, "application/json", R"({"info":{"id":"7"},"result_code":200})"},
        ModeCase{"envelope list and message",
                 Reply::envelope(200, QVariantList{}, {{"errors", "none"}}), QNetworkReply::NoError,
                 200, "application/json", R"({"errors":"none","info":[],"result_code":200})"},
        ModeCase{"info of the wrong type", Reply::envelope(200, "oops"), QNetworkReply::NoError,
                 200, "application/json", R"({"info":"oops","result_code":200})"},
        ModeCase{"null info", Reply::envelope(200, QVariant::fromValue(nullptr)),
                 QNetworkReply::NoError, 200, "application/json",
                 R"({"info":null,"result_code":200})"},
        ModeCase{"envelope without info", Reply::envelope(410), QNetworkReply::NoError, 200,
                 "application/json", R"({"result_code":410})"},
        ModeCase{"code as text", Reply::envelope(0, {}, {{"result_code", "200"}}),
                 QNetworkReply::NoError, 200, "application/json", R"({"result_code":"200"})"},
        ModeCase{"other content type", Reply::json("<a/>", 200, "text/xml"), QNetworkReply::NoError,
                 200, "text/xml", "<a/>"},
        ModeCase{"no content type", Reply::json("{}", 200, ""), QNetworkReply::NoError, 200, "",
                 "{}"},
        ModeCase{"error 500 with json", Reply::json(R"({"result_code":200})", 500),
                 QNetworkReply::InternalServerError, 500, "application/json",
                 R"({"result_code":200})"},
        ModeCase{"not json", Reply::json("not json", 200, "text/html"), QNetworkReply::NoError, 200,
                 "text/html", "not json"},
        ModeCase{"top-level array", Reply::json("[1,2]"), QNetworkReply::NoError, 200,
                 "application/json", "[1,2]"},
        ModeCase{"empty body", Reply::json(""), QNetworkReply::NoError, 200, "application/json",
                 ""},
        ModeCase{"raw whole response",
                 Reply::raw("HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 2\r\n\r\nhi"),
                 QNetworkReply::NoError, 201, "text/plain", "hi"},
        ModeCase{"late", Reply::envelope(200).after(50), QNetworkReply::NoError, 200,
                 "application/json", R"({"result_code":200})"}),
    CaseName());

TEST_F(FakeAppServerTest, LateAnswerArrivesOnlyAfterTheRequestIsRecorded) {
    // The delay has to outlast the time between recording the request and the isFinished() check
    // below, or the reply could already be complete there.
    server.script("late", Reply::envelope(200).after(200));
    QNetworkReply* reply = post("late", {});
    ASSERT_TRUE(server.waitForRequests(1, kGuardMs));
    EXPECT_FALSE(reply->isFinished());
    const Outcome outcome = wait(reply);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, QNetworkReply::NoError);
}

// There is no status field, since the test expects 0 in each of these cases.
struct BrokenCase {
    const char* name;
    Reply reply;
    int transferTimeoutMs;
    QNetworkReply::NetworkError error;
};
// Test names carry the case name; the listing need not dump the bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class AppServerBreaks : public FakeAppServerTest, public testing::WithParamInterface<BrokenCase> {};

// Qt's client resends a request whose connection broke before any answer, so these modes are
// set as the default for the path: every attempt meets the same breakage.
TEST_P(AppServerBreaks, ClientFailsWithoutAnAnswer) {
    const BrokenCase& c = GetParam();
    server.setDefault("broken", c.reply);
    const Outcome outcome = call("broken", "a=1", {}, c.transferTimeoutMs);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.status, 0);
    // At least one and not exactly one, because the client may have sent the request again. The
    // first attempt must already carry the whole form.
    EXPECT_GE(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().form, (QVariantMap{{"a", "1"}}));
}

// Silence never ends by itself, so that row sets a transfer timeout of 500 ms, which the client
// reports as a cancelled operation. The other rows end when the connection closes and need none.
INSTANTIATE_TEST_SUITE_P(
    Modes, AppServerBreaks,
    testing::Values(
        BrokenCase{"reset", Reply::reset(), 0, QNetworkReply::RemoteHostClosedError},
        BrokenCase{"late reset", Reply::reset().after(50), 0, QNetworkReply::RemoteHostClosedError},
        // Qt's client reports bytes that are no HTTP answer as a closed connection.
        BrokenCase{"garbage", Reply::raw("garbage\r\n\r\n"), 0,
                   QNetworkReply::RemoteHostClosedError},
        BrokenCase{"closed without a byte", Reply::raw({}), 0,
                   QNetworkReply::RemoteHostClosedError},
        BrokenCase{"silence", Reply::silence(), 500, QNetworkReply::OperationCanceledError}),
    CaseName());

// Four calls use up the two scripted replies in order and then get the default twice, which shows
// that a default is not consumed.
TEST_F(FakeAppServerTest, ScriptedRepliesGoOnceThenDefaultThenFallback) {
    server.script("a", Reply::envelope(1));
    server.script("a", Reply::envelope(2));
    server.setDefault("a", Reply::envelope(3));
    QList<QByteArray> bodies;
    for (int i = 0; i < 4; ++i)
        bodies.append(call("a").body);
    EXPECT_EQ(bodies, (QList<QByteArray>{R"({"result_code":1})", R"({"result_code":2})",
                                         R"({"result_code":3})", R"({"result_code":3})"}));

    // Nothing is set for "b", so this is the fallback the server starts with: 404 both as HTTP
    // status and as result_code.
    const Outcome missing = call("b");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"result_code":404})");

    server.setFallback(Reply::envelope(500));
    EXPECT_EQ(call("b").body, R"({"result_code":500})");

    // Four calls to "a" and two to "b"; requests answered by the fallback are recorded as well.
    EXPECT_EQ(server.requests().size(), 6);
    server.clearRequests();
    EXPECT_TRUE(server.requests().isEmpty());
    // With no request recorded, lastRequest() gives an empty record, so calling it then is
    // allowed.
    EXPECT_EQ(server.lastRequest().path, "");
}

} // namespace
