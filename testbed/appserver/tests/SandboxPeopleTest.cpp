/*
 * Checks what the sandbox answers about people: photo albums, profiles and relations, evaluations,
 * medals and credit scores. Two fixtures start a FakeAppServer, build a Sandbox on it and sign the
 * demo account in by a direct call; the tests then send real HTTP requests with the token from
 * that login and read the JSON answers. The googletest framework builds a new fixture for each
 * test, so a photo deleted or a praise given in one test is not seen in the next. Within a test
 * the steps build on each other, and their order matters.
 */
#include "Sandbox.h"
#include "SandboxForms.h"

#include <QBuffer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <map>

using testbed::FakeAppServer;
using testbed::Sandbox;

namespace {

// The people endpoints of the sandbox, reached over loopback as the client reaches them.
class SandboxPeopleTest : public testing::Test {
protected:
    // The server has to be started before a test asks for its base URL. If the start fails, the
    // fatal assertion leaves SetUp and the test body is not run. The sign-in calls the sandbox
    // object itself, so it tests nothing of the login endpoint.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        token = sandbox.signIn(Sandbox::DemoPhone).value("token").toByteArray();
        demoId = Sandbox::userId(sandbox.accounts().value(Sandbox::DemoPhone));
    }

    // Runs a local event loop until the reply finishes, then hands back its body. The reply is
    // scheduled for deletion here, so a caller must not use it afterwards.
    QByteArray wait(QNetworkReply* reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Without this limit a reply that never finishes would hang the whole run. After ten
        // seconds the loop quits and whatever has arrived is returned; an empty body parses to an
        // empty map, and the checks on it fail. The loop is the timer's receiver, so a timer still
        // pending when the loop is destroyed does nothing.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }
    // Carries the login in a raw TOKEN header. The upload needs this because it builds its own
    // multipart request instead of going through postForm, which takes the token as an argument.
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
        // The plain fields go in as parts of their own ahead of the file. An "id" among them turns
        // the upload into a replacement of that photo.
        for (const auto& [key, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(key));
            part.setBody(value.toUtf8());
            multi->append(part);
        }
        // One flat colour lets a single pixel stand for the whole picture when it is fetched back,
        // and PNG loses nothing, so the colour can be compared exactly.
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
        // The part has to be named "img" and carry a file name, which marks it as a file and not
        // as one more text field.
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       "form-data; name=\"img\"; filename=\"photo.png\"");
        file.setBody(bytes);
        multi->append(file);
        QNetworkReply* reply = nam.post(request("user_img/upload"), multi);
        // The multipart body must live as long as it is being sent. With the reply as its parent
        // it is deleted together with the reply, which wait() schedules.
        multi->setParent(reply);
        return QJsonDocument::fromJson(wait(reply)).toVariant().toMap();
    }
    // Fetches an image by the absolute address an answer gave, without the token. Data that is no
    // image gives an invalid QColor, which equals no real colour and fails an isValid() check.
    QColor served(const QString& address) {
        QImage image;
        image.loadFromData(wait(nam.get(QNetworkRequest(QUrl(address)))));
        return image.isNull() ? QColor() : image.pixelColor(2, 2);
    }
    // With no user the user_id field is left out altogether, which asks for the caller's own
    // album. The order of the ids is the server's, and the tests compare it too.
    QStringList albumIds(const QString& user = {}) {
        QStringList ids;
        const auto answer = post(
            "user_img/getAll", user.isEmpty() ? QList<QPair<QString, QString>>{}
                                              : QList<QPair<QString, QString>>{{"user_id", user}});
        for (const QVariant& photo : answer.value("info").toList())
            ids << photo.toMap().value("id").toString();
        return ids;
    }
    // An answer without a result_code, such as the empty map of a timed-out request, gives 0,
    // which matches none of the codes expected here.
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }
    static QVariantMap info(const QVariantMap& answer) { return answer.value("info").toMap(); }

    // The sandbox is constructed from the server, so the server has to be declared before it; it
    // is then also destroyed after it.
    FakeAppServer server;
    Sandbox sandbox{server, [](const QString&) {}};
    QNetworkAccessManager nam;
    QByteArray token;
    QString demoId;
};

} // namespace

// The album's size shows the course of the test: 3 seeded photos, 4 after the red upload, still 4
// after the blue replacement, and 3 again after one deletion.
TEST_F(SandboxPeopleTest, TheAlbumTakesAddsReplacementsAndDeletions) {
    const QStringList seeded = albumIds();
    ASSERT_EQ(seeded.size(), 3);
    EXPECT_EQ(albumIds(demoId), seeded);

    const QVariantMap added = info(upload(Qt::red));
    ASSERT_FALSE(added.value("id").toString().isEmpty());
    EXPECT_TRUE(added.value("img").toString().startsWith(server.baseUrl().toString()));
    // Compares the served picture with the uploaded colour, so an address that leads to some other
    // image fails as well.
    EXPECT_EQ(served(added.value("img").toString()), QColor(Qt::red));
    EXPECT_TRUE(served(added.value("thumb_img").toString()).isValid());
    // A new photo joins at the end, behind the seeded ones.
    EXPECT_EQ(albumIds(), seeded + QStringList{added.value("id").toString()});

    // A replacement keeps the id and gets new addresses.
    const QVariantMap replaced = info(upload(Qt::blue, {{"id", seeded.at(1)}}));
    EXPECT_EQ(replaced.value("id").toString(), seeded.at(1));
    EXPECT_EQ(served(replaced.value("img").toString()), QColor(Qt::blue));
    EXPECT_EQ(albumIds().size(), 4);
    // An id the album does not know is refused; it must not fall back to adding a new photo.
    EXPECT_EQ(code(upload(Qt::green, {{"id", "no-such-photo"}})), 400);

    EXPECT_EQ(code(post("user_img/delete", {{"id", seeded.at(0)}})), 200);
    // The same deletion again is refused, because the first one has already removed the photo.
    EXPECT_EQ(code(post("user_img/delete", {{"id", seeded.at(0)}})), 400);
    // The remaining photos keep their order: the replaced one is still ahead of the third, and the
    // added one is still last.
    EXPECT_EQ(albumIds(), (QStringList{seeded.at(1), seeded.at(2), added.value("id").toString()}));
    EXPECT_EQ(albumIds("20002").size(), 8);
    EXPECT_TRUE(albumIds("20001").isEmpty());
}

// Follows and unfollows change what the later lookups say, so the relation checks have to run in
// this order.
TEST_F(SandboxPeopleTest, UsersAsTheCallerSeesThem) {
    // The own profile, complete.
    const QVariantMap own = info(post("user_info/get", {}));
    EXPECT_EQ(own.value("level").toString(), "12345");
    const QVariantList medals = own.value("medals").toList();
    ASSERT_EQ(medals.size(), 3);
    for (const QVariant& medal : medals) {
        EXPECT_FALSE(medal.toMap().value("intro").toString().isEmpty());
        // The time is a full date with seconds: a text like "2026-05-11 14:30:00" has 10 + 1 + 8 =
        // 19 characters.
        EXPECT_EQ(medal.toMap().value("date_recorded").toString().size(), 19);
        EXPECT_FALSE(medal.toMap().value("user_medal_id").toString().isEmpty());
    }
    EXPECT_TRUE(own.value("avatar_img").toString().startsWith(server.baseUrl().toString()));
    EXPECT_EQ(own.value("car_authenticated").toString(), "1");
    EXPECT_EQ(own.value("user_authenticated").toString(), "1");

    // Another user, with the relation: it follows the demo; following back makes friends.
    EXPECT_EQ(info(post("user_info/get", {{"id", "20004"}})).value("relation").toString(), "fans");
    EXPECT_EQ(info(post("friend/follow", {{"user_id", "20004"}})).value("relation").toString(),
              "friend");
    EXPECT_EQ(info(post("user_info/get", {{"id", "20004"}})).value("relation").toString(),
              "friend");
    // Cancelling takes back the caller's side alone. The other user still follows, so "friend"
    // falls back to "fans" and does not vanish.
    post("friend/cancelFollow", {{"user_id", "20004"}});
    EXPECT_EQ(info(post("user_info/get", {{"id", "20004"}})).value("relation").toString(), "fans");
    // This user does not follow the demo, so a follow from the caller's side alone reads "follow".
    post("friend/follow", {{"user_id", "20009"}});
    EXPECT_EQ(info(post("user_info/get", {{"id", "20009"}})).value("relation").toString(),
              "follow");
    EXPECT_EQ(code(post("user_info/get", {{"id", "99999"}})), 400);
    // A user may have no gender; it then reads as an empty text.
    EXPECT_EQ(info(post("user_info/get", {{"id", "20053"}})).value("gender").toString(), "");

    // Routes: the newest with a starting place, or ""; evaluations counted.
    EXPECT_EQ(post("route/getLastByUserId", {{"user_id", "20051"}}).value("info"), QVariant(""));
    const QVariantMap last = info(post("route/getLastByUserId", {{"user_id", "20002"}}));
    EXPECT_EQ(last.value("type").toString(), "owner");
    EXPECT_FALSE(last.value("car_brand_name").toString().isEmpty());
    // The id of the last route must also open that route's own page.
    EXPECT_EQ(info(post("route/get", {{"id", last.value("id").toString()}})).value("id"),
              last.value("id"));
    EXPECT_EQ(code(post("route/get", {{"id", "0"}})), 400);
    // A user without evaluations still gets an answer with a count, the text "0", and no error.
    EXPECT_EQ(info(post("comment/getLast", {{"user_id", "20051"}})).value("count").toString(), "0");
    const QVariantMap evaluated = info(post("comment/getLast", {{"user_id", "20002"}}));
    EXPECT_GT(evaluated.value("count").toInt(), 0);
    EXPECT_FALSE(evaluated.value("comment").toMap().value("content").toString().isEmpty());

    // Every home publisher is a user the sandbox serves.
    for (const QVariantMap& route : sandbox.routes())
        EXPECT_EQ(code(post("user_info/get", {{"id", route.value("publisher_id").toString()}})),
                  200);
}

// The evaluations a user received, a page at a time; the latest one the user's page shows
// heads the first page, and one written after a ride joins in front.
TEST_F(SandboxPeopleTest, EvaluationsComePageByPage) {
    // Asks for ten evaluations a page, and leaves user_id out when no user is given. The later
    // comparison of a user's count with page 0 alone holds as long as that user has at most ten.
    const auto page = [this](const QString& number, const QString& user = {}) {
        QList<QPair<QString, QString>> fields{{"per_page", "10"}, {"page", number}};
        if (!user.isEmpty())
            fields << qMakePair(QStringLiteral("user_id"), user);
        return post("comment/getList", fields);
    };
    // Pages count from zero. The demo's 23 evaluations come as 10, 10, 3 and 0 rows, so the fourth
    // request also checks that an empty page still answers 200.
    QStringList ids;
    for (const char* number : {"0", "1", "2", "3"}) {
        const QVariantMap answer = page(number);
        ASSERT_EQ(code(answer), 200);
        for (const QVariant& e : answer.value("info").toList())
            ids << e.toMap().value("id").toString();
    }
    EXPECT_EQ(ids.size(), 23);
    // A set drops duplicates, so equal sizes mean that no evaluation turned up on two pages.
    EXPECT_EQ(ids.size(), QSet<QString>(ids.begin(), ids.end()).size());
    // Naming oneself and naming nobody must give the same page.
    EXPECT_EQ(page("0", demoId).value("info"), page("0").value("info"));
    const QVariantMap first = page("0").value("info").toList().front().toMap();
    EXPECT_TRUE(first.value("thumb_avatar_img").toString().startsWith(server.baseUrl().toString()));
    for (const char* key : {"punctuality", "really", "comfortable", "star", "date_recorded"})
        EXPECT_FALSE(first.value(key).toString().isEmpty()) << key;
    const QVariantMap last = info(post("comment/getLast", {{"user_id", demoId}}));
    EXPECT_EQ(last.value("count").toString(), "23");
    // The count and the latest evaluation come from another endpoint than the list, so the two
    // have to agree on what is newest.
    EXPECT_EQ(last.value("comment").toMap().value("id"), first.value("id"));
    // Another user's; a page past the end is empty; a page that is no number is refused.
    EXPECT_EQ(page("0", "20002").value("info").toList().size(),
              info(post("comment/getLast", {{"user_id", "20002"}})).value("count").toInt());
    EXPECT_TRUE(page("9").value("info").toList().isEmpty());
    EXPECT_EQ(code(page("x")), 400);
    EXPECT_EQ(code(page("-1")), 400);
}

// A medal a user holds: praised by some, and by the caller once it praises; taking the
// praise back takes the caller off the list.
TEST_F(SandboxPeopleTest, MedalsArePraisedAndUnpraised) {
    // Asks the server again on each call, so the result shows the praises as they stand at that
    // moment.
    const auto medal = [this](const QString& medalId) {
        return info(post("user_medal/get", {{"medal_id", medalId}, {"user_id", demoId}}));
    };
    const QVariantMap seeded = medal("1");
    // Two ids are in play: medal_id with user_id looks the medal up, while praising takes the
    // user_medal_id found in that answer.
    const QString holding = seeded.value("user_medal_id").toString();
    ASSERT_FALSE(holding.isEmpty());
    EXPECT_EQ(seeded.value("name").toString(), QStringLiteral("准时达人"));
    EXPECT_FALSE(seeded.value("intro").toString().isEmpty());
    EXPECT_EQ(seeded.value("date_recorded").toString().size(), 19);
    EXPECT_EQ(seeded.value("count").toString(), "5");
    EXPECT_EQ(seeded.value("is_praised").toString(), "0");
    const QVariantList users = seeded.value("users").toList();
    // The number in "count" and the length of the list have to agree, here and after the praise.
    ASSERT_EQ(users.size(), 5);
    EXPECT_TRUE(users.front()
                    .toMap()
                    .value("avatar_img")
                    .toString()
                    .startsWith(server.baseUrl().toString()));
    EXPECT_EQ(medal("2").value("users").toList().size(), 3);
    EXPECT_TRUE(medal("3").value("users").toList().isEmpty());

    // The second praise is accepted but must not count again: after both calls the count is 6, not
    // 7.
    for (int twice = 0; twice < 2; ++twice)
        EXPECT_EQ(code(post("user_medal/praise", {{"user_medal_id", holding}})), 200);
    QVariantMap praised = medal("1");
    EXPECT_EQ(praised.value("count").toString(), "6");
    EXPECT_EQ(praised.value("is_praised").toString(), "1");
    // The caller joins at the end of the list, behind those who praised before.
    EXPECT_EQ(praised.value("users").toList().back().toMap().value("user_id").toString(), demoId);
    EXPECT_EQ(code(post("user_medal/cancelPraise", {{"user_medal_id", holding}})), 200);
    EXPECT_EQ(medal("1").value("count").toString(), "5");
    EXPECT_EQ(medal("1").value("is_praised").toString(), "0");

    // A praise that names no medal is refused, and so is a lookup for an unknown user.
    EXPECT_EQ(code(post("user_medal/praise", {})), 400);
    EXPECT_EQ(code(post("user_medal/get", {{"medal_id", "1"}, {"user_id", "nobody"}})), 400);
}

namespace {

// Every user the sandbox keeps, with the chat accounts of its messaging server, as the
// user's page and the credit page read them.
class SandboxUsersTest : public testing::Test {
protected:
    // The sandbox is built here, after the server has started, and is given the messaging server
    // as well. The ids of the route publishers are gathered first, then those of accounts not yet
    // in the list, so a user who is both is checked once.
    void SetUp() override {
        ASSERT_TRUE(server.start());
        sandbox = std::make_unique<Sandbox>(
            server, [](const QString&) {}, &messaging);
        token = sandbox->signIn(Sandbox::DemoPhone).value("token").toByteArray();
        for (const QVariantMap& route : sandbox->routes())
            if (!userIds.contains(route.value("publisher_id").toString()))
                userIds << route.value("publisher_id").toString();
        for (const Sandbox::Account& account : sandbox->accounts())
            if (!userIds.contains(Sandbox::userId(account)))
                userIds << Sandbox::userId(account);
    }
    QVariantMap post(const QString& path, const QList<QPair<QString, QString>>& fields) {
        return testbed::postForm(nam, server.baseUrl().resolved(QUrl(path)), fields, token);
    }
    QVariantMap user(const QString& id) {
        return post("user_info/get", {{"id", id}}).value("info").toMap();
    }
    // Collects pages of ten until a short one comes: 23 evaluations take three requests, exactly
    // 20 take three as well, the last being empty. A failed request reads as an empty page and
    // ends the loop too. The limit of 20 pages caps the result at 200 evaluations.
    QVariantList evaluations(const QString& id) {
        QVariantList all;
        for (int page = 0; page < 20; ++page) {
            const QVariantList some =
                post("comment/getList",
                     {{"per_page", "10"}, {"page", QString::number(page)}, {"user_id", id}})
                    .value("info")
                    .toList();
            all += some;
            if (some.size() < 10)
                break;
        }
        return all;
    }
    QString idOf(const char* phone) const {
        return Sandbox::userId(sandbox->accounts().value(QLatin1String(phone)));
    }

    // The sandbox is handed both the server and the address of the messaging server, so these two
    // are declared before it and destroyed after it.
    FakeAppServer server;
    testbed::MessagingServer messaging;
    std::unique_ptr<Sandbox> sandbox;
    QNetworkAccessManager nam;
    QByteArray token;
    QStringList userIds;
};

// The evaluation screen's value of a criterion: older clients sent its three steps as 3, 4, 5.
int stepValue(const QVariant& value) {
    // So 3 becomes 50, 4 becomes 80 and 5 becomes 100, while a value already on the new scale
    // stays as it is. A text that is no number becomes 0, which the check for 50, 80 or 100 then
    // reports.
    const int n = value.toString().toInt();
    return n == 3 ? 50 : n == 4 ? 80 : n == 5 ? 100 : n;
}

} // namespace

// What another user's page shows beside the name: the age, the level, the three criteria,
// the rides as owner and as passenger; the chat accounts' profile rows too, and an
// evaluation to show.
TEST_F(SandboxUsersTest, EveryUserHasWhatItsPageShows) {
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_GE(userIds.size(), 60);
    for (const QString& id : userIds) {
        SCOPED_TRACE(id.toStdString());
        const QVariantMap shown = user(id);
        // Stops at the first user the server does not answer for, since the checks by key would
        // only repeat that failure nine times.
        ASSERT_FALSE(shown.isEmpty());
        for (const char* key : {"nick_name", "age", "level", "star", "punctuality", "comfortable",
                                "really", "owner_num", "passenger_num"})
            EXPECT_FALSE(shown.value(QLatin1String(key)).toString().isEmpty()) << key;
    }
    for (const char* phone : {Sandbox::ReplierPhone, Sandbox::FriendPhone, "13800138003",
                              "13800138004", "13800138005"}) {
        SCOPED_TRACE(phone);
        const QVariantMap shown = user(idOf(phone));
        for (const char* key : {"gender", "signature", "profession", "company", "hometown",
                                "favorite", "constellation", "emotion"})
            EXPECT_FALSE(shown.value(QLatin1String(key)).toString().isEmpty()) << key;
        EXPECT_GT(post("comment/getLast", {{"user_id", idOf(phone)}})
                      .value("info")
                      .toMap()
                      .value("count")
                      .toInt(),
                  0);
    }
}

// Scores on the scale the evaluation screen sends and the credit page shows: each
// evaluation's star is the mean of its criteria (50, 80 or 100), and a user's score and
// criteria are the rounded means of what the user received (80, as the app shows a missing
// score, when nothing was); the routes carry their publisher's score, and a new evaluation
// moves it.
TEST_F(SandboxUsersTest, ScoresFollowTheEvaluationsOnTheirScale) {
    // Works a user's score out again from the listed evaluations, compares it with the profile and
    // the routes, and returns the score shown. It uses EXPECT throughout, because a fatal ASSERT
    // cannot stand in a function that returns a value.
    const auto expectCredit = [&](const QString& id) {
        SCOPED_TRACE(id.toStdString());
        const QVariantList received = evaluations(id);
        std::map<QString, int> sums;
        for (const QVariant& e : received) {
            const QVariantMap evaluation = e.toMap();
            const int p = stepValue(evaluation.value("punctuality"));
            const int r = stepValue(evaluation.value("really"));
            const int c = stepValue(evaluation.value("comfortable"));
            for (int value : {p, r, c})
                EXPECT_TRUE(value == 50 || value == 80 || value == 100) << value;
            // The star is cut down, not rounded: criteria of 50, 80 and 100 make 230 / 3 = 76.
            EXPECT_EQ(evaluation.value("star").toString(), QString::number((p + r + c) / 3));
            sums["star"] += evaluation.value("star").toString().toInt();
            sums["punctuality"] += p;
            sums["really"] += r;
            sums["comfortable"] += c;
        }
        const QVariantMap shown = user(id);
        for (const char* key : {"star", "punctuality", "really", "comfortable"}) {
            // The user's means are rounded, unlike the star of one evaluation: stars of 76 and 93
            // make 84.5, shown as 85. The empty case is taken first, which also keeps the division
            // away from zero.
            const QString expected =
                received.isEmpty()
                    ? QStringLiteral("80")
                    : QString::number(qRound(double(sums[key]) / double(received.size())));
            EXPECT_EQ(shown.value(QLatin1String(key)).toString(), expected) << key;
        }
        // Reads the routes from the sandbox itself, not over HTTP. A route that carries no star is
        // passed over.
        for (const QVariantMap& route : sandbox->routes()) {
            if (route.value("publisher_id").toString() == id &&
                !route.value("star").toString().isEmpty()) {
                EXPECT_EQ(route.value("star"), shown.value("star"))
                    << route.value("id").toString().toStdString();
            }
        }
        return shown.value("star").toString();
    };
    for (const QString& id : userIds)
        expectCredit(id);
    // The caller's own page, asked for without an id, has to show the same score as the page
    // others open by id.
    EXPECT_EQ(post("user_info/get", {}).value("info").toMap().value("star"),
              user(idOf(Sandbox::DemoPhone)).value("star"));

    // The demo evaluates the replier after a ride with the lowest marks: his score drops.
    const QString bot = idOf(Sandbox::ReplierPhone);
    // The score has to be taken before the new evaluation is sent, or there would be nothing to
    // compare with.
    const QString before = expectCredit(bot);
    // Puts the demo's ride on the replier's route straight into the state where it waits for its
    // evaluation, without playing the booking through.
    sandbox->setRide(Sandbox::BotOwnerRouteId, idOf(Sandbox::DemoPhone), "to_evaluate", "agreed");
    ASSERT_EQ(post("comment/create", {{"route_id", Sandbox::BotOwnerRouteId},
                                      {"punctuality", "50"},
                                      {"really", "50"},
                                      {"comfortable", "50"},
                                      {"star", "50"},
                                      {"content", ""}})
                  .value("result_code")
                  .toInt(),
              200);
    // Runs the whole comparison again with the new evaluation in the list, then asks for a
    // strictly lower score. Three stars of 80 joined by one of 50, for instance, would make 290 /
    // 4 = 72.5, shown as 73.
    EXPECT_LT(expectCredit(bot).toInt(), before.toInt());
}
