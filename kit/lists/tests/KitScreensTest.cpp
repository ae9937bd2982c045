// The conversation list, its rows and menus, the banner and the reconnect alert, the group
// list and the member picker, driven through the window as a user would.
#include "AcceptVoipViewController.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "JumpingClock.h"
#include "KitScreenFixture.h"
#include "NotificationCenter.h"
#include "QXChatViewController.h"
#include "QXGroupListViewController.h"
#include "QXIM.h"
#include "QXKitMessages.h"
#include "QXSelectPersonViewController.h"
#include "Style.h"
#include "Timing.h"

#include <QAbstractAnimation>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVariantAnimation>
#include <cstdlib>

namespace kittest {
namespace {

constexpr int64_t kDay = 86400000;

int64_t Now() {
    return platform::Clock::now().toMSecsSinceEpoch();
}

// A conversation of every kind the list shows: two private ones (one pinned, one with a
// draft, one blocked, one with more than 99 unread), a discussion, three groups folded into
// one row, and the system conversation.
class SeededList : public KitScreens {
protected:
    void SetUp() override {
        KitScreens::SetUp();
        server.AddUser("wang", "顺路小王", "");
        server.AddUser("may", "拼车阿May", "");
        server.AddUser("li", "", "");
        // "li" has a record without a name; "sys" is not known to the app: the service names it.
        names = {{"wang", "顺路小王"}, {"may", "拼车阿May"}, {"li", ""}};
        server.AddUser("sys", "系统消息", "");
        const int64_t t = Now();
        std::vector<testbed::payload::Down> seed;
        seed.push_back(Text("wang", 1, "", "明早七点半小区门口见", t - 60000));
        for (int i = 0; i < 120; ++i)
            seed.push_back(
                Text("may", 1, "", "第" + std::to_string(i) + "条", t - kDay - 1000 + i));
        seed.push_back(Text("li", 1, "", "你好", t - 3 * kDay));
        seed.push_back(Text("wang", 2, "dz1", "周末几点出发？", t - 120000));
        seed.push_back(Text("may", 3, "g1", "今天有人去西湖吗", t - 180000));
        seed.push_back(Text("wang", 3, "g2", "早班车满员", t - 240000));
        seed.push_back(Text("wang", 3, "g2", "还差一位", t - 230000));
        seed.push_back(Text("may", 3, "g3", "收到", t - 300000));
        seed.push_back(Text("sys", 6, "", "欢迎使用顺风车消息", t - 400000));
        server.SetPullExtra(seed);
    }
};

TEST_F(SeededList, ShowsEveryRowKindFromASeededSync) {
    Connect(8);
    ASSERT_TRUE(client().setConversationToTop(1, "li", true));
    ASSERT_TRUE(client().saveTextMessageDraft(1, "wang", std::string("我再看看")));
    std::atomic<int> blocked{-1};
    client().setConversationNotificationStatus(
        1, "may", true, [&](int32_t status) { blocked = status; }, [&](int64_t) { blocked = 99; });
    ASSERT_TRUE(server.WaitFor([&] { return blocked.load() != -1; }));
    ShowList();
    auto* table = list->conversationListView();
    // Three groups fold into one row: 8 conversations, 6 rows.
    ASSERT_EQ(list->conversationStore.size(), 6u);
    driver->waitFor([&] { return Row(0) && Row(0)->userNameLabel->text() == "用户 li"; });
    ASSERT_TRUE(Row(0));
    ASSERT_EQ(Row(0)->userNameLabel->text(), "用户 li") << list->conversationStore[0]->targetId;
    EXPECT_EQ(Row(0)->cellView->palette().color(QPalette::Window), QColor(244, 251, 255));
    int group = -1, discussion = -1, wang = -1, may = -1, system = -1;
    for (int i = 0; i < int(list->conversationStore.size()); ++i) {
        const auto& c = *list->conversationStore[size_t(i)];
        if (c.conversationType == 3)
            group = i;
        if (c.conversationType == 2)
            discussion = i;
        if (c.conversationType == 6)
            system = i;
        if (c.targetId == "wang")
            wang = i;
        if (c.targetId == "may")
            may = i;
    }
    ASSERT_GE(group, 0);
    ASSERT_TRUE(driver->waitFor([&] {
        return Row(wang)->userNameLabel->text() == "顺路小王" &&
               Row(may)->userNameLabel->text() == "拼车阿May" &&
               Row(system)->userNameLabel->text() == "系统消息" && Row(may)->blockIcon;
    }));
    EXPECT_EQ(Row(group)->userNameLabel->text(), "我的群组");
    EXPECT_EQ(Row(group)->bubbleTip->bubbleTipText(), "4"); // 1 + 2 + 1 unread of the groups
    EXPECT_EQ(Row(group)->portraitPlaceholderName(), "default_group_portrait");
    EXPECT_EQ(Row(discussion)->portraitPlaceholderName(), "default_discussion_portrait");
    EXPECT_EQ(Row(wang)->lastMsgLabel->text(), "［草稿］");
    EXPECT_EQ(Row(wang)->lastMsgLabel->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(Row(may)->bubbleTip->bubbleTipText(), QStringLiteral("\u00B7\u00B7\u00B7"));
    EXPECT_EQ(Row(may)->blockIcon->geometry(), QRect(table->viewport()->width() - 24, 36, 12, 12));
    EXPECT_EQ(Row(may)->msgCreateTime->text().left(2), "昨天");
    EXPECT_EQ(Row(0)->msgCreateTime->text().size(), 10); // a date three days ago
    EXPECT_TRUE(Grab("kit_conversation_list.png"));

    // The folded row opens the group list with the three groups.
    ASSERT_TRUE(driver->tap(Row(group)->userNameLabel));
    auto* groups = dynamic_cast<QXGroupListViewController*>(nav->topViewController());
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->groupStore.size(), 3u);
    EXPECT_TRUE(Grab("kit_group_list.png"));
}

// Pans on a row: the ±20 table, the pull limit, and a vertical drag that scrolls instead.
TEST_F(SeededList, PansOpenAndCloseTheRowMenu) {
    Connect(8);
    ShowList();
    ASSERT_TRUE(driver->waitFor([&] { return Row(1) != nullptr; }));
    struct Case {
        int fromX; // where the row's front view is when the pan starts (0 closed, -160 open)
        int dx;
        int endX;
        bool shown;
    };
    const Case cases[] = {
        {0, -15, 0, false},   {0, -25, -160, true},  {-160, 20, -160, true},
        {-160, 21, 0, false}, {0, -200, -160, true},
    };
    for (const Case& c : cases) {
        ConversationListItemCell* row = Row(1);
        row->setMenuHidden(true, false, {});
        driver->settle();
        if (c.fromX == -160) {
            ASSERT_TRUE(driver->drag(row->cellView, QPoint(300, 30), QPoint(100, 30)));
        }
        ASSERT_EQ(Row(1), row) << c.dx;
        ASSERT_TRUE(row->cellView) << c.dx;
        ASSERT_EQ(row->cellView->x(), c.fromX) << c.dx;
        // With the menu open the touch catcher lies over the screen: the pan goes through it.
        QWidget* target =
            list->overLayView() ? static_cast<QWidget*>(list->overLayView()) : row->cellView.data();
        const QPoint from = target->mapFromGlobal(row->cellView->mapToGlobal(QPoint(200, 30)));
        ASSERT_TRUE(driver->drag(target, from, from + QPoint(c.dx, 0)));
        EXPECT_EQ(row->cellView->x(), c.endX) << c.dx;
        EXPECT_EQ(!row->menuViewHidden(), c.shown) << c.dx;
        EXPECT_EQ(list->isEditing(), c.shown) << c.dx;
        EXPECT_EQ(list->activeCell() == row, c.shown) << c.dx;
    }
    Row(1)->setMenuHidden(true, false, {});
    driver->settle();
    // A mostly vertical drag does not begin the pan: the table scrolls (here: it pulls past
    // its top and springs back), the row stays closed and nothing opens.
    auto* table = list->conversationListView();
    ASSERT_TRUE(driver->drag(Row(2)->cellView, QPoint(200, 30), QPoint(190, 90)));
    EXPECT_EQ(Row(2)->cellView->x(), 0);
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    (void)table;
}

// A menu acts on the conversation its row showed, even after the store reloaded under it.
TEST_F(SeededList, MenuActsOnTheRowsConversationAfterAReload) {
    Connect(8);
    ShowList();
    const int at = RowOf(1, "wang");
    ASSERT_GE(at, 0);
    ASSERT_TRUE(driver->waitFor([&] { return Row(at) != nullptr; }));
    ConversationListItemCell* row = Row(at);
    const std::string target = row->qxConversation->targetId;
    const uint64_t type = row->qxConversation->conversationType;
    ASSERT_TRUE(driver->drag(row->cellView, QPoint(300, 30), QPoint(100, 30)));
    ASSERT_TRUE(list->isEditing());
    EXPECT_TRUE(Grab("kit_row_menu.png"));
    // Another conversation comes to the top while the menu is open.
    ASSERT_TRUE(client().setConversationToTop(3, "g3", true));
    list->getAllMessageFromServer();
    ASSERT_NE(list->conversationStore[size_t(at)]->targetId, target);
    // "置顶" pins the conversation the row showed, not what is at its old index now.
    ASSERT_TRUE(driver->tap(row->findChild<QPushButton*>("menuButton0")));
    auto pinned = client().getConversation(type, target);
    ASSERT_TRUE(pinned);
    EXPECT_TRUE(pinned->isTop);
    // A tap on another row while a menu is open only closes the menu.
    ConversationListItemCell* open = Row(3);
    ASSERT_TRUE(driver->drag(open->cellView, QPoint(300, 30), QPoint(100, 30)));
    ASSERT_TRUE(list->isEditing());
    ASSERT_TRUE(driver->tap(Row(4)->userNameLabel));
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // "删除" on a row: the conversation leaves the store and the list.
    const size_t before = list->conversationStore.size();
    open = Row(0);
    const std::string gone = open->qxConversation->targetId;
    const uint64_t goneType = open->qxConversation->conversationType;
    ASSERT_TRUE(driver->drag(open->cellView, QPoint(300, 30), QPoint(100, 30)));
    ASSERT_TRUE(driver->tap(open->findChild<QPushButton*>("menuButton1")));
    EXPECT_EQ(list->conversationStore.size(), before - 1);
    EXPECT_FALSE(client().getConversation(goneType, gone));
}

// A reload while a row menu is open closes the menu first: whatever reloads (a received
// message, a return to the foreground, a clear, a pin), the list is not left editing under
// its touch catcher, and the next tap on a row opens that conversation.
TEST_F(SeededList, AReloadClosesAnOpenRowMenu) {
    Connect(8);
    ShowList();
    ASSERT_TRUE(driver->waitFor([&] { return Row(1) != nullptr && Row(2) != nullptr; }));
    auto& center = platform::NotificationCenter::defaultCenter();
    int pushed = 0;
    struct Case {
        const char* what;
        std::function<void(ConversationListItemCell* open)> reload;
    };
    const Case cases[] = {
        {"a received message",
         [&](ConversationListItemCell*) {
             const QString text = QStringLiteral("又一条%1").arg(++pushed);
             server.PushMessage("me", Text("li", 1, "", text.toStdString(), Now()));
             std::shared_ptr<QXMessage> arrived;
             ASSERT_TRUE(server.WaitFor(
                 [&] {
                     auto c = client().getConversation(1, "li");
                     if (!c || !c->lastestMessage ||
                         kitscreens::localizedDescription(c->lastestMessage) != text)
                         return false;
                     arrived = QXMessage::initWithType(1, "li", 2, 0, c->lastestMessage);
                     return true;
                 },
                 15000));
             // The kit hands the batch's last message over on a messaging thread.
             std::thread([&] {
                 center.post("QXDidReceiveMessageNotification", QVariant::fromValue(arrived),
                             {{"left", 0}});
             }).join();
             ASSERT_TRUE(driver->waitFor(
                 [&] {
                     const int at = RowOf(1, "li");
                     return at >= 0 && Row(at) && Row(at)->lastMsgLabel->text() == text;
                 },
                 15000));
         }},
        {"the foreground",
         [&](ConversationListItemCell*) {
             center.post("UIApplicationWillEnterForegroundNotification");
             driver->settle();
         }},
        {"a clear",
         [&](ConversationListItemCell*) {
             center.post("ConverationDidClearNotification");
             driver->settle();
         }},
        {"a pin",
         [&](ConversationListItemCell* open) {
             // The row slides shut in its own time while the list reloads under it.
             platform::Animation::setInstant(false);
             const bool tapped = driver->tap(open->findChild<QPushButton*>("menuButton0"));
             platform::Animation::setInstant(true);
             ASSERT_TRUE(tapped);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversationListItemCell* open = Row(1);
        ASSERT_TRUE(driver->drag(open->cellView, QPoint(300, 30), QPoint(100, 30)));
        ASSERT_TRUE(list->isEditing());
        ASSERT_TRUE(list->overLayView());
        c.reload(open);
        EXPECT_TRUE(driver->waitFor([&] { return !list->isEditing() && !list->overLayView(); }));
        EXPECT_FALSE(list->activeCell());
        const int may = RowOf(1, "may");
        ASSERT_GE(may, 0);
        ASSERT_TRUE(driver->tap(Row(may)->userNameLabel));
        ASSERT_EQ(nav->viewControllers().size(), 2u);
        auto* chat = dynamic_cast<QXChatViewController*>(nav->topViewController());
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->currentTarget(), "may");
        nav->pop(false);
        driver->settle();
    }
}

// The group list's rows are never reused: its reloads close an open menu all the same.
TEST_F(SeededList, AReloadClosesAnOpenMenuOfTheGroupList) {
    Connect(8);
    ShowList();
    const int group = RowOf(3);
    ASSERT_TRUE(driver->waitFor([&] { return group >= 0 && Row(group) != nullptr; }));
    ASSERT_TRUE(driver->tap(Row(group)->userNameLabel));
    auto groups =
        std::dynamic_pointer_cast<QXGroupListViewController>(nav->viewControllers().back());
    ASSERT_TRUE(groups);
    auto* table = groups->conversationListView();
    const auto row = [&](int i) {
        return static_cast<ConversationListItemCell*>(table->cellForRow({0, i}));
    };
    ASSERT_TRUE(driver->waitFor([&] { return row(0) && row(2); }));
    int pushed = 0;
    struct Case {
        const char* what;
        std::function<void(ConversationListItemCell* open)> reload;
    };
    const Case cases[] = {
        {"a received group message",
         [&](ConversationListItemCell*) {
             const std::string text = "群里又一条" + std::to_string(++pushed);
             server.PushMessage("me", Text("may", 3, "g3", text, Now()));
             std::shared_ptr<QXMessage> arrived;
             ASSERT_TRUE(server.WaitFor(
                 [&] {
                     auto c = client().getConversation(3, "g3");
                     if (!c || !c->lastestMessage ||
                         !kitscreens::localizedDescription(c->lastestMessage)
                              .endsWith(QString::fromStdString(text)))
                         return false;
                     arrived = QXMessage::initWithType(3, "g3", 2, 0, c->lastestMessage);
                     return true;
                 },
                 15000));
             std::thread([&] {
                 platform::NotificationCenter::defaultCenter().post(
                     "QXDidReceiveMessageNotification", QVariant::fromValue(arrived),
                     {{"left", 0}});
             }).join();
             ASSERT_TRUE(driver->waitFor(
                 [&] {
                     return !groups->groupStore.empty() &&
                            groups->groupStore.front()->targetId == "g3" && row(0) &&
                            row(0)->lastMsgLabel->text().endsWith(QString::fromStdString(text));
                 },
                 15000));
         }},
        {"the foreground",
         [&](ConversationListItemCell*) {
             platform::NotificationCenter::defaultCenter().post(
                 "UIApplicationWillEnterForegroundNotification");
             driver->settle();
         }},
        {"a pin",
         [&](ConversationListItemCell* open) {
             platform::Animation::setInstant(false);
             const bool tapped = driver->tap(open->findChild<QPushButton*>("menuButton0"));
             platform::Animation::setInstant(true);
             ASSERT_TRUE(tapped);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConversationListItemCell* open = row(1);
        ASSERT_TRUE(open);
        ASSERT_TRUE(driver->drag(open->cellView, QPoint(300, 30), QPoint(100, 30)));
        ASSERT_TRUE(groups->isEditing());
        c.reload(open);
        driver->settle();
        EXPECT_TRUE(
            driver->waitFor([&] { return !groups->isEditing() && !groups->overLayView(); }));
        ASSERT_TRUE(row(2));
        const std::string target = groups->groupStore[2]->targetId;
        ASSERT_TRUE(driver->tap(row(2)->userNameLabel));
        ASSERT_EQ(nav->viewControllers().size(), 3u);
        auto* chat = dynamic_cast<QXChatViewController*>(nav->topViewController());
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->currentTarget().toStdString(), target);
        nav->pop(false);
        driver->settle();
    }
}

// The banner called back while it still slides: a status that hides it within the slide in
// removes it and puts the table back at the top, and one that shows it within the slide out
// keeps it, in both lists.
TEST_F(SeededList, TheBannerEndsWhereTheLastStatusSaid) {
    Connect(8);
    ShowList();
    const int group = RowOf(3);
    ASSERT_TRUE(driver->waitFor([&] { return group >= 0 && Row(group) != nullptr; }));
    ASSERT_TRUE(driver->tap(Row(group)->userNameLabel));
    auto groups =
        std::dynamic_pointer_cast<QXGroupListViewController>(nav->viewControllers().back());
    ASSERT_TRUE(groups);
    struct Restore {
        ~Restore() { platform::Animation::setInstant(true); }
    } restore;
    for (QXConversationListBase* screen : {static_cast<QXConversationListBase*>(list.get()),
                                           static_cast<QXConversationListBase*>(groups.get())}) {
        for (int back : {3, 4, 5}) {
            SCOPED_TRACE(::testing::Message()
                         << (screen == list.get() ? "list " : "groups ") << back);
            platform::Animation::setInstant(false);
            screen->responseConnectionStatus(1);
            ASSERT_TRUE(screen->networkBanner());
            ASSERT_LT(screen->networkBanner()->y(), 0); // still sliding in
            screen->responseConnectionStatus(back);
            EXPECT_TRUE(driver->waitFor([&] {
                return !screen->networkBanner() && screen->conversationListView()->y() == 0;
            }));
            EXPECT_EQ(screen->conversationListView()->y(), 0);

            // Shown, then hidden and shown again within the slide out.
            platform::Animation::setInstant(true);
            screen->responseConnectionStatus(1);
            platform::Animation::setInstant(false);
            screen->responseConnectionStatus(back);
            screen->responseConnectionStatus(1);
            EXPECT_TRUE(driver->waitFor(
                [&] { return screen->networkBanner() && screen->networkBanner()->y() == 0; }));
            // The slide out began first and has ended by now, without taking the banner.
            EXPECT_EQ(screen->conversationListView()->y(), 33);
            platform::Animation::setInstant(true);
            screen->responseConnectionStatus(back);
            ASSERT_FALSE(screen->networkBanner());
        }
    }
}

// The animations' clock, moved by the test: every step of a slide can be looked at. An
// endless animation keeps it running for its whole life: started again, the animations' timer
// would count the real time it was stopped as one step.
class BannerSlideClock : public QAnimationDriver {
public:
    BannerSlideClock() {
        install();
        keepRunning_.setStartValue(0);
        keepRunning_.setEndValue(1);
        keepRunning_.setDuration(1000);
        keepRunning_.setLoopCount(-1);
        keepRunning_.start();
    }
    ~BannerSlideClock() override {
        keepRunning_.stop();
        uninstall();
    }
    void step(int ms) {
        now_ += ms;
        advanceAnimation();
    }
    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
    QVariantAnimation keepRunning_;
};

// The banner never jumps: each status and each appearance moves it from where it is. A shown
// banner that hears "unavailable" again, or whose screen appears while offline, stays put;
// one sliding in that hears the network back goes at once, without coming fully in first;
// one sliding out that hears "unavailable" turns back from where it is. Sampled on every
// frame of the slides.
TEST_F(KitScreens, TheBannerSlidesFromWhereItIs) {
    Connect(0);
    ShowList();
    struct Restore {
        ~Restore() {
            platform::Animation::setInstant(true);
            kitscreens::setNetWorkAvailableForTesting(true);
        }
    } restore;
    BannerSlideClock clock;
    driver->settle();
    clock.step(16); // the first step counts from wherever the timer was
    constexpr int kGone = 1000;
    const auto bannerY = [&] {
        QWidget* banner = list->networkBanner();
        return banner ? banner->y() : kGone;
    };
    // The banner's y right after the change, then at every frame until the slides rest.
    const auto sample = [&](const std::function<void()>& change) {
        change();
        std::vector<int> ys{bannerY()};
        for (int frame = 0; frame < 40; ++frame) {
            driver->settle();
            clock.step(16);
            ys.push_back(bannerY());
        }
        return ys;
    };
    // Reaches the state: at rest out of sight, shown, or half-way along a slide.
    enum class From { None, Shown, SlidingIn, SlidingOut };
    const auto reach = [&](From from) {
        platform::Animation::setInstant(true);
        list->responseConnectionStatus(5);
        if (from == From::Shown || from == From::SlidingOut)
            list->responseConnectionStatus(1);
        platform::Animation::setInstant(false);
        if (from == From::SlidingIn)
            list->responseConnectionStatus(1);
        if (from == From::SlidingOut)
            list->responseConnectionStatus(5);
        if (from == From::SlidingIn || from == From::SlidingOut) {
            for (int frame = 0; frame < 6; ++frame) {
                driver->settle();
                clock.step(16);
            }
        }
    };
    struct Case {
        const char* what;
        From from;
        std::function<void()> change;
        bool shownAtTheEnd;
    };
    const auto status = [&](int s) { return [this, s] { list->responseConnectionStatus(s); }; };
    const auto appearOffline = [this] {
        kitscreens::setNetWorkAvailableForTesting(false);
        list->viewDidAppear(false);
    };
    const Case cases[] = {
        {"shown, unavailable again", From::Shown, status(1), true},
        {"shown, appearing offline", From::Shown, appearOffline, true},
        {"sliding in, 2G", From::SlidingIn, status(3), false},
        {"sliding in, 3G", From::SlidingIn, status(4), false},
        {"sliding in, Wi-Fi", From::SlidingIn, status(5), false},
        {"sliding out, unavailable", From::SlidingOut, status(1), true},
        {"sliding out, appearing offline", From::SlidingOut, appearOffline, true},
        {"out of sight, unavailable", From::None, status(1), true},
        {"shown, Wi-Fi", From::Shown, status(5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kitscreens::setNetWorkAvailableForTesting(true);
        reach(c.from);
        const int before = bannerY();
        if (c.from == From::SlidingIn || c.from == From::SlidingOut) {
            ASSERT_LT(before, 0);
            ASSERT_GT(before, -33);
        }
        const std::vector<int> ys = sample(c.change);
        std::string seen;
        for (int y : ys)
            seen += (y == kGone ? std::string("gone") : std::to_string(y)) + " ";
        SCOPED_TRACE(seen);
        // Each frame moves it a few points at most, always the same way, and it is never
        // farther from where it ends than it was before the change.
        const int end = c.shownAtTheEnd ? 0 : kGone;
        int last = before == kGone ? -33 : before;
        for (int y : ys) {
            if (y == kGone) {
                EXPECT_FALSE(c.shownAtTheEnd);
                break;
            }
            EXPECT_LE(std::abs(y - last), 10);
            if (c.shownAtTheEnd)
                EXPECT_GE(y, last);
            else
                EXPECT_LE(y, last);
            last = y;
        }
        EXPECT_EQ(bannerY(), end);
        if (c.from == From::SlidingIn) { // not yet fully shown: it goes at once
            EXPECT_EQ(ys.front(), kGone);
        }
        EXPECT_EQ(list->conversationListView()->y(), c.shownAtTheEnd ? 33 : 0);
        EXPECT_LE(list->view()->findChildren<QWidget*>("3000").size(), 1);
    }
}

TEST_F(KitScreens, EmptyListBannerAndReconnect) {
    Connect(0);
    ShowList();
    QWidget* blank = platform::viewWithTag(list->view(), QXConversationListBase::kEmptyViewTag);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->isVisible());
    EXPECT_FALSE(list->conversationListView()->isVisible());
    EXPECT_TRUE(Grab("kit_empty_list.png"));

    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("KConnectionStateChangeNotification", QVariant::fromValue<qlonglong>(1));
    center.post("KConnectionStateChangeNotification", QVariant::fromValue<qlonglong>(1));
    driver->settle();
    QWidget* banner = list->networkBanner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->y(), 0);
    EXPECT_EQ(list->view()->findChildren<QWidget*>("3000").size(), 1);
    EXPECT_EQ(list->conversationListView()->y(), 33);
    EXPECT_TRUE(Grab("kit_offline_banner.png"));
    // A status that is not a number changes nothing; connected leaves the banner.
    center.post("KConnectionStateChangeNotification", QStringLiteral("x"));
    center.post("KConnectionStateChangeNotification", QVariant::fromValue<qlonglong>(0));
    driver->settle();
    EXPECT_TRUE(list->networkBanner());
    center.post("KConnectionStateChangeNotification", QVariant::fromValue<qlonglong>(5));
    driver->settle();
    EXPECT_FALSE(list->networkBanner());
    EXPECT_EQ(list->conversationListView()->y(), 0);

    // Logged in elsewhere: the alert; "确定" connects again (a new CONNECT at the server).
    // A channel at most two whole seconds old is reused by a connect: it ages first, on the
    // stack's clock (put back once the channel threads have ended, with the fixture's).
    static testbed::JumpingClock clock;
    qx::SetClock(&clock);
    clock.Jump(3100);
    const size_t connects = server.Frames(1).size();
    center.post("KConnectionStateChangeNotification", QVariant::fromValue<qlonglong>(6));
    driver->settle();
    ASSERT_TRUE(driver->isAlertShown());
    EXPECT_EQ(driver->alertMessage(), "您已下线，重新连接？");
    EXPECT_EQ(driver->alertButtons(), (QStringList{"取消", "确定"}));
    EXPECT_TRUE(Grab("kit_reconnect_alert.png"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    EXPECT_TRUE(server.WaitFor([&] { return server.Frames(1).size() > connects; }, 15000));

    // No reachability when the screen appears: the banner without any status.
    kitscreens::setNetWorkAvailableForTesting(false);
    list->viewDidAppear(false);
    driver->settle();
    EXPECT_TRUE(list->networkBanner());
}

// A group list once popped still hears the connection state: a kick shows its alert.
TEST_F(SeededList, PoppedGroupListAlertsOnAKick) {
    Connect(8);
    ShowList();
    const int group = RowOf(3);
    ASSERT_TRUE(driver->waitFor([&] { return Row(group) != nullptr; }));
    ASSERT_TRUE(driver->tap(Row(group)->userNameLabel));
    std::weak_ptr<platform::ViewController> groups = nav->viewControllers().back();
    ASSERT_TRUE(dynamic_cast<QXGroupListViewController*>(groups.lock().get()));
    // The right swipe of the kit's base screen goes back.
    QWidget* groupView = groups.lock()->view();
    ASSERT_TRUE(driver->drag(groupView, QPoint(30, 300), QPoint(200, 305)));
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_FALSE(list->currentGroupListView); // dropped as the list came back
    ASSERT_FALSE(groups.expired());           // the client facade holds it
    server.Kick("me", 1);                     // logged in elsewhere
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_EQ(driver->alertMessage(), "您已下线，重新连接？");
    EXPECT_TRUE(Grab("kit_kicked_alert.png"));
    ASSERT_TRUE(driver->answerAlert("取消"));
}

// "+" with A, B and C: a discussion named "A,B,C" at the server, and its chat pushed.
TEST_F(KitScreens, PlusCreatesADiscussionOfThePickedFriends) {
    for (const char* id : {"a", "b", "c"})
        server.AddUser(id, std::string(1, char(id[0] - 32)), "");
    QXKitDataCenter::setFriendsProvider(
        std::make_shared<FriendsProvider>(std::vector<QXUserInfo>{{"c", std::string("C"), ""},
                                                                  {"a", std::string("A"), ""},
                                                                  {"b", std::string("B"), ""},
                                                                  {"x", std::string(""), ""}}));
    Connect(0);
    ShowList();
    ASSERT_TRUE(driver->tap("addButton"));
    platform::ViewController* shown = list->presentedViewController();
    if (!shown)
        shown = nav->presentedViewController();
    auto* pickerNav = dynamic_cast<platform::NavigationController*>(shown);
    ASSERT_TRUE(pickerNav);
    auto* picker = dynamic_cast<QXSelectPersonViewController*>(pickerNav->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(pickerNav->navigationBar()->backgroundImage().cacheKey(),
              nav->navigationBar()->backgroundImage().cacheKey());
    EXPECT_FALSE(picker->rightButton()->isVisible());
    for (const char* id : {"a", "b", "c"})
        ASSERT_TRUE(driver->tap(QStringLiteral("person:") + id));
    EXPECT_EQ(picker->rightButton()->text(), "确定[3]");
    EXPECT_TRUE(Grab("kit_member_picker.png"));
    ASSERT_TRUE(driver->tap(picker->rightButton()));
    ASSERT_TRUE(driver->waitFor([&] { return nav->viewControllers().size() == 2; }, 15000));
    auto* chat = dynamic_cast<QXChatViewController*>(nav->topViewController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->conversationType(), 2);
    EXPECT_EQ(chat->currentTargetName(), "A,B,C");
    auto state = server.Discussion(chat->currentTarget().toStdString());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "A,B,C");
    EXPECT_EQ(state->members, (std::vector<std::string>{"me", "a", "b", "c"}));
}

// A failed creation shows the alert; the list stays.
TEST_F(KitScreens, FailedDiscussionShowsTheAlert) {
    Connect(0);
    ShowList();
    server.Script("crDiz", {testbed::Failure::Status, 500, ""});
    list->didSelectedPersons({{"a", std::string("A"), ""}, {"b", std::string("B"), ""}}, nullptr);
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_EQ(driver->alertMessage(), "创建讨论组失败");
    EXPECT_EQ(driver->alertButtons(), QStringList{"确定"});
    EXPECT_TRUE(Grab("kit_discussion_failed_alert.png"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// A name answer that arrives once the row shows another conversation is dropped.
TEST_F(SeededList, LateNameAnswerIsDroppedOnAReusedRow) {
    Connect(8);
    std::vector<std::pair<std::string, std::function<void(std::shared_ptr<QXUserInfo>)>>> held;
    QXKitDataCenter::setUserInfoProvider(std::make_shared<UserInfoProvider>(
        [&](const std::string& id, std::function<void(std::shared_ptr<QXUserInfo>)> done) {
            held.emplace_back(id, std::move(done));
        }));
    ShowList();
    ASSERT_TRUE(driver->waitFor([&] { return Row(0) != nullptr && Row(1) != nullptr; }));
    ConversationListItemCell* first = Row(0);
    const std::string asked = first->qxConversation->targetId;
    // The row is filled again for another conversation (as the table reuses it) before the
    // answer about the first one comes, on another thread.
    auto other = list->conversationStore[1];
    ASSERT_NE(other->targetId, asked);
    list->fillRow(first, other, 0, false);
    for (auto& [id, done] : held)
        if (id == asked)
            std::thread([done = done, id = id] {
                done(std::make_shared<QXUserInfo>(id, std::string("旧名字"), std::string()));
            }).join();
    driver->settle();
    EXPECT_NE(first->userNameLabel->text(), "旧名字");
    EXPECT_NE(other->conversationTitle, "旧名字");
}

// A row the table hands out again keeps its views but shows only the conversation it is
// filled with now: no open menu, no do-not-disturb icon, no name of the one before, and its
// two menu buttons however often it is filled.
TEST_F(SeededList, AReusedRowShowsOnlyItsNewConversation) {
    Connect(8);
    std::atomic<int> blocked{-1};
    client().setConversationNotificationStatus(
        1, "may", true, [&](int32_t status) { blocked = status; }, [&](int64_t) { blocked = 99; });
    ASSERT_TRUE(server.WaitFor([&] { return blocked.load() != -1; }));
    ShowList();
    const int may = RowOf(1, "may"), li = RowOf(1, "li");
    ASSERT_GE(may, 0);
    ASSERT_GE(li, 0);
    ASSERT_TRUE(driver->waitFor([&] {
        return Row(may) && Row(may)->blockIcon && Row(may)->userNameLabel->text() == "拼车阿May";
    }));
    ConversationListItemCell* row = Row(may);
    ASSERT_TRUE(driver->drag(row->cellView, QPoint(300, 30), QPoint(100, 30)));
    ASSERT_TRUE(list->isEditing());
    ASSERT_FALSE(row->menuViewHidden());
    list->closeOpenMenu();
    // Opened again by hand, as a pan left it, then filled for another conversation.
    row->cellView->move(ConversationListItemCell::kOpenX, 0);
    row->setMenuViewHidden(false);
    const auto liConversation = list->conversationStore[size_t(li)];
    const auto mayConversation = list->conversationStore[size_t(may)];
    struct Fill {
        std::shared_ptr<QXConversation> conversation;
        const char* name;
        bool blockIcon;
    };
    const Fill fills[] = {{liConversation, "用户 li", false},
                          {mayConversation, "拼车阿May", true},
                          {liConversation, "用户 li", false}};
    for (const Fill& f : fills) {
        list->fillRow(row, f.conversation, may, false);
        EXPECT_EQ(row->cellView->x(), 0) << f.name;
        EXPECT_TRUE(row->menuViewHidden()) << f.name;
        EXPECT_EQ(row->portraitPlaceholderName(), "default_portrait") << f.name;
        ASSERT_TRUE(driver->waitFor([&] { return row->userNameLabel->text() == f.name; }))
            << f.name << " shows " << row->userNameLabel->text().toStdString();
        if (f.blockIcon) {
            ASSERT_TRUE(driver->waitFor([&] { return row->blockIcon != nullptr; })) << f.name;
        }
        driver->settle();
        EXPECT_EQ(row->blockIcon != nullptr, f.blockIcon) << f.name;
        const auto buttons = row->menuView->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 2) << f.name;
        EXPECT_EQ(row->findChild<QPushButton*>("menuButton0")->text(), "置顶") << f.name;
        EXPECT_EQ(row->findChild<QPushButton*>("menuButton1")->text(), "删除") << f.name;
    }
}

// Deleting the last group shows the empty view; a refresh that finds groups again (a new
// group message) removes it, so the groups never hide behind it.
TEST_F(SeededList, GroupListEmptyViewGoesWhenGroupsComeBack) {
    Connect(8);
    ShowList();
    const int group = RowOf(3);
    ASSERT_TRUE(driver->waitFor([&] { return Row(group) != nullptr; }));
    ASSERT_TRUE(driver->tap(Row(group)->userNameLabel));
    auto groups =
        std::dynamic_pointer_cast<QXGroupListViewController>(nav->viewControllers().back());
    ASSERT_TRUE(groups);
    auto* table = groups->conversationListView();
    while (!groups->groupStore.empty()) {
        auto* row = static_cast<ConversationListItemCell*>(table->cellForRow({0, 0}));
        ASSERT_TRUE(row);
        ASSERT_TRUE(driver->drag(row->cellView, QPoint(300, 30), QPoint(100, 30)));
        ASSERT_TRUE(driver->tap(row->findChild<QPushButton*>("menuButton1")));
        driver->settle();
    }
    QWidget* blank = platform::viewWithTag(groups->view(), QXConversationListBase::kEmptyViewTag);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(Grab("kit_group_list_empty.png"));
    server.PushMessage("me", Text("may", 3, "g1", "又有新消息", Now()));
    ASSERT_TRUE(
        server.WaitFor([&] { return client().getConversation(3, "g1") != nullptr; }, 15000));
    // The app comes back to the foreground: the group list reloads its rows.
    platform::NotificationCenter::defaultCenter().post(
        "UIApplicationWillEnterForegroundNotification");
    ASSERT_TRUE(driver->waitFor([&] { return groups->groupStore.size() == 1; }, 15000));
    EXPECT_FALSE(platform::viewWithTag(groups->view(), QXConversationListBase::kEmptyViewTag));
    EXPECT_TRUE(table->isVisible());
}

// The chat stand-in opened from a row: the conversation read, its latest messages one line
// each, a text sent through the kit (marked as sending until its outcome), and emptied by
// "KNotificationClearConversationMessage" for its conversation only.
TEST_F(SeededList, ChatStandInShowsSendsAndClears) {
    Connect(8);
    ShowList();
    const int at = RowOf(1, "wang");
    ASSERT_TRUE(driver->waitFor([&] { return at >= 0 && Row(at) != nullptr; }));
    ASSERT_TRUE(driver->waitFor([&] { return Row(at)->userNameLabel->text() == "顺路小王"; }));
    ASSERT_TRUE(driver->tap(Row(at)->userNameLabel));
    auto* chat = dynamic_cast<QXChatViewController*>(nav->topViewController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->currentTargetName(), "顺路小王");
    EXPECT_EQ(client().getUnreadCount(1, "wang"), 0);
    EXPECT_EQ(chat->shownLines(), QStringList{"wang：明早七点半小区门口见"});
    ASSERT_TRUE(driver->type("chat_input_textView", "好的"));
    driver->pressKey(Qt::Key_Return); // the keyboard's Send key
    ASSERT_TRUE(driver->waitFor([&] { return !chat->SendingCount(); }, 15000));
    ASSERT_TRUE(server.WaitFor([&] { return !server.Inbox("wang").empty(); }, 15000));
    EXPECT_EQ(chat->shownLines().size(), 2);
    EXPECT_TRUE(Grab("kit_chat_stand_in.png"));
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post("KNotificationClearConversationMessage",
                QVariantMap{{"targetId", "may"}, {"conversationType", 1}});
    driver->settle();
    EXPECT_EQ(chat->shownLines().size(), 2);
    center.post("KNotificationClearConversationMessage",
                QVariantMap{{"targetId", "wang"}, {"conversationType", 1}});
    driver->settle();
    EXPECT_TRUE(chat->shownLines().isEmpty());
}

// The incoming-call screen presented over the stack in a navigation controller of its own.
AcceptVoipViewController* PresentedCall(platform::NavigationController& nav) {
    auto* stack = dynamic_cast<platform::NavigationController*>(nav.presentedViewController());
    return stack ? dynamic_cast<AcceptVoipViewController*>(stack->topViewController()) : nullptr;
}

// The clock held still while a case lives. A call's freshness is judged in whole seconds of
// its sent time against the clock: on a moving clock, a call made 59 seconds old is now and
// then 60 seconds old by the time it is judged.
struct KitScreensHeldClock {
    KitScreensHeldClock() { platform::Clock::setNow(QDateTime::fromMSecsSinceEpoch(Now())); }
    ~KitScreensHeldClock() { platform::Clock::setNow({}); }
};

// A call message younger than 60 seconds opens the incoming-call screen and refreshes
// nothing; one 60 seconds old does nothing at all.
TEST_F(KitScreens, FreshCallMessagesOpenTheIncomingCallScreen) {
    Connect(0);
    ShowList();
    const KitScreensHeldClock clock;
    auto call = [](int64_t ageSeconds) {
        auto content = std::make_shared<QXVoipCallMessage>();
        content->fromId = std::string("wang");
        auto message = QXMessage::initWithType(1, "wang", 2, 0, content);
        message->sentTime = Now() - ageSeconds * 1000;
        return message;
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    std::thread([&] {
        center.post("QXDidReceiveMessageNotification", QVariant::fromValue(call(60)),
                    {{"left", 0}});
    }).join();
    driver->settle();
    EXPECT_FALSE(list->presentedViewController() || nav->presentedViewController());
    std::thread([&] {
        center.post("QXDidReceiveMessageNotification", QVariant::fromValue(call(59)),
                    {{"left", 0}});
    }).join();
    ASSERT_TRUE(driver->waitFor([&] { return PresentedCall(*nav) != nullptr; }));
    AcceptVoipViewController* incoming = PresentedCall(*nav);
    EXPECT_EQ(incoming->targetId(), "wang");
    EXPECT_TRUE(Grab("kit_incoming_call_from_list.png"));
}

// The facade's incoming-call entry presents the kit's call screen from the given screen for a
// fresh call only; its list entries make and push the kit's conversation list.
TEST_F(KitScreens, FacadeOpensTheIncomingCallScreenAndTheList) {
    Connect(0);
    ShowList();
    const KitScreensHeldClock clock;
    auto content = std::make_shared<QXVoipCallMessage>();
    content->fromId = std::string("wang");
    auto call = QXMessage::initWithType(1, "wang", 2, 0, content);
    call->sentTime = Now() - 60 * 1000;
    QXIM::sharedQXIM().invokeVoIPCall(list.get(), call);
    driver->settle();
    EXPECT_FALSE(list->presentedViewController() || nav->presentedViewController());
    call->sentTime = Now() - 59 * 1000;
    QXIM::sharedQXIM().invokeVoIPCall(list.get(), call);
    ASSERT_TRUE(driver->waitFor([&] { return PresentedCall(*nav) != nullptr; }));
    AcceptVoipViewController* incoming = PresentedCall(*nav);
    EXPECT_EQ(incoming->targetId(), "wang");
    EXPECT_EQ(incoming->voipMsg(), content);
    ASSERT_TRUE(driver->tap("结束"));
    driver->settle();

    bool completed = false;
    auto made = QXIM::sharedQXIM().createConversationList([&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_TRUE(dynamic_cast<QXChatListViewController*>(made.get()));
    EXPECT_FALSE(made->parentViewController());
    completed = false;
    QXIM::sharedQXIM().launchConversationList(list.get(), [&] { completed = true; });
    EXPECT_TRUE(completed);
    driver->settle();
    EXPECT_NE(nav->topViewController(), list.get());
    EXPECT_TRUE(dynamic_cast<QXChatListViewController*>(nav->topViewController()));
}

// A screen destroyed, then every notification it observed posted, from another thread too.
TEST_F(KitScreens, DestroyedScreensHearNothing) {
    Connect(0);
    ShowList();
    auto groups = QXGroupListViewController::create();
    groups->view();
    groups->viewDidLoad();
    window->setRootViewController(nullptr);
    nav.reset();
    list.reset();
    groups.reset();
    client().setConnectionStatusDelegate(nullptr);
    driver->settle();
    auto& center = platform::NotificationCenter::defaultCenter();
    const QStringList names{"UIApplicationWillEnterForegroundNotification",
                            "KConnectionStateChangeNotification", "QXDidReceiveMessageNotification",
                            "KNotificationConversationControllerNomalStatus",
                            "ConverationDidClearNotification"};
    for (const QString& name : names) {
        center.post(name, QVariant::fromValue<qlonglong>(6), {{"left", 0}});
        std::thread([&center, name] {
            center.post(name, QVariant::fromValue<qlonglong>(1));
        }).join();
    }
    driver->settle();
    EXPECT_FALSE(driver->isAlertShown());
}

} // namespace
} // namespace kittest
