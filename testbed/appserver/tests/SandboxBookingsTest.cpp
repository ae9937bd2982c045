// The sandbox's bookings: the state rule of a ride for its publisher, its booker and anyone
// else; the record that links two users; the bot's side of a booking both ways, with its
// automatic texts; the rebook command; names and portraits by id.
#include "MessagingSwitch.h"
#include "Sandbox.h"
#include "SandboxForms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using testbed::FakeAppServer;
using testbed::MessagingServer;
using testbed::MessagingSwitch;
using testbed::Sandbox;

namespace {

using Fields = QList<QPair<QString, QString>>;

class SandboxBookingsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        sandbox = std::make_unique<Sandbox>(
            server, [](const QString&) {}, &messaging);
        for (const char* phone :
             {Sandbox::DemoPhone, Sandbox::ReplierPhone, Sandbox::FriendPhone, "13800138003"}) {
            const QVariantMap profile = sandbox->signIn(QLatin1String(phone));
            tokens[phone] = profile.value("token").toString().toUtf8();
            ids[phone] = profile.value("id").toString();
        }
        demo = ids[Sandbox::DemoPhone];
        bot = ids[Sandbox::ReplierPhone];
    }

    QVariantMap post(const QString& path, const Fields& fields, const char* phone) {
        return testbed::postForm(nam, server.baseUrl().resolved(QUrl(path)), fields,
                                 tokens.at(phone));
    }
    // A step of a ride as the app sends it.
    QVariantMap step(const char* path, const QString& routeId, const char* phone) {
        Fields fields{{"route_id", routeId}};
        if (QLatin1String(path) == QLatin1String("comment/create"))
            fields << Fields{{"punctuality", "100"},
                             {"really", "80"},
                             {"comfortable", "50"},
                             {"star", "76"},
                             {"content", "准时"}};
        return post(QLatin1String(path), fields, phone);
    }
    static int code(const QVariantMap& answer) { return answer.value("result_code").toInt(); }

    static bool spinUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    QString statusOf(const QString& routeId) const {
        return sandbox->rideRecord(routeId).value("status").toString();
    }
    // The texts the demo account received from the bot, each with its extra.
    std::vector<std::pair<QString, QString>> botTexts() {
        std::vector<std::pair<QString, QString>> texts;
        for (const auto& down : messaging.Inbox(demo.toStdString())) {
            if (down.senderId != bot.toStdString())
                continue;
            const QJsonObject content =
                QJsonDocument::fromJson(QByteArray::fromStdString(down.content)).object();
            texts.emplace_back(content.value("content").toString(),
                               content.value("extra").toString());
        }
        return texts;
    }
    // Waits for the bot's next automatic text to the demo account and checks its marker.
    void expectBotText(size_t before, const QString& routeId, const char* text) {
        ASSERT_TRUE(spinUntil([&] { return botTexts().size() > before; })) << text;
        const auto texts = botTexts();
        ASSERT_EQ(texts.size(), before + 1) << text;
        EXPECT_EQ(texts.back().first, QString::fromUtf8(text));
        EXPECT_EQ(texts.back().second, QStringLiteral("{\"mmg_type\":\"route\",\"mmg_content\":{"
                                                      "\"route_id\":\"%1\",\"target_id\":\"%2\"}}")
                                           .arg(routeId, demo));
    }

    FakeAppServer server;
    MessagingServer messaging;
    std::unique_ptr<Sandbox> sandbox;
    QNetworkAccessManager nam;
    std::map<std::string, QByteArray> tokens;
    std::map<std::string, QString> ids;
    QString demo, bot;
};

} // namespace

// Every step from every state of a ride, by its publisher, its booker and an outsider, for
// both kinds of route: an allowed step answers the new record, any other is refused with a
// reason and changes nothing.
TEST_F(SandboxBookingsTest, EveryStepFromEveryStateFollowsTheRule) {
    // Who may take a step: P the publisher, A the booker, D the driver (the publisher of an
    // owner route, the booker of a passenger route), R the other rider, O anyone else.
    struct Allowed {
        const char* status;
        const char* answer;
        const char* path;
        const char* who;
        const char* nextStatus;
        const char* nextAnswer;
    };
    const std::vector<Allowed> allowed{
        {"answered", "", "route/agree", "P", "bespeak", "agreed"},
        {"answered", "", "route/refuse", "P", "bespeak", "refused"},
        {"answered", "", "route/cancel", "PA", "bespeak", "cancelled"},
        {"bespeak", "agreed", "route/cancel", "PA", "bespeak", "cancelled"},
        {"bespeak", "agreed", "route/getOn", "R", "geton", "agreed"},
        {"geton", "agreed", "route/getOn", "D", "driving", "agreed"},
        {"geton", "agreed", "route/cancelGetOn", "D", "bespeak", "agreed"},
        {"driving", "agreed", "route/getOff", "P", "publisher_getoff", "agreed"},
        {"driving", "agreed", "route/getOff", "A", "answer_getoff", "agreed"},
        {"driving", "agreed", "route/location", "PA", "driving", "agreed"},
        {"publisher_getoff", "agreed", "route/getOff", "A", "to_evaluate", "agreed"},
        {"publisher_getoff", "agreed", "route/location", "A", "publisher_getoff", "agreed"},
        {"answer_getoff", "agreed", "route/getOff", "P", "to_evaluate", "agreed"},
        {"answer_getoff", "agreed", "route/location", "P", "answer_getoff", "agreed"},
        {"to_evaluate", "agreed", "comment/create", "P", "publisher_evaluated", "agreed"},
        {"to_evaluate", "agreed", "comment/create", "A", "answer_evaluated", "agreed"},
        {"publisher_evaluated", "agreed", "comment/create", "A", "finished", "agreed"},
        {"answer_evaluated", "agreed", "comment/create", "P", "finished", "agreed"},
        // A new booking, by the booker again or anyone else, once the last is over.
        {"bespeak", "refused", "route/answer", "AO", "answered", ""},
        {"bespeak", "cancelled", "route/answer", "AO", "answered", ""},
        {"finished", "agreed", "route/answer", "AO", "answered", ""},
    };
    const std::vector<std::pair<const char*, const char*>> states{
        {"answered", ""},
        {"bespeak", "agreed"},
        {"bespeak", "refused"},
        {"bespeak", "cancelled"},
        {"geton", "agreed"},
        {"driving", "agreed"},
        {"publisher_getoff", "agreed"},
        {"answer_getoff", "agreed"},
        {"to_evaluate", "agreed"},
        {"publisher_evaluated", "agreed"},
        {"answer_evaluated", "agreed"},
        {"finished", "agreed"},
    };
    const char* const paths[] = {"route/answer", "route/agree",    "route/refuse",
                                 "route/cancel", "route/getOn",    "route/cancelGetOn",
                                 "route/getOff", "route/location", "comment/create"};
    // 拼车阿May's route, booked by the demo account; 西溪小陈 is outside the ride.
    const QString route = QLatin1String(Sandbox::FriendOwnerRouteId);
    const std::pair<const char*, char> callers[] = {
        {Sandbox::FriendPhone, 'P'}, {Sandbox::DemoPhone, 'A'}, {"13800138003", 'O'}};
    qsizetype at = -1;
    for (qsizetype i = 0; i < sandbox->routes().size(); ++i)
        if (sandbox->routes()[i].value("id").toString() == route)
            at = i;
    ASSERT_GE(at, 0);

    for (const char* type : {"owner", "passenger"}) {
        sandbox->routes()[at].insert("type", type);
        for (const auto& [status, answer] : states) {
            for (const char* path : paths) {
                for (const auto& [phone, side] : callers) {
                    SCOPED_TRACE(QStringLiteral("%1 %2/%3 %4 by %5")
                                     .arg(type, status, answer, path)
                                     .arg(side)
                                     .toStdString());
                    sandbox->setRide(route, demo, status, answer);
                    const QVariantMap before = sandbox->rideRecord(route);
                    const bool ownerRoute = QLatin1String(type) == QLatin1String("owner");
                    const char role = side == 'O' ? 'O' : (side == 'P') == ownerRoute ? 'D' : 'R';
                    const Allowed* rule = nullptr;
                    for (const Allowed& a : allowed)
                        if (QLatin1String(a.status) == QLatin1String(status) &&
                            QLatin1String(a.answer) == QLatin1String(answer) &&
                            QLatin1String(a.path) == QLatin1String(path) &&
                            (std::strchr(a.who, side) || std::strchr(a.who, role)))
                            rule = &a;
                    const QVariantMap reply = step(path, route, phone);
                    if (!rule) {
                        EXPECT_EQ(code(reply), 400);
                        EXPECT_FALSE(reply.value("error_msg").toString().isEmpty());
                        EXPECT_EQ(sandbox->rideRecord(route), before);
                        continue;
                    }
                    ASSERT_EQ(code(reply), 200)
                        << reply.value("error_msg").toString().toStdString();
                    const QVariantMap expected{
                        {"id", route},
                        {"publisher_id", ids[Sandbox::FriendPhone]},
                        {"answer_id",
                         QLatin1String(path) == QLatin1String("route/answer") ? ids[phone] : demo},
                        {"status", rule->nextStatus},
                        {"answer_status", rule->nextAnswer},
                        {"type", type},
                        {"start_time", sandbox->routes()[at].value("start_time")}};
                    EXPECT_EQ(reply.value("info").toMap(), expected);
                    EXPECT_EQ(sandbox->rideRecord(route), expected);
                }
            }
        }
    }

    // A route nobody booked has no ride: every step but booking is refused.
    const QString free = sandbox->routes().first().value("id").toString();
    for (const char* path : paths) {
        if (QLatin1String(path) != QLatin1String("route/answer")) {
            EXPECT_EQ(code(step(path, free, Sandbox::DemoPhone)), 400) << path;
        }
    }
    EXPECT_TRUE(sandbox->rideRecord(free).isEmpty());
    EXPECT_EQ(code(step("route/answer", free, Sandbox::DemoPhone)), 200);
}

// The record linking the caller with a user: the newest booking between the two, either way
// round, or the empty text.
TEST_F(SandboxBookingsTest, TheRelatedRecordIsTheNewestBookingOfTheTwo) {
    const auto related = [&](const char* phone, const QString& user) {
        const QVariantMap reply = post("route/getRelatedRouteByUserId", {{"user_id", user}}, phone);
        EXPECT_EQ(code(reply), 200);
        return reply.value("info");
    };
    // Seeded: the bot's request for the demo's owner route waits for the demo's answer.
    EXPECT_EQ(related(Sandbox::DemoPhone, bot).toMap(),
              (QVariantMap{{"id", Sandbox::DemoOwnerRouteId},
                           {"publisher_id", demo},
                           {"answer_id", bot},
                           {"status", "answered"},
                           {"answer_status", ""},
                           {"type", "owner"},
                           {"start_time",
                            sandbox->rideRecord(Sandbox::DemoOwnerRouteId).value("start_time")}}));
    EXPECT_EQ(related(Sandbox::ReplierPhone, demo).toMap().value("id"), Sandbox::DemoOwnerRouteId);
    for (const QString& user : {ids[Sandbox::FriendPhone], QStringLiteral("20002"), QString()})
        EXPECT_EQ(related(Sandbox::DemoPhone, user), QVariant(QString())) << user.toStdString();
    EXPECT_EQ(related("13800138003", bot), QVariant(QString())) << "an outsider's";

    // The demo books the bot's owner route: the newer booking is the one shown.
    ASSERT_EQ(code(step("route/answer", Sandbox::BotOwnerRouteId, Sandbox::DemoPhone)), 200);
    EXPECT_EQ(related(Sandbox::DemoPhone, bot).toMap().value("id"), Sandbox::BotOwnerRouteId);
    EXPECT_EQ(related(Sandbox::ReplierPhone, demo).toMap().value("id"), Sandbox::BotOwnerRouteId);
}

// The demo account books the bot's owner route and rides to the end: the bot agrees,
// confirms the demo on board, gets off after the demo and evaluates, each step with the
// app's automatic text; the evaluations join each side's list.
TEST_F(SandboxBookingsTest, TheBotDrivesTheDemoAccountToTheEnd) {
    const QString route = QLatin1String(Sandbox::BotOwnerRouteId);
    size_t texts = botTexts().size();
    ASSERT_EQ(code(step("route/answer", route, Sandbox::DemoPhone)), 200);
    expectBotText(texts++, route, "[系统自动]我接受了您的预约，要准时来哦");
    EXPECT_EQ(statusOf(route), "bespeak");
    ASSERT_EQ(code(step("route/getOn", route, Sandbox::DemoPhone)), 200);
    expectBotText(texts++, route, "[系统自动]我已确认你上车，让我们开启愉快的行程吧");
    EXPECT_EQ(statusOf(route), "driving");
    ASSERT_EQ(code(post("route/location",
                        {{"route_id", route}, {"lng", "116.4"}, {"lat", "39.9"}, {"distance", "0"}},
                        Sandbox::DemoPhone)),
              200);
    ASSERT_EQ(code(step("route/getOff", route, Sandbox::DemoPhone)), 200);
    expectBotText(texts++, route, "[系统自动]谢谢您的搭乘！");
    ASSERT_TRUE(spinUntil([&] { return statusOf(route) == "publisher_evaluated"; }))
        << statusOf(route).toStdString();
    ASSERT_EQ(code(step("comment/create", route, Sandbox::DemoPhone)), 200);
    EXPECT_EQ(statusOf(route), "finished");
    EXPECT_EQ(botTexts().size(), texts) << "evaluating sends no text";

    const auto lastComment = [&](const QString& user) {
        return post("comment/getLast", {{"user_id", user}}, Sandbox::DemoPhone)
            .value("info")
            .toMap()
            .value("comment")
            .toMap();
    };
    const QVariantMap byDemo = lastComment(bot);
    EXPECT_EQ(byDemo.value("content"), "准时");
    EXPECT_EQ(byDemo.value("star"), "76");
    EXPECT_EQ(byDemo.value("nick_name"),
              sandbox->accounts()[Sandbox::DemoPhone].profile.value("nick_name"));
    const QVariantMap byBot = lastComment(demo);
    EXPECT_EQ(byBot.value("nick_name"), QStringLiteral("顺路小王"));
    EXPECT_EQ(byBot.value("route_id"), route);
}

// The bot's booking of the demo's owner route, seeded: the demo agrees, the bot gets on, the
// demo confirms and gets off, the bot gets off and evaluates. Booked again (the rebook
// command), the demo refuses, cancels, then blacklists the bot, who can book no more.
TEST_F(SandboxBookingsTest, TheBotRidesWithTheDemoAccountAndIsRefusedCancelledAndBlacklisted) {
    const QString route = QLatin1String(Sandbox::DemoOwnerRouteId);
    ASSERT_EQ(statusOf(route), "answered");
    size_t texts = botTexts().size();
    ASSERT_EQ(code(step("route/agree", route, Sandbox::DemoPhone)), 200);
    expectBotText(texts++, route, "[系统自动]上车啦，旅途愉快");
    EXPECT_EQ(statusOf(route), "geton");
    ASSERT_EQ(code(step("route/getOn", route, Sandbox::DemoPhone)), 200);
    EXPECT_EQ(statusOf(route), "driving");
    ASSERT_EQ(code(step("route/getOff", route, Sandbox::DemoPhone)), 200);
    expectBotText(texts++, route, "[系统自动]我已下车，谢谢您的搭乘！");
    ASSERT_TRUE(spinUntil([&] { return statusOf(route) == "answer_evaluated"; }))
        << statusOf(route).toStdString();
    ASSERT_EQ(code(step("comment/create", route, Sandbox::DemoPhone)), 200);
    EXPECT_EQ(statusOf(route), "finished");

    // The rebook command, as make run prints it: the bot books the route again and sends
    // the request.
    QStringList said;
    {
        MessagingSwitch commands(
            messaging, [&said](const QString& line) { said << line; },
            [this] { return sandbox->rebook(); });
        ASSERT_TRUE(commands.armed());
        EXPECT_EQ(MessagingSwitch::rebookCommand(),
                  QStringLiteral("kill -HUP %1").arg(QCoreApplication::applicationPid()));
        std::raise(MessagingSwitch::RebookSignal);
        ASSERT_TRUE(spinUntil([&] { return !said.isEmpty(); }));
    }
    EXPECT_EQ(said, QStringList{
                        QStringLiteral("顺路小王 booked the demo account's route %1").arg(route)});
    expectBotText(texts++, route, "[系统自动]我希望搭乘您的行程");
    EXPECT_EQ(sandbox->rideRecord(route).value("answer_id"), bot);
    EXPECT_EQ(statusOf(route), "answered");
    ASSERT_EQ(code(step("route/refuse", route, Sandbox::DemoPhone)), 200);

    // Refused, cancelled: the bot takes no step of its own.
    const auto rebook = [&] {
        EXPECT_TRUE(sandbox->rebook().contains(route));
        expectBotText(texts++, route, "[系统自动]我希望搭乘您的行程");
    };
    rebook();
    ASSERT_EQ(code(step("route/cancel", route, Sandbox::DemoPhone)), 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(sandbox->rideRecord(route).value("answer_status"), "cancelled");

    rebook();
    ASSERT_EQ(code(post("friend/pullBlack", {{"user_id", bot}}, Sandbox::DemoPhone)), 200);
    ASSERT_EQ(code(step("route/refuse", route, Sandbox::DemoPhone)), 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(sandbox->rideRecord(route).value("answer_status"), "refused");
    EXPECT_TRUE(sandbox->blacklistOf(demo).contains(bot));
    EXPECT_EQ(botTexts().size(), texts) << "no automatic text from the bot";
    const QVariantMap again = step("route/answer", route, Sandbox::ReplierPhone);
    EXPECT_EQ(code(again), 400);
    EXPECT_FALSE(again.value("error_msg").toString().isEmpty());
    EXPECT_FALSE(sandbox->rebook().contains("booked"));
    EXPECT_EQ(statusOf(route), "bespeak");
}

// A blacklist parts two users both ways: neither books the other's route, whoever put whom
// on it, and the refusal says which way it goes; a third user books as before.
TEST_F(SandboxBookingsTest, ABlacklistRefusesBookingsEitherWay) {
    ASSERT_EQ(code(post("friend/pullBlack", {{"user_id", bot}}, Sandbox::DemoPhone)), 200);
    ASSERT_EQ(code(post("friend/pullBlack", {{"user_id", demo}}, Sandbox::FriendPhone)), 200);
    struct Case {
        const char* name;
        const char* phone; // who books
        const char* route;
        const char* refusal; // nullptr: booked
    } cases[] = {
        {"the demo books the user it blacklisted", Sandbox::DemoPhone, Sandbox::BotOwnerRouteId,
         "您已将对方拉黑，不能预约"},
        {"the demo books a user who blacklisted it", Sandbox::DemoPhone,
         Sandbox::FriendOwnerRouteId, "对方已将您拉黑，不能预约"},
        {"an outsider books either", "13800138003", Sandbox::BotOwnerRouteId, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString route = QLatin1String(c.route);
        const QVariantMap before = sandbox->rideRecord(route);
        const QVariantMap answer = step("route/answer", route, c.phone);
        if (!c.refusal) {
            EXPECT_EQ(code(answer), 200);
            EXPECT_EQ(sandbox->rideRecord(route).value("answer_id"), ids[c.phone]);
            continue;
        }
        EXPECT_EQ(code(answer), 400);
        EXPECT_EQ(answer.value("error_msg").toString(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(sandbox->rideRecord(route), before) << "nothing booked";
    }
    for (const auto& [who, route] : sandbox->answers())
        EXPECT_NE(who, demo) << "a refused booking is no answer: " << route.toStdString();
}

// A blacklist parts two users for follows as for bookings: neither follows the other back
// into the lists, whoever put whom on it, and the refusal says which way it goes; a third
// user follows as before.
TEST_F(SandboxBookingsTest, ABlacklistRefusesFollowsEitherWay) {
    ASSERT_EQ(code(post("friend/pullBlack", {{"user_id", bot}}, Sandbox::DemoPhone)), 200);
    ASSERT_EQ(code(post("friend/pullBlack", {{"user_id", demo}}, Sandbox::FriendPhone)), 200);
    const auto follows = [&](const char* phone) {
        QStringList listed;
        for (const QVariant& user :
             post("friend/getList", {{"type", "follow"}}, phone).value("info").toList())
            listed << user.toMap().value("user_id").toString();
        return listed;
    };
    struct Case {
        const char* name;
        const char* phone;    // who follows
        const char* followed; // whom
        const char* refusal;  // nullptr: followed
    } cases[] = {
        {"the demo follows the user it blacklisted", Sandbox::DemoPhone, Sandbox::ReplierPhone,
         "您已将对方拉黑，不能关注"},
        {"the blacklisted user follows the demo", Sandbox::ReplierPhone, Sandbox::DemoPhone,
         "对方已将您拉黑，不能关注"},
        {"the demo follows a user who blacklisted it", Sandbox::DemoPhone, Sandbox::FriendPhone,
         "对方已将您拉黑，不能关注"},
        {"that user follows the demo", Sandbox::FriendPhone, Sandbox::DemoPhone,
         "您已将对方拉黑，不能关注"},
        {"an outsider follows either", "13800138003", Sandbox::ReplierPhone, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString followed = ids[c.followed];
        const QVariantMap answer = post("friend/follow", {{"user_id", followed}}, c.phone);
        if (!c.refusal) {
            EXPECT_EQ(code(answer), 200);
            EXPECT_TRUE(follows(c.phone).contains(followed));
            continue;
        }
        EXPECT_EQ(code(answer), 400);
        EXPECT_EQ(answer.value("error_msg").toString(), QString::fromUtf8(c.refusal));
        EXPECT_FALSE(follows(c.phone).contains(followed)) << "back in the lists";
    }
}

// When every demo owner route is taken, the rebook command books a new one.
TEST_F(SandboxBookingsTest, RebookingPublishesANewDemoRouteWhenNoneIsFree) {
    const QString line = sandbox->rebook();
    ASSERT_TRUE(line.startsWith(QStringLiteral("顺路小王 booked"))) << line.toStdString();
    const QString route = line.section(' ', -1);
    EXPECT_NE(route, Sandbox::DemoOwnerRouteId) << "the seeded one waits for an answer";
    EXPECT_EQ(sandbox->rideRecord(route).value("publisher_id"), demo);
    EXPECT_EQ(sandbox->rideRecord(route).value("answer_id"), bot);
    EXPECT_EQ(sandbox->rideRecord(route).value("status"), "answered");
}

// Names and portraits by id: every known user, in the order asked; unknown ids left out.
TEST_F(SandboxBookingsTest, AvatarsByUserId) {
    const QString base = server.baseUrl().toString();
    const QVariantMap reply = post("user_info/getAvatarImgs",
                                   {{"user_id[]", bot},
                                    {"user_id[]", "nobody"},
                                    {"user_id[]", "20002"},
                                    {"user_id[]", ids[Sandbox::FriendPhone]}},
                                   Sandbox::DemoPhone);
    ASSERT_EQ(code(reply), 200);
    const QVariantList info = reply.value("info").toList();
    ASSERT_EQ(info.size(), 3);
    const std::pair<QString, QString> expected[] = {
        {bot, QStringLiteral("顺路小王")},
        {"20002", "李娜"},
        {ids[Sandbox::FriendPhone], QStringLiteral("拼车阿May")}};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap user = info[i].toMap();
        EXPECT_EQ(user.value("user_id"), expected[i].first);
        EXPECT_EQ(user.value("nick_name"), expected[i].second);
        EXPECT_TRUE(user.value("avatar_img").toString().startsWith(base)) << i;
    }
}
