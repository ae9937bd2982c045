/*
 * Checks the sandbox's account, route, car, profile and privacy endpoints by posting forms over
 * HTTP and reading result codes and JSON. The fixture signs nobody in: a test gets its token by
 * registering, by a login request or by a direct call to the sandbox, and passes it with each
 * request that needs one. Many tests also reach into the sandbox object, to read or change its
 * routes and rides, and then check that the endpoints show the same. The result codes carry much
 * of the meaning: 200 for success, 400 for a refused request and 410 for a missing or wrong login.
 */
#include "Sandbox.h"

#include "SandboxForms.h"

#include <QDate>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::Sandbox;

namespace {

// The token is an argument of post() and not a member, so one test can ask as a signed-in user, as
// a guest and with a forged login.
class SandboxTest : public testing::Test {
protected:
    // A server that does not start is a fatal failure, and the test body is then not run.
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // Without a token argument the request goes out as a guest's.
    QVariantMap post(const QString& path, const QList<QPair<QString, QString>>& fields,
                     const QByteArray& token = {}) {
        return testbed::postForm(nam, server.baseUrl().resolved(QUrl(path)), fields, token);
    }
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }

    FakeAppServer server;
    // Gathers the lines the sandbox reports. The sandbox's callback appends to this list, so it
    // has to be declared before the sandbox and outlive it.
    QStringList said;
    Sandbox sandbox{server, [this](const QString& line) { said << line; }};
    QNetworkAccessManager nam;
};

} // namespace

// Takes one new phone number through its whole life: passcode, registration, nickname, password
// reset and a second login. The steps use the codes, passwords and names of the earlier ones, so
// they cannot be reordered.
TEST_F(SandboxTest, AccountLifecycle) {
    const QString phone = "13912345678";
    // A number of seven digits is too short and is refused.
    EXPECT_EQ(code(post("passcode/send", {{"phone_number", "1391234"}})), 400);
    EXPECT_EQ(code(post("passcode/send", {{"phone_number", phone}})), 200);
    const QString passcode = sandbox.passcodeFor(phone);
    // The whole list is compared, so exactly one line was reported so far; the refused request
    // before it produced none.
    ASSERT_EQ(said, QStringList{"verification code for 13912345678: " + passcode});

    // A wrong code is refused but does not use up the right one: the registration that follows
    // succeeds with the passcode sent before.
    EXPECT_EQ(code(post("user/register",
                        {{"phone_number", phone}, {"password", "p"}, {"passcode", "000"}})),
              400);
    const QVariantMap registered = post(
        "user/register",
        {{"phone_number", phone}, {"password", "p"}, {"passcode", passcode}, {"source", "ios"}});
    ASSERT_EQ(code(registered), 200);
    const QVariantMap user = registered.value("info").toMap();
    // The key itself must be missing, not just empty: a new account has no nickname until it saves
    // one.
    EXPECT_FALSE(user.contains("nick_name"));
    const QByteArray token = user.value("token").toByteArray();
    ASSERT_FALSE(token.isEmpty());

    // Signed-in endpoints want the token.
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "x"}})), 410);
    // An empty token counts as no login, the same as leaving the argument out.
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "x"}}, "")), 410);
    // This nickname already belongs to the demo account, so the answer is 201 for taken; the next
    // one is free and gives 200.
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "柯沃小助手"}}, token)), 201);
    EXPECT_EQ(code(post("user_info/isExistNickName", {{"nick_name", "新人"}}, token)), 200);
    const QVariantMap saved =
        post("user_info/save", {{"nick_name", "新人"}, {"gender", "male"}}, token);
    EXPECT_EQ(saved.value("info").toMap().value("nick_name"), QVariant("新人"));

    // A reset needs a fresh code; the old password stops working.
    post("passcode/send", {{"phone_number", phone}});
    // The code is looked up after the second request for one, so the reset uses the code just sent
    // and not the one from the registration.
    EXPECT_EQ(code(post("user/forgetPassword", {{"phone_number", phone},
                                                {"password", "q"},
                                                {"passcode", sandbox.passcodeFor(phone)}})),
              200);
    EXPECT_EQ(code(post("user/login", {{"phone_number", phone}, {"password", "p"}})), 400);
    const QVariantMap login = post("user/login", {{"phone_number", phone}, {"password", "q"}});
    ASSERT_EQ(code(login), 200);
    // The nickname saved before the reset is still there, so a reset changes the password and
    // keeps the profile.
    EXPECT_EQ(login.value("info").toMap().value("nick_name"), QVariant("新人"));
    EXPECT_NE(login.value("info").toMap().value("token").toByteArray(),
              token); // each login a new token
}

// A second `make run` starts a new sandbox while the client keeps the login of the first: the
// login still holds, so the client fetches its messaging token and connects.
TEST_F(SandboxTest, ALoginOutlivesTheSandboxThatGaveIt) {
    // The token comes from the fixture's sandbox and is then shown to a second one that has never
    // seen this login. The two have no account data passed between them here, so the token alone
    // has to prove the login.
    const QByteArray token = sandbox.demoLogin().value("token").toByteArray();
    ASSERT_FALSE(token.isEmpty());
    FakeAppServer restartedServer;
    ASSERT_TRUE(restartedServer.start());
    Sandbox restarted{restartedServer, [](const QString&) {}};
    // The fixture's post() is bound to the first server, so this helper addresses the second one
    // and passes the token it is given.
    const auto askToken = [&](const QByteArray& withToken) {
        return code(testbed::postForm(
            nam, restartedServer.baseUrl().resolved(QUrl("qexon/getQXToken")), {}, withToken));
    };
    EXPECT_EQ(askToken(token), 200);
    // A token is only as good as its proof: any other byte, or another length, is no login.
    QByteArray forged = token;
    // Swaps the last character for one that is sure to differ: '0' becomes '1', and anything else
    // becomes '0'. Writing a fixed character could leave the token unchanged by chance.
    forged[forged.size() - 1] = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(askToken(forged), 410);
    EXPECT_EQ(askToken(token.left(16)), 410);
    // Characters that merely look like a token do not pass either.
    EXPECT_EQ(askToken("0123456789abcdef0123456789abcdef0123456789abcdef01234567"), 410);
}

// Here the login goes through the endpoint with the demo's phone and password, and the login
// answer alone has to bring the profile fields, without a second request.
TEST_F(SandboxTest, DemoAccountHasACompleteProfile) {
    const QVariantMap login = post(
        "user/login", {{"phone_number", Sandbox::DemoPhone}, {"password", Sandbox::DemoPassword}});
    ASSERT_EQ(code(login), 200);
    const QVariantMap user = login.value("info").toMap();
    for (const char* key : {"id", "nick_name", "gender", "role", "birthday", "token"})
        EXPECT_FALSE(user.value(key).toString().isEmpty()) << key;
    // The message speaks of phone number or password together, so it does not tell which of the
    // two was wrong.
    EXPECT_EQ(post("user/login", {{"phone_number", Sandbox::DemoPhone}, {"password", "x"}})
                  .value("error_msg"),
              QVariant("手机号或密码错误"));
}

// Posts a table of forms, each one derived from a complete route by a small change, so a refusal
// can be traced to that change.
TEST_F(SandboxTest, RoutesAreKeptOnlyWhenComplete) {
    // The checks at the end count the routes and take the first and the last, which works only
    // from an empty list.
    sandbox.routes().clear(); // without the seeded ones
    const QByteArray token = sandbox.signIn(Sandbox::DemoPhone).value("token").toString().toUtf8();
    const QList<QPair<QString, QString>> complete{{"from_addr", "天安门"},
                                                  {"to_addr", "国贸"},
                                                  {"from_lng", "116.397470"},
                                                  {"from_lat", "39.908823"},
                                                  {"to_lng", "116.460500"},
                                                  {"to_lat", "39.908700"},
                                                  {"start_time", "2026-05-11 14:30"},
                                                  {"message", ""},
                                                  {"distance", "5391.2"}};
    // Takes the fields by value, so the list passed in stays as it was. The old entry is removed
    // before the new one is added, so a key never comes twice. A null value just removes the
    // field, while an empty text that is not null would be sent as an empty field.
    auto with = [&](QList<QPair<QString, QString>> fields, const QString& key,
                    const QString& value) {
        fields.removeIf([&](const auto& field) { return field.first == key; });
        if (!value.isNull())
            fields.append({key, value});
        return fields;
    };
    // An owner's route needs a car. 1002 is the id of a model and is accepted; the table below
    // also tries 1, the id of a brand, which is refused.
    const auto owner = with(with(complete, "type", "owner"), "car_brand_id", "1002");
    const auto passenger = with(complete, "type", "passenger");
    struct Case {
        const char* name;
        QList<QPair<QString, QString>> fields;
        QByteArray token;
        int code;
    } cases[] = {
        {"not logged in", passenger, QByteArray(""), 410},
        {"no role", complete, token, 400},
        {"owner without a car", with(owner, "car_brand_id", QString()), token, 400},
        {"owner with a brand, not a model", with(owner, "car_brand_id", "1"), token, 400},
        {"no destination coordinates", with(passenger, "to_lat", QString()), token, 400},
        {"a time that is no time", with(passenger, "start_time", "明天"), token, 400},
        {"owner", owner, token, 200},
        {"passenger", passenger, token, 200},
    };
    // The two good forms come last, the owner's before the passenger's, and the checks after the
    // loop rely on that order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code(post("route/create", c.fields, c.token)), c.code);
    }
    // Eight forms were sent and two are kept, so the refused ones left nothing behind.
    ASSERT_EQ(sandbox.routes().size(), 2);
    const QVariantMap kept = sandbox.routes().front();
    EXPECT_EQ(kept.value("type"), "owner");
    // The form sent just the id; the sandbox has filled in the name, brand and model together.
    EXPECT_EQ(kept.value("car_brand_name").toString(), QString::fromUtf8("奥迪 A4L"));
    // The form gave the time without seconds, and the route keeps it with ":00" added.
    EXPECT_EQ(kept.value("start_time"), "2026-05-11 14:30:00");
    // No name was sent with the route, so this one comes from the account behind the token.
    EXPECT_EQ(kept.value("nick_name").toString(), QString::fromUtf8("柯沃小助手"));
    EXPECT_NE(kept.value("id"), sandbox.routes().back().value("id"));
    // A passenger's route carries no car field at all.
    EXPECT_FALSE(sandbox.routes().back().contains("car_brand_id"));
}

// A route shows its publisher as the publisher is now: a nickname and signature changed after
// publishing show on every list and page that answers the route, the same on the routes
// published before and after the change.
TEST_F(SandboxTest, RoutesShowTheirPublisherAsNow) {
    const QByteArray token = sandbox.signIn(Sandbox::DemoPhone).value("token").toString().toUtf8();
    const QString demoId = Sandbox::userId(sandbox.accounts()[Sandbox::DemoPhone]);
    // The same form is posted twice, before and after the profile changes, so the two routes
    // differ in when they were published and not in what was sent.
    const QList<QPair<QString, QString>> route{
        {"type", "owner"},        {"car_brand_id", "1002"},   {"from_addr", "天安门"},
        {"to_addr", "国贸"},      {"from_lng", "116.397470"}, {"from_lat", "39.908823"},
        {"to_lng", "116.460500"}, {"to_lat", "39.908700"},    {"start_time", "2026-05-11 14:30"},
        {"message", ""}};
    ASSERT_EQ(code(post("route/create", route, token)), 200);
    // A new route is added at the end, so the last one is the one just created. Its id has to be
    // read before the next route is posted.
    const QString before = sandbox.routes().back().value("id").toString();
    ASSERT_EQ(
        code(post("user_info/save", {{"nick_name", "新名字"}, {"signature", "换了签名"}}, token)),
        200);
    ASSERT_EQ(code(post("route/create", route, token)), 200);
    const QString after = sandbox.routes().back().value("id").toString();

    // Lists the ways a client gets to see a route. The flag tells whether the answer's info is a
    // list of rows or one single route.
    struct Case {
        const char* path;
        QList<QPair<QString, QString>> fields;
        bool list;
    } cases[] = {
        {"route/getList", {{"type", "owner"}, {"lat", "39.908823"}, {"lng", "116.397470"}}, true},
        {"route/get", {{"id", before}}, false},
        {"route/get", {{"id", after}}, false},
        {"route/getLastByUserId", {{"user_id", demoId}}, false},
        {"route/getListByUserId",
         {{"user_id", demoId},
          {"type", "owner"},
          {"page", "0"},
          {"per_page", "10"},
          {"is_current", "2"}},
         true},
        {"route/getListByUserId",
         {{"type", "owner"}, {"page", "0"}, {"per_page", "10"}, {"is_current", "1"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QVariantMap answer = post(c.path, c.fields, token);
        ASSERT_EQ(code(answer), 200);
        QVariantList rows;
        // A single route is wrapped into a list of one, so both kinds of answer go through the
        // same checks.
        if (c.list)
            rows = answer.value("info").toList();
        else
            rows << answer.value("info");
        // Remembers which of the two routes really turned up. Without it an answer that holds
        // neither would skip the whole loop and pass.
        QSet<QString> seen;
        for (const QVariant& element : rows) {
            const QVariantMap row = element.toMap();
            // The seeded routes are in the lists as well, and other publishers have other names,
            // so they are passed over.
            if (row.value("id") != before && row.value("id") != after)
                continue;
            SCOPED_TRACE(row.value("id").toString().toStdString());
            seen << row.value("id").toString();
            EXPECT_EQ(row.value("nick_name").toString(), QString::fromUtf8("新名字"));
            EXPECT_EQ(row.value("signature").toString(), QString::fromUtf8("换了签名"));
        }
        if (c.list) {
            // A list has to show both routes. A single answer can show one of them, and for the
            // last route of a user the test accepts either.
            EXPECT_TRUE(seen.contains(before) && seen.contains(after));
        } else {
            EXPECT_EQ(seen.size(), 1);
        }
    }
}

// A distance is measured from the searcher to each route's start, wherever the search's own
// start place lies, and a search lists only routes with their places and time.
TEST_F(SandboxTest, ASearchHonoursItsDistanceFromTheSearcher) {
    // Two roles and two distances make four searches, all asked from the demo's position.
    const QByteArray token = sandbox.demoLogin().value("token").toString().toUtf8();
    const QString lat = QString::asprintf("%f", Sandbox::DemoLatitude);
    const QString lng = QString::asprintf("%f", Sandbox::DemoLongitude);
    for (const char* role : {"passenger", "owner"}) {
        SCOPED_TRACE(role);
        for (const char* distance : {"500", "2000"}) {
            SCOPED_TRACE(distance);
            // The start place sent here lies away from the searcher on purpose. It is there to
            // show that the limit applies to the distance from lat and lng and not from from_lat
            // and from_lng.
            const QVariantList rows = post("route/getList",
                                           {{"type", role},
                                            {"lat", lat},
                                            {"lng", lng},
                                            {"page", "0"},
                                            {"per_page", "50"},
                                            {"distance", distance},
                                            {"from_lat", "39.99"},
                                            {"from_lng", "116.48"}},
                                           token)
                                          .value("info")
                                          .toList();
            // An empty list would satisfy the loop below without checking a row.
            ASSERT_FALSE(rows.isEmpty());
            for (const QVariant& row : rows) {
                const QVariantMap route = row.toMap();
                // The limit and the row's "dis" are both texts, so they are compared as numbers;
                // as texts "1500" would sort before "500".
                EXPECT_LE(route.value("dis").toString().toDouble(), QString(distance).toDouble());
                for (const char* key : {"from_addr", "to_addr", "start_time"})
                    EXPECT_FALSE(route.value(key).toString().isEmpty()) << key;
            }
        }
    }
}

// Checks the data behind the car screens: the demo's own cars, the tree of brands with their
// models, and a logo for each brand.
TEST_F(SandboxTest, DemoAccountHasItsFourCarsAndEveryModelSitsUnderItsBrand) {
    const QByteArray token = sandbox.signIn(Sandbox::DemoPhone).value("token").toString().toUtf8();
    const QVariantList cars = post("car/getList", {}, token).value("info").toList();
    ASSERT_EQ(cars.size(), 4);
    EXPECT_EQ(cars.front().toMap().value("car_brand_name").toString(),
              QString::fromUtf8("奥迪 A4L"));

    const QVariantMap answer = post("car_brand/getAll", {}, token);
    EXPECT_EQ(code(answer), 200);
    const QVariantList brands = answer.value("info").toList();
    EXPECT_GE(brands.size(), 24);
    // A model sits in its brand's "child" list and also names the brand in parent_id. The two have
    // to agree, or a model would appear under the wrong brand.
    for (const QVariant& element : brands) {
        const QVariantMap brand = element.toMap();
        for (const QVariant& child : brand.value("child").toList())
            EXPECT_EQ(child.toMap().value("parent_id"), brand.value("id"));
        // Each brand's logo is served.
        QNetworkReply* logo = nam.get(QNetworkRequest(server.baseUrl().resolved(
            QUrl(QStringLiteral("car_logo/%1.png").arg(brand.value("id").toString())))));
        // Each logo gets its own loop with a limit of ten seconds, so a reply that never ends
        // fails this brand and does not hang the run.
        QEventLoop loop;
        QObject::connect(logo, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // The picture is not decoded; its first four bytes have to be those a PNG file starts
        // with. An empty body, as after a timeout, fails here too.
        EXPECT_TRUE(logo->readAll().startsWith("\x89PNG"));
        logo->deleteLater();
    }
    // The demo's cars are not shown without a login.
    EXPECT_EQ(code(post("car/getList", {}, "")), 410);
}

// The profile editors' fields: numbers become their texts, a birthday brings the age and
// the sign, an area id the "province city" text; the privacy setting is kept per account.
TEST_F(SandboxTest, ProfileFieldsAndPrivacy) {
    const QByteArray token = sandbox.signIn(Sandbox::DemoPhone).value("token").toByteArray();
    ASSERT_FALSE(token.isEmpty());
    // The birthday falls on tomorrow, so the age is still 29. On 2026-05-11 the date would be
    // 1996-05-12, and subtracting the years alone would wrongly give 30.
    const QDate born = QDate::currentDate().addYears(-30).addDays(1); // the day before the 30th
    // The form sends ids for emotion, profession and hometown, and the answer to the same request
    // must already hold the texts made from them.
    const QVariantMap saved = post("user_info/save",
                                   {{"emotion_id", "3"},
                                    {"profession_id", "12"},
                                    {"birthday", born.toString("yyyy-MM-dd")},
                                    {"hometown_id", "2"},
                                    {"frequented_place", "西湖"},
                                    {"nick_name", "柯沃小助手"}},
                                   token);
    ASSERT_EQ(code(saved), 200);
    const QVariantMap profile = saved.value("info").toMap();
    EXPECT_EQ(profile.value("emotion").toString(), QString::fromUtf8("恋爱中"));
    EXPECT_EQ(profile.value("profession").toString(), QString::fromUtf8("学生"));
    EXPECT_EQ(profile.value("age").toString(), "29");
    EXPECT_FALSE(profile.value("constellation").toString().isEmpty());
    EXPECT_EQ(profile.value("hometown").toString(), QString::fromUtf8("北京 海淀区"));
    EXPECT_EQ(profile.value("frequented_place").toString(), QString::fromUtf8("西湖"));
    // An unknown area or number changes nothing.
    post("user_info/save", {{"hometown_id", "99999"}, {"emotion_id", "9"}}, token);
    // Read back with a separate request, so the check is on what was kept and not on what the save
    // echoed.
    const QVariantMap again = post("user_info/get", {}, token).value("info").toMap();
    EXPECT_EQ(again.value("hometown").toString(), QString::fromUtf8("北京 海淀区"));
    EXPECT_EQ(again.value("emotion").toString(), QString::fromUtf8("恋爱中"));
    // 19 January is the last day of Capricorn, the sign that runs across the turn of the year, so
    // both the boundary and the wrap from December to January are tried.
    const QDate capricorn(1990, 1, 19);
    post("user_info/save", {{"birthday", capricorn.toString("yyyy-MM-dd")}}, token);
    EXPECT_EQ(post("user_info/get", {}, token).value("info").toMap().value("constellation"),
              QVariant(QString::fromUtf8("魔羯座")));

    // An account that never saved the setting reads "0", as a text.
    EXPECT_EQ(post("setting/get", {}, token).value("info").toMap().value("is_privacy"), "0");
    EXPECT_EQ(code(post("setting/save", {{"is_privacy", "1"}}, token)), 200);
    EXPECT_EQ(post("setting/get", {}, token).value("info").toMap().value("is_privacy"), "1");
    // The setting takes "0" and "1"; another word is refused.
    EXPECT_EQ(code(post("setting/save", {{"is_privacy", "yes"}}, token)), 400);
    EXPECT_EQ(code(post("setting/get", {}, "")), 410);
}

// The current strokes: each status fits the trip's time (nothing that leaves tomorrow is on
// its way or waiting for its evaluation), every row has its places and time, and a booking
// through "route/answer" becomes one of them, on its way once its time has come.
TEST_F(SandboxTest, CurrentStrokesFollowTheirTimeAndABookingIsOne) {
    const QByteArray token = sandbox.signIn(Sandbox::DemoPhone).value("token").toString().toUtf8();
    // Collects the demo's current rides of one type in pages of ten. The loop has no page limit
    // and ends at the first short page, so ten rows cost a second request that comes back empty. A
    // failed request also reads as an empty page and ends it.
    const auto strokes = [&](const char* type) {
        QVariantList rows;
        for (int page = 0;; ++page) {
            const QVariantList more = post("route/getListByUserId",
                                           {{"type", type},
                                            {"page", QString::number(page)},
                                            {"per_page", "10"},
                                            {"is_current", "1"}},
                                           token)
                                          .value("info")
                                          .toList();
            rows += more;
            if (more.size() < 10)
                return rows;
        }
    };
    // Start times come with seconds or without: "route/create" keeps them with seconds, while this
    // test later writes one without. A text in neither form gives an invalid time, which the
    // caller asserts against.
    const auto startOf = [](const QVariantMap& row) {
        const QString text = row.value("start_time").toString();
        const QDateTime start = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
        return start.isValid() ? start : QDateTime::fromString(text, "yyyy-MM-dd HH:mm");
    };
    // These states mean that the ride has started, so a start time still ahead would contradict
    // them.
    const QStringList begun{"geton", "driving", "to_evaluate"};
    // Taken once, so that the rows are judged against one moment and the times written further
    // down are counted from it too.
    const QDateTime now = QDateTime::currentDateTime();
    QSet<QString> seen;
    for (const char* type : {"passenger", "owner"}) {
        for (const QVariant& element : strokes(type)) {
            const QVariantMap row = element.toMap();
            SCOPED_TRACE(row.value("id").toString().toStdString());
            for (const char* key : {"from_addr", "to_addr"})
                EXPECT_FALSE(row.value(key).toString().isEmpty()) << key;
            const QDateTime start = startOf(row);
            ASSERT_TRUE(start.isValid());
            const QString status = row.value("status").toString();
            // Collects the states over both types, since one type alone need not show all six.
            seen << status;
            if (begun.contains(status)) {
                EXPECT_LE(start, now) << status.toStdString();
            }
            // These two states are bookings not yet begun, so their time has to lie ahead. "init"
            // is held to no side.
            if (status == "answered" || status == "bespeak") {
                EXPECT_GT(start, now) << status.toStdString();
            }
        }
    }
    // Every state shows.
    for (const char* status : {"init", "answered", "bespeak", "geton", "driving", "to_evaluate"})
        EXPECT_TRUE(seen.contains(status)) << status;

    // Booking a passenger's route: a current stroke with the route's places and time.
    qsizetype at = -1;
    // Picks the first passenger route that has a starting place. The condition on the index ends
    // the search at the first match.
    for (qsizetype i = 0; i < sandbox.routes().size() && at < 0; ++i)
        if (sandbox.routes()[i].value("type") == "passenger" &&
            !sandbox.routes()[i].value("from_addr").toString().isEmpty())
            at = i;
    ASSERT_GE(at, 0);
    const QString id = sandbox.routes()[at].value("id").toString();
    ASSERT_EQ(code(post("route/answer", {{"route_id", id}}, token)), 200);
    // Fetches the strokes anew on each call, so it shows the ride as it is after the latest
    // change. An empty map means that the route is not among them.
    const auto booked = [&] {
        for (const QVariant& element : strokes("passenger"))
            if (element.toMap().value("id").toString() == id)
                return element.toMap();
        return QVariantMap();
    };
    QVariantMap row = booked();
    ASSERT_FALSE(row.isEmpty());
    // The row has to carry the places and time of the route that was booked, compared with the
    // sandbox's own copy.
    for (const char* key : {"from_addr", "to_addr", "start_time"})
        EXPECT_EQ(row.value(key), sandbox.routes()[at].value(key)) << key;
    EXPECT_EQ(row.value("status"), "answered");
    // Its row follows its ride, not its time: a booking agreed to stays one when the time
    // has come, and a ride under way shows so before it.
    for (const auto& [minutesAgo, status] :
         {std::pair{30, "bespeak"}, std::pair{-600, "driving"}}) {
        // Positive minutes lie in the past: 30 sets the start to half an hour ago, and -600 gives
        // 36000 seconds ahead, ten hours from now. So the first pair is a booking whose time has
        // passed and the second a ride under way before its time.
        sandbox.routes()[at].insert("start_time",
                                    now.addSecs(-60 * minutesAgo).toString("yyyy-MM-dd HH:mm"));
        // Sets the ride's state directly, found by the route and the demo's user id, because the
        // point here is the list and not the steps that lead to the state.
        sandbox.setRide(id, Sandbox::userId(sandbox.accounts()[Sandbox::DemoPhone]), status,
                        "agreed");
        const QVariantMap again = booked();
        EXPECT_EQ(again.value("status"), status) << minutesAgo;
        EXPECT_EQ(again.value("answer_status"), "agreed") << minutesAgo;
    }
}

// A route's page, opened from a list row, gives the distance that row gave: from where the
// list was asked, not from the last position upload.
TEST_F(SandboxTest, ARoutePageGivesTheDistanceOfItsListRow) {
    // Two positions are in play: the one uploaded here and the different one the list is asked
    // from. Were they the same, the test could not tell which of them the page measures from.
    const QByteArray token = sandbox.signIn(Sandbox::DemoPhone).value("token").toString().toUtf8();
    ASSERT_EQ(code(post("location/save",
                        {{"last_lat", QString::number(Sandbox::DemoLatitude, 'f', 6)},
                         {"last_lng", QString::number(Sandbox::DemoLongitude, 'f', 6)}},
                        token)),
              200);
    const QVariantList rows =
        post("route/getList", {{"type", "owner"}, {"lat", "39.93"}, {"lng", "116.42"}}, token)
            .value("info")
            .toList();
    // Without a row there would be nothing to open, and the loop would pass unnoticed.
    ASSERT_FALSE(rows.isEmpty());
    for (const QVariant& row : rows) {
        const QVariantMap listed = row.toMap();
        const QVariantMap page =
            post("route/get", {{"id", listed.value("id").toString()}}, token).value("info").toMap();
        EXPECT_EQ(page.value("id"), listed.value("id"));
        EXPECT_EQ(page.value("from_addr"), listed.value("from_addr"));
        EXPECT_EQ(page.value("start_time"), listed.value("start_time"));
        // The two distances are compared as they were sent, with no tolerance, so list and page
        // must also round and format them alike.
        EXPECT_EQ(page.value("dis"), listed.value("dis"))
            << listed.value("id").toString().toStdString();
    }
}

// A guest looking around gets the nearby routes without a login; a route's page wants one.
TEST_F(SandboxTest, AGuestGetsTheListWithoutALogin) {
    // No page or page size is sent along with the empty token, and the answer still has to bring
    // ten rows.
    const QVariantMap answer = post("route/getList",
                                    {{"type", "owner"},
                                     {"lat", QString::number(Sandbox::DemoLatitude, 'f', 6)},
                                     {"lng", QString::number(Sandbox::DemoLongitude, 'f', 6)}},
                                    "");
    EXPECT_EQ(code(answer), 200);
    EXPECT_EQ(answer.value("info").toList().size(), 10);
    // The answer has to be 410 for the missing login, not the 400 that an unknown route gets.
    EXPECT_EQ(code(post("route/get", {{"id", "3002"}}, "")), 410);
}
