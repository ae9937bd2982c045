/*
 * Sends HTTP requests to a fake app server and checks both ends: the headers, form and signature
 * that arrive there, and the callback that the reply leads to here. A test first gives the server
 * its reply, then sends, then turns the event loop until a callback has run, and only then reads
 * what the server recorded. The client finds the server through KUVO_BASE_URL, which the fixture
 * sets. One test sends through a screen instead of calling the manager directly, to cover the
 * branches and the failure log as well.
 */
#include "FakeAppServer.h"
#include "Log.h"
#include "ReplyEnvelope.h"
#include "Signature.h"
#include "SignedRequestManager.h"
#include "SuperViewController.h"
#include "Values.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

using kuvo::ReplyEnvelope;
using testbed::FakeAppServer;
using testbed::Reply;

namespace {

// How one call to post ended. A callback replaces it as a whole, so done turns true together with
// the rest. The reply has meaning only after a success and the error only after a failure.
struct Outcome {
    bool done = false;
    bool succeeded = false;
    bool onMainThread = false;
    QVariant reply;
    platform::HttpError error;
};

// Owns the server, so requests have to be finished before the fixture goes.
class SignedRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        // urlForPath looks the variable up when it is called, so URLs built after this line lead
        // to the fake server.
        qputenv("KUVO_BASE_URL", server_.baseUrl().toString().toUtf8());
        // Short enough that a server which stays silent is reported as a failure before the
        // 10-second wait loops below give up.
        platform::JsonHttpClient::setStallTimeout(1500);
    }
    // The timeout is a static setting that outlives the fixture; without this, later tests in the
    // same process would run with the short one.
    void TearDown() override { platform::JsonHttpClient::setStallTimeout(60000); }

    static QString url(const QString& path) { return SignedRequestManager::urlForPath(path); }

    // Posts and turns the event loop until a callback has run.
    Outcome post(const QString& path, const QVariantMap& parameters, const QString& sign,
                 const QVariant& token, SignedRequestManager::BodyBlock body = nullptr) {
        Outcome outcome;
        // The values follow the order in which Outcome declares its fields. Three of them are
        // bools, so reordering the fields would swap meanings without a compile error.
        auto success = [&](const SignedRequestManager::Operation&, const QVariant& reply) {
            outcome = Outcome{true, true, QThread::currentThread() == qApp->thread(), reply, {}};
        };
        auto failure = [&](const SignedRequestManager::Operation&,
                           const platform::HttpError& error) {
            outcome = Outcome{true, false, QThread::currentThread() == qApp->thread(), {}, error};
        };
        // The overload decides the encoding: without a body block the parameters go out
        // URL-encoded, with one they go out as multipart.
        if (body)
            SignedRequestManager::POST(url(path), sign, token, parameters, body, success, failure);
        else
            SignedRequestManager::POST(url(path), sign, token, parameters, success, failure);
        QElapsedTimer timer;
        timer.start();
        // The callbacks need this thread's event loop, so a plain blocking wait would never see
        // them. The limit of 10000 ms turns a lost callback into a failed expectation instead of a
        // hang.
        while (!outcome.done && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an Outcome.
        EXPECT_TRUE(outcome.done) << "no callback for " << path.toStdString();
        EXPECT_TRUE(outcome.onMainThread);
        return outcome;
    }

    FakeAppServer server_;
};

// A bare screen that sends requests.
class Screen : public SuperViewController {};

} // namespace

TEST_F(SignedRequestTest, LoginGoesOutSignedWithoutToken) {
    server_.script("user/login", Reply::envelope(200, QVariantMap{{"id", 7}, {"token", "t"}}));
    const QVariantMap parameters{{"phone_number", "13800000000"},
                                 {"password", QStringLiteral("a+b &=%中")}};
    // The signature is taken over the raw values, before any percent-encoding. An invalid QVariant
    // as the token means that no TOKEN header is sent.
    const Outcome outcome =
        post("user/login", parameters, kuvo::requestSignature(parameters), QVariant());
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(ReplyEnvelope(outcome.reply).resultCode(), 200);
    EXPECT_EQ(ReplyEnvelope(outcome.reply).infoMap().value("token"), QVariant("t"));

    const testbed::RecordedRequest request = server_.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "user/login");
    EXPECT_FALSE(request.hasHeader("TOKEN"));
    EXPECT_TRUE(request.signPresent);
    EXPECT_TRUE(request.signMatched);
    EXPECT_EQ(request.header("sign"), "8aef2ef187c82418fef3c4a960e115f5");
    EXPECT_TRUE(request.contentType.startsWith("application/x-www-form-urlencoded"));
    // The pairs follow the key order of the map. "+" must become %2B, since a form decoder reads a
    // bare "+" as a space and the password would change; the space goes out as %20, and the last
    // character as its three UTF-8 bytes E4 B8 AD.
    EXPECT_EQ(request.body, "password=a%2Bb%20%26%3D%25%E4%B8%AD&phone_number=13800000000");
    EXPECT_EQ(request.form.value("password"), QVariant(QStringLiteral("a+b &=%中")));
}

// A null sign, an invalid token and a null token leave their header out, but an empty token is
// still sent, with an empty value. A number is sent as its decimal text. The sign "abc" is no
// digest of the parameters; only its presence is checked.
TEST_F(SignedRequestTest, HeadersFollowWhatTheCallerPasses) {
    struct Case {
        const char* name;
        QString sign;
        QVariant token;
        bool hasSign;
        bool hasToken;
        QByteArray tokenValue;
    } cases[] = {
        {"no sign, no token", QString(), QVariant(), false, false, {}},
        {"null token", QString(), platform::nullValue(), false, false, {}},
        {"empty token after logout", QString(), QVariant(QStringLiteral("")), false, true, ""},
        {"stored token", QStringLiteral("abc"), QVariant("tok-1"), true, true, "tok-1"},
        {"number token", QStringLiteral("abc"), QVariant(42), true, true, "42"},
    };
    server_.setDefault("route/getList", Reply::envelope(200, QVariantList{}));
    for (const auto& c : cases) {
        post("route/getList", {}, c.sign, c.token);
        const testbed::RecordedRequest request = server_.lastRequest();
        EXPECT_EQ(request.signPresent, c.hasSign) << c.name;
        // The value read for an absent TOKEN is empty, just as for one sent empty, so only the
        // presence check tells the two apart.
        EXPECT_EQ(request.hasHeader("TOKEN"), c.hasToken) << c.name;
        EXPECT_EQ(request.header("TOKEN"), c.tokenValue) << c.name;
    }
}

TEST_F(SignedRequestTest, WorkedExamplesOnTheWire) {
    server_.setDefault("route/getList", Reply::envelope(200, QVariantList{}));
    const QVariantMap list{{"type", "owner"}, {"page", "0"}, {"per_page", "10"}};
    post("route/getList", list, kuvo::requestSignature(list), QVariant("t"));
    EXPECT_EQ(server_.lastRequest().header("sign"), "63d27b4ebf9a3976287925ba70cbe299");
    // Client and server are both held to a fixed digest. Comparing them only with each other would
    // let through a mistake that both make.
    EXPECT_EQ(server_.lastRequest().expectedSign, "63d27b4ebf9a3976287925ba70cbe299");
    EXPECT_TRUE(server_.lastRequest().signMatched);

    server_.setDefault("route/answer", Reply::envelope(200));
    const QVariantMap answer{{"route_id", QVariantList{"3", "1"}}};
    post("route/answer", answer, kuvo::requestSignature(answer), QVariant("t"));
    const testbed::RecordedRequest request = server_.lastRequest();
    ASSERT_EQ(request.formPairs.size(), 2);
    // A list goes out as one "route_id[]" pair per element, in the caller's order "3", "1",
    // although the signature is taken over the sorted "13". The receiver therefore has to sort
    // before it checks the sign.
    EXPECT_EQ(request.formPairs[0], (QPair<QString, QString>("route_id[]", "3")));
    EXPECT_EQ(request.formPairs[1], (QPair<QString, QString>("route_id[]", "1")));
    EXPECT_EQ(request.form.value("route_id"), QVariant(QVariantList{"3", "1"}));
    EXPECT_TRUE(request.signMatched);
    // "13" + salt, the list sorted as texts
    EXPECT_EQ(request.header("sign"), "146ca3a9989f720a7d8ce8544662e4f2");

    // Even with no parameters the request is signed, over the salt alone.
    const QVariantMap empty;
    post("route/answer", empty, kuvo::requestSignature(empty), QVariant("t"));
    EXPECT_EQ(server_.lastRequest().header("sign"), "7c4ee228d87ba83157088028cd4c1c8d");
    EXPECT_TRUE(server_.lastRequest().signMatched);
}

TEST_F(SignedRequestTest, MultipartCarriesParametersAndFiles) {
    server_.script("user_img/upload", Reply::envelope(200, QVariantMap{{"id", 9}}));
    const QVariantMap parameters{{"is_avatar", "1"}, {"ids", QVariantList{"2", "10"}}};
    const Outcome outcome = post("user_img/upload", parameters, kuvo::requestSignature(parameters),
                                 QVariant("t"), [](platform::MultipartFormData& form) {
                                     // The length is given because the data holds a zero byte.
                                     // Without it the literal would end there, after 6 of its 8
                                     // bytes, and the test would not show that binary data arrives
                                     // whole.
                                     form.appendPartWithFileData(QByteArray("\x89PNG\r\n\0x", 8),
                                                                 "img", "photo.png", "image/png");
                                 });
    ASSERT_TRUE(outcome.succeeded);
    const testbed::RecordedRequest request = server_.lastRequest();
    EXPECT_TRUE(request.contentType.startsWith("multipart/form-data; boundary=Boundary+"));
    EXPECT_EQ(request.form.value("is_avatar"), QVariant("1"));
    // The elements keep the order they were given in; sorted as texts, "10" would come before "2".
    EXPECT_EQ(request.form.value("ids"), QVariant(QVariantList{"2", "10"}));
    ASSERT_EQ(request.files.size(), 1);
    EXPECT_EQ(request.files[0].field, "img");
    EXPECT_EQ(request.files[0].fileName, "photo.png");
    EXPECT_EQ(request.files[0].mimeType, "image/png");
    EXPECT_EQ(request.files[0].data, QByteArray("\x89PNG\r\n\0x", 8));
    // The signature was made from the parameters alone and still matches, so the file is not part
    // of what is signed.
    EXPECT_TRUE(request.signMatched);
}

// Every reply the fake can give reaches the right branch of a screen's request flow, and
// only a failed exchange writes its one log line.
TEST_F(SignedRequestTest, ReplyOutcomes) {
    // Valid JSON one byte past the client's cap of 16 MiB, announced and not.
    const QByteArray envelope = R"({"result_code":200})";
    // The envelope has 19 bytes, so 16777198 spaces bring it to 16777217. JSON allows trailing
    // spaces, which leaves the size as the only reason for this reply to fail.
    const QByteArray oversized = envelope + QByteArray(16 * 1024 * 1024 + 1 - envelope.size(), ' ');
    // Status and media type count as well as the body: good JSON under status 500 or text/xml is a
    // failed exchange. Letter case and a charset in the media type make no difference. An envelope
    // without a code is still read and gives 0. The late answer comes after 300, well inside the
    // stall timeout of 1500.
    struct Case {
        const char* name;
        Reply reply;
        bool readsEnvelope; // false: the exchange itself failed
        int resultCode;     // read from the reply when it was read
    } cases[] = {
        {"envelope 200", Reply::envelope(200, QVariantList{1}), true, 200},
        {"envelope 410", Reply::envelope(410), true, 410},
        {"code as text", Reply::json(R"({"result_code":"200","info":"x"})"), true, 200},
        {"missing code", Reply::json(R"({"info":[]})"), true, 0},
        {"top-level array", Reply::json(R"([{"result_code":200}])"), true, 0},
        {"text/html", Reply::json(R"({"result_code":200})", 200, "text/html"), true, 200},
        {"text/plain", Reply::json(R"({"result_code":200})", 200, "text/plain; charset=utf-8"),
         true, 200},
        {"media type case",
         Reply::json(R"({"result_code":200})", 200, "Application/JSON; Charset=UTF-8"), true, 200},
        {"text/javascript", Reply::json(R"({"result_code":1})", 200, "text/javascript"), true, 1},
        {"text/xml", Reply::json(R"({"result_code":200})", 200, "text/xml"), false, 0},
        {"status 500 with JSON", Reply::json(R"({"result_code":200})", 500), false, 0},
        {"status 404", Reply::json(R"({"result_code":200})", 404), false, 0},
        {"not JSON", Reply::json("<html>oops</html>"), false, 0},
        {"empty body", Reply::json(""), false, 0},
        {"late answer", Reply::envelope(200).after(300), true, 200},
        {"no answer", Reply::silence(), false, 0},
        {"reset", Reply::reset(), false, 0},
        {"garbage", Reply::raw("\x01\x02 not http\r\n\r\n"), false, 0},
        {"cut body",
         Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                    "Content-Length: 40\r\n\r\n{\"result_code\":"),
         false, 0},
        {"past the cap, announced", Reply::json(oversized), false, 0},
        {"past the cap, unannounced",
         Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                    "Connection: close\r\n\r\n" +
                    oversized),
         false, 0},
    };
    for (const auto& c : cases) {
        server_.setDefault("probe", c.reply); // every attempt alike: Qt retries a broken connection
        QStringList logged;
        platform::Log::setSink([&](const QString& line) { logged << line; });
        struct Seen {
            int branches = 0; // how many of the three branches ran
            bool onMainThread = true;
            std::optional<int> code;
            QString error;
        } seen;
        // The &= keeps a false once seen, so a later call on the right thread cannot hide an
        // earlier one on the wrong thread.
        auto mainThread = [&] { seen.onMainThread &= QThread::currentThread() == qApp->thread(); };
        kuvo::Request request;
        request.path = "probe";
        request.parameters = {{"a", "1"}};
        request.token = kuvo::Token::None;
        // Sends code 410 to onRefusal like other refusals, so that case can be counted by the same
        // closures.
        request.onExpiry = kuvo::Expiry::AsRefusal;
        request.refusal = kuvo::Notice::Nothing;
        request.onSuccess = [&](const ReplyEnvelope& reply) {
            mainThread();
            ++seen.branches;
            seen.code = reply.resultCode();
        };
        // Success and refusal share one closure, because the table only separates a reply that was
        // read from an exchange that failed. Which of the two ran is not checked.
        request.onRefusal = request.onSuccess;
        request.onFailure = [&](const platform::HttpError& error) {
            mainThread();
            ++seen.branches;
            seen.error = error.description;
        };
        auto screen = std::make_shared<Screen>();
        screen->request(std::move(request));
        screen.reset(); // the pending reply keeps the screen
        QElapsedTimer timer;
        timer.start();
        while (seen.branches == 0 && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more pass after the first branch, so that a second branch already waiting for the
        // same reply would run and be counted.
        QCoreApplication::processEvents();
        // The sink refers to this round's list, so it has to go before the round ends.
        platform::Log::setSink(nullptr);

        EXPECT_EQ(seen.branches, 1) << c.name;
        EXPECT_TRUE(seen.onMainThread) << c.name;
        EXPECT_EQ(seen.code.has_value(), c.readsEnvelope)
            << c.name << ": " << seen.error.toStdString();
        if (c.readsEnvelope) {
            // If no code was read, -1 is compared instead, which is in no row of the table; the
            // case then fails with its name rather than by reading an empty optional.
            EXPECT_EQ(seen.code.value_or(-1), c.resultCode) << c.name;
            EXPECT_TRUE(logged.isEmpty()) << c.name;
        } else {
            EXPECT_FALSE(seen.error.isEmpty()) << c.name;
            // Comparing the whole list catches a missing line as well as a second one, and ties
            // the text to the description the screen was given.
            EXPECT_EQ(logged, QStringList{"Error: " + seen.error}) << c.name;
        }
    }
}

TEST(SignedRequestBase, BaseAddressEndsInSlash) {
    qputenv("KUVO_BASE_URL", "http://127.0.0.1:9");
    EXPECT_EQ(SignedRequestManager::baseAddress(), "http://127.0.0.1:9/");
    EXPECT_EQ(SignedRequestManager::urlForPath("user/login"), "http://127.0.0.1:9/user/login");
    qputenv("KUVO_BASE_URL", "http://127.0.0.1:9/api/");
    EXPECT_EQ(SignedRequestManager::urlForPath("user/login"), "http://127.0.0.1:9/api/user/login");
    // With the variable gone the default address is used, and it has to keep the same rule.
    qunsetenv("KUVO_BASE_URL");
    EXPECT_TRUE(SignedRequestManager::baseAddress().endsWith('/'));
}

// A 307 from the app server must not carry TOKEN, sign and the form to the address it names:
// the redirect is the request's failure, and the second listener never hears a byte.
TEST_F(SignedRequestTest, RedirectIsAFailureAndReachesNoOtherHost) {
    // Stands for the other host. It listens on a port picked by the system, which is then written
    // into the Location header.
    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&elsewhere, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = elsewhere.nextPendingConnection()) {
            ++connections;
            socket->close();
            socket->deleteLater();
        }
    });
    const QByteArray location =
        QStringLiteral("http://127.0.0.1:%1/steal").arg(elsewhere.serverPort()).toUtf8();
    // 307 and 308 ask for the same POST with its body, while clients commonly turn the others into
    // a GET; even then the headers could travel along. The body is valid JSON of exactly the 17
    // bytes announced, so a cut body cannot be what makes the request fail.
    for (const int status : {301, 302, 303, 307, 308}) {
        server_.script("user/update",
                       Reply::raw("HTTP/1.1 " + QByteArray::number(status) +
                                  " Moved\r\nLocation: " + location +
                                  "\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
                                  "Connection: close\r\n\r\n{\"result_code\":1}"));
        const QVariantMap parameters{{"nick_name", "x"}};
        const Outcome outcome =
            post("user/update", parameters, kuvo::requestSignature(parameters), QVariant("secret"));
        EXPECT_FALSE(outcome.succeeded) << status;
        // The status reported is that of the redirect itself, not of an answer from the address it
        // names.
        EXPECT_EQ(outcome.error.httpStatus, status);
        // Multipart too.
        server_.script("user/update",
                       Reply::raw("HTTP/1.1 307 Moved\r\nLocation: " + location +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        const Outcome multipart =
            post("user/update", parameters, kuvo::requestSignature(parameters), QVariant("secret"),
                 [](platform::MultipartFormData& form) {
                     form.appendPartWithFileData(QByteArray("png"), "photo", "a.png", "image/png");
                 });
        EXPECT_FALSE(multipart.succeeded) << status;
    }
    // The second listener takes connections in this same event loop. These passes give a late one
    // the chance to be counted; checking at once could find 0 too early.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(connections, 0);
}
