#include "AppFixture.h"
#include "ChatViewController.h"
#include "Controls.h"
#include "Dispatch.h"
#include "ImageLoader.h"
#include "KuvoChatListController.h"
#include "KuvoMessage.h"
#include "KuvoMessageCell.h"
#include "Overlays.h"
#include "Signature.h"
#include "TableView.h"
#include "TimeLabel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QThread>
#include <atomic>

using testbed::Reply;
using testbed::Sandbox;

namespace {

// The Messages tab of a logged-in user, against the sandbox and its messaging server; the
// names endpoint answers as each test scripts it.
class MessagesTab : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        badgeRequests = platform::NotificationCenter::defaultCenter().addObserver(
            "changeBadge", [this](const platform::Notification&) {
                ++badgeAsks;
                if (QThread::currentThread() != qApp->thread())
                    ++badgeAsksOffMain;
            });
    }
    void TearDown() override {
        badgeRequests.reset();
        AppFixture::TearDown();
    }

    // Launches logged in as that phone, waits for its messaging login and opens the tab.
    void openTab(const char* phone = Sandbox::DemoPhone) {
        KuvoGlobal::saveUserInfo(sandbox.signIn(QLatin1String(phone)));
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        ASSERT_TRUE(ui().waitFor([&] { return messaging.Online(idOf(phone)); }));
        ASSERT_TRUE(ui().tap("2000"));
        ASSERT_TRUE(waitForScreen<KuvoChatListController>());
        list = shown<KuvoChatListController>();
    }
    std::string idOf(const char* phone) const {
        return Sandbox::userId(sandbox.accounts().value(QLatin1String(phone))).toStdString();
    }
    // The names reply: every partner but Zhou (unknown to the server); Lily twice, renamed.
    void answerNames() {
        QVariantList users;
        for (const auto& [phone, name] :
             {std::pair{"13800138001", "顺路小王"}, std::pair{"13800138002", "拼车阿May"},
              std::pair{"13800138003", "陈师傅"}, std::pair{"13800138004", "莉莉"},
              std::pair{"13800138004", "莉莉新名"}})
            users << QVariantMap{{"user_id", QString::fromStdString(idOf(phone))},
                                 {"nick_name", QString::fromUtf8(name)},
                                 {"avatar_img", avatarOf(phone)},
                                 {"ignored", 1}};
        users << QVariant(QStringLiteral("not a user")) << QVariant(QVariantList{1, 2});
        server.setDefault("user_info/getAvatarImgs", Reply::envelope(200, users));
    }
    // The portrait the sandbox serves for the account, at the server's address.
    QString avatarOf(const char* phone) const {
        const QUrl seeded(
            sandbox.accounts().value(QLatin1String(phone)).profile.value("avatar_img").toString());
        return server.baseUrl().resolved(QUrl(seeded.path().mid(1))).toString();
    }
    int rowOf(const std::string& targetId) const {
        for (size_t i = 0; i < list->chatListArray.size(); ++i)
            if (list->chatListArray[i]->targetId == targetId)
                return int(i);
        return -1;
    }
    KuvoMessageCell* row(int index) const {
        return static_cast<KuvoMessageCell*>(
            list->chatListView->cellForRow(platform::IndexPath{0, index}));
    }
    // The rows are on screen: the table shows, no overlay is up, and the table has them all.
    bool tableShown(size_t rows) const {
        return list->chatListView->isVisible() &&
               platform::ProgressHUD::allHUDsForView(list->view()).isEmpty() &&
               list->chatListArray.size() == rows &&
               list->chatListView->numberOfRows(0) == int(rows);
    }
    QList<testbed::RecordedRequest> nameRequests() const {
        QList<testbed::RecordedRequest> found;
        for (const auto& r : server.requests())
            if (r.path == "user_info/getAvatarImgs")
                found << r;
        return found;
    }
    bool tabBarShown() const { return shell() && shell()->isTabBarShown(); }

    KuvoChatListController* list = nullptr;
    std::atomic<int> badgeAsks{0};
    std::atomic<int> badgeAsksOffMain{0};
    std::optional<platform::ObservationToken> badgeRequests;
};

// Seeded for the demo account: five partners and the two system conversations.
constexpr size_t kDemoRows = 7;

} // namespace

// Chen has no private or system conversation (only groups and a discussion).
TEST_F(MessagesTab, EmptyThenOnlySystemRowsAskForNoNames) {
    ASSERT_NO_FATAL_FAILURE(openTab("13800138003"));
    const std::string chen = idOf("13800138003");
    ASSERT_TRUE(ui().waitFor([&] { return list->noChatView->isVisible(); }));
    EXPECT_FALSE(list->chatListView->isVisible());
    EXPECT_TRUE(platform::ProgressHUD::allHUDsForView(list->view()).isEmpty());
    auto* tip = list->noChatView->findChild<QLabel*>("noChatLabel");
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text(), "sorry，您暂时还没有会话哦");
    EXPECT_EQ(tip->y(), 210);
    auto* image = list->noChatView->findChild<QLabel*>("noChatImage");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->geometry(), QRect((390 - 98) / 2, 30, 98, 159));
    screenshot("messages-tab-empty");

    messaging.Send(Sandbox::KuvoSender, 6, chen, "QX:TxtMsg", R"({"content":"欢迎"})", 3);
    messaging.Send(Sandbox::SystemSender, 6, chen, "QX:TxtMsg", R"({"content":"通知"})", 3);
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(2); }));
    EXPECT_FALSE(list->noChatView->isVisible());
    for (const auto& [target, title] :
         {std::pair{"kuvo", "柯沃消息"}, std::pair{"system", "系统消息"}}) {
        const int at = rowOf(target);
        ASSERT_GE(at, 0) << target;
        EXPECT_EQ(row(at)->userNameLab->text(), title);
        EXPECT_EQ(row(at)->iconImageView->pixmap().cacheKey(),
                  platform::Images::named(KuvoChatListController::systemIcon(target)).cacheKey())
            << target;
    }
    EXPECT_TRUE(nameRequests().isEmpty());

    // Two reads in flight, the older one finishing last with the list from before the sends:
    // the newer list stays.
    const uint64_t older = list->askConversationRead();
    const uint64_t newer = list->askConversationRead();
    EXPECT_TRUE(list->layConversations(newer, list->chatListArray));
    EXPECT_FALSE(list->layConversations(older, {}));
    EXPECT_TRUE(tableShown(2));
    EXPECT_FALSE(list->noChatView->isVisible());
}

TEST_F(MessagesTab, RowsTakeTheNewestNamesAndTheRequestKeepsEveryIdEverSeen) {
    answerNames();
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); }));
    EXPECT_TRUE(tabBarShown());
    EXPECT_GE(badgeAsks.load(), 1);
    auto* title = list->navigationItem().titleView()->findChild<QLabel*>("navigationTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "消息");
    for (QWidget* item : {list->navigationItem().leftItem(), list->navigationItem().rightItem()})
        ASSERT_TRUE(item && !item->isEnabled());
    EXPECT_EQ(list->chatListView->geometry(), QRect(0, 0, 390, 844 - 108));
    EXPECT_EQ(list->chatListView->rectForRow({0, 0}).height(), 44);

    const std::string lily = idOf("13800138004"), zhou = idOf("13800138005");
    EXPECT_EQ(row(rowOf(lily))->userNameLab->text(), "莉莉新名");
    EXPECT_EQ(platform::ImageLoader::shared().addressOf(row(rowOf(lily))->iconImageView),
              QUrl(avatarOf("13800138004")));
    // A partner the server does not know: no name, no picture.
    EXPECT_EQ(row(rowOf(zhou))->userNameLab->text(), "");
    EXPECT_TRUE(
        platform::ImageLoader::shared().addressOf(row(rowOf(zhou))->iconImageView).isEmpty());
    // His latest text is his booking request for the demo's route.
    EXPECT_EQ(row(rowOf(idOf(Sandbox::ReplierPhone)))->lastMessage->text(),
              "[系统自动]我希望搭乘您的行程");
    ASSERT_TRUE(ui().waitFor([&] { return !row(rowOf(lily))->iconImageView->pixmap().isNull(); }));
    screenshot("messages-tab-filled");

    // Every partner id, none of the system targets; signed over the sorted elements. Each
    // message that arrived read the list again and asked again.
    QStringList partners;
    for (const char* phone :
         {"13800138001", "13800138002", "13800138003", "13800138004", "13800138005"})
        partners << QString::fromStdString(idOf(phone));
    partners.sort();
    const auto askedForAll = [&](qsizetype from) {
        const auto requests = nameRequests();
        for (qsizetype i = from; i < requests.size(); ++i) {
            QStringList sent = requests[i].form.value("user_id").toStringList();
            sent.sort();
            if (sent == partners)
                return i;
        }
        return qsizetype(-1);
    };
    ASSERT_TRUE(ui().waitFor([&] { return askedForAll(0) >= 0; }));
    const auto request = nameRequests()[askedForAll(0)];
    EXPECT_TRUE(request.signMatched);
    EXPECT_EQ(request.header("sign"),
              kuvo::stringFromMD5(partners.join("") + kuvo::kSignatureSalt).toLatin1());
    EXPECT_FALSE(request.header("TOKEN").isEmpty());

    // Swipe to delete: the conversation goes at the kit, the rows are read again, and the
    // partner's id stays in the next request.
    const std::string chen = idOf("13800138003");
    const auto askedBefore = nameRequests().size();
    // Messages of the first sync may still come in, each reload closing an open swipe.
    ASSERT_TRUE(ui().waitFor([&] {
        return tableShown(kDemoRows) && ui().swipeToDelete(list->chatListView, {0, rowOf(chen)});
    }));
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows - 1); }));
    EXPECT_EQ(rowOf(chen), -1);
    for (const auto& c : QXIM::sharedQXIM().getConversationList({1}))
        EXPECT_NE(c->targetId, chen);
    EXPECT_GE(askedForAll(askedBefore), askedBefore);
}

// The signature digest of a list parameter, fixed: the sorted elements joined, then the salt.
namespace {

// What the row's summary label draws: its start, ending in "…" where the whole does not fit.
QString drawnSummary(const KuvoMessageCell& cell) {
    if (auto* elided = qobject_cast<const platform::ElidedLabel*>(cell.lastMessage))
        return elided->displayedText();
    return cell.lastMessage->text();
}

// The summary is drawn whole within its label, which ends before the badge.
void expectSummaryFits(const KuvoMessageCell& cell, const std::string& what) {
    const QLabel* label = cell.lastMessage;
    const QString drawn = drawnSummary(cell);
    EXPECT_TRUE(drawn.endsWith(QChar(0x2026))) << what << ": " << drawn.toStdString();
    EXPECT_TRUE(label->text().startsWith(drawn.chopped(1))) << what;
    EXPECT_LE(label->fontMetrics().horizontalAdvance(drawn), label->contentsRect().width()) << what;
    if (!cell.badgeView->isHidden()) {
        EXPECT_LT(label->geometry().right(), cell.badgeView->geometry().left()) << what;
    }
}

} // namespace

// The system conversations' long texts: each summary shows its start and "…", clear of the
// unread badge, instead of being cut off in the middle of a character under it.
TEST_F(MessagesTab, LongSummariesEndInAnEllipsisBeforeTheBadge) {
    answerNames();
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); }));
    for (const char* target : {"kuvo", "system"}) {
        ASSERT_GE(rowOf(target), 0) << target;
        KuvoMessageCell* cell = row(rowOf(target));
        ASSERT_TRUE(cell) << target;
        ASSERT_FALSE(cell->badgeView->isHidden()) << target;
        expectSummaryFits(*cell, target);
    }
    screenshot("messages-tab-summaries");
}

// However wide the count makes the badge, the summary ends before it.
TEST(KuvoMessageCellRows, ALongSummaryEndsBeforeAnyBadge) {
    KuvoMessageCell cell;
    cell.resize(390, 44);
    for (long long count : {1LL, 57LL, 150LL, 12345LL, 1234567890LL}) {
        cell.setSummary(QStringLiteral("您的车辆认证已通过审核，现在可以发布车主路线了。"),
                        QColor(151, 151, 151));
        cell.setUnreadCount(count);
        expectSummaryFits(cell, std::to_string(count));
    }
    cell.setUnreadCount(0);
    expectSummaryFits(cell, "no badge");
    EXPECT_EQ(cell.lastMessage->geometry(), QRect(55, 23, 390 - 55 - 45, 18));
}

// While offline the banner shows above the list, not over its first row: the list moves
// down by the banner's height as the banner comes, and back to the top as it goes. Measured
// on the window as drawn: no pixel of the first row's name is the banner's.
TEST_F(MessagesTab, TheOfflineBannerPushesTheListDown) {
    answerNames();
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); }));
    const QRect listTop = ui().frameInWindow(list->chatListView);
    const QColor bannerColour(251, 232, 232);
    // The first row's name as the window draws it: how many of its pixels are the banner's.
    const auto bannerPixelsOverName = [&] {
        const QRect name = ui().frameInWindow(row(0)->userNameLab);
        const QImage drawn = ui().window()->grab().toImage().copy(name);
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                count += QColor(drawn.pixel(x, y)) == bannerColour;
        return count;
    };
    EXPECT_EQ(bannerPixelsOverName(), 0);

    list->responseConnectionStatus(1); // the network is unavailable
    ASSERT_TRUE(
        ui().waitFor([&] { return list->networkBanner() && list->networkBanner()->y() == 0; }));
    ui().settle();
    const QRect banner = ui().frameInWindow(list->networkBanner());
    const QRect first = ui().frameInWindow(row(0));
    EXPECT_EQ(banner.height(), 33);
    EXPECT_EQ(first.top(), banner.bottom() + 1);
    EXPECT_FALSE(banner.intersects(first));
    EXPECT_EQ(bannerPixelsOverName(), 0);
    // The bottom stays: the last row still scrolls into sight above the tab bar.
    EXPECT_EQ(ui().frameInWindow(list->chatListView).bottom(), listTop.bottom());
    screenshot("messages-tab-offline");

    list->responseConnectionStatus(5); // back on Wi-Fi
    ASSERT_TRUE(ui().waitFor([&] { return !list->networkBanner(); }));
    EXPECT_EQ(ui().frameInWindow(list->chatListView), listTop);
    EXPECT_EQ(ui().frameInWindow(row(0)).top(), listTop.top());
}

TEST(MessagesTabSignature, AListSignsAsItsSortedElements) {
    EXPECT_EQ(kuvo::requestSignature({{"user_id", QVariantList{"30", "100", "7"}}}),
              kuvo::stringFromMD5(QStringLiteral("100307") + kuvo::kSignatureSalt));
    EXPECT_EQ(kuvo::requestSignature({{"user_id", QVariantList{"30", "100", "7"}}}),
              "2ee9c3394b8ebc9e68488af4b1f41df2");
}

TEST_F(MessagesTab, ATapOpensTheCachedChatUnderTheNewestName) {
    answerNames();
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); }));
    struct Case {
        std::string target;
        QString title;
        int type;
    } cases[] = {{idOf("13800138004"), "莉莉新名", 1},
                 // Unknown to the app server: the title the conversation had (none here).
                 {idOf("13800138005"), {}, 1},
                 {"kuvo", "柯沃消息", 6},
                 {"system", "系统消息", 6}};
    for (const Case& c : cases) {
        const QString target = QString::fromStdString(c.target);
        // The first time a screen is made and kept while it shows; a screen the kit still
        // keeps for the conversation is the one opened.
        for (int round = 0; round < 2; ++round) {
            std::shared_ptr<ChatViewController> kept;
            if (round == 1) {
                kept = std::make_shared<ChatViewController>();
                kept->setCurrentTarget(target);
                kept->setConversationType(c.type);
                list->addChatController(kept);
            }
            // Every load hides the table until the names are in.
            ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); })) << c.target;
            const QString title = c.title.isNull()
                                      ? QString::fromStdString(
                                            list->chatListArray[rowOf(c.target)]->conversationTitle)
                                      : c.title;
            ASSERT_TRUE(ui().tap(row(rowOf(c.target))->userNameLab)) << c.target;
            ASSERT_TRUE(waitForScreen<ChatViewController>());
            auto* chat = shown<ChatViewController>();
            EXPECT_EQ(chat->currentTargetName(), title) << c.target;
            EXPECT_EQ(chat->currentTarget(), target);
            EXPECT_EQ(chat->targerId(), target);
            EXPECT_EQ(chat->conversationType(), c.type);
            EXPECT_EQ(list->getChatController(target, c.type).get(), chat);
            if (kept) {
                EXPECT_EQ(chat, kept.get()) << c.target;
            }
            EXPECT_FALSE(tabBarShown());
            ASSERT_TRUE(ui().tap("navigationBack"));
            ASSERT_TRUE(waitForScreen<KuvoChatListController>());
            EXPECT_TRUE(tabBarShown());
        }
    }
    // Another tab and back: the tab bar stays.
    ASSERT_TRUE(ui().tap("2002"));
    ASSERT_TRUE(ui().tap("2000"));
    ASSERT_TRUE(waitForScreen<KuvoChatListController>());
    EXPECT_TRUE(tabBarShown());
}

// Whatever the names reply, the list shows with the names it has: the first load's overlay
// goes and the table is on screen.
TEST_F(MessagesTab, ANameReplyThatGivesNothingStillShowsTheTable) {
    // The reset comes last. Qt sends a request the server resets again a few times; when it
    // gives up, it fails with it every request still queued for that server, unsent. The
    // reloads of the login's sync leave resets behind them, and a later case's own request
    // could then fail without ever reaching the server.
    const Reply replies[] = {
        Reply::envelope(500, {}, {{"error_msg", "服务器错误"}}),
        Reply::envelope(410, {}, {{"error_msg", "请重新登录"}}),
        Reply::envelope(200, QString()),
        Reply::envelope(200, QVariantList{}),
        Reply::envelope(200, QVariantMap{}),
        Reply::json("not json"),
        Reply::envelope(200, QVariantMap{{"user_id", "1"}}),
        Reply::reset(),
    };
    server.setDefault("user_info/getAvatarImgs", replies[0]);
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); })) << "first load";
    for (size_t i = 1; i < std::size(replies); ++i) {
        server.setDefault("user_info/getAvatarImgs", replies[i]);
        const auto asked = nameRequests().size();
        list->getChatList(true);
        EXPECT_FALSE(list->chatListView->isVisible()) << i;
        ASSERT_TRUE(ui().waitFor([&] {
            return nameRequests().size() > asked && tableShown(kDemoRows);
        })) << i
            << ": " << nameRequests().size() - asked << " asked, table shown "
            << tableShown(kDemoRows);
    }
    // No login screen came up for the 410, and no toast.
    EXPECT_TRUE(shown<KuvoChatListController>());
}

TEST_F(MessagesTab, AReceivedMessageReloadsAndAsksForTheBadgeOnTheMainThread) {
    answerNames();
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return tableShown(kDemoRows); }));
    EXPECT_EQ(QXIM::sharedQXIM().receiveMessageDelegate().get(),
              static_cast<QXIMReceiveMessageDelegate*>(list));
    // Counted from here, with the list as the receive delegate.
    badgeAsksOffMain = 0;
    const int asksBefore = badgeAsks.load();
    const std::string lily = idOf("13800138004"), demo = idOf(Sandbox::DemoPhone);
    const auto rowsBefore = list->chatListArray;
    messaging.Send(lily, 1, demo, "QX:TxtMsg", R"({"content":"明天见"})", 3);
    // The main thread, its event loop held, sees the message stored and the background read
    // done, and its rows still as they were: only it replaces them.
    const auto stored = [&] {
        for (const auto& c : QXIM::sharedQXIM().getConversationList({1}))
            if (c->targetId == lily && c->lastestMessage)
                if (auto* t = dynamic_cast<QXTextMessage*>(c->lastestMessage.get()))
                    return t->content == "明天见";
        return false;
    };
    for (int i = 0; i < 500 && !stored(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(stored());
    for (int i = 0; i < 20; ++i) {
        platform::BackgroundQueue::waitForDone();
        QThread::msleep(10);
    }
    EXPECT_EQ(list->chatListArray, rowsBefore);
    ASSERT_TRUE(ui().waitFor([&] {
        return rowOf(lily) == 0 && tableShown(kDemoRows) && row(0) &&
               row(0)->lastMessage->text() == "明天见";
    }));
    EXPECT_GT(badgeAsks.load(), asksBefore);
    EXPECT_EQ(badgeAsksOffMain.load(), 0);
    EXPECT_FALSE(row(0)->badgeView->isHidden());
}

TEST_F(MessagesTab, RegistersTheAppsMessageTypeSoAReceivedOneIsStoredAndCounted) {
    ASSERT_NO_FATAL_FAILURE(openTab());
    ASSERT_TRUE(ui().waitFor([&] { return list->chatListArray.size() == kDemoRows; }));
    const int unreadBefore = QXIM::sharedQXIM().getTotalUnreadCount();
    const std::string chen = idOf("13800138003");
    const std::string demo = idOf(Sandbox::DemoPhone);
    messaging.Send(chen, 1, demo, "QI:MyTxtMsg", R"({"content":"行程已更新"})", 3);
    ASSERT_TRUE(
        ui().waitFor([&] { return QXIM::sharedQXIM().getTotalUnreadCount() == unreadBefore + 1; }));
    const auto conversations = QXIM::sharedQXIM().getConversationList({1});
    bool decoded = false;
    for (const auto& c : conversations)
        if (c->targetId == chen && c->lastestMessage)
            if (auto* mine = dynamic_cast<KuvoMessage*>(c->lastestMessage.get()))
                decoded = mine->content == "行程已更新";
    EXPECT_TRUE(decoded);
}

namespace {

// A text message of another kind, shown by its text all the same.
class RowTextSubclass : public QXTextMessage {};

template <class T> std::shared_ptr<QXMessageContent> content() {
    return std::make_shared<T>();
}

std::shared_ptr<QXMessageContent> text(const char* words) {
    return QXTextMessage::messageWithContent(words);
}

} // namespace

// What a row shows for a conversation, the screen not on display and the kit not asked.
TEST(KuvoMessageCellRows, SummariesBadgesAndTitles) {
    KuvoGlobal::appendCachedUsers([] {
        SimpleUserInfoModel older, newer;
        older.user_id = 7001;
        older.nick_name = "旧名";
        newer.user_id = "7001";
        newer.nick_name = "新名";
        newer.avatar_img = "qrc:/images/a.png";
        return QList<SimpleUserInfoModel>{older, newer};
    }());
    auto subclass = std::make_shared<RowTextSubclass>();
    subclass->content = "子类文字";
    const QColor red(Qt::red), grey(151, 151, 151);
    struct Case {
        const char* name;
        std::string draft;
        std::shared_ptr<QXMessageContent> last;
        QString summary;
        QColor colour;
    } cases[] = {
        {"draft over an image", "还没写完", content<QXImageMessage>(), "[草 稿]", red},
        {"text", "", text("你好"), "你好", grey},
        {"text subclass", "", subclass, "子类文字", grey},
        {"voice", "", content<QXVoiceMessage>(), "[语 音]", red},
        {"image", "", content<QXImageMessage>(), "[图 片]", red},
        {"location", "", content<QXLocationMessage>(), " [位置] ", grey},
        {"the app's own type", "", KuvoMessage::messageWithContent("行程"), "", grey},
        {"nothing", "", nullptr, "", grey},
    };
    auto list = std::make_shared<KuvoChatListController>();
    KuvoMessageCell cell;
    cell.resize(390, 44);
    for (const Case& c : cases) {
        auto conversation = std::make_shared<QXConversation>();
        conversation->conversationType = 1;
        conversation->targetId = "7001";
        conversation->draft = c.draft;
        conversation->lastestMessage = c.last;
        conversation->unreadMessageCount = 150;
        conversation->sentTime = 1796054400000;
        list->chatListArray = {conversation};
        list->configureCell(&cell, {0, 0});
        EXPECT_EQ(cell.lastMessage->text(), c.summary) << c.name;
        EXPECT_EQ(cell.lastMessage->palette().color(QPalette::WindowText), c.colour) << c.name;
        EXPECT_FALSE(cell.badgeView->isHidden()) << c.name;
        EXPECT_EQ(cell.messageNum->text(), "150") << c.name;
        EXPECT_EQ(cell.userNameLab->text(), "新名") << c.name;
        EXPECT_EQ(cell.timeLab->text(), kuvo::formattedTimeFromTimeInterval(1796054400000));
    }
    // No unread message: no badge. A system target of neither kind: its own title, no icon.
    auto other = std::make_shared<QXConversation>();
    other->conversationType = 6;
    other->targetId = "notice";
    other->conversationTitle = "公告";
    list->chatListArray = {other};
    list->configureCell(&cell, {0, 0});
    EXPECT_TRUE(cell.badgeView->isHidden());
    EXPECT_EQ(cell.userNameLab->text(), "公告");
    EXPECT_TRUE(cell.iconImageView->pixmap().isNull());
    EXPECT_TRUE(platform::ImageLoader::shared().addressOf(cell.iconImageView).isEmpty());
}
