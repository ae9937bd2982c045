/*
 * Drives the kit facade with a recorder in place of the client library, so no server or network
 * takes part. Calls go through QXIM to the recorder, which notes them and can deliver messages
 * from another thread. Connect answers and the release of delegates come back through the main
 * thread's event loop, so the tests spin that loop before they check them; received messages
 * arrive directly on the delivering thread. The facade and the data center are shared by the
 * process, so a test has to take out what it put in. Where an object was freed is told by the
 * thread id its destructor stores.
 */
#include "QXIM.h"

#include "MainQueueHandOvers.h"
#include "NotificationCenter.h"
#include "QXChatViewController.h"
#include "QXIMRecorder.h"
#include "QXKitDataCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

// Notes the thread of each delivery. The vector has no lock, so it may be read only once the
// delivering thread has finished.
struct ThreadReceiver : QXIMReceiveMessageDelegate {
    void didReceivedMessage(const std::shared_ptr<QXMessage>& message, int left) override {
        received.push_back({message->senderUserId, left, std::this_thread::get_id()});
    }
    struct Entry {
        std::string sender;
        int left;
        std::thread::id thread;
    };
    std::vector<Entry> received;
};

class QXIMTest : public ::testing::Test {
protected:
    void SetUp() override { QXIMRecorder::install(standIn); }
    // The recorder goes with the test, so the tests after it reach the client library.
    void TearDown() override {
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
        QXIMRecorder::install(nullptr);
    }
    // The test framework builds a new fixture for each test, so the recorder starts with no calls;
    // the exact call list checked in the connect test relies on that.
    std::shared_ptr<QXIMRecorder> standIn = std::make_shared<QXIMRecorder>();
};

// Handles the main thread's events until the condition holds or five seconds have passed. It does
// not report a timeout, so the caller must check the condition again itself. The condition is
// tested before the first event is handled, so one that already holds runs nothing.
void spinAWhileUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST_F(QXIMTest, ConnectAnswersOnTheMainThread) {
    QXIM::initWithAppKey("zqwhvxrbnu514");
    QString user;
    int status = 0;
    bool onMain = false;
    QXIM::connectWithToken(
        "tok",
        [&](const QString& id) {
            user = id;
            onMain = QThread::currentThread() == qApp->thread();
        },
        [&](int s) { status = s; });
    spinAWhileUntil([&] { return !user.isEmpty(); });
    EXPECT_EQ(user, "demo");
    EXPECT_TRUE(onMain);
    // The blanks around the token bring -1000 through the error block. Status is still 0 from the
    // first connect, so leaving 0 marks the answer.
    QXIM::connectWithToken(
        " tok ", [&](const QString&) {}, [&](int s) { status = s; });
    spinAWhileUntil([&] { return status != 0; });
    EXPECT_EQ(status, -1000);
    // The second token is recorded with its blanks: it is neither trimmed nor held back from the
    // recorder.
    EXPECT_EQ(standIn->calls(),
              (QStringList{"init:zqwhvxrbnu514", "connect:tok", "connect: tok "}));
}

TEST_F(QXIMTest, TheLastReceiveDelegateGetsMessagesOnTheDeliveringThread) {
    auto first = std::make_shared<ThreadReceiver>();
    auto second = std::make_shared<ThreadReceiver>();
    QXIM::sharedQXIM().setReceiveMessageDelegate(first);
    QXIM::sharedQXIM().setReceiveMessageDelegate(second);
    // No event is handled between this call and the checks, so the delivery has to be complete
    // when it returns.
    standIn->receiveFromAnotherThread("42", "hi", 2);
    EXPECT_TRUE(first->received.empty());
    ASSERT_EQ(second->received.size(), 1u);
    EXPECT_EQ(second->received[0].sender, "42");
    EXPECT_EQ(second->received[0].left, 2);
    // The facade does not move a message to the main thread; a delegate that touches widgets must
    // do that itself.
    EXPECT_NE(second->received[0].thread, std::this_thread::get_id());
}

TEST_F(QXIMTest, UnreadCountAndSends) {
    standIn->unreadCount = 100;
    EXPECT_EQ(QXIM::sharedQXIM().getTotalUnreadCount(), 100);
    auto text = QXTextMessage::messageWithContent("[系统自动]hello");
    text->setExtra(R"({"mmg_type":"route"})");
    auto message = QXIM::sharedQXIM().sendTextMessage(1, "7", text, nullptr);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->sentStatus, 10);
    // An empty target gives no message and never reaches the recorder, which is why one sent text
    // is counted below and not two.
    EXPECT_FALSE(QXIM::sharedQXIM().sendTextMessage(1, "", text, nullptr));
    ASSERT_EQ(standIn->sentTexts().size(), 1u);
    EXPECT_EQ(standIn->sentTexts()[0].extra, R"({"mmg_type":"route"})");
}

namespace {
// Remembers the thread it was freed on; may let go of itself while receiving.
struct ReleasedReceiver : QXIMReceiveMessageDelegate {
    explicit ReleasedReceiver(std::atomic<std::thread::id>* freedOn) : freedOn(freedOn) {}
    // A default-constructed thread id stands for "not freed yet", since no running thread has it.
    ~ReleasedReceiver() override { freedOn->store(std::this_thread::get_id()); }
    void didReceivedMessage(const std::shared_ptr<QXMessage>&, int) override {
        // Drops the facade's reference while this method is still running, so only the reference
        // held by the delivery can keep the object alive until it returns.
        if (unsubscribeOnMessage)
            QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
    }
    std::atomic<std::thread::id>* freedOn;
    bool unsubscribeOnMessage = false;
};
} // namespace

// The receive delegate is a screen or the application delegate: its last reference must be
// dropped on the main thread, whichever thread let go of it.
TEST_F(QXIMTest, ADelegateLetGoOnAMessagingThreadIsFreedOnTheMainThread) {
    struct Case {
        const char* name;
        std::function<void(QXIMRecorder&)> letGo; // on a messaging thread
    } cases[] = {
        {"unsubscribes itself while receiving",
         [](QXIMRecorder& kit) { kit.receiveFromAnotherThread("42", "bye"); }},
        {"replaced from another thread",
         [](QXIMRecorder&) {
             // Joined at once, so the replacement is complete before the checks. No message
             // arrives in this case, so unsubscribeOnMessage plays no part.
             std::thread([] {
                 QXIM::sharedQXIM().setReceiveMessageDelegate(std::make_shared<ThreadReceiver>());
             }).join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::thread::id> freedOn{};
        {
            // The block ends the test's own reference, which leaves the facade with the last one.
            auto receiver = std::make_shared<ReleasedReceiver>(&freedOn);
            receiver->unsubscribeOnMessage = true;
            QXIM::sharedQXIM().setReceiveMessageDelegate(receiver);
        }
        c.letGo(*standIn);
        // The main thread has handled no events since the delegate was let go, so the object must
        // still be alive and waiting for it.
        EXPECT_EQ(freedOn.load(), std::thread::id()) << "freed before the main thread ran";
        spinAWhileUntil([&] { return freedOn.load() != std::thread::id(); });
        EXPECT_EQ(freedOn.load(), std::this_thread::get_id());
        // The second case leaves its replacement installed; this clears it.
        QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
    }
}

namespace {
// Holds on to a send's delegate, as the client library's send listener does until the last
// answer.
struct KeptSend : QXIM::CallRecorder {
    void init(const QString&, const std::optional<QByteArray>&) override {}
    void connect(const QString&) override {}
    void setDeviceToken(const QByteArray&) override {}
    int getTotalUnreadCount() override { return 0; }
    std::shared_ptr<QXMessage> sendMessage(int, const QString&,
                                           std::shared_ptr<QXMessageContent> content,
                                           std::shared_ptr<QXSendMessageDelegate> delegate,
                                           const QVariant&) override {
        // Keeps what the facade passes on, which need not be the caller's own delegate. Resetting
        // this member later plays the part of the library letting go of the send.
        listener = std::move(delegate);
        auto message = std::make_shared<QXMessage>();
        message->content = std::move(content);
        return message;
    }
    std::shared_ptr<QXSendMessageDelegate> listener;
};
// A sender (often a screen) that remembers the thread it was freed on.
struct FreedSender : QXSendMessageDelegate {
    // Posts no notification itself, so the results counted in the test come from what the facade
    // places between the library and the sender.
    explicit FreedSender(std::atomic<std::thread::id>* freedOn) : freedOn(freedOn) {}
    ~FreedSender() override { freedOn->store(std::this_thread::get_id()); }
    void responseSendMessageStatus(int64_t, int64_t, const std::any&) override {}
    std::atomic<std::thread::id>* freedOn;
};
} // namespace

// A send's last answer, when the library lets go of the send right after it on its thread,
// reaches the main thread in one hand-over: the result's notification, and the sender freed
// there.
TEST_F(QXIMTest, ASendsLastAnswerAndItsSenderGoToTheMainThreadTogether) {
    struct Case {
        const char* name;
        std::function<void(QXSendMessageDelegate&)> answer;
    } cases[] = {
        {"sent", [](QXSendMessageDelegate& d) { d.responseSendMessageStatus(0, 7, {}); }},
        {"refused", [](QXSendMessageDelegate& d) { d.responseError(30, 7, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kept = std::make_shared<KeptSend>();
        // Takes the place of the fixture's recorder, which is put back after the loop.
        QXIM::setCallRecorder(kept);
        std::atomic<std::thread::id> freedOn{};
        QXIM::sharedQXIM().sendMessage(1, QStringLiteral("7"),
                                       QXTextMessage::messageWithContent("hi"),
                                       std::make_shared<FreedSender>(&freedOn));
        ASSERT_TRUE(kept->listener);
        int results = 0;
        platform::ObservationToken watching =
            platform::NotificationCenter::defaultCenter().addObserver(
                kQXSendMessageResultNotification,
                [&results](const platform::Notification&) { ++results; });
        // Counting starts after the send, so only hand-overs caused by the answer are seen. The
        // optional lets the counter end before the checks.
        std::optional<kuvotest::MainQueueHandOvers> handOvers(std::in_place);
        // Answer and release follow each other on one thread, and the main thread waits in join
        // meanwhile. Both are therefore pending before it handles its next event.
        std::thread([&] {
            c.answer(*kept->listener);
            kept->listener.reset();
        }).join();
        EXPECT_EQ(freedOn.load(), std::thread::id()) << "freed before the main thread ran";
        // Waits for both effects, since the notification alone would not show that the sender is
        // gone.
        spinAWhileUntil([&] { return results == 1 && freedOn.load() != std::thread::id(); });
        const int handedOver = handOvers->count();
        handOvers.reset();
        EXPECT_EQ(results, 1);
        EXPECT_EQ(freedOn.load(), std::this_thread::get_id());
        // A notification and a release queued separately would make 2 here.
        EXPECT_EQ(handedOver, 1);
    }
    QXIMRecorder::install(standIn);
}

namespace {
struct EndStatusWatcher : QXConnectionStatusDelegate {
    void responseConnectionStatus(int64_t) override {}
};
struct EndNamesProvider : QXIMUserInfoFetcherDelegagte {
    void getUserInfoWithUserId(const QString&,
                               std::function<void(std::shared_ptr<QXUserInfo>)> done) override {
        done(nullptr);
    }
};
struct EndGroupsProvider : QXIMGroupInfoFetcherDelegate {
    void getGroupInfoWithGroupId(const QString&,
                                 std::function<void(std::shared_ptr<QXGroup>)> done) override {
        done(nullptr);
    }
};
struct EndFriendsProvider : QXIMFriendsFetcherDelegate {
    std::vector<std::shared_ptr<QXUserInfo>> getFriends() override { return {}; }
};
} // namespace

// What the kit holds for the app (often a screen) goes while the application object exists:
// when the app says it ends, and when the application's event loop ends. Nothing is left for
// the process's exit, where what a screen's destructor uses may already be gone.
TEST_F(QXIMTest, EverythingHeldForTheAppGoesAtTheAppsEnd) {
    QXIM::initWithAppKey("zqwhvxrbnu514");
    struct Case {
        const char* name;
        std::function<void()> end;
    } cases[] = {
        {"the app ends", [] { QXIM::sharedQXIM().releaseAppObjects(); }},
        {"the event loop ends",
         [] {
             // Queued before exec starts, so the loop runs, quits in its first round and returns,
             // while the application object lives on.
             QTimer::singleShot(0, qApp, &QCoreApplication::quit);
             QCoreApplication::exec();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& center = QXKitDataCenter::shareData();
        // Weak pointers to void can watch objects of unrelated types without keeping them alive.
        std::vector<std::weak_ptr<void>> held;
        {
            auto receiver = std::make_shared<ThreadReceiver>();
            auto status = std::make_shared<EndStatusWatcher>();
            auto names = std::make_shared<EndNamesProvider>();
            auto groups = std::make_shared<EndGroupsProvider>();
            auto friends = std::make_shared<EndFriendsProvider>();
            auto chat = std::make_shared<QXChatViewController>();
            // Stands for whatever an app's block captures. The portrait block and both connect
            // blocks hold copies, so it expires only when the three are gone.
            auto captured = std::make_shared<int>(0);
            QXIM::sharedQXIM().setReceiveMessageDelegate(receiver);
            QXIM::sharedQXIM().setConnectionStatusDelegate(status);
            QXIM::setUserInfoFetcherWithDelegate(names);
            QXIM::setGroupInfoFetcherWithDelegate(groups);
            QXIM::setFriendsFetcherWithDelegate(friends);
            center.addConversationController(chat);
            QXIM::sharedQXIM().setUserPortraitClickEvent(
                [captured](platform::ViewController*, std::shared_ptr<QXUserInfo>) {});
            QXIM::connectWithToken(
                "tok", [captured](const QString&) {}, [captured](int) {});
            // The order gives the meaning of the index in a failure: "holder 0" is the receiver,
            // "holder 5" the chat and "holder 6" the captured value.
            held = {receiver, status, names, groups, friends, chat, captured};
            center.setCurrentUserId("ann");
        }
        // No events are handled afterwards, so the release must be finished when this returns. The
        // second round registers new objects, which shows that the kit accepts them again after a
        // first end.
        c.end();
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_TRUE(held[i].expired()) << "holder " << i;
        EXPECT_FALSE(QXIM::sharedQXIM().receiveMessageDelegate());
        EXPECT_TRUE(center.conversationControllerList().empty());
        // The connected user is no screen: it stays.
        EXPECT_EQ(center.currentUserId(), "ann");
        // The user outlives both kinds of end, so it is cleared by hand for the next round and the
        // tests that follow.
        center.setCurrentUserId(QString());
    }
}
