#include "AppFixture.h"
#include "BookingActions.h"
#include "ChatViewController.h"
#include "Controls.h"
#include "KuvoCommentController.h"
#include "LocationSource.h"
#include "PersonalDetailViewController.h"
#include "Storyboard.h"

#include <QLabel>

using testbed::Sandbox;

namespace {

namespace booktext = kuvo::messages::autotext;

// The demo account against the whole sandbox: its bot (顺路小王) plays the other side of
// each booking, held between its steps so that every state of the chat can be seen.
class BookingEndToEnd : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        sandbox.setBotDelay(-1);
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        ASSERT_TRUE(waitUntilOnline());
        ASSERT_TRUE(waitForSeededHistory());
        stack = dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(stack);
        bot = idOf(Sandbox::ReplierPhone);
        me = idOf(Sandbox::DemoPhone);
    }
    void TearDown() override {
        if (chat)
            chat->stopUpdateLocation(); // a running upload timer holds its screen
        chat.reset();
        if (stack)
            stack->popToRoot(false);
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
        QXIM::setUserInfoFetcherWithDelegate(nullptr, true);
        ui().settle();
        AppFixture::TearDown();
        platform::LocationSource::setShared(nullptr);
    }

    QString idOf(const char* phone) const {
        return Sandbox::userId(sandbox.accounts().value(QLatin1String(phone)));
    }
    // The texts the demo's client published to the bot, in order.
    std::vector<PublishedText> textsToBot() {
        std::vector<PublishedText> found;
        for (auto& t : publishedTexts())
            if (t.targetId == bot)
                found.push_back(std::move(t));
        return found;
    }
    // The n-th text to the bot has reached the messaging server, marked with the route.
    void expectTextToBot(int n, const QString& text, const QString& routeId) {
        ASSERT_TRUE(ui().waitFor([&] { return int(textsToBot().size()) >= n; }))
            << text.toStdString();
        const std::vector<PublishedText> toBot = textsToBot();
        ASSERT_EQ(int(toBot.size()), n);
        EXPECT_EQ(toBot.back().content, text);
        EXPECT_EQ(toBot.back().extra.value("mmg_type").toString(), "route");
        EXPECT_EQ(toBot.back().extra.value("mmg_content").toObject().value("route_id").toString(),
                  routeId);
    }
    // The chat shows the mode (reloaded from the sandbox's record).
    bool inMode(int mode) {
        const bool reached = ui().waitFor([&] { return chat->status == mode; }, 15000);
        ui().settle();
        return reached && chat->status == mode;
    }
    QString rideStatus(const char* routeId) const {
        const QVariantMap r = sandbox.rideRecord(QLatin1String(routeId));
        return r.value("status").toString() + "/" + r.value("answer_status").toString();
    }
    // The chat with the bot, opened as the Messages tab opens it.
    void openChatWithBot() {
        chat = std::make_shared<ChatViewController>();
        chat->setConversationType(1);
        chat->setCurrentTarget(bot);
        chat->setCurrentTargetName(QStringLiteral("顺路小王"));
        chat->setTargerId(bot);
        chat->setTargetName(QStringLiteral("顺路小王"));
        stack->push(chat, false);
        ui().settle();
    }

    platform::NavigationController* stack = nullptr;
    std::shared_ptr<ChatViewController> chat;
    QString bot, me;
};

} // namespace

// The demo account books the bot's owner route from the bot's page and rides as its
// passenger to the end: each of its steps sends its automatic text to the bot, and each of
// the bot's texts reloads the open chat into the next mode.
TEST_F(BookingEndToEnd, ThePassengerSideFromTheBotsPageToTheEvaluation) {
    const char* const route = Sandbox::BotOwnerRouteId;
    auto page = std::dynamic_pointer_cast<PersonalDetailViewController>(
        platform::Storyboard::instantiate("Home", "personalDetail"));
    ASSERT_TRUE(page);
    KuvoUserModles user;
    user.user_id = bot;
    page->setUserInfo(user);
    for (const QVariantMap& r : sandbox.routes())
        if (r.value("id").toString() == QLatin1String(route)) {
            KuvoCurrentRoute seen;
            seen.setValuesForKeysWithDictionary(r);
            page->setRoute(seen);
        }
    stack->push(page, false);
    ASSERT_TRUE(ui().waitFor([&] { return page->contentView->isVisible(); }, 15000));
    page->answerRoute(page->kuvoBtn);
    ASSERT_TRUE(ui().waitFor(
        [&] { return shown<ChatViewController>() && stack->topViewController() != page.get(); },
        15000));
    chat =
        std::static_pointer_cast<ChatViewController>(stack->topViewController()->sharedFromThis());
    page.reset();
    int sent = 0;
    expectTextToBot(++sent, Sandbox::BookingRequestText, route);
    ASSERT_TRUE(inMode(2));
    EXPECT_EQ(rideStatus(route), "answered/");

    sandbox.playBot(); // agrees
    ASSERT_TRUE(inMode(3));
    EXPECT_EQ(chat->agreeBtn->title(), "已上车");
    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    expectTextToBot(++sent, booktext::PassengerGotOn, route);
    ASSERT_TRUE(inMode(8));
    EXPECT_EQ(chat->notiLab->text(), "请等待车主确认您已上车");
    EXPECT_EQ(rideStatus(route), "geton/agreed");

    sandbox.playBot(); // confirms the passenger on board
    ASSERT_TRUE(inMode(5));
    EXPECT_TRUE(chat->updateTimer.isActive());
    EXPECT_EQ(rideStatus(route), "driving/agreed");
    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    expectTextToBot(++sent, booktext::PassengerGotOff, route);
    ASSERT_TRUE(inMode(8));
    EXPECT_EQ(chat->notiLab->text(), "等待对方下车");
    EXPECT_FALSE(chat->updateTimer.isActive());

    sandbox.playBot(); // gets off
    ASSERT_TRUE(inMode(6));
    EXPECT_EQ(rideStatus(route), "to_evaluate/agreed");
    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    ASSERT_TRUE(waitForScreen<KuvoCommentController>());
    ASSERT_TRUE(ui().tap("commitComment"));
    ASSERT_TRUE(ui().waitFor([&] { return stack->topViewController() == chat.get(); }, 15000));
    EXPECT_EQ(requestTo("comment/create").form.value("route_id"), route);
    ASSERT_TRUE(inMode(7));
    EXPECT_EQ(rideStatus(route), "answer_evaluated/agreed");
    sandbox.playBot(); // evaluates
    ASSERT_TRUE(ui().waitFor([&] { return rideStatus(route) == "finished/agreed"; }));
    EXPECT_EQ(int(textsToBot().size()), sent);
}

// The bot's seeded booking of the demo's owner route: accepted, the demo drives it as far
// as the bot's steps take it.
TEST_F(BookingEndToEnd, ThePublisherSideOfTheBotsSeededBooking) {
    const char* const route = Sandbox::DemoOwnerRouteId;
    auto source = std::make_unique<platform::ScriptedLocationSource>();
    platform::ScriptedLocationSource* position = source.get();
    platform::LocationSource::setShared(std::move(source));
    openChatWithBot();
    ASSERT_TRUE(inMode(1));
    EXPECT_EQ(chat->agreeBtn->title(), "接受");
    ASSERT_TRUE(position->push(Sandbox::DemoLatitude, Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    int sent = 0;
    expectTextToBot(++sent, booktext::Accepted, route);
    ASSERT_TRUE(inMode(2));
    EXPECT_EQ(rideStatus(route), "bespeak/agreed");

    sandbox.playBot(); // gets on
    ASSERT_TRUE(inMode(4));
    EXPECT_EQ(chat->infoLab->text(), "请确认乘客已上车");
    // The upload timer starts with the driving reload: on the manual clock from here.
    platform::Timers::setManual(true);
    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    expectTextToBot(++sent, booktext::DriverGotOn, route);
    ASSERT_TRUE(inMode(5));
    EXPECT_TRUE(chat->updateTimer.isActive());
    EXPECT_EQ(rideStatus(route), "driving/agreed");
    platform::Timers::advance(300000);
    ASSERT_TRUE(waitForRequest("route/location"));
    EXPECT_EQ(requestTo("route/location").form.value("route_id"), route);

    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    expectTextToBot(++sent, booktext::DriverGotOff, route);
    ASSERT_TRUE(inMode(8));
    EXPECT_EQ(chat->notiLab->text(), "等待对方下车");
    sandbox.playBot(); // gets off
    ASSERT_TRUE(inMode(6));
    EXPECT_EQ(rideStatus(route), "to_evaluate/agreed");
    EXPECT_EQ(int(textsToBot().size()), sent);
}

// The other answers to the seeded booking, each from a fresh sandbox: the ride ends, the
// bar goes, its text reaches the bot and the chat shown again has no ride left (mode 7); a
// blacklisted bot stays on the demo's blacklist in the sandbox.
namespace {

struct Ending {
    const char* name;
    const QString& text;
    const char* status;
    bool blacklisted;
};
const Ending kEndings[] = {
    {"refuse", booktext::Refused, "bespeak/refused", false},
    {"cancel", booktext::Cancelled, "bespeak/cancelled", false},
    {"pullBlack", booktext::Refused, "bespeak/refused", true},
};

class BookingEnding : public BookingEndToEnd, public ::testing::WithParamInterface<Ending> {};

} // namespace

TEST_P(BookingEnding, EndsTheSeededBooking) {
    const Ending& c = GetParam();
    const char* const route = Sandbox::DemoOwnerRouteId;
    openChatWithBot();
    ASSERT_TRUE(inMode(1));
    int sent = 0;
    if (c.text == booktext::Cancelled) {
        ASSERT_TRUE(ui().tap(chat->agreeBtn));
        expectTextToBot(++sent, booktext::Accepted, route);
        ASSERT_TRUE(inMode(2));
        ASSERT_TRUE(ui().tap(chat->refuseBtn));
        ASSERT_TRUE(ui().isAlertShown());
        ASSERT_TRUE(ui().answerAlert("确认"));
    } else {
        ASSERT_TRUE(ui().tap(c.blacklisted ? chat->pullBlackBtn : chat->refuseBtn));
    }
    expectTextToBot(++sent, c.text, route);
    // The bar goes at once; the chat shown again reloads the ended ride.
    EXPECT_FALSE(chat->otherView->isVisible());
    stack->pop(false);
    ui().settle();
    stack->push(chat, false);
    ASSERT_TRUE(inMode(7));
    EXPECT_EQ(rideStatus(route), c.status);
    EXPECT_EQ(sandbox.blacklistOf(me).contains(bot), c.blacklisted);
    sandbox.playBot(); // nothing left for the bot
    ui().settle();
    EXPECT_EQ(rideStatus(route), c.status);
    EXPECT_EQ(int(textsToBot().size()), sent);
}

INSTANTIATE_TEST_SUITE_P(Endings, BookingEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });
