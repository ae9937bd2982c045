// The kit's parts without a server: contents, summaries, the data center, the utilities and
// the sound player, as tables of their edge cases and of bad input.
#include "AudioPlayer.h"
#include "AudioSession.h"
#include "Dispatch.h"
#include "LocalNotifications.h"
#include "NavigationController.h"
#include "Paths.h"
#include "Proximity.h"
#include "QXChatViewController.h"
#include "QXIM.h"
#include "QXKitDataCenter.h"
#include "QXKitMessages.h"
#include "QXKitUtility.h"
#include "QXMessageUtility.h"
#include "QXSoundPlayer.h"
#include "SystemSounds.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// An absent value becomes "(none)", so a failed expectation prints readable text and an empty
// optional is never dereferenced.
std::string str(const std::optional<QXData>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("(none)");
}

// Goes through str(), so absent data, text that does not parse and a JSON array all come back as
// an empty object. Reading a key from it then gives 0 or an empty string.
QJsonObject json(const std::optional<QXData>& data) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(str(data))).object();
}

// Several passes give work that one queued event posts a turn as well. It returns even when
// nothing is queued, so a test can also use it to show that nothing happens.
void pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// --- contents ---

TEST(KitContents, NamesFlagsAndTheControlContentsCarryNothing) {
    EXPECT_EQ(QXHandShakeMessage::getObjectName(), "QX:HsMsg");
    EXPECT_EQ(QXSuspendMessage::getObjectName(), "QX:SpMsg");
    EXPECT_EQ(QXVoipAcceptMessage::getObjectName(), "QX:VoipAcceptMsg");
    EXPECT_EQ(QXVoipCallMessage::getObjectName(), "QX:VoipCallMsg");
    EXPECT_EQ(QXVoipFinishMessage::getObjectName(), "QX:VoipFinishMsg");
    for (unsigned flag :
         {QXHandShakeMessage().flag(), QXSuspendMessage().flag(), QXVoipCallMessage().flag(),
          QXVoipAcceptMessage().flag(), QXVoipFinishMessage().flag()})
        EXPECT_EQ(flag, 0u);
    QXHandShakeMessage hand;
    // No payload at all, which is not the same as the "{}" that a finish message with an unset
    // toId encodes to.
    EXPECT_FALSE(hand.encode());
    // The payload is valid JSON on purpose: it is ignored because of the type, not because it
    // fails to parse.
    hand.decodeWithData(std::string_view("{\"x\":1}"));
    EXPECT_FALSE(hand.rawJSONData);
}

TEST(KitContents, ACallRoundTripsWithIntegerPorts) {
    QXVoipCallMessage call;
    call.setSessionId("s1");
    call.setIp("10.0.0.9");
    call.setPort(40000);
    call.setControlPort(40001);
    call.setToId("bob");
    call.setToUserName("");
    call.setFromId("ann");
    call.setFromUserName("");
    const auto o = json(call.encode());
    // Eight setters give eight keys. The two empty user names are written too, since an empty
    // string counts as set.
    EXPECT_EQ(o.size(), 8);
    // Qt reports every JSON number as Double, so this tells a number from text such as "40000".
    EXPECT_TRUE(o.value("remoteTransferPort").isDouble());
    EXPECT_EQ(o.value("remoteControlPort").toInt(), 40001);
    QXVoipCallMessage back;
    back.decodeWithData(str(call.encode()));
    EXPECT_EQ(back.sessionId, "s1");
    EXPECT_EQ(back.ip, "10.0.0.9");
    EXPECT_EQ(back.port, 40000);
    EXPECT_EQ(back.controlPort, 40001);
    EXPECT_EQ(back.toId, "bob");
    EXPECT_EQ(back.fromId, "ann");
    EXPECT_EQ(back.toUserName, "");
    EXPECT_FALSE(back.rawJSONData);
}

TEST(KitContents, BadCallPayloadsLeaveFieldsUnsetOrZero) {
    // A port is taken only if it is a JSON number, whole and within int32_t: 4294967296 is 2^32
    // and 1.5 has a fraction, so both give 0. The sign is not checked, so -5 stays. One bad field
    // does not spoil the others: the text port leaves session id "s" readable, and the numeric
    // session id leaves port 9.
    struct Case {
        const char* name;
        const char* payload;
        int32_t port;
        std::optional<std::string> sessionId;
    } cases[] = {
        {"not JSON", "{sessionId", 0, std::nullopt},
        {"an array", "[1,2]", 0, std::nullopt},
        {"port as text", R"({"sessionId":"s","remoteTransferPort":"40000"})", 0, "s"},
        {"port out of range", R"({"remoteTransferPort":4294967296})", 0, std::nullopt},
        {"port a fraction", R"({"remoteTransferPort":1.5})", 0, std::nullopt},
        {"negative port kept", R"({"remoteTransferPort":-5})", -5, std::nullopt},
        {"session id a number", R"({"sessionId":7,"remoteTransferPort":9})", 9, std::nullopt},
        {"empty", "", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXVoipCallMessage call;
        call.decodeWithData(std::string_view(c.payload));
        EXPECT_EQ(call.port, c.port);
        EXPECT_EQ(call.sessionId, c.sessionId);
        // The same payload as a property map must give the same port. For text that does not
        // parse, and for the array, object() is empty, so this path sees no properties and the
        // port is 0.
        auto fromProps = QXVoipCallMessage::messageWithProperties(
            QJsonDocument::fromJson(c.payload).object().toVariantMap());
        EXPECT_EQ(fromProps->port, c.port);
    }
    QXVoipCallMessage untouched;
    // An absent payload is a separate case from the empty string in the table; both leave the
    // session id unset.
    untouched.decodeWithData(std::nullopt);
    EXPECT_FALSE(untouched.sessionId);
}

TEST(KitContents, AFinishStopsAtTheFirstUnsetField) {
    QXVoipFinishMessage finish;
    finish.setFinishState(1);
    // The unset toId ends the encoding before the state is reached, so the 1 set above is not
    // written. Once toId is set, both keys appear.
    EXPECT_EQ(str(finish.encode()), "{}");
    finish.setToId("bob");
    EXPECT_EQ(json(finish.encode()).value("finish_state").toInt(), 1);
    EXPECT_EQ(json(finish.encode()).value("toId").toString(), "bob");
    auto fromProps = QXVoipFinishMessage::messageWithProperties({{"toId", "ann"}});
    EXPECT_EQ(fromProps->finishState, 0u);
    QXVoipFinishMessage bad;
    // Starts from 5 so that the 0 below proves a reset: a payload that does not parse clears the
    // old state instead of keeping it.
    bad.setFinishState(5);
    bad.decodeWithData(std::string_view("garbage"));
    EXPECT_EQ(bad.finishState, 0u);
    QXVoipAcceptMessage accept;
    accept.decodeWithData(std::string_view(R"({"toId":"ann"})"));
    EXPECT_EQ(accept.toId, "ann");
    EXPECT_EQ(json(accept.encode()).value("toId").toString(), "ann");
}

// --- summaries ---

namespace {

// A provider that answers by a table, at once, twice, later, on another thread or never.
struct TableProvider : QXIMUserInfoFetcherDelegagte {
    // The mode decides when, how often and on which thread the callback runs; the user looked up
    // in the table is the same in each mode.
    enum class Mode { AtOnce, Twice, Later, OtherThread, Never };
    std::map<QString, std::string> names;
    Mode mode = Mode::AtOnce;
    // Answers held back in Later mode, each with the user it would have delivered. The test runs
    // them once the summaries have returned.
    std::vector<std::function<void()>> later;
    void getUserInfoWithUserId(const QString& id,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        // Stays null for an id outside the table, and the callback still gets that null. This "no
        // such user" answer differs from Never, where no answer comes at all.
        std::shared_ptr<QXUserInfo> user;
        if (names.count(id))
            user = std::make_shared<QXUserInfo>(id.toStdString(), names[id], "");
        switch (mode) {
        case Mode::AtOnce:
            done(user);
            break;
        case Mode::Twice:
            done(user);
            // The second answer carries another name, so a summary that let a repeated answer
            // overwrite the first would show "second".
            done(std::make_shared<QXUserInfo>(id.toStdString(), "second", ""));
            break;
        case Mode::Later:
            // Captures by value, because the lambda outlives this call and its locals.
            later.push_back([done, user] { done(user); });
            break;
        case Mode::OtherThread:
            // The join makes the answer arrive before this method returns, so it is in time
            // although it comes from a foreign thread.
            std::thread([done, user] { done(user); }).join();
            break;
        case Mode::Never:
            break;
        }
    }
};

// The meaning of the extension depends on the type: comma-separated member ids for 1, the removed
// member for 4, the new name for 3, and "1" or "0" for 5. It is optional because an absent one is
// a case of its own.
std::shared_ptr<QXDiscussionNotification> notice(int type, const char* op,
                                                 std::optional<std::string> extension) {
    auto n = std::make_shared<QXDiscussionNotification>();
    n->setType(type);
    n->setOperatorId(std::string(op));
    n->setExtension(std::move(extension));
    return n;
}

// The data center is a process-wide singleton, so it is reset before and after each test;
// otherwise the user id or the main user of one test would change the names another one sees.
class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        QXKitDataCenter::shareData().reset();
        QXKitDataCenter::shareData().setCurrentUserId("me");
        // "me" is both the current user and a table entry. An invitation of "me" must therefore
        // read 您, not "Myself".
        provider->names = {{"op", "Op"}, {"u1", "U1"}, {"me", "Myself"}};
        QXKitDataCenter::setUserInfoProvider(provider);
    }
    void TearDown() override { QXKitDataCenter::shareData().reset(); }
    // Shared with the data center, so a test can change the names or the mode after SetUp and the
    // next summary sees it.
    std::shared_ptr<TableProvider> provider = std::make_shared<TableProvider>();
};

// Adds nothing but a different dynamic type. Summaries and importance go by the exact type, so
// this one gets neither.
struct DerivedText : QXTextMessage {};

} // namespace

TEST_F(SummaryTest, ExactTypesAndTheirBrackets) {
    auto text = QXTextMessage::messageWithContent("你好");
    auto info = std::make_shared<QXInfomationNotificationMessage>();
    info->setMessage("系统");
    // A summary of nullopt means no text at all, not an empty one. The two answers are
    // independent: the accept message is important but has no summary. Bracket widths and outer
    // spaces differ between types and are compared exactly, so tidying one of them changes what is
    // expected here.
    struct Case {
        const char* name;
        std::shared_ptr<QXMessageContent> content;
        std::optional<QString> summary;
        bool important;
    } cases[] = {
        {"text", text, "你好", true},
        {"text without content", std::make_shared<QXTextMessage>(), std::nullopt, true},
        {"derived text", std::make_shared<DerivedText>(), std::nullopt, false},
        {"image", std::make_shared<QXImageMessage>(), "［图片］", true},
        {"voice", std::make_shared<QXVoiceMessage>(), "［语音］", true},
        {"rich", std::make_shared<QXRichContentMessage>(), " [图文] ", true},
        {"call", std::make_shared<QXVoipCallMessage>(), "［语音通话] ", true},
        {"finish", std::make_shared<QXVoipFinishMessage>(), "［语音结束] ", true},
        {"accept", std::make_shared<QXVoipAcceptMessage>(), std::nullopt, true},
        {"location", std::make_shared<QXLocationMessage>(), " [位置] ", true},
        {"information", info, "系统", true},
        {"contact", std::make_shared<QXContactNotificationMessage>(), std::nullopt, false},
        {"hand-shake", std::make_shared<QXHandShakeMessage>(), std::nullopt, false},
        {"command", std::make_shared<QXCommandNotificationMessage>(), std::nullopt, false},
        {"none", nullptr, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXMessageUtility::localizedDescription(c.content), c.summary);
        EXPECT_EQ(QXMessageUtility::isImpTheMessage(c.content), c.important);
    }
    // A discussion notice is important as well; its texts depend on the type and extension and
    // have their own table in the next test.
    EXPECT_TRUE(QXMessageUtility::isImpTheMessage(notice(1, "op", "u1")));
}

TEST_F(SummaryTest, DiscussionNotices) {
    // Builds "0,1,...,299": the comma goes before each number but the first, so there are 300 ids
    // with no empty piece at either end.
    std::string hundreds;
    for (int i = 0; i < 300; ++i)
        hundreds += (i ? "," : "") + std::to_string(i);
    // Empty pieces between commas do not count: ",,," names nobody, while " a,b,c\n" is three
    // members despite the outer blanks. A single id is shown by name, or as the id itself if the
    // provider does not know it; several are only counted. Type 4 puts the member before the
    // operator, and for type 5 "1" closes invitations and "0" opens them.
    struct Case {
        const char* name;
        std::shared_ptr<QXDiscussionNotification> note;
        std::optional<QString> summary;
    } cases[] = {
        {"invites three", notice(1, "op", " a,b,c\n"), "Op邀请3位成员加入了讨论组"},
        {"invites me", notice(1, "op", "me"), "Op邀请您加入了讨论组"},
        {"invites one", notice(1, "op", "u1"), "Op邀请U1加入了讨论组"},
        {"unknown id shows the id", notice(1, "op", "zz"), "Op邀请zz加入了讨论组"},
        {"no extension", notice(1, "op", std::nullopt), "Op邀请加入了讨论组"},
        {"only commas", notice(1, "op", ",,,"), "Op邀请加入了讨论组"},
        {"hundreds of ids", notice(1, "op", hundreds), "Op邀请300位成员加入了讨论组"},
        {"quits, extension ignored", notice(2, "op", "x"), "Op退出了讨论组"},
        {"renames", notice(3, "op", "周末"), "Op修改讨论组为\"周末\""},
        {"removes: members first", notice(4, "op", "u1"), "U1被Op移出了讨论组"},
        {"closes invitations", notice(5, "op", "1"), "Op关闭了成员邀请"},
        {"opens invitations", notice(5, "op", "0"), "Op开启了成员邀请"},
        {"type 6", notice(6, "op", "x"), std::nullopt},
        {"unknown operator", notice(2, "who", ""), "who退出了讨论组"},
        {"empty operator", notice(2, "", ""), "退出了讨论组"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXMessageUtility::localizedDescription(c.note), c.summary);
    }
}

TEST_F(SummaryTest, MyselfAsOperatorWithoutARecord) {
    // With an empty table the provider answers null for "me". The operator then falls back to 您,
    // or to the main user's name once one is set, as the second check shows.
    provider->names.clear();
    EXPECT_EQ(QXMessageUtility::localizedDescription(notice(2, "me", "")), "您退出了讨论组");
    QXKitDataCenter::shareData().setMainUser(std::make_shared<QXUserInfo>("me", "Main", ""));
    EXPECT_EQ(QXMessageUtility::localizedDescription(notice(2, "me", "")), "Main退出了讨论组");
}

// Answers taken only before the summary returned; late, repeated or foreign-thread answers
// are dropped safely (under ASan a write into a finished call's locals would show).
TEST_F(SummaryTest, LateTwiceOtherThreadAndNeverAnsweringProviders) {
    using Mode = TableProvider::Mode;
    // The letter case tells where a name came from: the table holds "Op" and "U1", so "op" and
    // "u1" are the bare ids, used when no answer came in time.
    struct Case {
        Mode mode;
        QString summary;
    } cases[] = {
        {Mode::Later, "op邀请u1加入了讨论组"},
        {Mode::Twice, "Op邀请U1加入了讨论组"},
        {Mode::OtherThread, "Op邀请U1加入了讨论组"},
        {Mode::Never, "op邀请u1加入了讨论组"},
    };
    for (const auto& c : cases) {
        provider->mode = c.mode;
        EXPECT_EQ(QXMessageUtility::localizedDescription(notice(1, "op", "u1")), c.summary);
    }
    // The late answers, now.
    for (auto& answer : provider->later)
        answer();
    // Without a provider the ids stand in again, giving the same text as a provider that stays
    // silent.
    QXKitDataCenter::setUserInfoProvider(nullptr);
    EXPECT_EQ(QXMessageUtility::localizedDescription(notice(1, "op", "u1")),
              "op邀请u1加入了讨论组");
}

// --- data center ---

namespace {
// The bool is stored as a count: true becomes 1, a screen with one message still being sent, which
// removeInactiveController() must spare.
struct Chat : QXChatViewController {
    Chat(const QString& target, int type, bool sending) {
        setCurrentTarget(target);
        setConversationType(type);
        sendingCount_ = sending;
    }
};

// Counts the requests, so a test can see how often the kit really asks for the list.
struct Friends : QXIMFriendsFetcherDelegate {
    int asked = 0;
    std::vector<std::shared_ptr<QXUserInfo>> getFriends() override {
        ++asked;
        return {std::make_shared<QXUserInfo>("f1", "F", "")};
    }
};
} // namespace

TEST(KitDataCenter, TheCacheOfChatScreens) {
    auto& center = QXKitDataCenter::shareData();
    center.reset();
    EXPECT_EQ(center.getConversationController("x", 1), nullptr);
    // Two screens share the target "x" and differ only in type, so a lookup by id alone would
    // return the wrong one.
    auto privateX = std::make_shared<Chat>("x", 1, false);
    auto groupX = std::make_shared<Chat>("x", 3, true);
    auto privateY = std::make_shared<Chat>("y", 1, false);
    center.addConversationController(privateX);
    center.addConversationController(groupX);
    center.addConversationController(privateY);
    EXPECT_EQ(center.getConversationController("x", 3), groupX);
    EXPECT_EQ(center.getConversationController("x", 1), privateX);
    EXPECT_EQ(center.getConversationController("", 1), nullptr);

    // Goes by target id alone, whatever the type: both "x" screens stay, in the order they were
    // added, and "y" goes.
    center.removeOtherController("x");
    EXPECT_EQ(center.conversationControllerList(),
              (std::vector<std::shared_ptr<QXChatViewController>>{privateX, groupX}));
    center.addConversationController(privateY);
    // A screen counts as inactive when it is neither sending nor on a navigation stack. Both
    // private screens go, and groupX stays because of its pending send.
    center.removeInactiveController();
    EXPECT_EQ(center.conversationControllerList(),
              (std::vector<std::shared_ptr<QXChatViewController>>{groupX}));
    // A screen still on a navigation stack (another screen pushed over it) is open there.
    auto stack = std::make_shared<platform::NavigationController>(
        std::make_shared<platform::ViewController>());
    // privateY is not the top screen after the next push, so being anywhere on the stack has to be
    // enough to keep it.
    stack->push(privateY, false);
    stack->push(std::make_shared<platform::ViewController>(), false);
    center.addConversationController(privateY);
    center.removeInactiveController();
    EXPECT_EQ(center.conversationControllerList(),
              (std::vector<std::shared_ptr<QXChatViewController>>{groupX, privateY}));
    // Takes privateY off the stack, and with that the one reason it was kept.
    stack->popToRoot(false);
    center.removeInactiveController();
    EXPECT_EQ(center.conversationControllerList(),
              (std::vector<std::shared_ptr<QXChatViewController>>{groupX}));

    // The facade's disconnect empties the list.
    center.addConversationController(privateY);
    // Unlike the clean-up above, this drops groupX too, although it is still sending.
    QXIM::sharedQXIM().disconnect();
    EXPECT_TRUE(center.conversationControllerList().empty());
}

TEST(KitDataCenter, ProvidersAndFriends) {
    auto& center = QXKitDataCenter::shareData();
    center.reset();
    bool called = false;
    QXKitDataCenter::getUserInfoFromProviderWithUserId("u", [&](auto) { called = true; });
    QXKitDataCenter::getGroupInfoWithGroupId("g", [&](auto) { called = true; });
    EXPECT_FALSE(called) << "a missing provider never calls back";
    EXPECT_FALSE(center.friendList());

    auto friends = std::make_shared<Friends>();
    QXIM::setFriendsFetcherWithDelegate(friends);
    // The list passed in is empty, yet the size below is 1: the friends come from the delegate.
    center.setFriendList({});
    ASSERT_TRUE(center.friendList());
    EXPECT_EQ(center.friendList()->size(), 1u);
    EXPECT_EQ(friends->asked, 2);

    // Either cache flag behaves the same.
    auto names = std::make_shared<TableProvider>();
    names->names = {{"u", "U"}};
    for (bool cache : {false, true}) {
        QXIM::setUserInfoFetcherWithDelegate(names, cache);
        // Declared inside the loop so the second pass cannot succeed with the name left by the
        // first. The provider answers at once, so the name is there when the call returns.
        std::string got;
        QXKitDataCenter::getUserInfoFromProviderWithUserId("u",
                                                           [&](auto user) { got = user->name(); });
        EXPECT_EQ(got, "U");
    }
    center.reset();
}

namespace {
// Reports a successful start without a device and never calls the function it is given, so nothing
// ends the playback before the test stops it.
struct NullOutput : platform::AudioOutput {
    bool start(const platform::PcmAudio&, double, std::function<void()>) override { return true; }
    void stop() override {}
    void setVolume(double) override {}
};
} // namespace

TEST(KitDataCenter, PlayingAVoiceAndTheProximityDebounce) {
    auto& center = QXKitDataCenter::shareData();
    center.reset();
    platform::AudioSession::sharedInstance().reset();
    platform::Proximity::reset();
    platform::AudioOutputs::setFactory([] { return std::make_unique<NullOutput>(); });

    // Unreadable data: NO, and proximity stays on until switched off.
    EXPECT_FALSE(center.playAudio("not a wav", {}));
    // The failed call has already switched proximity on, chosen the speaker and activated the
    // session; failing undoes none of this.
    EXPECT_TRUE(platform::Proximity::isMonitoringEnabled());
    EXPECT_EQ(platform::AudioSession::sharedInstance().routeOverride(),
              platform::AudioSession::RouteOverride::Speaker);
    EXPECT_TRUE(platform::AudioSession::sharedInstance().isActive());

    // Gives an empty array if the file cannot be opened, so the assertion below stops the test
    // there instead of letting it look like a playback failure.
    const QByteArray wav = [] {
        QFile f(QDir(platform::Paths::resourcePath()).filePath("Qexon.bundle/sms-received.wav"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(wav.isEmpty());
    EXPECT_TRUE(center.playAudio(wav, {}));
    ASSERT_TRUE(center.audioPlayer());
    EXPECT_EQ(center.audioPlayer()->volume(), 1.0);

    // Ten changes within half a second: one category change, a second after the first.
    platform::Timers::setManual(true);
    // Taken after both plays, so only category changes caused by the proximity events are counted.
    const int before = platform::AudioSession::sharedInstance().categoryChanges();
    platform::Proximity::setSensorNear(true);
    for (int i = 0; i < 10; ++i) {
        platform::NotificationCenter::defaultCenter().post(
            platform::Proximity::kStateDidChangeNotification);
        // Lets queued work run before the manual clock moves, so that the delay counts from the
        // first event.
        pump();
        platform::Timers::advance(50);
    }
    // Ten steps of 50 ms make 500, and 499 more make 999: still no change. The next millisecond
    // completes the second since the first event. Had each event restarted the delay, the last
    // one, at 450 ms, would have moved the change to 1450.
    platform::Timers::advance(499);
    EXPECT_EQ(platform::AudioSession::sharedInstance().categoryChanges(), before);
    platform::Timers::advance(1);
    EXPECT_EQ(platform::AudioSession::sharedInstance().categoryChanges(), before + 1);
    EXPECT_EQ(platform::AudioSession::sharedInstance().category(),
              platform::AudioSession::Category::PlayAndRecord);

    QXKitDataCenter::disableProximityMonitoring();
    EXPECT_FALSE(platform::Proximity::isMonitoringEnabled());
    platform::NotificationCenter::defaultCenter().post(
        platform::Proximity::kStateDidChangeNotification);
    pump();
    // Twice the delay, so a change still scheduled after monitoring was switched off would show in
    // the count.
    platform::Timers::advance(2000);
    EXPECT_EQ(platform::AudioSession::sharedInstance().categoryChanges(), before + 1);
    center.stopPlayAudio();
    EXPECT_FALSE(center.audioPlayer());
    // The manual clock and the output factory are process-wide and would otherwise carry over into
    // later tests.
    platform::Timers::setManual(false);
    platform::AudioOutputs::setFactory({});
    center.reset();
}

// --- utilities ---

TEST(KitUtility, TimeTextsInTheDevicesZone) {
    const QTimeZone shanghai("Asia/Shanghai");
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), shanghai);
    QXKitUtility::setTimeSource([now] { return now; }, shanghai);
    // Days are calendar days before the fixed 10 March; a negative count lies ahead, so -1 is 11
    // March.
    auto secs = [&](int daysAgo, int h, int m) {
        return QDateTime(now.date().addDays(-daysAgo), QTime(h, m), shanghai).toSecsSinceEpoch();
    };
    // The two texts differ only outside today and yesterday, where the list drops the time and the
    // chat keeps it. Yesterday goes by date, not by 24 hours: its midnight is 36 hours before the
    // fixed noon and still reads 昨天.
    struct Case {
        int64_t secs;
        const char* list;
        const char* chat;
    } cases[] = {
        {secs(0, 10, 15), "10:15", "10:15"},
        {secs(0, 0, 0), "00:00", "00:00"},
        {secs(1, 23, 59), "昨天 23:59", "昨天 23:59"},
        {secs(1, 0, 0), "昨天 00:00", "昨天 00:00"},
        {secs(2, 9, 5), "2026-03-08", "2026-03-08 09:05"},
        {secs(-1, 9, 0), "2026-03-11", "2026-03-11 09:00"}, // a clock running ahead
        {secs(0, 23, 30), "23:30", "23:30"},                // later today
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(QXKitUtility::ConvertMessageTime(c.secs), QString::fromUtf8(c.list));
        EXPECT_EQ(QXKitUtility::ConvertChatMessageTime(c.secs), QString::fromUtf8(c.chat));
    }
    QXKitUtility::setTimeSource({});
}

TEST(KitUtility, BundleImagesAndTheCallFlag) {
    EXPECT_TRUE(QXKitUtility::imageNamed("no_such_image", kQexonBundle).isNull());
    // A name that climbs out of the bundle gives a null image, just as a missing one does.
    EXPECT_TRUE(QXKitUtility::imageNamed("../x", kQexonBundle).isNull());
    EXPECT_TRUE(QFile::exists(
        QDir(platform::Paths::resourcePath()).filePath("Qexon.bundle/sms-received.caf")));
    const QImage pixel = QXKitUtility::createImageWithColor(Qt::red);
    EXPECT_EQ(pixel.size(), QSize(1, 1));
    EXPECT_EQ(pixel.pixelColor(0, 0), QColor(Qt::red));
    // Set first so that the check below shows initWithAppKey() clearing it.
    QXKitUtility::setVoipRunning(true);
    QXIM::initWithAppKey("k");
    EXPECT_FALSE(QXKitUtility::getIsVoipRunningOrNot());
}

// --- sound player ---

namespace {
std::shared_ptr<QXMessage> messageIn(int type, const char* target) {
    auto m = std::make_shared<QXMessage>();
    m->conversationType = uint64_t(type);
    m->targetId = target;
    m->content = QXTextMessage::messageWithContent("x");
    return m;
}
} // namespace

TEST(KitSoundPlayer, SilentRulesAndTheGapAfterTheLastSound) {
    auto& player = QXSoundPlayer::defaultPlayer();
    player.reset();
    // The id before any sound is registered; the check after the steps shows that playing has
    // replaced it.
    EXPECT_EQ(player.soundId(), 4095u);
    // Silent mode still records each sound in played(), which is what the test counts.
    platform::SystemSounds::setSilent(true);
    platform::SystemSounds::reset();
    QXIM::sharedQXIM().appEnterForegroud();
    int64_t nowMs = 1000000;
    // Captures nowMs by reference, so assigning to it moves the kit's clock.
    QXKitUtility::setTimeSource([&nowMs] { return QDateTime::fromMSecsSinceEpoch(nowMs); });
    auto played = [] { return platform::SystemSounds::played().size(); };

    // The gap runs from the last sound played, not the last message: 1001000 plays although a
    // message was dropped 500 ms earlier. It must be more than 900 ms, so 1001900 is silent and
    // 1001901 is not. It spans conversations too, since "b" is held back by the sound for "a".
    struct Step {
        int64_t atMs;
        const char* target;
        size_t soundsAfter;
    } steps[] = {
        {1000000, "a", 1}, // first
        {1000500, "a", 1}, // 0.5 s later: dropped
        {1001000, "a", 2}, // 1.0 s after the first played
        {1001900, "b", 2}, // exactly 0.9 s: silent
        {1001901, "b", 3},
    };
    for (const auto& s : steps) {
        nowMs = s.atMs;
        player.playMessage(messageIn(1, s.target));
        EXPECT_EQ(played(), s.soundsAfter) << s.atMs;
    }
    EXPECT_NE(player.soundId(), 4095u) << "registered from the bundle";
    EXPECT_TRUE(platform::SystemSounds::pathOf(player.soundId()).endsWith("sms-received.wav"));

    // The open conversation is silent; the same id of another type is not.
    player.setTargetId(QString("open"));
    player.setConversationType(3);
    // More than eight seconds after the last sound, so the gap cannot be what keeps the next
    // message silent.
    nowMs = 1010000;
    player.playMessage(messageIn(3, "open"));
    EXPECT_EQ(played(), 3u);
    // Comes at the same instant as the silent message, which shows that a suppressed sound does
    // not start a new gap.
    player.playMessage(messageIn(1, "open"));
    EXPECT_EQ(played(), 4u);
    // Switched off while a call rings, and in the background.
    nowMs = 1020000;
    player.setNeedsPlay(false);
    player.playMessage(messageIn(1, "z"));
    // Switched back on before going to the background, so that each rule has to silence its own
    // message.
    player.setNeedsPlay(true);
    QXIM::sharedQXIM().appEnterBackgroud();
    player.playMessage(messageIn(1, "z"));
    QXIM::sharedQXIM().appEnterForegroud();
    EXPECT_EQ(played(), 4u);
    // The time source refers to the local nowMs, so it has to go before this function returns.
    QXKitUtility::setTimeSource({});
    player.reset();
}

// --- facade odds and ends ---

TEST(KitFacade, IncomingCallsUnderSixtySecondsOnly) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000060500);
    QXKitUtility::setTimeSource([now] { return now; });
    QXKitUtility::setVoipRunning(false);
    auto callSentAt = [](int64_t ms, std::shared_ptr<QXMessageContent> content) {
        auto m = std::make_shared<QXMessage>();
        m->sentTime = ms;
        m->content = std::move(content);
        return m;
    };
    auto call = std::make_shared<QXVoipCallMessage>();
    // Age counts in whole seconds and must stay under 60. Sent at ...000999, a call belongs to
    // second 1700000000, so its age reaches 60 although only 59.501 s have passed. A time ahead of
    // the clock still counts as fresh.
    struct Case {
        const char* name;
        int64_t sent;
        std::shared_ptr<QXMessageContent> content;
        bool fresh;
    } cases[] = {
        {"59.5 s old", 1700000001000, call, true},
        {"60 s old (whole seconds)", 1700000000999, call, false},
        {"sentTime 0", 0, call, false},
        {"negative sentTime", -5000, call, false},
        {"far ahead", 1800000000000, call, true},
        {"not a call", 1700000060000, std::make_shared<QXVoipFinishMessage>(), false},
        {"no content", 1700000060000, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXIM::isFreshVoipCall(callSentAt(c.sent, c.content)), c.fresh);
    }
    QXKitUtility::setVoipRunning(true);
    // Sent only half a second ago, so the running call alone is what rules it out.
    EXPECT_FALSE(QXIM::isFreshVoipCall(callSentAt(1700000060000, call)));
    QXKitUtility::setVoipRunning(false);
    QXKitUtility::setTimeSource({});
}

TEST(KitFacade, LocalNotificationsOfTheKitOnly) {
    platform::LocalNotifications::reset();
    platform::LocalNotification other;
    other.alertBody = "other";
    // Has key1 with another value, and the next one has no user info at all; both must survive the
    // cancelling, so having the key is not enough to be matched.
    other.userInfo = {{"key1", "9998"}};
    platform::LocalNotification plain;
    plain.alertBody = "plain";
    platform::LocalNotifications::schedule(other);
    platform::LocalNotifications::schedule(plain);
    QXIM::postLocalNotification("first");
    // Posted off the main thread, and joined so that it is done before the list is read. It
    // replaces "first", so one notification of the kit is left at a time.
    std::thread([] { QXIM::postLocalNotification("second"); }).join();
    auto bodies = [] {
        QStringList out;
        for (const auto& n : platform::LocalNotifications::scheduled())
            out << n.alertBody;
        return out;
    };
    EXPECT_EQ(bodies(), (QStringList{"other", "plain", "second"}));
    QXIM::cancelLocalNotification();
    EXPECT_EQ(bodies(), (QStringList{"other", "plain"}));
    platform::LocalNotifications::reset();
}

TEST(KitFacade, StatusObjectsAndVersion) {
    EXPECT_EQ(QXIM::getLibraryVersion(), "1.3.4");
    QVariant object;
    auto watch = platform::NotificationCenter::defaultCenter().addObserver(
        kConnectionStateChangeNotification,
        [&](const platform::Notification& n) { object = n.object; });
    QXIM::sharedQXIM().responseConnectionStatus(6);
    EXPECT_EQ(object.toLongLong(), 6);
    bool ok = false;
    // Text converts to 0, just like a real status 0, so only the flag tells the two apart.
    QVariant("not a number").toLongLong(&ok);
    EXPECT_FALSE(ok) << "observers read the status as a number and find none";
}

namespace {
// Keeps the remaining count of each delivery, so one comparison checks both the number of calls
// and their values.
struct CountingReceiver : QXIMReceiveMessageDelegate {
    void didReceivedMessage(const std::shared_ptr<QXMessage>&, int left) override {
        lefts.push_back(left);
    }
    std::vector<int> lefts;
};
} // namespace

// Messages with unknown names, empty ids or odd times reach the app's delegate and nothing
// else goes wrong: no sound, no local notification, the kit's notice only for important ones.
TEST(KitFacade, BadMessagesReachTheDelegateAndNothingHalfDone) {
    platform::SystemSounds::setSilent(true);
    platform::SystemSounds::reset();
    platform::LocalNotifications::reset();
    auto receiver = std::make_shared<CountingReceiver>();
    QXIM::sharedQXIM().setReceiveMessageDelegate(receiver);
    int notices = 0;
    auto watch = platform::NotificationCenter::defaultCenter().addObserver(
        kQXDidReceiveMessageNotification, [&](const platform::Notification&) { ++notices; });
    auto unknown = std::make_shared<QXMessage>();
    unknown->objectName = "QX:Whatever";
    unknown->targetId = "a";
    // Has text but no target id, so it counts as important, while the unknown one above has no
    // content and does not.
    auto emptyIds = std::make_shared<QXMessage>();
    emptyIds->conversationType = 1;
    emptyIds->content = QXTextMessage::messageWithContent("x");
    emptyIds->sentTime = -1;
    QXIM::sharedQXIM().appEnterBackgroud();
    QXIM::sharedQXIM().responseOnReceived(unknown, 0, {});
    QXIM::sharedQXIM().responseOnReceived(emptyIds, 0, {});
    QXIM::sharedQXIM().responseOnReceived(nullptr, 0, {});
    QXIM::sharedQXIM().appEnterForegroud();
    pump();
    // Two entries for three calls: the null message is dropped before it reaches the delegate.
    EXPECT_EQ(receiver->lefts, (std::vector<int>{0, 0}));
    // The single notice belongs to the text message; a message without content is not important
    // and posts none.
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(platform::SystemSounds::played().empty());
    EXPECT_TRUE(platform::LocalNotifications::scheduled().empty());
    // The facade is shared by the whole process, so the receiver is taken out before other tests
    // use it.
    QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
}
