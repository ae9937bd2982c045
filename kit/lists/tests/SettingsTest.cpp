// The conversation settings screen, its member grid and tiles, and the rename screen, driven
// through the window against the testbed's messaging server.
#include "Dispatch.h"
#include "KitScreenFixture.h"
#include "NotificationCenter.h"
#include "QXChatSettingViewController.h"
#include "QmtpCodec.h"
#include "QmtpWork.h"
#include "Style.h"

#include <QLineEdit>
#include <chrono>
#include <thread>
#include <vector>

using kittest::KitScreens;
using Settings = QXChatSettingViewController;

namespace {

class SettingsScreens : public KitScreens {
protected:
    void SetUp() override {
        KitScreens::SetUp();
        for (const char* id : {"a", "b", "c", "d", "e"})
            server.AddUser(id, std::string(1, char(std::toupper(id[0]))), "");
    }
    // Logs in, shows the list and pushes the settings of that conversation over it.
    std::shared_ptr<Settings> Open(int type, const std::string& target) {
        Connect(0);
        QXKitDataCenter::shareData().setCurrentUserId("me");
        ShowList();
        auto settings = std::make_shared<Settings>();
        settings->setTargetId(QString::fromStdString(target));
        settings->setConversationType(type);
        nav->push(settings, false);
        driver->settle();
        return settings;
    }
    QStringList RowTexts(Settings& s) {
        QStringList texts;
        for (const auto& cell : s.cellArray())
            for (QLabel* label : cell->findChildren<QLabel*>())
                if (!label->text().isEmpty() && label != s.discussionNameLabel())
                    texts << label->text();
        return texts;
    }
    QString Title(Settings& s) {
        auto* label = qobject_cast<QLabel*>(s.navigationItem().titleView());
        return label ? label->text() : QString();
    }
    bool Loaded(Settings& s, size_t tiles) {
        return driver->waitFor([&] { return s.iconArray().size() == tiles; }, 15000);
    }
    QXHeadIconView* Tile(Settings& s, const QString& userId) {
        for (const auto& t : s.iconArray())
            if (t && t->userId == userId)
                return t;
        return nullptr;
    }
};

} // namespace

// The rows, title, grid and leave button each conversation type shows.
TEST_F(SettingsScreens, RowsGridAndLeaveButtonByType) {
    const std::string discussion = server.CreateDiscussion("me", "拼车", {"a", "b"});
    struct Case {
        int type;
        std::string target;
        QString title;
        QStringList rows;
        size_t tiles; // 0: no grid
        bool leave;
    };
    const std::vector<Case> cases{
        {1, "a", "设置", {"置顶聊天", "新消息通知", "清空聊天记录"}, 2, false},
        {3, "g1", "群消息设置", {"置顶聊天", "新消息通知", "清空聊天记录"}, 0, false},
        {5, "kefu", "客服消息设置", {"新消息通知", "清空客服记录"}, 0, false},
        {2,
         discussion,
         "设置",
         {"讨论组名称", "置顶聊天", "新消息通知", "开放成员邀请", "清空聊天记录"},
         5,
         true},
        {4,
         "room",
         "设置",
         {"讨论组名称", "置顶聊天", "新消息通知", "开放成员邀请", "清空聊天记录"},
         0,
         false},
    };
    Connect(0);
    QXKitDataCenter::shareData().setCurrentUserId("me");
    ShowList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto s = std::make_shared<Settings>();
        s->setTargetId(QString::fromStdString(c.target));
        s->setConversationType(c.type);
        nav->push(s, false);
        driver->settle();
        if (c.tiles) {
            ASSERT_TRUE(Loaded(*s, c.tiles));
        }
        EXPECT_EQ(Title(*s), c.title);
        EXPECT_EQ(RowTexts(*s), c.rows);
        EXPECT_EQ(s->tableView()->tableHeaderView() != nullptr, c.tiles > 0);
        EXPECT_EQ(s->tableView()->tableFooterView() != nullptr, c.leave);
        if (c.leave) {
            EXPECT_TRUE(driver->isShown("删除并退出"));
        }
        if (c.type == 3 || c.type == 5) {
            EXPECT_TRUE(Grab(QStringLiteral("kit_settings_type%1.png").arg(c.type)));
        }
        if (c.type == 2) {
            EXPECT_EQ(s->discussionNameLabel()->text(), "拼车");
            EXPECT_TRUE(s->inviteControl()->isOn());
            EXPECT_TRUE(Grab("kit_settings_discussion_creator.png"));
        } else if (c.type == 1) {
            EXPECT_TRUE(Grab("kit_settings_private.png"));
            // The switch exists at its cell's trailing edge, the row's label at (10, 2).
            EXPECT_EQ(s->messageControl()->parentWidget(), s->cellArray()[1].data());
        }
        nav->pop(false);
        driver->settle();
    }
}

// The grid's geometry over three screen widths.
TEST(SettingsGrid, LayoutOverScreenWidths) {
    struct Case {
        int width, tiles, perRow, rows;
        QRect pad;
        QSize header;
        QRect last;
    };
    const std::vector<Case> cases{
        {320, 8, 4, 2, {10, 10, 300, 180}, {320, 200}, {225, 90, 75, 90}},
        {320, 2, 4, 1, {10, 10, 300, 90}, {320, 110}, {75, 0, 75, 90}},
        {390, 8, 4, 2, {10, 10, 370, 180}, {390, 200}, {286, 90, 75, 90}},
        {414, 8, 5, 2, {10, 10, 394, 180}, {414, 200}, {160, 90, 75, 90}},
        {414, 5, 5, 1, {10, 10, 394, 90}, {414, 110}, {317, 0, 75, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.tiles);
        const auto g = Settings::gridLayout(c.width, c.tiles);
        EXPECT_EQ(g.perRow, c.perRow);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.pad, c.pad);
        EXPECT_EQ(g.header, c.header);
        ASSERT_EQ(g.tiles.size(), size_t(c.tiles));
        EXPECT_EQ(g.tiles.back(), c.last);
    }
}

// As the creator: delete mode badges every member but me and toggles off again; a tap on a
// badged tile removes that member at the server and the rebuilt grid has no badges; an
// unbadged tile calls the portrait-tap block. Tiles show the provider's names.
TEST_F(SettingsScreens, CreatorRemovesAMemberFromDeleteMode) {
    names = {{"a", "阿May"}};
    const std::string id = server.CreateDiscussion("me", "拼车", {"a", "b", "c"});
    auto s = Open(2, id);
    ASSERT_TRUE(Loaded(*s, 6)); // me, a, b, c, add, delete
    EXPECT_TRUE(driver->waitFor([&] { return Tile(*s, "a")->nameLabel()->text() == "阿May"; }));
    EXPECT_EQ(s->HeadsPadView()->geometry(), QRect(10, 10, 370, 180));
    EXPECT_EQ(s->OuterHeadPadView()->size(), QSize(390, 200));
    std::vector<std::string> tapped;
    QXKitDataCenter::shareData().setUserPortraitclickBlock(
        [&](platform::ViewController* screen, std::shared_ptr<QXUserInfo> user) {
            EXPECT_EQ(screen, s.get());
            tapped.push_back(user ? user->userId : "none");
        });
    ASSERT_TRUE(driver->tap(Tile(*s, "a")));
    EXPECT_EQ(tapped, std::vector<std::string>{"a"});

    QWidget* del = platform::viewWithTag(s->HeadsPadView(), Settings::kDeleteTileTag);
    ASSERT_TRUE(del);
    for (bool on : {true, false, true}) {
        ASSERT_TRUE(driver->tap(del));
        for (const char* m : {"a", "b", "c"})
            EXPECT_EQ(Tile(*s, m)->deleteTipShown(), on) << m;
        EXPECT_FALSE(Tile(*s, "me")->deleteTipShown());
    }
    EXPECT_TRUE(Grab("kit_settings_delete_mode.png"));
    ASSERT_TRUE(driver->tap(Tile(*s, "b")));
    ASSERT_TRUE(driver->waitFor([&] { return s->iconArray().size() == 5; }, 15000));
    EXPECT_EQ(server.Discussion(id)->members, (std::vector<std::string>{"me", "a", "c"}));
    for (const auto& t : s->iconArray())
        EXPECT_FALSE(t->deleteTipShown());
    EXPECT_EQ(tapped.size(), 1u);
}

// A member of a discussion closed for invitations: member tiles only, and the invitation row
// goes once the record arrives. Leaving from list > chat > settings pops to the list.
TEST_F(SettingsScreens, MemberOfAClosedDiscussionSeesNoButtonsAndLeaves) {
    const std::string id = server.CreateDiscussion("a", "周末", {"me", "b"}, 1);
    auto s = Open(2, id);
    ASSERT_TRUE(Loaded(*s, 3));
    for (const auto& t : s->iconArray())
        EXPECT_EQ(t->type, 0);
    EXPECT_FALSE(RowTexts(*s).contains("开放成员邀请"));
    EXPECT_TRUE(Grab("kit_settings_discussion_member.png"));

    // Leaving with only two screens on the stack keeps the screen.
    ASSERT_TRUE(driver->tap("删除并退出"));
    EXPECT_EQ(driver->alertTitle(), "删除并且退出讨论组");
    EXPECT_EQ(driver->alertButtons(), (QStringList{"确定", "取消"}));
    EXPECT_TRUE(Grab("kit_settings_leave_sheet.png"));
    ASSERT_TRUE(driver->answerAlert("取消"));
    EXPECT_TRUE(server.Discussion(id)->members.size() == 3);
    ASSERT_TRUE(driver->tap("删除并退出"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    ASSERT_TRUE(server.WaitFor([&] { return server.Discussion(id)->members.size() == 2; }));
    driver->settle();
    EXPECT_EQ(nav->topViewController(), s.get());

    // With a screen between the list and the settings, leaving returns to the list.
    const std::string other = server.CreateDiscussion("a", "下班", {"me"}, 1);
    nav->pop(false);
    auto middle = std::make_shared<QXBasicViewController>();
    auto leave = std::make_shared<Settings>();
    leave->setTargetId(QString::fromStdString(other));
    leave->setConversationType(2);
    nav->push(middle, false);
    nav->push(leave, false);
    driver->settle();
    ASSERT_TRUE(Loaded(*leave, 2));
    ASSERT_TRUE(driver->tap("删除并退出"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    ASSERT_TRUE(driver->waitFor([&] { return nav->viewControllers().size() == 1; }, 15000));
    EXPECT_EQ(server.Discussion(other)->members, std::vector<std::string>{"a"});
}

// Turning notifications off sends the block to the server; a refused change turns the
// switch back on. The status the server holds reaches the switch when the screen opens.
TEST_F(SettingsScreens, NotificationSwitchFollowsTheServer) {
    auto s = Open(1, "a");
    ASSERT_TRUE(driver->waitFor([&] { return s->messageControl()->isOn(); }, 15000));
    ASSERT_TRUE(driver->tap(s->messageControl()));
    ASSERT_TRUE(server.WaitFor([&] { return server.PushBlocked("me", 'P', "a"); }));
    EXPECT_FALSE(s->messageControl()->isOn());

    // The refusal may come back within the tap's own event processing: the switch's states
    // are recorded as they change rather than read after the tap.
    server.Script("unblkPPush", {testbed::Failure::Status, 500, ""});
    std::vector<bool> states;
    const auto recording = QObject::connect(s->messageControl(), &QAbstractButton::toggled,
                                            [&states](bool on) { states.push_back(on); });
    ASSERT_TRUE(driver->tap(s->messageControl()));
    ASSERT_TRUE(driver->waitFor([&] { return !s->messageControl()->isOn(); }, 15000));
    QObject::disconnect(recording);
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_TRUE(server.PushBlocked("me", 'P', "a"));

    // A new screen reads the blocked status.
    auto again = std::make_shared<Settings>();
    again->setTargetId("a");
    again->setConversationType(1);
    again->messageControl(); // none before loading
    nav->push(again, false);
    driver->settle();
    platform::BackgroundQueue::waitForDone();
    EXPECT_TRUE(driver->waitFor(
        [&] { return again->messageControl() && !again->messageControl()->isOn(); }));
}

// The status answer must not hold the messaging thread on the main thread: a main thread
// that waits for the messaging threads right after the screen asked (an exit, a teardown)
// would wait for ever.
TEST_F(SettingsScreens, StatusAnswerNeverWaitsForTheMainThread) {
    server.Script("qryPPush", {testbed::Failure::Late, 0, {}});
    auto s = Open(1, "a");
    platform::BackgroundQueue::waitForDone(); // the question is out
    ASSERT_TRUE(server.WaitFor([&] {
        for (const auto& f : server.Frames(testbed::qmtp::kQuery))
            if (f.frame.topic == "qryPPush")
                return true;
        return false;
    }));
    // From here the main thread does not turn its loop: the answer comes, then the client
    // shuts down at once.
    server.ReleaseLate();
    // Let the answer reach the messaging thread (a wait, not a measurement).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client().disconnect();
    EXPECT_TRUE(QmtpShutdown(2, 5000));
    driver->settle();
    EXPECT_TRUE(s->messageControl()->isOn());
}

// Clearing: cancelling does nothing; confirming empties the store and posts the notice with
// this screen; a customer-service conversation's sheet keeps the same title.
TEST_F(SettingsScreens, ClearAsksFirstAndPostsAfterClearing) {
    auto s = Open(5, "kefu");
    client().insertMessage(5, "kefu", "kefu", QXTextMessage::messageWithContent("你好"));
    std::vector<QString> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("KNotificationClearConversationMessage"),
        [&](const platform::Notification& n) {
            auto from = n.object.value<std::shared_ptr<QXChatSettingViewController>>();
            posted.push_back(from ? from->targetId() : QString());
        });
    ASSERT_TRUE(driver->tap("清空客服记录"));
    EXPECT_EQ(driver->alertTitle(), "清空聊天记录");
    EXPECT_EQ(driver->alertButtons(), (QStringList{"确定", "取消"}));
    EXPECT_TRUE(Grab("kit_settings_clear_sheet.png"));
    ASSERT_TRUE(driver->answerAlert("取消"));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(client().getLatestMessages(5, "kefu", 10).value_or(QXMessageList{}).size(), 1u);
    ASSERT_TRUE(driver->tap("清空客服记录"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    driver->settle();
    EXPECT_EQ(posted, std::vector<QString>{"kefu"});
    EXPECT_TRUE(client().getLatestMessages(5, "kefu", 10).value_or(QXMessageList{}).empty());
}

// Rename: the field holds the old name; empty and 41 UTF-16 units (surrogate pairs) are
// refused on the spot, 40 pass; a refused rename keeps the screen and the old label; a
// successful one closes it and the settings show the name without reloading.
TEST_F(SettingsScreens, RenameChecksLengthAndReportsOnlySuccess) {
    const std::string id = server.CreateDiscussion("me", "拼车", {"a"});
    auto s = Open(2, id);
    ASSERT_TRUE(Loaded(*s, 4));
    ASSERT_TRUE(driver->tap("讨论组名称"));
    driver->settle();
    auto* presented = dynamic_cast<platform::NavigationController*>(s->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->navigationBar()->backgroundImage().cacheKey(),
              nav->navigationBar()->backgroundImage().cacheKey());
    auto* rename = dynamic_cast<QXRenameViewController*>(presented->topViewController());
    ASSERT_TRUE(rename);
    platform::TextField* field = rename->textField();
    EXPECT_EQ(field->text(), "拼车");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(field->isClearButtonEnabled());

    const QString emoji = QString::fromUtf8("\xF0\x9F\x9A\x97"); // two UTF-16 units
    struct Case {
        QString text;
        QString alert;
    };
    const std::vector<Case> refused{{"", "名称不能为空"},
                                    {emoji.repeated(20) + "a", "名称不能大于40个字符"}};
    for (const Case& c : refused) {
        field->setText(c.text);
        ASSERT_TRUE(driver->tap("renameConfirm"));
        ASSERT_TRUE(driver->isAlertShown());
        EXPECT_EQ(driver->alertMessage(), c.alert);
        EXPECT_TRUE(Grab(c.text.isEmpty() ? "kit_rename_empty.png" : "kit_rename_too_long.png"));
        ASSERT_TRUE(driver->answerAlert("确定"));
    }
    EXPECT_EQ(server.Discussion(id)->name, "拼车");

    server.Script("rename", {testbed::Failure::Status, 500, ""});
    field->setText("  ");
    ASSERT_TRUE(driver->tap("renameConfirm"));
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_EQ(driver->alertMessage(), "修改讨论组名字失败");
    EXPECT_EQ(driver->alertButtons(), QStringList{"取消"});
    EXPECT_TRUE(Grab("kit_rename_failed.png"));
    ASSERT_TRUE(driver->answerAlert("取消"));
    EXPECT_EQ(s->presentedViewController(), presented);
    EXPECT_EQ(s->discussionNameLabel()->text(), "拼车");

    const QString forty = emoji.repeated(20);
    field->setText(forty);
    ASSERT_TRUE(driver->tap("renameConfirm"));
    ASSERT_TRUE(driver->waitFor([&] { return s->presentedViewController() == nullptr; }, 15000));
    EXPECT_EQ(s->discussionNameLabel()->text(), forty);
    EXPECT_EQ(server.Discussion(id)->name, forty.toStdString());
}

// A new discussion out of a private chat: the partner's name leads when the provider answers
// at once; a later answer is dropped safely and the name goes without it. After creation the
// stack returns to the exact list class only.
TEST_F(SettingsScreens, NewDiscussionFromAPrivateChat) {
    names = {{"a", "A"}};
    auto s = Open(1, "a");
    ASSERT_TRUE(Loaded(*s, 2));
    ASSERT_TRUE(driver->tap(platform::viewWithTag(s->HeadsPadView(), Settings::kAddTileTag)));
    driver->settle();
    auto* pickerNav = dynamic_cast<platform::NavigationController*>(s->presentedViewController());
    ASSERT_TRUE(pickerNav);
    auto* picker = dynamic_cast<QXSelectPersonViewController*>(pickerNav->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->useMode, 1);
    EXPECT_EQ(picker->preSelectedUserIds, std::vector<QString>{"a"});
    const auto keepPicker = pickerNav->viewControllers().front();
    pickerNav->dismiss(false);
    driver->settle();

    s->didSelectedPersons({{"b", std::string("B"), ""}, {"c", std::string("C"), ""}}, picker);
    ASSERT_TRUE(driver->waitFor([&] { return nav->viewControllers().size() == 1; }, 15000));
    EXPECT_EQ(server.Discussion("diz1")->name, "A,B,C");
    EXPECT_EQ(server.Discussion("diz1")->members, (std::vector<std::string>{"me", "a", "b", "c"}));

    // The provider answers after the lookup returned: the name leaves the partner out.
    std::function<void(std::shared_ptr<QXUserInfo>)> late;
    QXKitDataCenter::setUserInfoProvider(std::make_shared<kittest::UserInfoProvider>(
        [&](const std::string&, std::function<void(std::shared_ptr<QXUserInfo>)> done) {
            late = std::move(done);
        }));
    EXPECT_EQ(s->getUserInfoWithUserId("a"), nullptr);
    ASSERT_TRUE(late);
    late(std::make_shared<QXUserInfo>("a", std::string("A"), ""));
}

// Lookups that fail leave the defaults: a discussion whose record does not load keeps
// "讨论组", shows no grid and still the leave button; a member whose name neither the
// provider nor the service knows keeps the user id and the default portrait.
TEST_F(SettingsScreens, FailedLookupsLeaveTheDefaults) {
    server.Script("dizInf", {testbed::Failure::Status, 404, ""});
    const std::string id = server.CreateDiscussion("me", "拼车", {"a"});
    auto s = Open(2, id);
    ASSERT_TRUE(server.WaitFor([&] {
        for (const auto& f : server.Frames(testbed::qmtp::kQuery))
            if (f.frame.topic == "dizInf")
                return true;
        return false;
    }));
    driver->settle();
    EXPECT_EQ(s->discussionNameLabel()->text(), "讨论组");
    EXPECT_EQ(s->tableView()->tableHeaderView(), nullptr);
    EXPECT_TRUE(driver->isShown("删除并退出"));

    nav->pop(false);
    auto stranger = std::make_shared<Settings>();
    stranger->setTargetId("nobody");
    stranger->setConversationType(1);
    nav->push(stranger, false);
    driver->settle();
    ASSERT_TRUE(Loaded(*stranger, 2));
    ASSERT_TRUE(server.WaitFor([&] {
        for (const auto& f : server.Frames(testbed::qmtp::kQuery))
            if (f.frame.topic == "userInf")
                return true;
        return false;
    }));
    driver->settle();
    QXHeadIconView* tile = Tile(*stranger, "nobody");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->nameLabel()->text(), "nobody");
    EXPECT_EQ(tile->userInfo, nullptr);
}

// Created from a stack whose list is a subclass of the kit's list, the new discussion leaves
// the settings where they are: only the exact class counts.
TEST_F(SettingsScreens, AfterCreationOnlyTheExactListClassIsReturnedTo) {
    struct AppList : QXChatListViewController {};
    Connect(0);
    window = std::make_unique<platform::Window>();
    auto appList = std::make_shared<AppList>();
    nav = std::make_shared<platform::NavigationController>(appList);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver = std::make_unique<platform::testing::Driver>(window.get());
    auto s = std::make_shared<Settings>();
    s->setTargetId("a");
    nav->push(s, false);
    driver->settle();
    s->didCreateDiscussion(nullptr);
    driver->settle();
    EXPECT_EQ(nav->topViewController(), s.get());
}
