// The sandbox's verification endpoints: the identity refused until a photo comes, cars sent
// new or resubmitted by id (with their photo only when a file part came), deleted, and the
// car list showing the same garage.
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
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::Sandbox;

namespace {

QByteArray pngPhoto() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class SandboxVerification : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        const QVariantMap profile = sandbox.signIn(Sandbox::DemoPhone);
        token = profile.value("token").toString().toUtf8();
        demoId = profile.value("id").toString();
    }

    // Posts a multipart form (with an "img" file part when a photo is given).
    QVariantMap post(const QString& path, const QList<QPair<QString, QString>>& fields,
                     const QByteArray& photo = {}) {
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [key, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(key));
            part.setBody(value.toUtf8());
            multi->append(part);
        }
        if (!photo.isNull()) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           "form-data; name=\"img\"; filename=\"img.png\"");
            part.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
            part.setBody(photo);
            multi->append(part);
        }
        QNetworkRequest request(server.baseUrl().resolved(QUrl(path)));
        request.setRawHeader("TOKEN", token);
        QNetworkReply* reply = nam.post(request, multi);
        multi->setParent(reply);
        return testbed::answerOf(reply);
    }
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }
    QVariantMap carById(const QString& id) {
        for (const QVariant& car : post("car/getList", {}).value("info").toList())
            if (car.toMap().value("id").toString() == id)
                return car.toMap();
        return {};
    }

    FakeAppServer server;
    Sandbox sandbox{server, [](const QString&) {}};
    QNetworkAccessManager nam;
    QByteArray token;
    QString demoId;
};

} // namespace

TEST_F(SandboxVerification, TheIdentityIsRefusedWithAReasonUntilAPhotoComesThenUnderReview) {
    QVariantList info = post("identity/getList", {}).value("info").toList();
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info.front().toMap().value("status"), "refused");
    EXPECT_FALSE(info.front().toMap().value("reason").toString().isEmpty());

    // Without a picture nothing changes.
    EXPECT_EQ(code(post("identity/authenticate", {})), 400);
    EXPECT_EQ(code(post("identity/authenticate", {}, "not a picture")), 400);
    EXPECT_EQ(post("identity/getList", {}).value("info").toList().front().toMap().value("status"),
              "refused");

    EXPECT_EQ(code(post("identity/authenticate", {}, pngPhoto())), 200);
    info = post("identity/getList", {}).value("info").toList();
    EXPECT_EQ(info.front().toMap().value("status"), "init");
}

TEST_F(SandboxVerification, CarsAreSeededInEachStateAndSentNewOrResubmittedByTheirId) {
    // Approved, refused with a reason, without a photo, under review.
    const QVariantList seeded = post("car/getList", {}).value("info").toList();
    QStringList states;
    for (const QVariant& element : seeded) {
        const QVariantMap car = element.toMap();
        const bool photo = !car.value("img").toString().isEmpty();
        states << car.value("status").toString() + (photo ? "+photo" : "");
        if (car.value("status") == "refused") {
            EXPECT_FALSE(car.value("reason").toString().isEmpty());
        }
    }
    EXPECT_EQ(states, QStringList({"approved+photo", "refused+photo", "init", "init+photo"}));

    struct Case {
        const char* name;
        QList<QPair<QString, QString>> fields;
        bool photo;
        int code;
        QString id;      // the entry that holds the model afterwards (empty: a new one)
        bool keepsPhoto; // the entry has a photo afterwards
    } cases[] = {
        {"a new car without a photo", {{"car_brand_id", "1003"}}, false, 200, "", false},
        {"a new car with its photo", {{"car_brand_id", "1004"}}, true, 200, "", true},
        {"the photo of the car that had none",
         {{"car_brand_id", "1032"}, {"id", "502"}},
         true,
         200,
         "502",
         true},
        {"a refused car resubmitted with another model",
         {{"car_brand_id", "1005"}, {"id", "503"}},
         false,
         200,
         "503",
         true},
        {"an unknown model", {{"car_brand_id", "1"}}, false, 400, "", false},
        {"an unknown entry", {{"car_brand_id", "1003"}, {"id", "999"}}, false, 400, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = sandbox.carsOf(demoId).size();
        EXPECT_EQ(code(post("car/authenticate", c.fields, c.photo ? pngPhoto() : QByteArray())),
                  c.code);
        if (c.code != 200) {
            EXPECT_EQ(sandbox.carsOf(demoId).size(), before);
            continue;
        }
        const QString id =
            c.id.isEmpty() ? sandbox.carsOf(demoId).last().value("id").toString() : c.id;
        EXPECT_EQ(sandbox.carsOf(demoId).size(), before + (c.id.isEmpty() ? 1 : 0));
        const QVariantMap car = carById(id);
        EXPECT_EQ(car.value("status"), "init");
        EXPECT_EQ(car.value("car_brand_id"), c.fields.front().second);
        EXPECT_EQ(car.value("reason"), "");
        EXPECT_EQ(!car.value("img").toString().isEmpty(), c.keepsPhoto);
    }

    // Deleting takes the entry out of the car list; an unknown id is refused.
    EXPECT_EQ(code(post("car/delete", {{"id", "501"}})), 200);
    EXPECT_TRUE(carById("501").isEmpty());
    EXPECT_EQ(code(post("car/delete", {{"id", "501"}})), 400);
}

// Once its review time is over, a check is decided by the account's next request: refused
// the first time it is sent, approved when sent again after a refusal; an approval marks the
// account. A car without any photo is not reviewed. Tried as a newcomer would.
TEST_F(SandboxVerification, ChecksAreDecidedAfterTheirDelayRefusedFirstThenApproved) {
    const QString phone = "13912340000";
    ASSERT_EQ(code(post("passcode/send", {{"phone_number", phone}})), 200);
    const QVariantMap registered = post(
        "user/register",
        {{"phone_number", phone}, {"password", "p"}, {"passcode", sandbox.passcodeFor(phone)}});
    token = registered.value("info").toMap().value("token").toString().toUtf8();
    const QString newcomer = registered.value("info").toMap().value("id").toString();
    ASSERT_FALSE(token.isEmpty());
    const auto identity = [&] {
        return post("identity/getList", {}).value("info").toList().value(0).toMap();
    };
    const auto marks = [&] {
        const QVariantMap profile = post("user_info/get", {}).value("info").toMap();
        return profile.value("user_authenticated").toString() + '/' +
               profile.value("car_authenticated").toString();
    };

    sandbox.setReviewDelay(3600 * 1000);
    ASSERT_EQ(code(post("identity/authenticate", {}, pngPhoto())), 200);
    ASSERT_EQ(code(post("car/authenticate", {{"car_brand_id", "1004"}}, pngPhoto())), 200);
    const QString car = sandbox.carsOf(newcomer).last().value("id").toString();
    ASSERT_EQ(code(post("car/authenticate", {{"car_brand_id", "1003"}})), 200);
    const QString bareCar = sandbox.carsOf(newcomer).last().value("id").toString();
    EXPECT_EQ(identity().value("status"), "init");
    EXPECT_EQ(carById(car).value("status"), "init");

    // The delay is over: both are refused, with their reasons; the bare car waits.
    sandbox.setReviewDelay(0);
    EXPECT_EQ(identity().value("status"), "refused");
    EXPECT_FALSE(identity().value("reason").toString().isEmpty());
    EXPECT_EQ(carById(car).value("status"), "refused");
    EXPECT_FALSE(carById(car).value("reason").toString().isEmpty());
    EXPECT_EQ(carById(bareCar).value("status"), "init");
    EXPECT_EQ(marks(), "/");

    // Sent again (the car keeps its photo): approved, and the account is marked.
    ASSERT_EQ(code(post("identity/authenticate", {}, pngPhoto())), 200);
    ASSERT_EQ(code(post("car/authenticate", {{"car_brand_id", "1004"}, {"id", car}})), 200);
    EXPECT_EQ(identity().value("status"), "approved");
    EXPECT_EQ(identity().value("reason"), "");
    EXPECT_EQ(carById(car).value("status"), "approved");
    EXPECT_EQ(marks(), "1/1");

    // The demo's identity was refused before the sandbox started: its next photo is approved.
    token = sandbox.signIn(Sandbox::DemoPhone).value("token").toString().toUtf8();
    ASSERT_EQ(code(post("identity/authenticate", {}, pngPhoto())), 200);
    EXPECT_EQ(identity().value("status"), "approved");
}
