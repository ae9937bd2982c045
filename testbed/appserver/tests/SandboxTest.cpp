#include "Sandbox.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::Sandbox;

namespace {

class SandboxTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Posts an unsigned form and answers the reply's JSON object.
    QVariantMap post(const QString& path, const QList<QPair<QString, QString>>& fields,
                     const QByteArray& token = {}) {
        QUrlQuery query;
        for (const auto& [key, value] : fields)
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        QNetworkRequest request(server.baseUrl().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        if (!token.isNull())
            request.setRawHeader("TOKEN", token);
        QNetworkReply* reply = nam.post(request, query.query(QUrl::FullyEncoded).toUtf8());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QVariantMap answer = QJsonDocument::fromJson(reply->readAll()).toVariant().toMap();
        reply->deleteLater();
        return answer;
    }
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }

    FakeAppServer server;
    QStringList said;
    Sandbox sandbox{server, [this](const QString& line) { said << line; }};
    QNetworkAccessManager nam;
};

} // namespace

TEST_F(SandboxTest, AccountLifecycle) {
    const QString phone = "13912345678";
    EXPECT_EQ(code(post("passcode/send", {{"phone_number", "1391234"}})), 400);
    EXPECT_EQ(code(post("passcode/send", {{"phone_number", phone}})), 200);
    const QString passcode = sandbox.passcodeFor(phone);
    ASSERT_EQ(said, QStringList{"verification code for 13912345678: " + passcode});

    EXPECT_EQ(code(post("user/register",
                        {{"phone_number", phone}, {"password", "p"}, {"passcode", "000"}})),
              400);
    const QVariantMap registered = post(
        "user/register",
        {{"phone_number", phone}, {"password", "p"}, {"passcode", passcode}, {"source", "ios"}});
    ASSERT_EQ(code(registered), 200);
    const QVariantMap user = registered.value("info").toMap();
    EXPECT_FALSE(user.contains("nick_name"));
    const QByteArray token = user.value("token").toByteArray();
    ASSERT_FALSE(token.isEmpty());

    // Signed-in endpoints want the token.
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "x"}})), 410);
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "x"}}, "")), 410);
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "柯沃小助手"}}, token)), 201);
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "新人"}}, token)), 200);
    const QVariantMap saved =
        post("user_info/save", {{"nick_name", "新人"}, {"gender", "male"}}, token);
    EXPECT_EQ(saved.value("info").toMap().value("nick_name"), QVariant("新人"));

    // A reset needs a fresh code; the old password stops working.
    post("passcode/send", {{"phone_number", phone}});
    EXPECT_EQ(code(post("user/forgetPassword", {{"phone_number", phone},
                                                {"password", "q"},
                                                {"passcode", sandbox.passcodeFor(phone)}})),
              200);
    EXPECT_EQ(code(post("user/login", {{"phone_number", phone}, {"password", "p"}})), 400);
    const QVariantMap login = post("user/login", {{"phone_number", phone}, {"password", "q"}});
    ASSERT_EQ(code(login), 200);
    EXPECT_EQ(login.value("info").toMap().value("nick_name"), QVariant("新人"));
    EXPECT_NE(login.value("info").toMap().value("token").toByteArray(),
              token); // each login a new token
}

TEST_F(SandboxTest, DemoAccountHasACompleteProfile) {
    const QVariantMap login = post(
        "user/login", {{"phone_number", Sandbox::DemoPhone}, {"password", Sandbox::DemoPassword}});
    ASSERT_EQ(code(login), 200);
    const QVariantMap user = login.value("info").toMap();
    for (const char* key : {"id", "nick_name", "gender", "role", "birthday", "token"})
        EXPECT_FALSE(user.value(key).toString().isEmpty()) << key;
    EXPECT_EQ(post("user/login", {{"phone_number", Sandbox::DemoPhone}, {"password", "x"}})
                  .value("error_msg"),
              QVariant("手机号或密码错误"));
}
