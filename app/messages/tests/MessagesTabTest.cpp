#include "AppFixture.h"
#include "ChatViewController.h"
#include "ConversationListItemCell.h"
#include "KuvoChatListController.h"
#include "KuvoMessage.h"
#include "QXGroupListViewController.h"
#include "TableView.h"

#include <QLabel>
#include <QLineEdit>
#include <atomic>

using testbed::Sandbox;

namespace {

// The Messages tab of a logged-in demo user, with the sandbox's seeded conversations.
class MessagesTab : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
        badgeRequests = platform::NotificationCenter::defaultCenter().addObserver(
            "changeBadge", [this](const platform::Notification&) { ++badgeAsks; });
    }
    void TearDown() override {
        badgeRequests.reset();
        AppFixture::TearDown();
    }

    // Launches logged in, waits for the messaging login and opens the Messages tab.
    void openTab() {
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        ASSERT_TRUE(waitUntilOnline());
        ASSERT_TRUE(ui().tap("2000"));
        ASSERT_TRUE(waitForScreen<KuvoChatListController>());
        list = shown<KuvoChatListController>();
    }
    std::string idOf(const char* phone) const {
        return Sandbox::userId(sandbox.accounts().value(QLatin1String(phone))).toStdString();
    }
    int rowOf(uint64_t type, const std::string& targetId) const {
        for (int i = 0; i < int(list->conversationStore.size()); ++i) {
            const auto& c = *list->conversationStore[size_t(i)];
            if (c.conversationType == type && (targetId.empty() || c.targetId == targetId))
                return i;
        }
        return -1;
    }
    ConversationListItemCell* row(int index) const {
        return static_cast<ConversationListItemCell*>(
            list->conversationListView()->cellForRow(platform::IndexPath{0, index}));
    }
    bool tabBarShown() const { return shell() && shell()->isTabBarShown(); }

    KuvoChatListController* list = nullptr;
    std::atomic<int> badgeAsks{0};
    std::optional<platform::ObservationToken> badgeRequests;
};

} // namespace

TEST_F(MessagesTab, ListsTheSeededConversationsAndChatsWithTheReplier) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    const std::string replier = idOf(Sandbox::ReplierPhone);
    // Five partners, the two discussions, the two system conversations and the groups in one
    // row.
    ASSERT_TRUE(ui().waitFor([&] { return list->conversationStore.size() == 10; }, 10000))
        << list->conversationStore.size();
    EXPECT_TRUE(tabBarShown());
    EXPECT_GE(badgeAsks.load(), 1);
    int at = rowOf(1, replier);
    ASSERT_GE(at, 0);
    // The name comes from the messaging service.
    ASSERT_TRUE(ui().waitFor([&] { return row(at)->userNameLabel->text() == "顺路小王"; }));
    EXPECT_EQ(row(at)->lastMsgLabel->text(), "早上好！明天还是七点半小区门口出发吗？");
    ASSERT_TRUE(row(at)->bubbleTip);
    EXPECT_EQ(row(rowOf(3, {}))->bubbleTip->bubbleTipText(),
              "4"); // the groups' unread texts, summed
    const int unreadBefore = QXIM::sharedQXIM().getTotalUnreadCount();
    EXPECT_EQ(shell()->numLab()->text(), QString::number(unreadBefore));
    screenshot("messages-tab");

    // A tap on the row opens the app's chat screen with the replier.
    ASSERT_TRUE(ui().tap(row(at)->userNameLabel));
    ASSERT_TRUE(waitForScreen<ChatViewController>());
    auto* chat = shown<ChatViewController>();
    EXPECT_EQ(chat->currentTarget().toStdString(), replier);
    EXPECT_EQ(chat->targerId().toStdString(), replier);
    EXPECT_EQ(chat->conversationType(), 1);
    EXPECT_EQ(chat->currentTargetName(), "顺路小王");
    EXPECT_FALSE(tabBarShown());

    ASSERT_TRUE(ui().type("chat_input_textView", "明早七点半见"));
    ui().pressKey(Qt::Key_Return); // the keyboard's Send key
    ASSERT_TRUE(waitForPublishedTexts(1));
    EXPECT_EQ(publishedTexts().front().targetId.toStdString(), replier);
    // The answer comes back into the open chat.
    ASSERT_TRUE(ui().waitFor(
        [&] { return ui().shownTexts().join('\n').contains("［自动回复］收到：明早七点半见"); },
        10000));
    screenshot("messages-tab-chat");

    // Back in the list: the replier's row is on top with the answer, read; the tab badge
    // lost the replier's unread text.
    const int asksBefore = badgeAsks.load();
    ASSERT_TRUE(ui().tap("navigationBack"));
    ASSERT_TRUE(waitForScreen<KuvoChatListController>());
    EXPECT_TRUE(tabBarShown());
    EXPECT_GT(badgeAsks.load(), asksBefore);
    ASSERT_TRUE(ui().waitFor([&] { return rowOf(1, replier) == 0; }));
    EXPECT_EQ(row(0)->lastMsgLabel->text(), "［自动回复］收到：明早七点半见");
    EXPECT_FALSE(row(0)->bubbleTip);
    EXPECT_EQ(QXIM::sharedQXIM().getTotalUnreadCount(), unreadBefore - 1);
    ASSERT_TRUE(ui().waitFor(
        [&] { return shell()->numLab()->text() == QString::number(unreadBefore - 1); }));
    screenshot("messages-tab-after-chat");
}

TEST_F(MessagesTab, SystemConversationsOpenTheChatUnderTheirTitlesAndScreensAreReused) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(
        ui().waitFor([&] { return rowOf(6, "kuvo") >= 0 && rowOf(6, "system") >= 0; }, 10000));
    for (const auto& [target, title] :
         {std::pair{"kuvo", "柯沃消息"}, std::pair{"system", "系统消息"}}) {
        ASSERT_TRUE(ui().tap(row(rowOf(6, target))->userNameLabel)) << target;
        ASSERT_TRUE(waitForScreen<ChatViewController>());
        auto* chat = shown<ChatViewController>();
        EXPECT_EQ(chat->currentTargetName(), title);
        EXPECT_EQ(chat->conversationType(), 6);
        ASSERT_TRUE(ui().tap("navigationBack"));
        ASSERT_TRUE(waitForScreen<KuvoChatListController>());
    }
    // A chat screen kept in the kit's cache is the one opened again for its conversation.
    const std::string lily = idOf("13800138004");
    auto kept = std::make_shared<ChatViewController>();
    kept->setCurrentTarget(QString::fromStdString(lily));
    kept->setConversationType(1);
    list->addChatController(kept);
    ASSERT_TRUE(ui().waitFor([&] { return rowOf(1, lily) >= 0; }));
    ASSERT_TRUE(ui().tap(row(rowOf(1, lily))->userNameLabel));
    ASSERT_TRUE(waitForScreen<ChatViewController>());
    EXPECT_EQ(shown<ChatViewController>(), kept.get());
    EXPECT_EQ(kept->targerId().toStdString(), lily);
}

// The kit's own screens pushed over the list are secondary screens: no tab bar over them.
TEST_F(MessagesTab, TheGroupListAndKitChatsShowNoTabBar) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return rowOf(3, {}) >= 0; }, 10000));
    ASSERT_TRUE(ui().tap(row(rowOf(3, {}))->userNameLabel));
    ASSERT_TRUE(waitForScreen<QXGroupListViewController>());
    EXPECT_FALSE(tabBarShown());
    ASSERT_TRUE(ui().tap("backButton"));
    ASSERT_TRUE(waitForScreen<KuvoChatListController>());
    EXPECT_TRUE(tabBarShown());
    // Another tab and back: the tab bar stays.
    ASSERT_TRUE(ui().tap("2002"));
    EXPECT_TRUE(tabBarShown());
    ASSERT_TRUE(ui().tap("2000"));
    ASSERT_TRUE(waitForScreen<KuvoChatListController>());
    EXPECT_TRUE(tabBarShown());
}

TEST_F(MessagesTab, RegistersTheAppsMessageTypeSoAReceivedOneIsStoredAndCounted) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return list->conversationStore.size() == 10; }, 10000));
    const int unreadBefore = QXIM::sharedQXIM().getTotalUnreadCount();
    const std::string chen = idOf("13800138003");
    const std::string demo = idOf(Sandbox::DemoPhone);
    messaging.Send(chen, 1, demo, "QI:MyTxtMsg", R"({"content":"行程已更新"})", 3);
    ASSERT_TRUE(ui().waitFor(
        [&] { return QXIM::sharedQXIM().getTotalUnreadCount() == unreadBefore + 1; }, 10000));
    const auto conversations = QXIM::sharedQXIM().getConversationList({1});
    bool decoded = false;
    for (const auto& c : conversations)
        if (c->targetId == chen && c->lastestMessage)
            if (auto* mine = dynamic_cast<KuvoMessage*>(c->lastestMessage.get()))
                decoded = mine->content == "行程已更新";
    EXPECT_TRUE(decoded);
}
