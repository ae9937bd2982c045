// The account's messaging as a user meets it through the screens, against the sandbox and its
// messaging server: the connection made with the token the app server gives (also when the
// stored one is refused), the Messages tab's badge, logout closing the account's messages, and
// the client's end with a chat open.
#include "MessagingSession.h"

#include "AppFixture.h"
#include "ChatViewController.h"
#include "KuvoChatListController.h"
#include "KuvoMessageCell.h"
#include "KuvoPersonalViewController.h"
#include "Lifecycle.h"
#include "LocalNotifications.h"
#include "LoginViewController.h"
#include "NotificationCenter.h"
#include "PersonalDetailViewController.h"
#include "QXKitDataCenter.h"
#include "StartViewController.h"
#include "TableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unistd.h>

using testbed::Sandbox;

namespace {

// Seeded for the demo account: five partners and the two system conversations.
constexpr size_t kDemoAccountRows = 7;
constexpr const char* kGroupsOnlyPhone = "13800138003";

class AccountMessaging : public AppFixture {
protected:
    std::string idOf(const char* phone) const {
        return Sandbox::userId(sandbox.accounts().value(QLatin1String(phone))).toStdString();
    }
    bool online(const char* phone) {
        return ui().waitFor([&] { return messaging.Online(idOf(phone)); }, 15000);
    }
    // Logs the account in through the stored user file and launches into the shell.
    void launchAs(const char* phone, const QVariantMap& extra = {}) {
        QVariantMap user = sandbox.signIn(QLatin1String(phone));
        user.insert(extra);
        KuvoGlobal::saveUserInfo(user);
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    }
    // The Messages tab of the shell on top.
    KuvoChatListController* openMessagesTab() {
        EXPECT_TRUE(ui().tap("2000"));
        EXPECT_TRUE(waitForScreen<KuvoChatListController>());
        return shown<KuvoChatListController>();
    }
    // The rows are on screen: the table shows them all and no overlay is up.
    static bool rowsShown(KuvoChatListController* list, size_t rows) {
        return list->chatListView->isVisible() && list->chatListArray.size() == rows &&
               list->chatListView->numberOfRows(0) == int(rows);
    }
    static bool emptyViewShown(KuvoChatListController* list) {
        return list->noChatView->isVisible() && !list->chatListView->isVisible() &&
               list->chatListArray.empty();
    }
    static int unreadInRows(const KuvoChatListController* list) {
        int sum = 0;
        for (const auto& c : list->chatListArray)
            sum += int(c->unreadMessageCount);
        return sum;
    }
    // What the shell's badge shows: 0 when hidden.
    static int badgeOf(SuperTabController* tabs) {
        return tabs->badgeView()->isVisible() ? tabs->numLab()->text().toInt() : 0;
    }
    size_t framesFromClient() { return messaging.Frames().size(); }
    // Logs out from the Personal tab of the shell on top; answers once the start screen shows.
    void logOut() {
        ASSERT_TRUE(ui().tap("2004"));
        ASSERT_TRUE(waitForScreen<KuvoPersonalViewController>());
        // The page shows once the profile is in.
        ASSERT_TRUE(ui().waitFor(
            [&] { return shown<KuvoPersonalViewController>()->scrollView()->isVisible(); }, 15000));
        ASSERT_TRUE(ui().tap("logout"));
        ASSERT_TRUE(ui().answerAlert(1));
        ASSERT_TRUE(ui().waitFor([&] { return dynamic_cast<StartViewController*>(top()); }));
    }
    void logInFromTheStartScreen(const char* phone) {
        ASSERT_TRUE(ui().tap("loginButton"));
        ASSERT_TRUE(waitForScreen<LoginViewController>());
        ASSERT_TRUE(ui().type("accountTF", QLatin1String(phone)));
        ASSERT_TRUE(ui().type("passwordTF", Sandbox::DemoPassword));
        ASSERT_TRUE(ui().tap("loginButton"));
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }, 15000));
    }
};

} // namespace

// The stored messaging token is one the messaging server does not know (the sandbox of an
// earlier run); the start screen's connect is refused. The home screen's fresh token connects,
// and the Messages tab shows the account's conversations.
TEST_F(AccountMessaging, ARefusedStoredTokenIsReplacedByTheFreshOne) {
    ASSERT_NO_FATAL_FAILURE(
        launchAs(Sandbox::DemoPhone, {{"qxToken", "qx-token-of-an-earlier-sandbox"}}));
    ASSERT_TRUE(online(Sandbox::DemoPhone));
    const QString fresh = KuvoUserModles::sharedUseInfo().qxToken.toString();
    EXPECT_NE(fresh, "qx-token-of-an-earlier-sandbox");
    EXPECT_EQ(KuvoGlobal::readUserInfo().value("qxToken").toString(), fresh);
    QStringList tried;
    for (const auto& f : messaging.Frames(testbed::qmtp::kConnect))
        tried << QString::fromStdString(f.frame.password);
    EXPECT_EQ(tried.first(), "qx-token-of-an-earlier-sandbox");
    EXPECT_EQ(tried.last(), fresh);
    KuvoChatListController* list = openMessagesTab();
    ASSERT_TRUE(list);
    EXPECT_TRUE(ui().waitFor([&] { return rowsShown(list, kDemoAccountRows); }, 15000));
}

// Groups and discussions are listed by no screen of the app: their unread messages are not on
// the Messages tab's badge. Chen has only those; the demo account has both.
TEST_F(AccountMessaging, TheBadgeCountsWhatTheTabLists) {
    struct Case {
        const char* phone;
        size_t rows;
    } cases[] = {{kGroupsOnlyPhone, 0}, {Sandbox::DemoPhone, kDemoAccountRows}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        ASSERT_NO_FATAL_FAILURE(launchAs(c.phone));
        ASSERT_TRUE(online(c.phone));
        KuvoChatListController* list = openMessagesTab();
        ASSERT_TRUE(list);
        ASSERT_TRUE(ui().waitFor(
            [&] { return c.rows ? rowsShown(list, c.rows) : emptyViewShown(list); }, 15000));
        // The seeded group texts are unread too: the kit's total is higher than the tab's.
        ASSERT_TRUE(ui().waitFor(
            [&] { return QXIM::sharedQXIM().getTotalUnreadCount() > unreadInRows(list); }));
        const int listed = unreadInRows(list);
        EXPECT_TRUE(ui().waitFor([&] { return badgeOf(shell()) == listed; }))
            << badgeOf(shell()) << " on the badge, " << listed << " in the rows";
        screenshot(QStringLiteral("badge-counts-the-tab-%1").arg(c.phone));
        AppDelegate::shared()->closeWindow();
        QXIM::sharedQXIM().disconnect();
        ASSERT_TRUE(ui().waitFor([&] { return !messaging.Online(idOf(c.phone)); }, 15000));
    }
}

// Logout, then looking around: the account's connection is gone, its store closed, the kit's
// cache of its chats empty; the guest's Messages tab shows the empty view without a badge, and
// nothing of the guest reaches the messaging server, a send through the kit included.
TEST_F(AccountMessaging, LogoutClosesTheAccountsMessages) {
    ASSERT_NO_FATAL_FAILURE(launchAs(Sandbox::DemoPhone));
    ASSERT_TRUE(online(Sandbox::DemoPhone));
    SuperTabController* accountsShell = shell();
    KuvoChatListController* accountsList = openMessagesTab();
    ASSERT_TRUE(accountsList);
    ASSERT_TRUE(ui().waitFor([&] { return rowsShown(accountsList, kDemoAccountRows); }, 15000));
    ASSERT_TRUE(ui().waitFor([&] { return badgeOf(accountsShell) > 0; }));
    // A chat screen the kit keeps in its cache (one still sending survives its leaving).
    auto kept = std::make_shared<ChatViewController>();
    kept->setCurrentTarget(QString::fromStdString(accountsList->chatListArray[0]->targetId));
    kept->setConversationType(int(accountsList->chatListArray[0]->conversationType));
    accountsList->addChatController(kept);
    std::weak_ptr<ChatViewController> keptWeak = kept;
    kept.reset();
    ASSERT_FALSE(keptWeak.expired());

    ASSERT_NO_FATAL_FAILURE(logOut());
    EXPECT_TRUE(ui().waitFor([&] { return !messaging.Online(idOf(Sandbox::DemoPhone)); }));
    EXPECT_TRUE(QXKitDataCenter::shareData().conversationControllerList().empty());
    EXPECT_TRUE(keptWeak.expired());
    EXPECT_TRUE(QXIM::sharedQXIM().getConversationList({1, 2, 3, 6}).empty());
    EXPECT_LE(QXIM::sharedQXIM().getTotalUnreadCount(), 0);
    // The account's own screens, under the start screen, hold nothing of it either.
    EXPECT_TRUE(ui().waitFor([&] {
        return accountsList->chatListArray.empty() && !accountsShell->badgeView()->isVisible();
    }));
    const size_t framesAtLogout = framesFromClient();

    server.clearRequests();
    ASSERT_TRUE(ui().tap("lookAroundButton"));
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr && shell() != accountsShell; }));
    KuvoChatListController* guestsList = openMessagesTab();
    ASSERT_TRUE(guestsList);
    ASSERT_NE(guestsList, accountsList);
    EXPECT_TRUE(ui().waitFor([&] { return emptyViewShown(guestsList); }));
    EXPECT_FALSE(shell()->badgeView()->isVisible());
    screenshot("messages-tab-after-logout");

    // A text sent through the kit, as a chat screen would, goes nowhere.
    const QString lily = QString::fromStdString(idOf("13800138004"));
    QXIM::sharedQXIM().sendTextMessage(1, lily, QXTextMessage::messageWithContent("还在吗"),
                                       nullptr);
    // The guest's home asked for a messaging token and was refused: no connect follows.
    ASSERT_TRUE(waitForRequest("qexon/getQXToken"));
    ui().settle();
    EXPECT_EQ(framesFromClient(), framesAtLogout);
    EXPECT_FALSE(messaging.Online(idOf(Sandbox::DemoPhone)));
    for (const auto& received : messaging.Inbox(idOf("13800138004")))
        EXPECT_EQ(received.content.find("还在吗"), std::string::npos);
}

// After logout, another account logs in: its own conversations only (the friend has groups and
// discussions, no private chat: the empty view), then the first account again: its rows back.
TEST_F(AccountMessaging, LoggingInAgainShowsOnlyThatAccountsConversations) {
    ASSERT_NO_FATAL_FAILURE(launchAs(Sandbox::DemoPhone));
    ASSERT_TRUE(online(Sandbox::DemoPhone));
    KuvoChatListController* list = openMessagesTab();
    ASSERT_TRUE(list);
    ASSERT_TRUE(ui().waitFor([&] { return rowsShown(list, kDemoAccountRows); }, 15000));

    struct Step {
        const char* phone;
        size_t rows;
    } steps[] = {{Sandbox::FriendPhone, 0}, {Sandbox::DemoPhone, kDemoAccountRows}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.phone);
        ASSERT_NO_FATAL_FAILURE(logOut());
        ASSERT_NO_FATAL_FAILURE(logInFromTheStartScreen(step.phone));
        ASSERT_TRUE(online(step.phone));
        list = openMessagesTab();
        ASSERT_TRUE(list);
        ASSERT_TRUE(ui().waitFor(
            [&] { return step.rows ? rowsShown(list, step.rows) : emptyViewShown(list); }, 15000));
        for (const auto& c : list->chatListArray)
            EXPECT_NE(c->targetId, idOf(Sandbox::DemoPhone));
        const int listed = unreadInRows(list);
        EXPECT_TRUE(ui().waitFor([&] { return badgeOf(shell()) == listed; }));
    }
}

// At the app's end (its window closed, the application object still there) the chat that was
// open goes: the kit held it as the receive delegate, in its cache (opened from the Messages
// tab) and as the user-information provider.
TEST_F(AccountMessaging, TheAppsEndLetsGoOfTheOpenChat) {
    ASSERT_NO_FATAL_FAILURE(launchAs(Sandbox::DemoPhone));
    ASSERT_TRUE(online(Sandbox::DemoPhone));
    KuvoChatListController* list = openMessagesTab();
    ASSERT_TRUE(list);
    ASSERT_TRUE(ui().waitFor([&] { return rowsShown(list, kDemoAccountRows); }, 15000));
    ASSERT_TRUE(ui().tap(list->chatListView->cellForRow({0, 0})));
    ASSERT_TRUE(waitForScreen<ChatViewController>());
    std::weak_ptr<platform::ViewController> chat = shown<ChatViewController>()->weak_from_this();
    std::weak_ptr<platform::ViewController> tab = list->weak_from_this();
    ASSERT_EQ(QXIM::sharedQXIM().receiveMessageDelegate().get(),
              static_cast<QXIMReceiveMessageDelegate*>(shown<ChatViewController>()));
    driver.reset();
    AppDelegate::shared()->closeWindow();
    EXPECT_FALSE(QXIM::sharedQXIM().receiveMessageDelegate());
    EXPECT_FALSE(QXKitDataCenter::userInfoProvider());
    EXPECT_TRUE(QXKitDataCenter::shareData().conversationControllerList().empty());
    // Work already queued (a reply, a posted step) may still hold a screen for a moment;
    // once it has run, nothing does.
    QElapsedTimer waited;
    waited.start();
    while ((!chat.expired() || !tab.expired()) && waited.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(chat.expired());
    EXPECT_TRUE(tab.expired());
}

// The client's end as its main() has it: the event loop ends, the window closes, the
// application object goes, then the process exits. A chat open at the end is held by the kit
// (the receive delegate, the cache, the user-information provider); nothing of it may be freed
// after the application object, or touch what the exit has already destroyed. In a process of
// its own, under the sanitizers as the client is built for tests. The child's exit removes no
// folder: its home (the account's tokens among its files) is made inside this test's, and goes
// with it.
TEST_F(AccountMessaging, ClosingTheClientWithAChatOpenEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::optional<QByteArray> temporaryFolder =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    qputenv("TMPDIR", home.path().toUtf8());
    EXPECT_EXIT(
        {
            launchAs(Sandbox::DemoPhone);
            if (!online(Sandbox::DemoPhone))
                std::exit(2);
            KuvoChatListController* list = openMessagesTab();
            if (!list || !ui().waitFor([&] { return rowsShown(list, kDemoAccountRows); }, 15000))
                std::exit(3);
            ui().tap(list->chatListView->cellForRow({0, 0}));
            if (!waitForScreen<ChatViewController>())
                std::exit(4);
            driver.reset();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
            AppDelegate::shared()->closeWindow();
            // main()'s application object goes when main() returns, before the exit.
            static_cast<QApplication*>(QCoreApplication::instance())->~QApplication();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    if (temporaryFolder)
        qputenv("TMPDIR", *temporaryFolder);
    else
        qunsetenv("TMPDIR");
}

namespace {

// How the user ends the app: she closes its window, or `kill` (or Ctrl+C) ends it.
enum class Ending { WindowClosed, TerminationSignal };

// What the user and the replier do between the reply read in the open chat and the end, in
// order, and how many of the replier's texts are unread at the next start: those she never
// saw.
enum class Meanwhile {
    Minimise,    // she minimises the window
    ShowAgain,   // she shows it again
    OpenHisPage, // she opens his page over the chat
    ASecondText, // he sends a second text
};
struct BeforeTheEnd {
    const char* name; // empty: the chat stays on screen until the end
    std::vector<Meanwhile> steps;
    int unreadAfter;
};
void PrintTo(Ending ending, std::ostream* os) {
    *os << (ending == Ending::WindowClosed ? "window closed" : "termination signal");
}
void PrintTo(const BeforeTheEnd& before, std::ostream* os) {
    *os << (*before.name ? before.name : "shown to the end");
}
const BeforeTheEnd kBeforeTheEnd[] = {
    {"", {}, 0},
    {"MinimisedWithoutAText", {Meanwhile::Minimise}, 0},
    {"ATextWhileMinimised", {Meanwhile::Minimise, Meanwhile::ASecondText}, 1},
    {"ATextWhileMinimisedThenShown",
     {Meanwhile::Minimise, Meanwhile::ASecondText, Meanwhile::ShowAgain},
     0},
    // The chat is out of sight under his page: minimising marks nothing more read.
    {"ATextUnderHisPageThenMinimised",
     {Meanwhile::OpenHisPage, Meanwhile::ASecondText, Meanwhile::Minimise},
     1},
};

class AnEndWithAChatOpen : public AccountMessaging,
                           public ::testing::WithParamInterface<std::tuple<Ending, BeforeTheEnd>> {
protected:
    // The replier's row on the Messages tab, once the rows are shown; -1 when missing.
    int replierRow(KuvoChatListController* list) {
        if (!ui().waitFor([&] { return rowsShown(list, kDemoAccountRows); }, 15000))
            return -1;
        for (size_t i = 0; i < list->chatListArray.size(); ++i)
            if (list->chatListArray[i]->targetId == idOf(Sandbox::ReplierPhone))
                return int(i);
        return -1;
    }
    // Opens the chat with the replier from the Messages tab.
    ChatViewController* openReplierChat() {
        KuvoChatListController* list = openMessagesTab();
        const int row = list ? replierRow(list) : -1;
        if (row < 0 || !ui().tap(list->chatListView->cellForRow({0, row})) ||
            !waitForScreen<ChatViewController>())
            return nullptr;
        return shown<ChatViewController>();
    }
    static bool showsText(ChatViewController* chat, const std::string& text) {
        for (const auto& message : chat->conversionDataSource()->chatDataRepository)
            if (auto* content = dynamic_cast<QXTextMessage*>(message->content.get());
                content && content->content == text)
                return true;
        return false;
    }
    // The replier sends the demo account a text.
    void replierSends(const std::string& text) {
        ASSERT_EQ(
            messaging.Send(idOf(Sandbox::ReplierPhone), 1, idOf(Sandbox::DemoPhone), "QX:TxtMsg",
                           Sandbox::markedTextContent(QString::fromStdString(text), QString()), 3),
            0);
    }
    // The kit has put up a local notification for the text, as it does for one that comes
    // while the app is in the background.
    static bool announced(const std::string& text) {
        const QString tail = QStringLiteral(":") + QString::fromStdString(text);
        auto all = platform::LocalNotifications::scheduled();
        for (const auto& shown : platform::LocalNotifications::fired())
            all.push_back(shown);
        for (const auto& n : all)
            if (n.alertBody.endsWith(tail))
                return true;
        return false;
    }
    // The replier's newest texts in the store as [text, read], oldest first: a page that does
    // not start at the newest end, which would mark the conversation read as it reads it.
    std::vector<std::pair<std::string, bool>> replierTexts(int count) {
        std::vector<std::pair<std::string, bool>> texts;
        const auto page = QXIMClient::sharedQXIMClient().getHistoryMessages(
            1, idOf(Sandbox::ReplierPhone), std::numeric_limits<int64_t>::max(), count);
        if (!page)
            return texts;
        for (auto it = page->rbegin(); it != page->rend(); ++it)
            if (auto* content = dynamic_cast<QXTextMessage*>((*it)->content.get());
                content && (*it)->messageDirection == QXMessageDirectionReceive)
                texts.emplace_back(content->content.value_or(""), (*it)->receivedStatus != 0);
        return texts;
    }
    // The app's event loop ends the way the user asked for, and then the app's end runs as
    // the program's main runs it. A chat on screen leaves then; one that left before does not.
    void endTheApp(Ending ending, bool chatOnScreen) {
        bool tooLong = false;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] {
            tooLong = true;
            QCoreApplication::quit();
        });
        bound.start(30000);
        if (ending == Ending::WindowClosed) {
            QTimer::singleShot(0, window(), [w = window()] { w->close(); });
        } else {
            platform::Lifecycle::endOnTerminationSignal();
            QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
        }
        QCoreApplication::exec();
        bound.stop();
        EXPECT_FALSE(tooLong) << "the event loop did not end";
        driver.reset();
        // As it has left, the chat stops any voice note playing: messaging was still up then.
        std::optional<bool> channelUpAsTheChatLeft;
        platform::ObservationToken leaving =
            platform::NotificationCenter::defaultCenter().addObserver(
                QStringLiteral("KNotificationConcersationCellReceiveStopPalyNotification"),
                [&](const platform::Notification&) {
                    if (!channelUpAsTheChatLeft)
                        channelUpAsTheChatLeft = QmtpLiveChannels() > 0;
                });
        AppDelegate::shared()->willTerminate();
        EXPECT_EQ(channelUpAsTheChatLeft,
                  chatOnScreen ? std::optional<bool>(true) : std::optional<bool>());
    }
    // A new start of the client on the same store: the process would have ended, so its
    // messaging starts afresh here, as the fixture starts each test's.
    void startAgain() {
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
        CStorage::ResetInstance();
        ASSERT_TRUE(QmtpResetProcessState());
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(50);
        qx::SetDisconnectLingerMs(20);
        QXIM::installClientPlatform();
        platform::Lifecycle::reset();
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    }
};

} // namespace

// The user reads the replier's new text in their chat and starts an answer, then ends the
// app without leaving the chat. What was shown is read, and the answer begun is kept, as
// when she goes back from the chat: the next start shows no badge for the text, neither on
// the chat's row nor on the tab, and the chat opens with her answer in its input. What came
// while the window was minimised, which she never saw, stays unread, as when a phone ends an
// app in the background: its badge on the row and on the tab, unless the window was shown
// again before the end.
TEST_P(AnEndWithAChatOpen, LeavesTheChatAsGoingBackDoes) {
    const auto& [ending, before] = GetParam();
    ASSERT_NO_FATAL_FAILURE(launchAs(Sandbox::DemoPhone));
    // As the program's main does once the app has launched.
    platform::Lifecycle::watch(window());
    ASSERT_TRUE(online(Sandbox::DemoPhone));
    ChatViewController* chat = openReplierChat();
    ASSERT_TRUE(chat);
    const std::string reply = "我快到小区东门了";
    ASSERT_NO_FATAL_FAILURE(replierSends(reply));
    ASSERT_TRUE(ui().waitFor([&] { return showsText(chat, reply); }));
    const QString answer = QStringLiteral("好的，我在门口等你");
    ASSERT_TRUE(ui().type("chat_input_textView", answer));

    const std::string second = "我到了，白色的车";
    bool secondSent = false;
    for (const Meanwhile step : before.steps) {
        switch (step) {
        case Meanwhile::Minimise:
            window()->showMinimized();
            ASSERT_TRUE(ui().waitFor([] { return !QXIM::sharedQXIM().isForeground(); }));
            break;
        case Meanwhile::ShowAgain:
            window()->showNormal();
            ASSERT_TRUE(ui().waitFor([] { return QXIM::sharedQXIM().isForeground(); }));
            break;
        case Meanwhile::OpenHisPage:
            ASSERT_TRUE(ui().tap("navPerson"));
            ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
            break;
        case Meanwhile::ASecondText:
            ASSERT_NO_FATAL_FAILURE(replierSends(second));
            secondSent = true;
            // The chat takes it in, out of sight; minimised, the kit announces it.
            ASSERT_TRUE(ui().waitFor([&] {
                return showsText(chat, second) &&
                       (QXIM::sharedQXIM().isForeground() || announced(second));
            }));
            break;
        }
    }

    const bool underHisPage = std::find(before.steps.begin(), before.steps.end(),
                                        Meanwhile::OpenHisPage) != before.steps.end();
    ASSERT_NO_FATAL_FAILURE(endTheApp(ending, !underHisPage));
    ASSERT_NO_FATAL_FAILURE(startAgain());
    ASSERT_TRUE(online(Sandbox::DemoPhone));
    // Read before the chat opens again, which reads the whole conversation.
    std::vector<std::pair<std::string, bool>> expected{{reply, true}};
    if (secondSent)
        expected.emplace_back(second, before.unreadAfter == 0);
    EXPECT_EQ(replierTexts(int(expected.size())), expected);
    EXPECT_EQ(QXIMClient::sharedQXIMClient().getUnreadCount(1, idOf(Sandbox::ReplierPhone)),
              before.unreadAfter);
    KuvoChatListController* list = openMessagesTab();
    ASSERT_TRUE(list);
    const int row = replierRow(list);
    ASSERT_GE(row, 0);
    EXPECT_EQ(list->chatListArray[size_t(row)]->unreadMessageCount, before.unreadAfter);
    auto* cell = dynamic_cast<KuvoMessageCell*>(list->chatListView->cellForRow({0, row}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->badgeView->isHidden() ? 0 : cell->messageNum->text().toInt(),
              before.unreadAfter);
    const int listed = unreadInRows(list);
    EXPECT_TRUE(ui().waitFor([&] { return badgeOf(shell()) == listed; }))
        << badgeOf(shell()) << " on the badge, " << listed << " in the rows";
    ASSERT_TRUE(ui().tap(list->chatListView->cellForRow({0, row})));
    ASSERT_TRUE(waitForScreen<ChatViewController>());
    EXPECT_EQ(platform::testing::Driver::textOf(ui().find("chat_input_textView")), answer);
}

INSTANTIATE_TEST_SUITE_P(Ways, AnEndWithAChatOpen,
                         ::testing::Combine(::testing::Values(Ending::WindowClosed,
                                                              Ending::TerminationSignal),
                                            ::testing::ValuesIn(kBeforeTheEnd)),
                         [](const auto& info) {
                             std::string name = std::get<Ending>(info.param) == Ending::WindowClosed
                                                    ? "WindowClosed"
                                                    : "TerminationSignal";
                             if (const char* before = std::get<BeforeTheEnd>(info.param).name;
                                 *before)
                                 name += std::string("_") + before;
                             return name;
                         });
