#include "AppFixture.h"
#include "BookingActions.h"
#include "ChatViewController.h"
#include "Controls.h"
#include "KuvoChatListController.h"
#include "KuvoCommentController.h"
#include "LocationSource.h"
#include "PersonalDetailViewController.h"
#include "QXKitDataCenter.h"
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

// Booking from the partner's page ("搭上他") shows the chat of that conversation, the one the
// Messages tab keeps, and every screen keeps its way back: from the page opened in that very
// chat, the chat itself comes back with the booking; from the page opened on Home, the chat
// moves over from the Messages tab, and going back leads to the page, then Home.
namespace {

class BookingFromThePage : public BookingEndToEnd {
protected:
    platform::NavigationController* tab(int index) {
        return dynamic_cast<platform::NavigationController*>(
            shell()->viewControllers().at(size_t(index)).get());
    }
    // The chat with the bot, opened from its row on the Messages tab.
    std::shared_ptr<ChatViewController> chatFromTheMessagesTab() {
        shell()->setSelectedIndex(0);
        ui().settle();
        auto* list = dynamic_cast<KuvoChatListController*>(tab(0)->topViewController());
        EXPECT_TRUE(list);
        if (!list)
            return nullptr;
        std::shared_ptr<QXConversation> row;
        EXPECT_TRUE(ui().waitFor([&] {
            for (const auto& c : list->chatListArray)
                if (QString::fromStdString(c->targetId) == bot)
                    row = c;
            return row != nullptr;
        }));
        if (!row)
            return nullptr;
        list->onSelectedTableRow(row);
        ui().settle();
        return std::dynamic_pointer_cast<ChatViewController>(
            tab(0)->topViewController()->sharedFromThis());
    }
    // Books the page's route and waits for the chat to show on the page's stack.
    void book(PersonalDetailViewController* page, platform::NavigationController* on) {
        ASSERT_TRUE(ui().waitFor([&] { return page->contentView->isVisible(); }, 15000));
        ASSERT_TRUE(ui().tap(page->kuvoBtn));
        ASSERT_TRUE(ui().waitFor(
            [&] { return dynamic_cast<ChatViewController*>(on->topViewController()); }, 15000));
        ui().settle();
    }
    // The chat screens of the kit's cache for the bot.
    int cachedChatsWithBot() const {
        int n = 0;
        for (const auto& screen : QXKitDataCenter::shareData().conversationControllerList())
            n += screen->currentTarget() == bot && screen->conversationType() == 1;
        return n;
    }
    // The back control the stack shows for its top screen.
    static bool hasWayBack(platform::NavigationController* stack) {
        QWidget* left = stack->topViewController()->navigationItem().leftItem();
        return (left && left->isVisible()) || stack->navigationBar()->backButton()->isVisible();
    }
};

} // namespace

TEST_F(BookingFromThePage, FromThePageOpenedInTheChatTheChatComesBack) {
    const char* const route = Sandbox::BotOwnerRouteId;
    auto chat = chatFromTheMessagesTab();
    ASSERT_TRUE(chat);
    platform::NavigationController* messages = tab(0);
    ASSERT_TRUE(ui().tap(chat->navigationItem().rightItem()));
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    ASSERT_NO_FATAL_FAILURE(book(shown<PersonalDetailViewController>(), messages));
    screenshot("booked_from_the_chats_page");
    EXPECT_EQ(messages->topViewController(), chat.get());
    EXPECT_EQ(messages->viewControllers().size(), 2u);
    EXPECT_EQ(cachedChatsWithBot(), 1);
    expectTextToBot(1, Sandbox::BookingRequestText, route);
    // The chat reloads the ride on coming back: the user's booking waits for the bot.
    this->chat = chat;
    ASSERT_TRUE(inMode(2));
    ASSERT_TRUE(hasWayBack(messages));
    chat->leftBarButtonItemPressed();
    ui().settle();
    EXPECT_TRUE(dynamic_cast<KuvoChatListController*>(messages->topViewController()));
    EXPECT_TRUE(shell()->isTabBarShown());
}

TEST_F(BookingFromThePage, FromThePageOnHomeTheChatMovesOverAndLeadsBack) {
    const char* const route = Sandbox::BotOwnerRouteId;
    auto chat = chatFromTheMessagesTab();
    ASSERT_TRUE(chat);
    platform::NavigationController* messages = tab(0);
    shell()->setSelectedIndex(2);
    ui().settle();
    ASSERT_EQ(stack, tab(2));
    auto page = std::dynamic_pointer_cast<PersonalDetailViewController>(
        platform::Storyboard::instantiate("Home", "personalDetail"));
    ASSERT_TRUE(page);
    KuvoUserModles user;
    user.user_id = bot;
    page->setUserInfo(user);
    stack->push(page, false);
    ASSERT_NO_FATAL_FAILURE(book(page.get(), stack));
    screenshot("booked_from_the_page_on_home");
    EXPECT_EQ(stack->topViewController(), chat.get());
    EXPECT_EQ(messages->viewControllers().size(), 1u);
    EXPECT_EQ(cachedChatsWithBot(), 1);
    expectTextToBot(1, Sandbox::BookingRequestText, route);
    this->chat = chat;
    ASSERT_TRUE(inMode(2));

    ASSERT_TRUE(hasWayBack(stack));
    chat->leftBarButtonItemPressed();
    ui().settle();
    ASSERT_EQ(stack->topViewController(), page.get());
    EXPECT_TRUE(hasWayBack(stack));
    EXPECT_FALSE(shell()->isTabBarShown());
    screenshot("back_on_the_page_after_booking");
    stack->pop(false);
    ui().settle();
    EXPECT_EQ(stack->viewControllers().size(), 1u);
    EXPECT_TRUE(shell()->isTabBarShown());
    // The chat left every stack (and with it the kit's cache): the Messages tab opens the
    // conversation on its own stack again.
    auto again = chatFromTheMessagesTab();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->targerId(), bot);
    EXPECT_EQ(tab(0)->viewControllers().size(), 2u);
}

// A chat opened once the partner has got off first (rules for "publisher_getoff" seen by
// the booker and "answer_getoff" seen by the publisher): the bar offers "已下车" at once,
// without the ride having been seen driving, and the user's get-off ends the ride.
namespace {

struct OffFirst {
    const char* name;
    const char* route;
    bool userPublished;
    const char* status;
    const char* info;
    const QString& text;
};
const OffFirst kOffFirst[] = {
    {"publisherOff", Sandbox::BotOwnerRouteId, false, "publisher_getoff", "如果您已下车，请点击",
     booktext::PassengerGotOff},
    {"answererOff", Sandbox::DemoOwnerRouteId, true, "answer_getoff", "如果乘客已下车，请点击",
     booktext::DriverGotOff},
};

class PartnerOffFirst : public BookingEndToEnd, public ::testing::WithParamInterface<OffFirst> {};

} // namespace

TEST_P(PartnerOffFirst, TheChatOffersTheGetOffAtOnce) {
    const OffFirst& c = GetParam();
    sandbox.setRide(c.route, c.userPublished ? bot : me, c.status, "agreed");
    openChatWithBot();
    ASSERT_TRUE(inMode(5));
    EXPECT_EQ(chat->infoLab->text(), c.info);
    EXPECT_EQ(chat->agreeBtn->title(), "已下车");
    EXPECT_TRUE(chat->flags.isOnRide);
    EXPECT_FALSE(chat->flags.isDriving);
    ASSERT_TRUE(ui().tap(chat->agreeBtn));
    expectTextToBot(1, c.text, c.route);
    EXPECT_EQ(requestTo("route/getOff").form.value("route_id"), c.route);
    ASSERT_TRUE(inMode(6));
    EXPECT_EQ(rideStatus(c.route), "to_evaluate/agreed");
}

INSTANTIATE_TEST_SUITE_P(Rules, PartnerOffFirst, ::testing::ValuesIn(kOffFirst),
                         [](const auto& info) { return std::string(info.param.name); });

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
