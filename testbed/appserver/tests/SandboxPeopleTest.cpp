#include "Sandbox.h"
#include "SandboxForms.h"

#include <QBuffer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::Sandbox;

namespace {

// The people endpoints of the sandbox, reached over loopback as the client reaches them.
class SandboxPeopleTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        token = sandbox.signIn(Sandbox::DemoPhone).value("token").toByteArray();
        demoId = Sandbox::userId(sandbox.accounts().value(Sandbox::DemoPhone));
    }

    QByteArray wait(QNetworkReply* reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }
    QNetworkRequest request(const QString& path) const {
        QNetworkRequest r(server.baseUrl().resolved(QUrl(path)));
        r.setRawHeader("TOKEN", token);
        return r;
    }
    QVariantMap post(const QString& path, const QList<QPair<QString, QString>>& fields) {
        return testbed::postForm(nam, server.baseUrl().resolved(QUrl(path)), fields, token);
    }
    // A multipart upload of a PNG of that colour, with the fields.
    QVariantMap upload(const QColor& colour, const QList<QPair<QString, QString>>& fields = {}) {
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [key, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(key));
            part.setBody(value.toUtf8());
            multi->append(part);
        }
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       "form-data; name=\"img\"; filename=\"photo.png\"");
        file.setBody(bytes);
        multi->append(file);
        QNetworkReply* reply = nam.post(request("user_img/upload"), multi);
        multi->setParent(reply);
        return QJsonDocument::fromJson(wait(reply)).toVariant().toMap();
    }
    QColor served(const QString& address) {
        QImage image;
        image.loadFromData(wait(nam.get(QNetworkRequest(QUrl(address)))));
        return image.isNull() ? QColor() : image.pixelColor(2, 2);
    }
    QStringList albumIds(const QString& user = {}) {
        QStringList ids;
        const auto answer = post(
            "user_img/getAll", user.isEmpty() ? QList<QPair<QString, QString>>{}
                                              : QList<QPair<QString, QString>>{{"user_id", user}});
        for (const QVariant& photo : answer.value("info").toList())
            ids << photo.toMap().value("id").toString();
        return ids;
    }
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }
    static QVariantMap info(const QVariantMap& answer) { return answer.value("info").toMap(); }

    FakeAppServer server;
    Sandbox sandbox{server, [](const QString&) {}};
    QNetworkAccessManager nam;
    QByteArray token;
    QString demoId;
};

} // namespace

TEST_F(SandboxPeopleTest, TheAlbumTakesAddsReplacementsAndDeletions) {
    const QStringList seeded = albumIds();
    ASSERT_EQ(seeded.size(), 3);
    EXPECT_EQ(albumIds(demoId), seeded);

    const QVariantMap added = info(upload(Qt::red));
    ASSERT_FALSE(added.value("id").toString().isEmpty());
    EXPECT_TRUE(added.value("img").toString().startsWith(server.baseUrl().toString()));
    EXPECT_EQ(served(added.value("img").toString()), QColor(Qt::red));
    EXPECT_TRUE(served(added.value("thumb_img").toString()).isValid());
    EXPECT_EQ(albumIds(), seeded + QStringList{added.value("id").toString()});

    // A replacement keeps the id and gets new addresses.
    const QVariantMap replaced = info(upload(Qt::blue, {{"id", seeded.at(1)}}));
    EXPECT_EQ(replaced.value("id").toString(), seeded.at(1));
    EXPECT_EQ(served(replaced.value("img").toString()), QColor(Qt::blue));
    EXPECT_EQ(albumIds().size(), 4);
    EXPECT_EQ(code(upload(Qt::green, {{"id", "no-such-photo"}})), 400);

    EXPECT_EQ(code(post("user_img/delete", {{"id", seeded.at(0)}})), 200);
    EXPECT_EQ(code(post("user_img/delete", {{"id", seeded.at(0)}})), 400);
    EXPECT_EQ(albumIds(), (QStringList{seeded.at(1), seeded.at(2), added.value("id").toString()}));
    EXPECT_EQ(albumIds("20002").size(), 8);
    EXPECT_TRUE(albumIds("20001").isEmpty());
}

TEST_F(SandboxPeopleTest, UsersAsTheCallerSeesThem) {
    // The own profile, complete.
    const QVariantMap own = info(post("user_info/get", {}));
    EXPECT_EQ(own.value("level").toString(), "12345");
    EXPECT_EQ(own.value("medals").toList().size(), 2);
    EXPECT_TRUE(own.value("avatar_img").toString().startsWith(server.baseUrl().toString()));
    EXPECT_EQ(own.value("car_authenticated").toString(), "1");
    EXPECT_EQ(own.value("user_authenticated").toString(), "1");

    // Another user, with the relation: it follows the demo; following back makes friends.
    EXPECT_EQ(info(post("user_info/get", {{"id", "20004"}})).value("relation").toString(), "fans");
    EXPECT_EQ(info(post("friend/follow", {{"user_id", "20004"}})).value("relation").toString(),
              "friend");
    EXPECT_EQ(info(post("user_info/get", {{"id", "20004"}})).value("relation").toString(),
              "friend");
    post("friend/cancelFollow", {{"user_id", "20004"}});
    EXPECT_EQ(info(post("user_info/get", {{"id", "20004"}})).value("relation").toString(), "fans");
    post("friend/follow", {{"user_id", "20009"}});
    EXPECT_EQ(info(post("user_info/get", {{"id", "20009"}})).value("relation").toString(),
              "follow");
    EXPECT_EQ(code(post("user_info/get", {{"id", "99999"}})), 400);
    EXPECT_EQ(info(post("user_info/get", {{"id", "20053"}})).value("gender").toString(), "");

    // Routes: the newest with a starting place, or ""; evaluations counted.
    EXPECT_EQ(post("route/getLastByUserId", {{"user_id", "20051"}}).value("info"), QVariant(""));
    const QVariantMap last = info(post("route/getLastByUserId", {{"user_id", "20002"}}));
    EXPECT_EQ(last.value("type").toString(), "owner");
    EXPECT_FALSE(last.value("car_brand_name").toString().isEmpty());
    EXPECT_EQ(info(post("route/get", {{"id", last.value("id").toString()}})).value("id"),
              last.value("id"));
    EXPECT_EQ(code(post("route/get", {{"id", "0"}})), 400);
    EXPECT_EQ(info(post("comment/getLast", {{"user_id", "20051"}})).value("count").toString(), "0");
    const QVariantMap evaluated = info(post("comment/getLast", {{"user_id", "20002"}}));
    EXPECT_GT(evaluated.value("count").toInt(), 0);
    EXPECT_FALSE(evaluated.value("comment").toMap().value("content").toString().isEmpty());

    // Every home publisher is a user the sandbox serves.
    for (const QVariantMap& route : sandbox.routes())
        EXPECT_EQ(code(post("user_info/get", {{"id", route.value("publisher_id").toString()}})),
                  200);
}
