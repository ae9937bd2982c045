// The kit's chat screen: its properties and defaults, its navigation bar and badge, its
// appearance steps on one instance, the draft, leaving per conversation type, the chat-room
// join failure and the discussion removal rule and membership check.
#include "ChatScreenFixture.h"
#include "Dialogs.h"
#include "QXChatSessionInputBarView.h"
#include "QXChatSettingViewController.h"
#include "QXChatViewController.h"
#include "QXConversionDataSource.h"
#include "QXIM.h"
#include "QXIMRecorder.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXMessageBubbleTipView.h"
#include "QXNotificationMessages.h"
#include "QXSoundPlayer.h"
#include "Style.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QPushButton>
#include <atomic>
#include <limits>
#include <thread>

using kittest::ChatScreen;

namespace {

// A chat screen that counts its loads and appearance steps (the booking chat relies on every
// step repeating on one instance).
struct CountingChat : QXChatViewController {
    int loads = 0;
    QStringList steps;
    void viewDidLoad() override {
        ++loads;
        QXChatViewController::viewDidLoad();
    }
    void viewWillAppear(bool a) override {
        QXChatViewController::viewWillAppear(a);
        steps << "willAppear";
    }
    void viewDidAppear(bool a) override {
        QXChatViewController::viewDidAppear(a);
        steps << "didAppear";
    }
    void viewWillDisappear(bool a) override {
        QXChatViewController::viewWillDisappear(a);
        steps << "willDisappear";
    }
    void viewDidDisappear(bool a) override {
        QXChatViewController::viewDidDisappear(a);
        steps << "didDisappear";
    }
};

} // namespace

// The removal rule: the extension trimmed at its two ends and split at ","; an id with a
// blank before it inside the list is another id.
TEST(ChatScreenRules, RemovalNamesTheUserOnlyAsAWholePart) {
    struct Case {
        const char* extension;
        bool removed;
    } cases[] = {
        {"  a1,b2,me \n", true}, {"me", true},        {"a1,b2", false},
        {"a1, me,b2", false},    {"", false},         {",,, ,", false},
        {"meme,me2", false},     {"a1,b2,me,", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXChatViewController::removalNamesUser(c.extension, "me"), c.removed)
            << c.extension;
    EXPECT_FALSE(QXChatViewController::removalNamesUser("a1,,b2", ""));
    // Hundreds of ids: still one pass.
    QStringList many;
    for (int i = 0; i < 500; ++i)
        many << QStringLiteral("u%1").arg(i);
    EXPECT_FALSE(QXChatViewController::removalNamesUser(many.join(','), "me"));
    many << "me";
    EXPECT_TRUE(QXChatViewController::removalNamesUser(many.join(','), "me"));
}

// A screen made without settings opens a private conversation with every switch on.
TEST(ChatScreenRules, Defaults) {
    QXChatViewController chat;
    EXPECT_EQ(chat.conversationType(), 1);
    EXPECT_TRUE(chat.currentTargetName().isEmpty());
    EXPECT_TRUE(chat.enableSettings && chat.enableVoIP && chat.enableUnreadBadge && chat.enablePOI);
    EXPECT_EQ(chat.portraitStyle, 0);
    EXPECT_FALSE(chat.SendingCount());
}

// The navigation bar and the badge by conversation type: a system conversation has no
// settings button and no input, even with settings on; chat rooms and customer service show
// no badge; the badge follows the unread count, "···" from 100.
TEST_F(ChatScreen, BarsAndBadgeByConversationType) {
    auto recorder = std::make_shared<QXIMRecorder>();
    QXIMRecorder::install(recorder);
    recorder->unreadCount = 5;
    struct Case {
        int type;
        bool settingsOn;
        bool settings;
        bool input;
        bool badge;
    } cases[] = {
        {1, true, true, true, true}, {1, false, false, true, true}, {2, true, true, true, true},
        {3, true, true, true, true}, {5, true, true, true, false},  {6, true, false, false, true},
    };
    for (const Case& c : cases) {
        auto chat = Open(QStringLiteral("t%1").arg(c.type), c.type,
                         std::function<void(QXChatViewController&)>(
                             [&](QXChatViewController& s) { s.enableSettings = c.settingsOn; }));
        EXPECT_EQ(SettingsButton(*chat) != nullptr, c.settings) << c.type;
        EXPECT_EQ(!chat->isInputBarHidden(), c.input) << c.type;
        EXPECT_EQ(chat->leftBtnBubbleTip() != nullptr, c.badge) << c.type;
        if (c.badge) {
            EXPECT_EQ(chat->leftBtnBubbleTip()->bubbleTipText(), "5");
            EXPECT_TRUE(chat->leftBtnBubbleTip()->isVisible());
        }
        // The title label of the base, white, and the back button with "返回".
        auto* title = qobject_cast<QLabel*>(chat->navigationItem().titleView());
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), "顺路小王");
        EXPECT_EQ(platform::tag(title), 1000);
        QWidget* back = chat->navigationItem().leftItem();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), QSize(42, 23));
        QStringList texts;
        for (QLabel* label : back->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("返回")));
        nav->pop(false);
        driver->settle();
    }
    // The badge refreshes: 0 hides it, 100 shows "···".
    recorder->unreadCount = 100;
    auto chat = Open("x", 1);
    EXPECT_EQ(chat->leftBtnBubbleTip()->bubbleTipText(), "···");
    EXPECT_TRUE(Grab("chat_badge_dots.png"));
    recorder->unreadCount = 0;
    chat->showUnreadMessageCountOnNavigation();
    EXPECT_FALSE(chat->leftBtnBubbleTip()->isVisible());
    // Setting the switches after the view loaded changes nothing on screen.
    chat->enableSettings = false;
    EXPECT_TRUE(SettingsButton(*chat));
    chat->enableUnreadBadge = false; // read at every refresh
    QPointer<QXMessageBubbleTipView> before = chat->leftBtnBubbleTip();
    chat->showUnreadMessageCountOnNavigation();
    EXPECT_EQ(chat->leftBtnBubbleTip(), before.data());
    QXIMRecorder::install(nullptr);
}

// Leaving customer service sends exactly one suspend message; leaving a private chat sends
// nothing; both pop the screen.
TEST_F(ChatScreen, LeavingSuspendsCustomerServiceOnly) {
    // Records every content the kit sends.
    struct Sends : QXIMRecorder {
        QStringList sent;
        std::shared_ptr<QXMessage> sendMessage(int type, const QString& target,
                                               std::shared_ptr<QXMessageContent> content,
                                               std::shared_ptr<QXSendMessageDelegate>,
                                               const QVariant&) override {
            sent << QStringLiteral("%1:%2:%3")
                        .arg(type)
                        .arg(target)
                        .arg(QString::fromStdString(content ? content->objectName().value_or("")
                                                            : "?"));
            return nullptr;
        }
    };
    auto recorder = std::make_shared<Sends>();
    QXIMRecorder::install(recorder);
    auto chat = Open("kefu", 5);
    ASSERT_TRUE(driver->tap(chat->navigationItem().leftItem()));
    EXPECT_EQ(recorder->sent, QStringList{"5:kefu:QX:SpMsg"});
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    auto other = Open("wang", 1);
    ASSERT_TRUE(driver->tap(other->navigationItem().leftItem()));
    EXPECT_EQ(recorder->sent.size(), 1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    QXIMRecorder::install(nullptr);
}

// The draft: the input trimmed of spaces and tabs is stored as the conversation leaves;
// the next load shows it and empties the stored copy.
TEST_F(ChatScreen, TheDraftSurvivesBetweenVisits) {
    Connect(0);
    client().insertMessage(1, "wang", "wang", QXTextMessage::messageWithContent("明早见"));
    auto chat = Open("wang", 1);
    ASSERT_TRUE(driver->type("chat_input_textView", "  word  "));
    nav->pop(false);
    driver->settle();
    EXPECT_EQ(client().getTextMessageDraft(1, "wang").value_or("?"), "word");
    auto again = Open("wang", 1);
    QXTextView* input = again->chatSessionInputBarView()->msgColumnTextView;
    EXPECT_EQ(input->text(), "word");
    EXPECT_EQ(client().getTextMessageDraft(1, "wang").value_or(""), "");
    // Tabs only: an empty draft.
    input->setText("\t\t");
    nav->pop(false);
    driver->settle();
    EXPECT_EQ(client().getTextMessageDraft(1, "wang").value_or(""), "");
}

// A cached screen pushed a second time builds nothing again but runs every appearance step
// again: messages read, the sound player told, the badge rebuilt; leaving tells the sound
// player no conversation again.
TEST_F(ChatScreen, ACachedScreenRepeatsEveryAppearanceStep) {
    Connect(0);
    auto chat = Open<CountingChat>("wang", 1);
    EXPECT_EQ(QXSoundPlayer::defaultPlayer().targetId().value_or(""), "wang");
    nav->pop(false);
    driver->settle();
    EXPECT_FALSE(QXSoundPlayer::defaultPlayer().targetId().has_value());
    QPointer<QXMessageBubbleTipView> firstBadge = chat->leftBtnBubbleTip();
    nav->push(chat, false);
    driver->settle();
    EXPECT_EQ(chat->loads, 1);
    EXPECT_EQ(chat->steps, (QStringList{"willAppear", "didAppear", "willDisappear", "didDisappear",
                                        "willAppear", "didAppear"}));
    EXPECT_EQ(QXSoundPlayer::defaultPlayer().targetId().value_or(""), "wang");
    EXPECT_TRUE(firstBadge.isNull());
    EXPECT_TRUE(chat->leftBtnBubbleTip());
}

// A chat room that cannot be joined shows the alert; the screen stays.
TEST_F(ChatScreen, AChatRoomJoinFailureShowsTheAlert) {
    Connect(0);
    server.Script("joinChrm", {testbed::Failure::Status, 500, ""});
    auto chat = Open("room1", 4);
    ASSERT_TRUE(driver->waitFor([&] { return driver->isAlertShown(); }, 15000));
    EXPECT_EQ(driver->alertTitle(), "");
    EXPECT_EQ(driver->alertMessage(), "进入聊天室失败，请重试");
    EXPECT_EQ(driver->alertButtons(), QStringList{"确定"});
    EXPECT_TRUE(Grab("chat_room_alert.png"));
    ASSERT_TRUE(driver->answerAlert("确定"));
    EXPECT_EQ(nav->topViewController(), chat.get());
    EXPECT_EQ(chat->leftBtnBubbleTip(), nullptr); // chat rooms show no badge
    // Leaving quits the room at the server.
    server.JoinRoom("room1", "me");
    ASSERT_TRUE(driver->tap(chat->navigationItem().leftItem()));
    EXPECT_TRUE(
        server.WaitFor([&] { return server.RoomMembers("room1").count("me") == 0; }, 15000));
}

// The membership rule: the creator or a member (text comparison) is still in.
TEST(ChatScreenRules, MembershipIsCreatorOrMember) {
    QXDiscussion d("d1", "name", "boss", 2, {"a", "b"}, 0, 0);
    EXPECT_TRUE(QXChatViewController::stillInDiscussion(d, "boss"));
    EXPECT_TRUE(QXChatViewController::stillInDiscussion(d, "b"));
    EXPECT_FALSE(QXChatViewController::stillInDiscussion(d, "c"));
    EXPECT_FALSE(QXChatViewController::stillInDiscussion(d, "b "));
}

// The membership check at appearance against the server: the creator and a member keep the
// settings button; a failed request (the server refuses a non-member) changes nothing. A
// stored removal notice that names the user removes it as the view loads.
TEST_F(ChatScreen, DiscussionMembershipAtAppearance) {
    Connect(0);
    server.AddUser("a", "A", "");
    server.AddUser("b", "B", "");
    const std::string mine = server.CreateDiscussion("me", "mine", {"me", "a"});
    const std::string member = server.CreateDiscussion("a", "member", {"a", "me"});
    const std::string neither = server.CreateDiscussion("a", "neither", {"a", "b"});
    for (const std::string& id : {mine, member, neither}) {
        const size_t asked = server.Frames().size();
        auto chat = Open(QString::fromStdString(id), 2);
        // The answer has come and been handled once a later frame went by.
        ASSERT_TRUE(driver->waitFor([&] { return server.Frames().size() > asked; }, 15000));
        for (int i = 0; i < 10; ++i)
            driver->waitFor([] { return false; }, 20);
        EXPECT_TRUE(SettingsButton(*chat)) << id;
        nav->pop(false);
        driver->settle();
    }
    // The newest stored message removes the user: the settings button goes as the view loads.
    QXKitDataCenter::shareData().setCurrentUserId("me");
    auto notice = QXDiscussionNotification::notificationWithType(4, "a", " b,me ");
    client().insertMessage(2, "gone", "a", notice);
    auto chat = Open("gone", 2);
    EXPECT_EQ(SettingsButton(*chat), nullptr);
}

namespace {
// A chat that, like the app's, registers its user-information provider only as it appears:
// the newest page's rows are laid out before there is one.
struct ProviderOnAppearChat : QXChatViewController {
    std::shared_ptr<QXIMUserInfoFetcherDelegagte> provider;
    void viewWillAppear(bool animated) override {
        QXChatViewController::viewWillAppear(animated);
        QXIM::setUserInfoFetcherWithDelegate(provider, true);
    }
};
} // namespace

// Rows laid out before their sender's name and portrait were known take them when they come:
// at the screen's appearance (the provider registered as it appears), and from a later row
// of the same sender (the provider knew nothing at first).
TEST_F(ChatScreen, RowsTakeTheirSendersRecordWhenItComes) {
    Connect(0);
    for (const char* t : {"一", "二", "三"})
        client().insertMessage(1, "wang", "wang", QXTextMessage::messageWithContent(t));
    std::atomic<bool> known{false};
    std::atomic<int> asked{0};
    auto provider = std::make_shared<kittest::UserInfoProvider>([&](const std::string& id,
                                                                    auto done) {
        ++asked;
        done(known && id == "wang" ? std::make_shared<QXUserInfo>("wang", "王师傅", "") : nullptr);
    });
    auto rowsNamed = [](QXChatViewController& chat) {
        int named = 0;
        for (const auto& cell : chat.conversionDataSource()->chatCellRepository)
            named += cell && cell->userInfo && cell->nicknameLabel->text() == "王师傅";
        return named;
    };
    for (const bool atAppearance : {true, false}) {
        known = atAppearance;
        QXKitDataCenter::setUserInfoProvider(nullptr);
        auto chat = Open<ProviderOnAppearChat>(
            "wang", 1, [&](ProviderOnAppearChat& c) { c.provider = provider; });
        driver->settle();
        ASSERT_EQ(chat->conversionDataSource()->chatCellRepository.size(), 3u);
        if (atAppearance) {
            EXPECT_EQ(rowsNamed(*chat), 3);
        } else {
            EXPECT_EQ(rowsNamed(*chat), 0);
            // One lookup for the three rows of one sender.
            EXPECT_EQ(asked.load(), 1);
            known = true;
            auto later = kittest::WangMessage(2, 999, QXTextMessage::messageWithContent("四"));
            std::thread([later] {
                platform::NotificationCenter::defaultCenter().post(
                    "QXDidReceiveMessageNotification", QVariant::fromValue(later));
            }).join();
            ASSERT_TRUE(driver->waitFor([&] { return rowsNamed(*chat) == 4; }, 15000));
        }
        nav->pop(false);
        driver->settle();
        asked = 0;
    }
    QXKitDataCenter::setUserInfoProvider(nullptr);
}

// --- the message table

namespace {
// A stored content without a row (like the app's own message type).
class StoredNote : public QXMessageContent {
public:
    static std::string className() { return "StoredNote"; }
    static std::optional<std::string> getObjectName() { return "KT:Note"; }
    static unsigned persistentFlag() { return 3; }
    const QXContentClass& contentClass() const override { return QXContentClass::of<StoredNote>(); }
    std::optional<QXData> encode() const override {
        const std::string json = "{\"note\":" + std::to_string(number) + "}";
        return QXData(json.begin(), json.end());
    }
    int number = 0;
};

std::shared_ptr<QXMessage> Timed(int direction, int64_t sent, int64_t received, int64_t id) {
    auto m = kittest::WangMessage(direction, id, QXTextMessage::messageWithContent("t"));
    m->sentTime = sent;
    m->receivedTime = received;
    return m;
}
} // namespace

// Time bands: the first row always shows its time; a later row hides it below 61 s from the
// row before, comparing the sent time of the user's own messages and the received time of
// others'. Any stored time, however far off, is compared without overflow. A message listed
// twice is kept once; contents without a row are not kept.
TEST(ChatTableRules, TimeBandsDuplicatesAndRowlessContents) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int firstDirection;
        int64_t firstTime;
        int secondDirection;
        int64_t secondTime;
        bool hidden;
    } cases[] = {
        {2, 1'000'000, 2, 1'060'999, true},
        {2, 1'000'000, 2, 1'061'000, false},
        {1, 1'000'000, 1, 1'060'999, true},
        {1, 1'061'000, 1, 1'000'000, false},
        {1, 1'000'000, 2, 1'030'000, true},
        {2, 1'000'000, 1, 1'090'000, false},
        // Stored times from anywhere: 0, negative, far ahead, the ends of the range.
        {2, 0, 2, -60'999, true},
        {2, -1'000'000, 1, 0, false},
        {2, kMin, 2, kMax, false},
        {1, kMax, 1, kMin, false},
        {2, kMax - 60'999, 2, kMax, true},
        {1, kMin, 2, kMin + 61'000, false},
    };
    for (const Case& c : cases) {
        QXConversionDataSource source;
        // The other time of each message is far away: only the rule's time counts.
        auto first =
            c.firstDirection == 1 ? Timed(1, c.firstTime, 9, 1) : Timed(2, 9, c.firstTime, 1);
        auto second =
            c.secondDirection == 1 ? Timed(1, c.secondTime, 9, 2) : Timed(2, 9, c.secondTime, 2);
        source.addMessage(first);
        source.addMessage(second);
        EXPECT_FALSE(source.isHideCellTimeLabel({0, 0}));
        EXPECT_EQ(source.isHideCellTimeLabel({0, 1}), c.hidden) << c.secondTime;
        // Asking twice for a height gives the same, at least 66.
        const int h = source.heightForRow(nullptr, {0, 1});
        EXPECT_EQ(source.heightForRow(nullptr, {0, 1}), h);
        EXPECT_GE(h, 66);
    }
    QXConversionDataSource source;
    source.addMessage(Timed(2, 0, 0, 5));
    source.addMessage(Timed(2, 0, 0, 5));
    auto rowless = Timed(2, 0, 0, 6);
    rowless->content = std::make_shared<QXSuspendMessage>();
    source.addMessage(rowless);
    EXPECT_EQ(source.chatDataRepository.size(), 1u);
    EXPECT_EQ(source.chatCellRepository.size(), 1u);
    EXPECT_EQ(source.oldestSeenMessageId(), 5);
}

// Rows are chosen by the content's exact class: a type derived from a listed one (and not
// naming a class of its own) is another kind of message and gets no row.
TEST(ChatTableRules, OnlyExactContentClassesGetRows) {
    struct DerivedText : QXTextMessage {};
    struct DerivedImage : QXImageMessage {};
    struct DerivedVoice : QXVoiceMessage {};
    struct DerivedCard : QXRichContentMessage {};
    struct DerivedNotice : QXInfomationNotificationMessage {};
    const std::pair<std::shared_ptr<QXMessageContent>, bool> cases[] = {
        {std::make_shared<QXTextMessage>(), true},
        {std::make_shared<DerivedText>(), false},
        {std::make_shared<QXImageMessage>(), true},
        {std::make_shared<DerivedImage>(), false},
        {std::make_shared<QXVoiceMessage>(), true},
        {std::make_shared<DerivedVoice>(), false},
        {std::make_shared<QXRichContentMessage>(), true},
        {std::make_shared<DerivedCard>(), false},
        {std::make_shared<QXInfomationNotificationMessage>(), true},
        {std::make_shared<DerivedNotice>(), false},
    };
    int64_t id = 0;
    for (const auto& [content, row] : cases) {
        QXConversionDataSource source;
        source.addMessage(kittest::WangMessage(2, ++id, content));
        EXPECT_EQ(source.chatCellRepository.size(), row ? 1u : 0u) << id;
    }
}

// A chat's table of the phone's width fed by its data source, the cells owned by the source.
struct ChatTable {
    platform::TableView table;
    QXConversionDataSource source;
    ChatTable() {
        table.setCellsOwnedByDataSource(true);
        table.resize(platform::Window::kWidth, 600);
        source.tableView = &table;
        table.setDataSource(&source);
        table.setTableDelegate(&source);
    }
};

// A message taken out of the list takes its row out of the table at once, whatever the
// caller does next: the table never keeps a row whose cell is freed (the next reload or
// scroll would reach it).
TEST(ChatTableRules, ARemovedRowLeavesTheTableAtOnce) {
    for (const bool all : {false, true}) {
        ChatTable chat;
        platform::TableView& table = chat.table;
        QXConversionDataSource& source = chat.source;
        for (int64_t id = 1; id <= 3; ++id)
            source.addMessage(Timed(2, 0, id * 100'000, id));
        table.reloadData();
        ASSERT_EQ(table.indexPathsForVisibleRows().size(), 3);
        QPointer<QXMessageCell> first = source.chatCellRepository.front();
        if (all)
            source.removeAll();
        else
            source.removeMessageAt(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
        const int left = all ? 0 : 2;
        EXPECT_EQ(table.indexPathsForVisibleRows().size(), left) << all;
        table.reloadData();
        if (left > 0)
            table.scrollToRowAtBottom({0, left - 1}, false);
        EXPECT_EQ(table.numberOfRows(0), left);
        for (const platform::IndexPath& ip : table.indexPathsForVisibleRows())
            EXPECT_EQ(table.cellForRow(ip), source.chatCellRepository[size_t(ip.row)]);
    }
}

// A page of older messages coming in above the first row changes that row: within 61 s of the
// newest of them it loses its time band. The table lays it out at its new height (its cell's
// own), with the rows above measured too and the rows below following on without a gap.
TEST(ChatTableRules, ARowIsMeasuredAgainWhenOlderRowsComeInAboveIt) {
    for (const bool close : {true, false}) {
        ChatTable chat;
        platform::TableView& table = chat.table;
        QXConversionDataSource& source = chat.source;
        for (int64_t id = 10; id <= 12; ++id)
            source.addMessage(Timed(2, 0, id * 100'000, id));
        table.reloadData();
        QXMessageCell* formerFirst = source.chatCellRepository.front();
        const int before = table.rectForRow({0, 0}).height();
        ASSERT_EQ(before, formerFirst->height());
        // Older messages, the newest of them 30 s (or 2 min) before the former first row.
        const int64_t gap = close ? 30'000 : 120'000;
        for (int64_t id = 9; id >= 7; --id)
            source.pushOldMessage(Timed(2, 0, 1'000'000 - gap - (9 - id) * 200'000, id));
        table.reloadData();
        ASSERT_EQ(table.numberOfRows(0), 6);
        const QRect moved = table.rectForRow({0, 3});
        const int expected =
            close ? std::max(before - QXMessageCell::kTimeBand, QXMessageCell::kMinimumRowHeight)
                  : before;
        if (close) {
            EXPECT_LT(expected, before); // the row did change
        }
        EXPECT_EQ(moved.height(), expected) << close;
        EXPECT_EQ(moved.height(), formerFirst->height());
        int top = 0;
        for (int row = 0; row < 6; ++row) {
            const QRect r = table.rectForRow({0, row});
            EXPECT_EQ(r.top(), top) << row;
            EXPECT_EQ(r.height(), source.chatCellRepository[size_t(row)]->height()) << row;
            top += r.height();
        }
    }
}

// History: the newest ten at opening, the last at the bottom; a pull to -14 loads nothing,
// to -16 one page after 0.5 s, a second pull before rest nothing; a page whose messages have
// no rows still moves the next page on (the pull after it reaches the older texts).
TEST_F(ChatScreen, HistoryPagesByPulling) {
    Connect(0);
    auto text = [](int i) {
        return QXTextMessage::messageWithContent(QStringLiteral("第%1条").arg(i).toStdString());
    };
    for (int i = 0; i < 5; ++i)
        client().insertMessage(1, "wang", "wang", text(i));
    QXIMClient::registerMessageType(QXContentClass::of<StoredNote>());
    for (int i = 0; i < 10; ++i) {
        auto note = std::make_shared<StoredNote>();
        note->number = i; // distinct, so the store keeps every one
        ASSERT_TRUE(client().insertMessage(1, "wang", "wang", note));
    }
    for (int i = 5; i < 25; ++i)
        client().insertMessage(1, "wang", i % 3 ? "wang" : "me", text(i));
    platform::Timers::setManual(true);
    auto chat = Open("wang", 1);
    auto* source = chat->conversionDataSource();
    auto* table = chat->chatListTableView();
    ASSERT_EQ(source->chatDataRepository.size(), 10u);
    EXPECT_EQ(chat->shownLines().last(), "我：第24条");
    const QRect last = table->rectForRow({0, 9});
    EXPECT_EQ(table->contentOffset().y() + table->viewport()->height(),
              std::max(last.bottom() + 1, table->viewport()->height()));
    EXPECT_TRUE(Grab("chat_history.png"));

    auto pull = [&](int by) {
        table->setContentOffset({0, 0});
        return driver->drag(table->viewport(), QPoint(200, 100), QPoint(200, 100 + by));
    };
    ASSERT_TRUE(pull(14));
    platform::Timers::advance(1000);
    EXPECT_EQ(source->chatDataRepository.size(), 10u);
    ASSERT_TRUE(pull(16));
    EXPECT_TRUE(source->isLoading());
    ASSERT_TRUE(pull(20)); // before rest: nothing more
    platform::Timers::advance(499);
    EXPECT_EQ(source->chatDataRepository.size(), 10u);
    platform::Timers::advance(1000);
    EXPECT_EQ(source->chatDataRepository.size(), 20u);
    EXPECT_EQ(chat->shownLines().first(), "wang：第5条");
    // The next page holds only messages without rows: nothing shows, the cursor moves on.
    ASSERT_TRUE(pull(20));
    platform::Timers::advance(1000);
    EXPECT_EQ(source->chatDataRepository.size(), 20u);
    ASSERT_TRUE(pull(20));
    platform::Timers::advance(1000);
    EXPECT_EQ(source->chatDataRepository.size(), 25u);
    EXPECT_EQ(chat->shownLines().first(), "wang：第0条");
    platform::Timers::advance(60000);
    platform::Timers::setManual(false);
}
