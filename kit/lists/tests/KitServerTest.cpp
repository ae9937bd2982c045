// The kit facade against the testbed's messaging server on loopback: connecting with the
// latest blocks, the receive dispatch's status queries, sound and local notification, the
// call manager's key, token and user, and the delegates held for screens let go on the main
// thread. Checked at the server's frames, the device fakes' records and the manual clock.
#include "Dispatch.h"
#include "Lifecycle.h"
#include "LocalNotifications.h"
#include "MessagingServer.h"
#include "QXIM.h"
#include "QXKitDataCenter.h"
#include "QXSoundPlayer.h"
#include "QXVoipManager.h"
#include "QexonClient.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxSdk.h"
#include "Storage.h"
#include "SystemSounds.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

struct Recorded {
    std::mutex lock;
    QStringList lines;
    void add(const QString& line) {
        std::lock_guard hold(lock);
        lines << line;
    }
    QStringList get() {
        std::lock_guard hold(lock);
        return lines;
    }
};

struct Receiver : QXIMReceiveMessageDelegate {
    explicit Receiver(Recorded* log) : log(log) {}
    void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) override {
        log->add(QString::fromStdString(message->senderUserId) + " left " + QString::number(left));
    }
    Recorded* log;
};

// A user-info provider answering every id with one name.
struct NameProvider : QXIMUserInfoFetcherDelegagte {
    explicit NameProvider(std::string name) : name(std::move(name)) {}
    void getUserInfoWithUserId(const QString& id,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        done(std::make_shared<QXUserInfo>(id.toStdString(), name, ""));
    }
    std::string name;
};

QByteArray silentWav(int samples) {
    auto le16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray fmt = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    QByteArray data(samples * 2, '\0');
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + QByteArray("data") +
                      le32(quint32(data.size())) + data;
    return "RIFF" + le32(quint32(body.size())) + body;
}

class KitServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("KUVO_HOME", home.path().toUtf8());
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(50);
        // A test ends its channel without the second a phone gives its DISCONNECT.
        qx::SetDisconnectLingerMs(20);
        QexonClient::SetDeliverySpacingMs(0);
        QexonClient::SetTickPeriodMs(20);
        server.AddUser("ann", "Ann", "");
        server.AddUser("bob", "Bob", "");
        setenv("KUVO_QX_NAV_URL", server.LookupUrl().c_str(), 1);
        QXIM::installClientPlatform();
        platform::SystemSounds::setSilent(true);
        platform::SystemSounds::reset();
        platform::LocalNotifications::reset();
        platform::Lifecycle::reset();
    }
    void TearDown() override {
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
        QXIMClient::sharedQXIMClient().disconnect();
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
        CStorage::ResetInstance();
        EXPECT_TRUE(QmtpResetProcessState());
        spinFor(20);
    }
    // Initialises and connects as the user; answers once connected.
    void connectAs(const std::string& user) {
        QXIM::initWithAppKey("kuvo-test");
        std::atomic<bool> done{false};
        QXIM::connectWithToken(
            QString::fromStdString(server.IssueToken(user)), [&](const QString&) { done = true; },
            [&](int) { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    }
    size_t framesOf(const std::string& topic) {
        size_t n = 0;
        for (const auto& f : server.Frames())
            if (f.inbound && f.frame.topic == topic)
                ++n;
        return n;
    }

    QTemporaryDir home;
    testbed::MessagingServer server;
};

} // namespace

// The app connects twice at start; the first CONNACK arrives after the second call: both
// outcomes reach the second call's blocks, on the main thread, after the calls returned. The
// first connect's is that the second ended it (10010); the second's, that she is connected.
TEST_F(KitServerTest, TheLatestBlocksGetEveryOutcomeOnTheMainThread) {
    QXIM::initWithAppKey("kuvo-test");
    server.Script("CONNECT", {testbed::Failure::Late, 0, {}});
    // The facade keeps the latest blocks after this test returns (the disconnect of the tear
    // down still answers them): what they write to outlives the test body.
    auto first = std::make_shared<Recorded>();
    auto second = std::make_shared<Recorded>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    const std::string token = server.IssueToken("ann");
    QXIM::connectWithToken(
        QString::fromStdString(token), [first](const QString& id) { first->add("ok " + id); },
        [first](int code) { first->add("error " + QString::number(code)); });
    ASSERT_TRUE(server.WaitFor([&] { return !server.Frames(testbed::qmtp::kConnect).empty(); }));
    QXIM::connectWithToken(
        QString::fromStdString(token),
        [second, returned](const QString& id) {
            second->add(QString("ok %1 main %2 returned %3")
                            .arg(id)
                            .arg(platform::MainQueue::isMainThread())
                            .arg(returned->load()));
        },
        [second](int code) { second->add("error " + QString::number(code)); });
    *returned = true;
    server.ReleaseLate();
    ASSERT_TRUE(spinUntil([&] { return second->get().size() >= 2; }));
    spinFor(200);
    EXPECT_TRUE(first->get().isEmpty());
    EXPECT_EQ(second->get(), (QStringList{"error 10010", "ok ann main 1 returned 1"}));

    // A bad token: -1000 from the main queue, after the call returned.
    *returned = false;
    QXIM::connectWithToken(
        " bad ", [](const QString&) {},
        [second, returned](int code) {
            second->add(QString("error %1 returned %2").arg(code).arg(returned->load()));
        });
    *returned = true;
    ASSERT_TRUE(spinUntil([&] { return second->get().size() >= 3; }));
    EXPECT_EQ(second->get().back(), "error -1000 returned 1");
}

TEST_F(KitServerTest, TheCallManagerHoldsKeyTokenAndUser) {
    QXIM::initWithAppKey("kuvo-voip-key");
    EXPECT_EQ(QXVoipManager::sharedVoipManager().currentAppKey(), "kuvo-voip-key");
    const std::string token = server.IssueToken("bob");
    std::atomic<bool> done{false};
    QXIM::connectWithToken(QString::fromStdString(token), [&](const QString&) { done = true; }, {});
    EXPECT_EQ(QXVoipManager::sharedVoipManager().connectToken(), token);
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_EQ(QXVoipManager::sharedVoipManager().currentUserId(), "bob");
    EXPECT_EQ(QXKitDataCenter::shareData().currentUserId(), "bob");
}

// Five texts in one batch in the foreground: the delegate sees left 4..0, one status query,
// at most one sound, and the pending kit notification is cancelled five times.
TEST_F(KitServerTest, ABatchOfFiveTextsMakesOneStatusQueryAndAtMostOneSound) {
    Recorded log;
    connectAs("ann");
    QXIM::sharedQXIM().setReceiveMessageDelegate(std::make_shared<Receiver>(&log));
    Recorded notified;
    auto watch = platform::NotificationCenter::defaultCenter().addObserver(
        kQXDidReceiveMessageNotification, [&](const platform::Notification& n) {
            notified.add(n.userInfo.value("left").toString());
        });
    QXIM::postLocalNotification("pending");
    const int cancelsBefore = platform::LocalNotifications::cancelRequests();
    std::vector<testbed::payload::Down> batch;
    for (int i = 0; i < 5; ++i)
        batch.push_back({"bob", 1, std::nullopt, "QX:TxtMsg", testbed::TextContent("t"),
                         1700000000000 + i, 0x30});
    server.SetPullExtra(batch);
    server.PushNotice("ann", 1, 1700000000100);
    ASSERT_TRUE(spinUntil([&] { return log.get().size() >= 5; }));
    ASSERT_TRUE(server.WaitFor([&] { return framesOf("qryPPush") >= 1; }));
    spinFor(300);
    EXPECT_EQ(log.get(),
              (QStringList{"bob left 4", "bob left 3", "bob left 2", "bob left 1", "bob left 0"}));
    EXPECT_EQ(notified.get(), (QStringList{"4", "3", "2", "1", "0"}));
    EXPECT_EQ(framesOf("qryPPush"), 1u);
    EXPECT_LE(platform::SystemSounds::played().size(), 1u);
    EXPECT_EQ(platform::LocalNotifications::cancelRequests() - cancelsBefore, 5);
    EXPECT_TRUE(platform::LocalNotifications::scheduled().empty());
}

// Minimised, a voice message from a partner the provider names N: one "N:［语音］" at +1 s.
TEST_F(KitServerTest, MinimisedAVoiceMessageBecomesOneLocalNotificationASecondLater) {
    connectAs("ann");
    QXIM::setUserInfoFetcherWithDelegate(std::make_shared<NameProvider>("N"));
    platform::Lifecycle::enterBackground();
    EXPECT_FALSE(QXIM::sharedQXIM().isForeground());
    platform::Timers::setManual(true);
    const QDateTime now(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
    platform::Clock::setNow(now);
    auto voice = QXVoiceMessage::messageWithAudio(
        [] {
            auto w = silentWav(1600);
            return QXData(w.begin(), w.end());
        }(),
        1);
    const auto encoded = voice->encode();
    ASSERT_TRUE(encoded);
    server.PushMessage("ann", {"bob", 1, std::nullopt, "QX:VcMsg",
                               std::string(encoded->begin(), encoded->end()), 1700000000000, 0x30});
    ASSERT_TRUE(spinUntil([] { return !platform::LocalNotifications::scheduled().empty(); }));
    spinFor(100);
    const auto pending = platform::LocalNotifications::scheduled();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].alertBody, "N:［语音］");
    EXPECT_EQ(pending[0].fireDate, now.addSecs(1));
    EXPECT_EQ(pending[0].repeatInterval, 2);
    EXPECT_EQ(pending[0].alertAction, "显示");
    EXPECT_EQ(pending[0].userInfo.value("key1"), "9999");
    // No sound in the background.
    EXPECT_TRUE(platform::SystemSounds::played().empty());
    platform::Timers::advance(999);
    EXPECT_TRUE(platform::LocalNotifications::fired().empty());
    platform::Timers::advance(1);
    ASSERT_EQ(platform::LocalNotifications::fired().size(), 1u);
    platform::Clock::setNow({});
    platform::Timers::setManual(false);
    platform::Lifecycle::enterForeground();
    EXPECT_TRUE(QXIM::sharedQXIM().isForeground());
}

namespace {
// Remembers the thread it was freed on.
struct SendWatcher : QXSendMessageDelegate {
    explicit SendWatcher(std::atomic<int>* state) : state(state) {}
    ~SendWatcher() override { *state = platform::MainQueue::isMainThread() ? 2 : 3; }
    void responseSendMessageStatus(int64_t, int64_t, const std::any&) override { *state = 1; }
    void responseError(int32_t, int64_t, const std::any&) override { *state = 1; }
    std::atomic<int>* state; // 0 waiting, 1 answered, 2 freed on main, 3 freed elsewhere
};

struct StatusWatcher : QXConnectionStatusDelegate {
    explicit StatusWatcher(std::atomic<int>* state) : state(state) {}
    ~StatusWatcher() override { *state = platform::MainQueue::isMainThread() ? 2 : 3; }
    void responseConnectionStatus(int64_t) override {
        // A newer screen takes the place: this copy is now the last reference.
        QXIMClient::sharedQXIMClient().setConnectionStatusDelegate(nullptr);
        *state = 1;
    }
    std::atomic<int>* state;
};
} // namespace

// The booking text's send delegate is a screen: the client library answers and frees its
// listener on the channel thread, but the screen goes on the main thread. The server holds
// its answer until the send has returned, so the test's own reference is gone and the
// listener's is the last one when the answer comes.
TEST_F(KitServerTest, ASendDelegateIsLetGoOnTheMainThread) {
    connectAs("ann");
    std::atomic<int> state{0};
    server.Script("ppMsgP", {testbed::Failure::Late, 0, {}});
    QXIM::sharedQXIM().sendTextMessage(1, "bob", QXTextMessage::messageWithContent("hi"),
                                       std::make_shared<SendWatcher>(&state));
    ASSERT_TRUE(server.WaitFor([&] { return framesOf("ppMsgP") == 1; }));
    EXPECT_EQ(state.load(), 0);
    server.ReleaseLate();
    ASSERT_TRUE(spinUntil([&] { return state.load() >= 2; }));
    EXPECT_EQ(state.load(), 2);
}

// The client facade's status delegate (a group list) hears of a kick on the channel thread,
// through a copy that may be its last reference.
TEST_F(KitServerTest, TheClientStatusDelegateIsLetGoOnTheMainThread) {
    connectAs("ann");
    std::atomic<int> state{0};
    QXIMClient::sharedQXIMClient().setConnectionStatusDelegate(
        std::make_shared<StatusWatcher>(&state));
    server.Kick("ann", 1);
    ASSERT_TRUE(spinUntil([&] { return state.load() >= 2; }));
    EXPECT_EQ(state.load(), 2);
}

// The user leaves (a disconnect that keeps no pushes for them): the server hears why, the
// client lists and counts nothing of theirs, keeps no token to come back with and no sender
// id; the next connect opens the store of the user it names, the same one again included.
TEST_F(KitServerTest, LeavingClosesTheUsersMessagesUntilTheNextConnect) {
    const auto privateRows = [] { return QXIM::sharedQXIM().getConversationList({1}).size(); };
    ASSERT_NO_FATAL_FAILURE(connectAs("ann"));
    server.Send("bob", 1, "ann", "QX:TxtMsg", testbed::TextContent("hi ann"), 3);
    ASSERT_TRUE(spinUntil([&] { return privateRows() == 1; }));
    EXPECT_EQ(QXIM::sharedQXIM().getUnreadCount({1, 6}), 1);

    QXIM::sharedQXIM().disconnect(false);
    ASSERT_TRUE(server.WaitFor([&] { return !server.Online("ann"); }));
    const auto goodbyes = server.Frames(testbed::qmtp::kDisconnect);
    ASSERT_FALSE(goodbyes.empty());
    EXPECT_EQ(goodbyes.back().frame.code, 4);
    EXPECT_EQ(privateRows(), 0u);
    EXPECT_LE(QXIM::sharedQXIM().getUnreadCount({1, 6}), 0);
    EXPECT_LE(QXIM::sharedQXIM().getTotalUnreadCount(), 0);
    EXPECT_TRUE(QXKitDataCenter::shareData().currentUserId().isEmpty());
    EXPECT_TRUE(QXIMClient::sharedQXIMClient().getCurrentUserInfo().userId.empty());
    EXPECT_FALSE(QXIMClient::sharedQXIMClient().rememberedToken());

    struct Step {
        const char* user;
        size_t rows;
    } steps[] = {{"bob", 0}, {"ann", 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.user);
        ASSERT_NO_FATAL_FAILURE(connectAs(step.user));
        ASSERT_TRUE(server.WaitFor([&] { return server.Online(step.user); }));
        EXPECT_EQ(QXKitDataCenter::shareData().currentUserId(), step.user);
        EXPECT_EQ(privateRows(), step.rows);
        QXIM::sharedQXIM().disconnect(false);
        ASSERT_TRUE(server.WaitFor([&] { return !server.Online(step.user); }));
    }
}
