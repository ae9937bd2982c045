// The client core over loopback against the testbed's messaging server, driven
// through the flat entry points as the facade drives them: connecting, sending
// and receiving, the sync after a reconnection, groups, chat rooms,
// discussions, the blacklist, push blocking, user information and failures.
#include "CommandTestSupport.h"
#include "JumpingClock.h"
#include "MessagingServer.h"
#include "QmtpWork.h"
#include "QxClock.h"
#include "QxEnv.h"
#include "QxSdk.h"
#include "Storage.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

using Strings = std::vector<std::string>;

class ConnectRecorder : public ConnectAckListener {
public:
    explicit ConnectRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnResponse(int32_t code, const char* text) override {
        calls_->Add("connect " + std::to_string(code) + " " + (text ? text : "(null)"));
        delete this;
    }

private:
    CallsPtr calls_;
};

class StatusRecorder : public ExceptionListener {
public:
    explicit StatusRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnException(int32_t code, const char*) override {
        calls_->Add("status " + std::to_string(code));
    }

private:
    CallsPtr calls_;
};

class EndToEndTest : public StoreDir {
protected:
    void SetUp() override {
        StoreDir::SetUp();
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(50);
        SetDefaultNavUrl(server.LookupUrl());
        QexonClient::SetDeliverySpacingMs(0);
        QexonClient::SetTickPeriodMs(20);
        server.AddUser("me", "Me", "p/me");
        server.AddUser("u2", "Ann", "p/u2");
        server.AddUser("u3", "Ben", "");
        token = server.IssueToken("me");
        acks = std::make_shared<Calls>();
        received = std::make_shared<Calls>();
        statuses = std::make_shared<Calls>();
        receiver = std::make_unique<MessageRecorder>(received);
        exceptions = std::make_unique<StatusRecorder>(statuses);
        ASSERT_NE(InitClient("app", "com.example", "dev", root.c_str(), root.c_str()), nullptr);
        SetMessageListener(receiver.get());
        SetExceptionListener(exceptions.get());
        RegisterMessageType("QX:TxtMsg", 3);
    }
    void TearDown() override {
        disconnect(2);
        EXPECT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
        CStorage::ResetInstance();
        EXPECT_TRUE(QmtpResetProcessState());
        StoreDir::TearDown();
    }
    void Connect() {
        connectTo(token.c_str(), new ConnectRecorder(acks));
        ASSERT_TRUE(Eventually([&] { return !acks->Get().empty(); }));
        ASSERT_EQ(acks->Get(), Strings{"connect 0 me"});
        acks->list.clear();
    }
    // Waits for n calls and returns them.
    Strings Wait(const CallsPtr& calls, size_t n, int realMs = 10000) {
        Eventually([&] { return calls->Get().size() >= n; }, realMs);
        return calls->Get();
    }
    std::string Sql(const std::string& sql) { return One(root + "/app/me/storage", sql); }
    // Queries the server received on a topic (the sync the client thread
    // starts after a connect may come at any time, so frames are counted by topic).
    size_t Queries(const std::string& topic) {
        size_t n = 0;
        for (const auto& r : server.Frames(testbed::qmtp::kQuery))
            n += r.frame.topic == topic ? 1 : 0;
        return n;
    }
    // True once a sync went out after pullsBefore and has ended.
    bool Synced(size_t pullsBefore) {
        return Eventually([&] {
            return Queries("pullMsg") > pullsBefore && !QexonClient::Instance()->Syncing();
        });
    }
    // How often the listener heard u2's text.
    size_t Heard(const std::string& text) {
        const auto heard = received->Get();
        return size_t(std::count_if(heard.begin(), heard.end(), [&](const std::string& s) {
            return s.rfind("msg u2 " + text + " ", 0) == 0;
        }));
    }
    // Ends the client as the process's exit does and starts it again on the same files, with
    // the test's settings of the stack (its clock among them) as a new process takes them.
    void Restart() {
        disconnect(2);
        ASSERT_TRUE(QmtpShutdown(2, 10000));
        QxResetClient();
        CStorage::ResetInstance();
        qx::Clock* clock = &qx::GetClock();
        ASSERT_TRUE(QmtpResetProcessState());
        if (clock != &qx::SystemClock())
            qx::SetClock(clock);
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(50);
        ASSERT_NE(InitClient("app", "com.example", "dev", root.c_str(), root.c_str()), nullptr);
        SetMessageListener(receiver.get());
        SetExceptionListener(exceptions.get());
        RegisterMessageType("QX:TxtMsg", 3);
    }

    testbed::MessagingServer server;
    std::string token;
    CallsPtr acks, received, statuses;
    std::unique_ptr<MessageRecorder> receiver;
    std::unique_ptr<StatusRecorder> exceptions;
    // Listeners a test sets for a while; they outlive the channel threads.
    std::vector<std::unique_ptr<MessageListener>> listeners;
};

TEST_F(EndToEndTest, ConnectSendAndReceive) {
    Connect();
    EXPECT_TRUE(server.Online("me"));
    int64_t id = SaveMessage("u2", 1, "QX:TxtMsg", "me", "{\"content\":\"hello\"}", "");
    ASSERT_GT(id, 0);
    SendMessage("u2", 1, 3, "QX:TxtMsg", "{\"content\":\"hello\"}", "", id, new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"ack 0"});
    EXPECT_EQ(Sql("SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(id)), "30");
    auto inbox = server.Inbox("u2");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].senderId, "me");
    EXPECT_EQ(inbox[0].content, "{\"content\":\"hello\"}");

    ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", "{\"content\":\"hi\"}", 3), 0);
    auto heard = Wait(received, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], "msg u2 {\"content\":\"hi\"} id=row dir=1 left=0");
    EXPECT_EQ(GetUnreadCount("u2", 1), 1);
}

TEST_F(EndToEndTest, UnknownTokenIsRefusedOnce) {
    connectTo("not-a-token", new ConnectRecorder(acks));
    auto heard = Wait(acks, 1);
    ASSERT_EQ(heard.size(), 1u);
    // The server's refusal of the login, with the channel's text for it.
    EXPECT_EQ(heard[0], "connect 2004 username or password error");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(acks->Get().size(), 1u);
    EXPECT_FALSE(QexonClient::Instance()->IsConnected());
}

// The server accepts a user whose id is too long to be one: the connect is
// refused with 10001, and neither that user nor the one before has a store
// open or counts as connected, so nothing is filed under the wrong user.
TEST_F(EndToEndTest, OverLongUserIdConnectLeavesNoStoreOpen) {
    Connect();
    disconnect(2);
    const std::string longId(64, 'L');
    server.AddUser(longId, "Long", "");
    connectTo(server.IssueToken(longId).c_str(), new ConnectRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"connect 10001 " + longId});
    EXPECT_FALSE(QexonClient::Instance()->IsConnected());
    EXPECT_FALSE(CStorage::GetInstance()->IsOpen());
    EXPECT_EQ(QexonClient::Instance()->UserId(), "");
    EXPECT_EQ(SaveMessage("u2", 1, "QX:TxtMsg", longId.c_str(), "{}", ""), -1);
}

// The stack's clock for one test, unset however the test ends and only once the channel
// thread, which reads it, is gone.
struct ChannelClock {
    explicit ChannelClock(qx::Clock* clock) { qx::SetClock(clock); }
    ~ChannelClock() {
        disconnect(2);
        QmtpShutdown(2, 10000);
        qx::SetClock(nullptr);
    }
};

// A listener that records being freed as well as being called.
class NamedFreedConnect : public ConnectAckListener {
public:
    NamedFreedConnect(CallsPtr calls, std::string name) : calls_(std::move(calls)), name_(name) {}
    ~NamedFreedConnect() override { calls_->Add(name_ + " freed"); }
    void OnResponse(int32_t code, const char* text) override {
        calls_->Add(name_ + " " + std::to_string(code) + " " + (text ? text : "(null)"));
        delete this;
    }

private:
    CallsPtr calls_;
    std::string name_;
};

TEST_F(EndToEndTest, SecondConnectReplacesTheWaitingListener) {
    server.Script("CONNECT", {testbed::Failure::Late, 0, ""});
    connectTo(token.c_str(), new NamedFreedConnect(acks, "first"));
    ASSERT_TRUE(Eventually([&] { return !server.Frames(testbed::qmtp::kConnect).empty(); }));
    connectTo(token.c_str(), new NamedFreedConnect(acks, "second"));
    EXPECT_EQ(acks->Get(), Strings{"first freed"});
    server.ReleaseLate();
    EXPECT_EQ(Wait(acks, 3), (Strings{"first freed", "second 0 me", "second freed"}));
}

// While a connect with another user's token waits for its answer, the unread counts are not
// the earlier user's (the answer opens the store of the user it names).
TEST_F(EndToEndTest, AnotherUsersConnectClosesTheEarlierStore) {
    Connect();
    ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", "{\"content\":\"hi\"}", 3), 0);
    ASSERT_EQ(Wait(received, 1).size(), 1u);
    ASSERT_EQ(GetTotalUnreadCount(), 1);

    const std::string other = server.IssueToken("u3");
    server.Script("CONNECT", {testbed::Failure::Silence, 0, ""});
    connectTo(other.c_str(), new ConnectRecorder(acks));
    EXPECT_LT(GetTotalUnreadCount(), 1);
    EXPECT_EQ(GetUnreadCount("u2", 1), -1);
}

// Connects in quick succession (the clock stands still: each is within the channel's
// two seconds) are each answered once. The same token again is served by the young
// channel and hears the answer it already gave; another user's token makes a CONNECT of
// its own, whose answer names that user and opens that user's store.
TEST_F(EndToEndTest, ConnectsWithinTwoSecondsAreEachAnsweredOnce) {
    // Outlives the channel thread; unset only after the channel is gone.
    static qx::ManualClock clock;
    const ChannelClock channelClock(&clock);
    const auto logins = [&] { return server.Frames(testbed::qmtp::kConnect).size(); };
    Connect();
    connectTo(token.c_str(), new ConnectRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"connect 0 me"});
    EXPECT_EQ(logins(), 1u);

    acks->list.clear();
    connectTo(server.IssueToken("u3").c_str(), new ConnectRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"connect 0 u3"});
    EXPECT_EQ(logins(), 2u);
    EXPECT_TRUE(server.Online("u3"));
    EXPECT_EQ(QexonClient::Instance()->UserId(), "u3");
    EXPECT_EQ(CStorage::GetInstance()->CurrentUserId(), "u3");
    EXPECT_TRUE(QexonClient::Instance()->IsConnected());
    disconnect(2);
    ASSERT_TRUE(QmtpShutdown(2, 10000));
    EXPECT_EQ(acks->Get(), Strings{"connect 0 u3"});
}

// A connect for another user is asked for on another thread while the earlier connect's
// answer is being handled (its user's store is being opened): once the earlier connect has
// returned, or while it still holds back the channel it made. The earlier channel's answer is
// not the later connect's: the later listener hears only its own channel (its user, or its
// refusal), the earlier listener is let go unheard, and the core ends as the later answer
// says, holding the later channel.
TEST_F(EndToEndTest, AConnectHearsOnlyTheChannelItMade) {
    struct Case {
        const char* name;
        std::string token;
        Strings heard;
        std::string userId; // the core's user afterwards, "" with no store open
    };
    const Case cases[] = {
        {"another user", server.IssueToken("u3"), {"later 0 u3", "later freed"}, "u3"},
        {"a refused token",
         "no-such-token",
         {"later 2004 username or password error", "later freed"},
         ""},
    };
    for (const bool earlierHolds : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (earlierHolds ? ", the earlier connect holding"
                                                             : ", the earlier connect returned"));
            acks->list.clear();
            std::mutex lock; // guards the four below
            std::condition_variable changed;
            bool earlierReturned = false, armed = true;
            std::thread later;
            std::vector<CQmtpWork*> made; // the channels the connects made, in order
            struct AtEnd {
                std::function<void()> run;
                ~AtEnd() { run(); }
            } atEnd{[&] {
                QexonClient::SetUserSwitchProbe(nullptr);
                QexonClient::SetChannelMadeProbe(nullptr);
                std::thread running;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    running.swap(later);
                }
                if (running.joinable())
                    running.join();
            }};
            // The later connect has begun: it took its token or let the earlier listener go.
            const auto laterBegun = [&] {
                const auto heard = acks->Get();
                return QexonClient::Instance()->Token() == c.token ||
                       std::find(heard.begin(), heard.end(), "earlier freed") != heard.end();
            };
            // Runs on the earlier channel's thread while it opens the earlier user's store.
            QexonClient::SetUserSwitchProbe([&](const std::string& userId) {
                {
                    std::unique_lock<std::mutex> hold(lock);
                    if (userId != "me" || !armed)
                        return;
                    armed = false;
                    if (!earlierHolds)
                        changed.wait_for(hold, std::chrono::seconds(10),
                                         [&] { return earlierReturned; });
                    later = std::thread(
                        [&] { connectTo(c.token.c_str(), new NamedFreedConnect(acks, "later")); });
                    changed.notify_all();
                }
                // The earlier channel's answer, handled after this, finds the later listener
                // waiting.
                Eventually(laterBegun);
            });
            // Runs inside every connect once its channel is made, before the core holds it.
            QexonClient::SetChannelMadeProbe([&](CQmtpWork* channel) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    made.push_back(channel);
                    if (!earlierHolds || made.size() != 1)
                        return;
                }
                // The earlier connect holds its channel back until that channel's answer has
                // been handled,
                Eventually([] { return QexonClient::Instance()->IsConnected(); });
                // and gives the later connect time to have its own channel held first: the
                // core would then be left holding this earlier, replaced one.
                Eventually(
                    [&] {
                        std::lock_guard<std::mutex> hold(lock);
                        return made.size() > 1 && QexonClient::Instance()->Channel() == made[1];
                    },
                    1000);
            });
            connectTo(token.c_str(), new NamedFreedConnect(acks, "earlier"));
            {
                std::unique_lock<std::mutex> hold(lock);
                earlierReturned = true;
                changed.notify_all();
                ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10),
                                             [&] { return later.joinable(); }));
            }
            ASSERT_TRUE(Eventually([&] {
                auto heard = acks->Get();
                return std::count_if(heard.begin(), heard.end(), [](const std::string& s) {
                           return s.rfind("later", 0) == 0;
                       }) >= 2;
            }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more comes
            // The earlier listener was let go unheard.
            Strings heard{"earlier freed"};
            heard.insert(heard.end(), c.heard.begin(), c.heard.end());
            EXPECT_EQ(acks->Get(), heard);
            EXPECT_EQ(QexonClient::Instance()->UserId(), c.userId);
            CStorage* store = CStorage::GetInstance();
            EXPECT_EQ(store->IsOpen() ? store->CurrentUserId() : "", c.userId);
            EXPECT_EQ(QexonClient::Instance()->IsConnected(), !c.userId.empty());
            {
                std::lock_guard<std::mutex> hold(lock);
                ASSERT_EQ(made.size(), 2u);
                EXPECT_EQ(QexonClient::Instance()->Channel(), made[1]);
            }
            disconnect(4);
            ASSERT_TRUE(QmtpShutdown(2, 10000));
        }
}

TEST_F(EndToEndTest, KickedConnectionIsReported) {
    Connect();
    int64_t id = SaveMessage("u2", 1, "QX:TxtMsg", "me", "{}", "");
    ASSERT_GT(id, 0);
    server.Kick("me", 1);
    ASSERT_TRUE(Eventually([&] {
        auto s = statuses->Get();
        return std::find(s.begin(), s.end(), "status 1001") != s.end();
    }));
    // The listener hears first; the state changes right after, on the channel thread.
    // What was still sending then reads as failed.
    EXPECT_TRUE(Eventually([&] {
        return !QexonClient::Instance()->IsConnected() &&
               Sql("SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(id)) == "20";
    }));
}

TEST_F(EndToEndTest, BlacklistedSenderGets405AndTheMessageReadsSent) {
    server.AddToBlacklist("u2", "me");
    Connect();
    int64_t id = SaveMessage("u2", 1, "QX:TxtMsg", "me", "{}", "");
    SendMessage("u2", 1, 3, "QX:TxtMsg", "{}", "", id, new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"ack 405"});
    EXPECT_EQ(Sql("SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(id)), "30");
    EXPECT_TRUE(server.Inbox("u2").empty());
}

TEST_F(EndToEndTest, SyncAfterConnectingDropsDuplicatesAndCountsDown) {
    for (const char* text : {"a", "b", "c"})
        ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", text, 3), 0);
    server.SetPullDuplicates(true);
    Connect();
    auto heard = Wait(received, 3);
    EXPECT_EQ(heard, (Strings{"msg u2 a id=row dir=1 left=2", "msg u2 b id=row dir=1 left=1",
                              "msg u2 c id=row dir=1 left=0"}));
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE"), "3");
    ASSERT_TRUE(Eventually([&] { return !QexonClient::Instance()->Syncing(); }));
    int64_t syncTime = 0;
    CStorage::GetInstance()->GetSyncTime(syncTime);
    EXPECT_EQ(syncTime, server.Inbox("me").back().sendTime);
}

// A pushed message that the user deleted stays deleted: its push moved the stored sync time
// past it, so no later sync brings it back, neither a forced one, nor the one after a
// reconnection, nor the one after a restart of the client.
TEST_F(EndToEndTest, ADeletedPushedMessageStaysDeleted) {
    const auto synced = [&](size_t pullsBefore) {
        return Eventually([&] {
            return Queries("pullMsg") > pullsBefore && !QexonClient::Instance()->Syncing();
        });
    };
    Connect();
    ASSERT_TRUE(synced(0)); // the login's sync
    ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", "{\"content\":\"hi\"}", 3), 0);
    ASSERT_EQ(Wait(received, 1).size(), 1u);
    const int64_t id = std::stoll(Sql("SELECT id FROM QXT_MESSAGE"));
    ASSERT_EQ(DeleteMessage(&id, 1), 1);
    ASSERT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE"), "0");

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"a sync", [] {}},
        {"a reconnection",
         [&] {
             disconnect(2);
             Connect();
         }},
        {"a restart",
         [&] {
             Restart();
             Connect();
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t pulls = Queries("pullMsg");
        step.run();
        // A sync of the test's own: the first step starts none.
        QexonClient::Instance()->StartSync(true);
        ASSERT_TRUE(synced(pulls));
        EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE"), "0");
        EXPECT_EQ(received->Get().size(), 1u);
    }
}

// Hands every command to the channel as the core does, and notes on which channel each
// sync went out.
class SyncChannelWatch : public ICommandTransport {
public:
    void Send(bool query, CQmtpWork* channel, const char* topic, const char* targetId, int qos,
              const void* bytes, size_t size, ICallback* callback) override {
        if (query && std::string(topic) == "pullMsg") {
            std::lock_guard<std::mutex> guard(lock_);
            syncChannels_.push_back(channel);
        }
        if (query)
            SendQuery(channel, topic, targetId, qos, 0, bytes, size, callback);
        else
            SendPublish(channel, topic, targetId, qos, 0, bytes, size, callback);
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        syncChannels_.clear();
    }
    // True once a sync went out on another channel than this one.
    bool SyncedWithout(CQmtpWork* channel) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::any_of(syncChannels_.begin(), syncChannels_.end(),
                           [channel](CQmtpWork* c) { return c != channel; });
    }

private:
    std::mutex lock_;
    std::vector<CQmtpWork*> syncChannels_;
};

// The channel's answer can be handled before the connect that made the channel has stored
// it: the client thread's sync then goes out without the new channel and fails. The core
// still syncs over the new channel as soon as it holds it, not at the next forced sync.
TEST_F(EndToEndTest, AConnectAnsweredBeforeItHoldsItsChannelStillSyncs) {
    // Outlives every command the client thread sends; unset only after the channel is gone.
    static SyncChannelWatch watch;
    SetCommandTransport(&watch);
    struct Unset {
        ~Unset() {
            QexonClient::SetChannelMadeProbe(nullptr);
            disconnect(2);
            QmtpShutdown(2, 10000);
            SetCommandTransport(nullptr);
        }
    } unset;
    struct Case {
        const char* name;
        bool connectedBefore;
    };
    for (const Case& c : {Case{"a first connect", false}, Case{"a reconnection", true}}) {
        SCOPED_TRACE(c.name);
        if (c.connectedBefore) {
            Connect();
            ASSERT_TRUE(Eventually(
                [&] { return Queries("pullMsg") > 0 && !QexonClient::Instance()->Syncing(); }));
            disconnect(2);
        }
        watch.Clear();
        bool staged = false;
        // On the connecting thread: holds the made channel back from the core until the
        // answer was handled and the sync it started went out without that channel.
        QexonClient::SetChannelMadeProbe([&](CQmtpWork* made) {
            staged = Eventually([&] { return watch.SyncedWithout(made); });
        });
        const size_t pulls = Queries("pullMsg");
        connectTo(token.c_str(), new ConnectRecorder(acks));
        QexonClient::SetChannelMadeProbe(nullptr);
        ASSERT_TRUE(staged);
        EXPECT_EQ(Wait(acks, 1), Strings{"connect 0 me"});
        acks->list.clear();
        EXPECT_TRUE(Eventually([&] { return Queries("pullMsg") > pulls; }, 5000));
        disconnect(2);
        ASSERT_TRUE(QmtpShutdown(2, 10000));
    }
}

TEST_F(EndToEndTest, GroupsWithTheSameAndADifferentHash) {
    Connect();
    TargetEntry groups[2];
    groups[0].Set("g2", "Two");
    groups[1].Set("g1", "One");
    server.SetGroups("me", {{"g1", "One"}, {"g2", "Two"}});
    SyncGroups(groups, 2, new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"ack 0"});
    EXPECT_EQ(CStorage::GetInstance()->GetGroupIds().size(), 0u); // same hash: store untouched
    server.SetGroups("me", {{"g1", "One"}});
    SyncGroups(groups, 2, new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 2), (Strings{"ack 0", "ack 0"}));
    EXPECT_EQ(server.Groups("me").size(), 2u);
    EXPECT_EQ(CStorage::GetInstance()->GetGroupIds().size(), 2u);
}

TEST_F(EndToEndTest, ChatRoomJoinedPulledAndLeft) {
    server.JoinRoom("r1", "u2");
    ASSERT_EQ(server.Send("u2", 4, "r1", "QX:TxtMsg", "earlier", 3), 0);
    Connect();
    JoinChatRoom("r1", 4, 10, new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"ack 0"});
    EXPECT_EQ(Wait(received, 1), Strings{"msg r1 earlier id=row dir=1 left=0"});
    EXPECT_EQ(server.RoomMembers("r1").count("me"), 1u);
    // A message in the room is announced and pulled.
    ASSERT_EQ(server.Send("u2", 4, "r1", "QX:TxtMsg", "now", 3), 0);
    auto heard = Wait(received, 2);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[1].substr(0, 10), "msg r1 now");
    QuitChatRoom("r1", 4, new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 2), (Strings{"ack 0", "ack 0"}));
    EXPECT_EQ(QexonClient::Instance()->ChatRoomId(), "");
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE WHERE target_id='r1'"), "0");
}

TEST_F(EndToEndTest, DiscussionCreatedWithMembers) {
    Connect();
    TargetEntry invited[2];
    invited[0].Set("u2", "");
    invited[1].Set("u3", "");
    CreateInviteDiscussion("trip", invited, 2, new CreateRecorder(acks));
    auto heard = Wait(acks, 1);
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_EQ(heard[0].rfind("created ", 0), 0u) << heard[0];
    std::string id = heard[0].substr(8);
    auto state = server.Discussion(id);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->name, "trip");
    CDiscussionInfo info;
    ASSERT_TRUE(CStorage::GetInstance()->GetDiscussionInfo(id.c_str(), &info));
    EXPECT_EQ(info.memberIds.ToString(), "me\nu2\nu3");
    // Read back from the server.
    GetDiscussionInfo(id.c_str(), 2, 1, new DiscussionRecorder(acks));
    heard = Wait(acks, 2);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].substr(0, 5 + id.size() + 6), "info " + id + "|trip|");
}

TEST_F(EndToEndTest, BlacklistRoundTrip) {
    Connect();
    addToBlacklist("u2", new AckRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"ack 0"});
    getBlacklistStatus("u2", new BizRecorder(acks));
    getBlacklist(new BlacklistRecorder(acks));
    auto heard = Wait(acks, 3);
    EXPECT_EQ(heard, (Strings{"ack 0", "biz 0 101", "list u2"}));
    removeFromBlacklist("u2", new AckRecorder(acks));
    Wait(acks, 4);
    getBlacklistStatus("u2", new BizRecorder(acks));
    EXPECT_EQ(Wait(acks, 5).back(), "biz 0 0");
    EXPECT_TRUE(server.Blacklist("me").empty());
}

TEST_F(EndToEndTest, PushBlockingFromTheServerThenFromTheStore) {
    Connect();
    BlockGroup("g1", 3, true, new BizRecorder(acks));
    EXPECT_EQ(Wait(acks, 1), Strings{"biz 0 100"});
    EXPECT_TRUE(server.PushBlocked("me", 'D', "g1"));
    // Answered from the store: no query goes out.
    GetBlockPush("g1", 3, 0, new BizRecorder(acks));
    EXPECT_EQ(acks->Get().back(), "biz 0 100");
    EXPECT_EQ(Queries("qryDPush"), 0u);
    // Asked of the server.
    GetBlockPush("u2", 1, 1, new BizRecorder(acks));
    EXPECT_EQ(Wait(acks, 3).back(), "biz 0 0");
}

TEST_F(EndToEndTest, UserInformationStoreFirst) {
    Connect();
    GetUserInfo("u2", new UserRecorder(acks), 0);
    EXPECT_EQ(Wait(acks, 1), Strings{"user u2|Ann|p/u2"});
    GetUserInfo("u2", new UserRecorder(acks), 0);
    EXPECT_EQ(acks->Get().back(), "user u2|Ann|p/u2"); // answered inside the call
    EXPECT_EQ(Queries("userInf"), 1u);
    GetUserInfo("nobody", new UserRecorder(acks), 1);
    auto heard = Wait(acks, 3);
    EXPECT_EQ(heard.back().rfind("error ", 0), 0u) << heard.back();
}

TEST_F(EndToEndTest, EveryScriptedFailureReachesItsListenerOnce) {
    Connect();
    struct Case {
        const char* topic;
        testbed::ScriptedFailure failure;
        std::function<void()> call;
        const char* heard;
    };
    const Case cases[] = {
        {"addBlack",
         {testbed::Failure::Status, 500, ""},
         [&] { addToBlacklist("u2", new AckRecorder(acks)); },
         "ack 500"},
        {"getBlack",
         {testbed::Failure::NoPayload, 0, ""},
         [&] { getBlacklist(new BlacklistRecorder(acks)); },
         "error 903"},
        {"userInf",
         {testbed::Failure::Payload, 0, std::string("\xFF\xFF", 2)},
         [&] { GetUserInfo("u3", new UserRecorder(acks), 1); },
         "user ||"},
        {"qryPPush",
         {testbed::Failure::Status, 2, ""},
         [&] { GetBlockPush("u3", 1, 1, new BizRecorder(acks)); },
         "biz 0 0"},
        {"dizInf",
         {testbed::Failure::Status, 406, ""},
         [&] { GetDiscussionInfo("d9", 2, 1, new DiscussionRecorder(acks)); },
         "error 406"},
        {"joinGrp",
         {testbed::Failure::Twice, 0, ""},
         [&] {
             TargetEntry g;
             g.Set("g5", "Five");
             JoinGroup(&g, new AckRecorder(acks));
         },
         "ack 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        acks->list.clear();
        server.Script(c.topic, c.failure);
        c.call();
        EXPECT_EQ(Wait(acks, 1), Strings{c.heard});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(acks->Get().size(), 1u);
    }
}

using testbed::JumpingClock;

// A query the server answers late, garbles, resets or leaves silent reaches
// its listener exactly once: with the late answer, or with the channel's
// time-out when no answer comes.
TEST_F(EndToEndTest, QueriesTheServerMishandlesAreAnsweredOnce) {
    // Outlives the channel thread, and is unset however the test ends: a
    // failed assertion must not leave the channel reading a dead clock.
    static JumpingClock clock;
    qx::SetClock(&clock);
    struct Unset {
        ~Unset() { qx::SetClock(nullptr); }
    } unset;
    Connect();
    const auto blacklist = [&] { addToBlacklist("u2", new AckRecorder(acks)); };
    // The core's connected flag outlives a lost connection, and the server
    // sees a new login before the client has read its answer: the channel is
    // ready again only once every login the server took was answered to the
    // client, the later ones as reconnections (10004).
    const auto online = [&] {
        const size_t logins = server.Frames(testbed::qmtp::kConnect).size();
        const auto heard = statuses->Get();
        const auto reconnections = size_t(std::count(heard.begin(), heard.end(), "status 10004"));
        return server.Online("me") && QexonClient::Instance()->IsConnected() &&
               reconnections + 1 == logins;
    };

    server.Script("addBlack", {testbed::Failure::Late, 0, ""});
    blacklist();
    // Released only once held: a query still on its way would be held after
    // the release and never answered.
    ASSERT_TRUE(Eventually([&] { return Queries("addBlack") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(acks->Get().empty()) << "nothing before the late answer";
    server.ReleaseLate();
    EXPECT_EQ(Wait(acks, 1), Strings{"ack 0"});

    // Without an answer the channel's 30 s end the wait.
    for (testbed::Failure failure :
         {testbed::Failure::Garbage, testbed::Failure::Reset, testbed::Failure::Silence}) {
        SCOPED_TRACE(int(failure));
        acks->list.clear();
        ASSERT_TRUE(Eventually(online));
        const size_t sent = Queries("addBlack");
        server.Script("addBlack", {failure, 0, ""});
        blacklist();
        ASSERT_TRUE(Eventually([&] { return Queries("addBlack") > sent; }));
        // A broken connection may end the wait at once; silence never does.
        bool early = Eventually([&] { return !acks->Get().empty(); }, 300);
        EXPECT_FALSE(early && failure == testbed::Failure::Silence) << "answered before its time";
        if (!early)
            clock.Jump(31'000);
        EXPECT_EQ(Wait(acks, 1), Strings{"ack 900"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(acks->Get().size(), 1u);
    }
    disconnect(2);
    EXPECT_TRUE(QmtpShutdown(2, 10000));
}

// A sync that fails, whether the server answers an error or never answers, ends the sync:
// a new message announced by a notice meanwhile is pulled at once, not at the forced sync
// three minutes later. The message reaches only the inbox (the server is stopped while it
// is sent), so only a pull brings it.
TEST_F(EndToEndTest, ANoticeAfterAFailedSyncIsPulledAtOnce) {
    // Outlives the channel thread, and is unset however the test ends.
    static JumpingClock clock;
    const ChannelClock channelClock(&clock);
    struct Case {
        const char* name;
        testbed::ScriptedFailure failure;
        bool timesOut; // the failure comes only with the channel's time-out
    };
    const Case cases[] = {
        {"an error answer", {testbed::Failure::Status, 500, ""}, false},
        {"no answer", {testbed::Failure::Silence, 0, ""}, true},
    };
    Connect();
    ASSERT_TRUE(
        Eventually([&] { return Queries("pullMsg") > 0 && !QexonClient::Instance()->Syncing(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts after a sync that went well, as the forced one would end.
        const size_t before = Queries("pullMsg");
        QexonClient::Instance()->StartSync(true);
        ASSERT_TRUE(Eventually(
            [&] { return Queries("pullMsg") > before && !QexonClient::Instance()->Syncing(); }));
        received->list.clear();
        const std::string text = std::string("{\"content\":\"") + c.name + "\"}";
        server.Stop();
        ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", text, 3), 0);
        server.Restart();
        const int64_t sent = server.Inbox("me").back().sendTime;
        const size_t pulls = Queries("pullMsg");
        server.Script("pullMsg", c.failure);
        // The first notice starts the sync that fails; the second comes while it runs or
        // once it has failed.
        server.PushNotice("me", 1, sent);
        ASSERT_TRUE(Eventually([&] { return Queries("pullMsg") > pulls; }));
        server.PushNotice("me", 1, sent);
        if (c.timesOut) {
            ASSERT_TRUE(
                Eventually([&] { return QexonClient::Instance()->PendingSyncCount() == 1; }));
            clock.Jump(31'000);
        }
        EXPECT_EQ(Wait(received, 1, 5000), Strings{"msg u2 " + text + " id=row dir=1 left=0"});
        EXPECT_TRUE(Eventually([&] { return !QexonClient::Instance()->Syncing(); }));
        EXPECT_EQ(Queries("pullMsg"), pulls + 2);
    }
}

// A text lies on the server only (its push was lost while the server was stopped). The
// pull that would bring it is answered, but the client does not keep the answer: the store,
// held by another connection (BEGIN EXCLUSIVE), refuses the batch, or the answer comes after
// the client's time-out. The server counts the connection in step all the same, and the next
// text's push carries the sync time: that text is stored and heard, but the stored sync time
// stays before the first one, which the next sync brings.
TEST_F(EndToEndTest, ATextBehindAPullTheClientDidNotKeepStillArrives) {
    // Outlives the channel thread, and is unset however the test ends.
    static JumpingClock clock;
    const ChannelClock channelClock(&clock);
    const auto notice = [&] { server.PushNotice("me", 1, server.Inbox("me").back().sendTime); };
    struct Case {
        const char* name;
        std::function<void()> miss; // a pull whose answer the client does not keep
    };
    const Case cases[] = {
        {"held-store",
         [&] {
             sqlite3* other = nullptr;
             ASSERT_EQ(sqlite3_open((root + "/app/me/storage").c_str(), &other), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             const size_t pulls = Queries("pullMsg");
             notice();
             // Ends once the store has given up waiting for the lock.
             const bool refused = Synced(pulls);
             sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
             sqlite3_close(other);
             ASSERT_TRUE(refused);
         }},
        {"late-answer",
         [&] {
             server.Script("pullMsg", {testbed::Failure::Late, 0, ""});
             const size_t pulls = Queries("pullMsg");
             notice();
             ASSERT_TRUE(Eventually([&] { return Queries("pullMsg") > pulls; }));
             clock.Jump(31'000);
             ASSERT_TRUE(Eventually([&] { return !QexonClient::Instance()->Syncing(); }));
             server.ReleaseLate();
         }},
    };
    Connect();
    ASSERT_TRUE(Synced(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = std::string("first-") + c.name;
        const std::string second = std::string("second-") + c.name;
        server.Stop();
        ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", first, 3), 0);
        server.Restart();
        c.miss();
        ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", second, 3), 0);
        ASSERT_TRUE(Eventually([&] { return Heard(second) == 1; }));
        EXPECT_EQ(Heard(first), 0u);
        const size_t pulls = Queries("pullMsg");
        QexonClient::Instance()->StartSync(true);
        ASSERT_TRUE(Synced(pulls));
        EXPECT_EQ(Heard(first), 1u);
        EXPECT_EQ(Heard(second), 1u);
        EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE WHERE content IN ('" + first + "','" +
                      second + "')"),
                  "2");
    }
}

// While a pull the client did not keep holds the sync time, a text comes that the user
// deletes, and a message that is never kept (persistent flag 0). A later sync pulls from
// before both: the client's own timed sync, the one after she logs out, another user logs
// in, has his pull stored and logs out, and she logs in again, or the one after the client
// restarts. The deleted text stays deleted and each was heard once. A text the held store
// refused to keep comes with that sync.
TEST_F(EndToEndTest, WhatWasHeardBehindAPullTheClientDidNotKeepComesOnce) {
    // Outlives the channel thread, and is unset however the test ends.
    static JumpingClock clock;
    const ChannelClock channelClock(&clock);
    sqlite3* other = nullptr;
    // Another connection holds the store: what the client writes meanwhile is refused once
    // its wait for the lock ends.
    const auto holdStore = [&] {
        ASSERT_EQ(sqlite3_open((root + "/app/me/storage").c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    };
    const auto releaseStore = [&] {
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        other = nullptr;
    };
    std::string tag; // names this round's texts
    struct Case {
        const char* name;
        std::function<void()> miss;
        bool refuses; // a text the store did not keep: "refused-" and the round's tag
    };
    const Case cases[] = {
        {"error-answer",
         [&] {
             server.Script("pullMsg", {testbed::Failure::Status, 500, ""});
             const size_t pulls = Queries("pullMsg");
             QexonClient::Instance()->StartSync(true);
             ASSERT_TRUE(Synced(pulls));
         },
         false},
        {"late-answer",
         [&] {
             server.Script("pullMsg", {testbed::Failure::Late, 0, ""});
             const size_t pulls = Queries("pullMsg");
             QexonClient::Instance()->StartSync(true);
             ASSERT_TRUE(Eventually([&] { return Queries("pullMsg") > pulls; }));
             clock.Jump(31'000);
             ASSERT_TRUE(Eventually([&] { return !QexonClient::Instance()->Syncing(); }));
             server.ReleaseLate();
         },
         false},
        {"held-store-batch",
         [&] {
             holdStore();
             const size_t pulls = Queries("pullMsg");
             QexonClient::Instance()->StartSync(true);
             const bool refused = Synced(pulls);
             releaseStore();
             ASSERT_TRUE(refused);
         },
         false},
        {"held-store-push",
         [&] {
             holdStore();
             const bool sent = server.Send("u2", 1, "me", "QX:TxtMsg", "refused-" + tag, 3) == 0;
             // Pushes are handled in turn: once this one is heard, the text's was refused.
             const bool after =
                 server.Send("u2", 1, "me", "QX:StatusMessage", "after-" + tag, 0) == 0;
             const bool refused = Eventually([&] { return Heard("after-" + tag) == 1; });
             releaseStore();
             ASSERT_TRUE(sent && after && refused);
         },
         true},
    };
    // She logs out, another user logs in, has his pull stored (it brings a text for him), and
    // logs out; a text comes for her while she is away (her pull brings it after the rest),
    // and she logs in again.
    const auto anotherUserBetween = [&](const std::string& tag) {
        disconnect(4);
        const std::string his = "for-u3-" + tag;
        ASSERT_EQ(server.Send("u2", 1, "u3", "QX:TxtMsg", his, 3), 0);
        connectTo(server.IssueToken("u3").c_str(), new ConnectRecorder(acks));
        ASSERT_EQ(Wait(acks, 1), Strings{"connect 0 u3"});
        acks->list.clear();
        ASSERT_TRUE(Eventually([&] { return Heard(his) == 1; }));
        disconnect(4);
        const std::string away = "away-" + tag;
        ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", away, 3), 0);
        Connect();
        ASSERT_TRUE(Eventually([&] { return Heard(away) == 1; }));
        ASSERT_TRUE(Eventually([&] { return !QexonClient::Instance()->Syncing(); }));
    };
    struct Later {
        const char* name;
        std::function<void(const std::string& tag)> sync;
    };
    const Later laters[] = {
        {"her timed sync",
         [&](const std::string&) {
             const size_t pulls = Queries("pullMsg");
             clock.Jump(QexonClient::kForcedSyncMs + 1);
             ASSERT_TRUE(Synced(pulls));
         }},
        {"another user between", anotherUserBetween},
        {"a restart",
         [&](const std::string&) {
             Restart();
             const size_t pulls = Queries("pullMsg");
             Connect();
             ASSERT_TRUE(Synced(pulls));
         }},
    };
    Connect();
    ASSERT_TRUE(Synced(0));
    for (const auto& later : laters)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(later.name) + ", " + c.name);
            tag = std::string(later.name) + "-" + c.name;
            const std::string refused = "refused-" + tag;
            received->list.clear();
            c.miss();
            if (c.refuses) {
                EXPECT_EQ(Heard(refused), 0u);
            }
            const std::string text = "deleted-" + tag;
            const std::string status = "status-" + tag;
            ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", text, 3), 0);
            ASSERT_TRUE(Eventually([&] { return Heard(text) == 1; }));
            const int64_t id =
                std::stoll(Sql("SELECT id FROM QXT_MESSAGE WHERE content='" + text + "'"));
            ASSERT_EQ(DeleteMessage(&id, 1), 1);
            ASSERT_EQ(server.Send("u2", 1, "me", "QX:StatusMessage", status, 0), 0);
            ASSERT_TRUE(Eventually([&] { return Heard(status) == 1; }));
            later.sync(tag);
            EXPECT_EQ(Heard(text), 1u);
            EXPECT_EQ(Heard(status), 1u);
            EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE WHERE content='" + text + "'"), "0");
            if (c.refuses) {
                EXPECT_EQ(Heard(refused), 1u);
                EXPECT_EQ(Heard("after-" + tag), 1u);
                EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE WHERE content='" + refused + "'"),
                          "1");
            }
        }
}

// Hears as MessageRecorder does and, on hearing one text, disconnects (code 2) and has two
// more texts sent: the user leaves while a sync hands messages on, as texts keep coming.
class DisconnectingRecorder : public MessageListener {
public:
    DisconnectingRecorder(CallsPtr calls, std::string trigger, std::function<void()> then)
        : recorder_(std::move(calls)), trigger_(std::move(trigger)), then_(std::move(then)) {}
    void OnReceived(const CMessageInfo* info, int32_t left) override {
        recorder_.OnReceived(info, left);
        if (info->content.ToString() != trigger_ || fired_)
            return;
        disconnect(2);
        then_();
        fired_ = true;
    }
    bool Fired() const { return fired_.load(); }

private:
    MessageRecorder recorder_;
    std::string trigger_;
    std::function<void()> then_;
    std::atomic<bool> fired_{false};
};

// Texts wait on the server while the client is away. The sync after the connection hands
// them on, and the user disconnects on hearing the first (more texts come meanwhile), then
// comes back: the client reconnects, or restarts. Every text is stored once and heard
// once: what the sync stored is handed on though the connection is gone, and nothing is
// stored while it could not be heard, so the next connection's sync brings it.
TEST_F(EndToEndTest, TextsAroundADisconnectAreEachStoredAndHeardOnce) {
    struct Case {
        const char* name;
        std::function<void()> comeBack;
    };
    const Case cases[] = {
        {"reconnection", [&] { Connect(); }},
        {"restart",
         [&] {
             Restart();
             Connect();
         }},
    };
    std::vector<std::string> texts;
    const auto send = [&](const std::string& text) {
        texts.push_back(text);
        return server.Send("u2", 1, "me", "QX:TxtMsg", text, 3);
    };
    Connect();
    ASSERT_TRUE(Synced(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnect(2);
        const std::string name = c.name;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(send(name + "-waiting-" + std::to_string(i)), 0);
        // Outlives every delivery: the fixture's listener is back before the next connect.
        auto& leaving = *static_cast<DisconnectingRecorder*>(
            listeners
                .emplace_back(std::make_unique<DisconnectingRecorder>(
                    received, name + "-waiting-0",
                    [&, name] {
                        for (int i = 0; i < 2; ++i)
                            send(name + "-around-" + std::to_string(i));
                    }))
                .get());
        SetMessageListener(&leaving);
        Connect();
        ASSERT_TRUE(Eventually([&] { return leaving.Fired(); }));
        ASSERT_TRUE(Eventually([&] { return !QexonClient::Instance()->Syncing(); }));
        SetMessageListener(receiver.get());
        c.comeBack();
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(send(name + "-after-" + std::to_string(i)), 0);
        EXPECT_TRUE(Eventually([&] {
            return std::all_of(texts.begin(), texts.end(),
                               [&](const std::string& t) { return Heard(t) > 0; });
        }));
    }
    // A last sync hands on nothing again.
    const size_t pulls = Queries("pullMsg");
    QexonClient::Instance()->StartSync(true);
    ASSERT_TRUE(Synced(pulls));
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Heard(text), 1u);
        EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE WHERE content='" + text + "'"), "1");
    }
    EXPECT_EQ(received->Get().size(), texts.size());
}

// The end of messaging comes while the sync after a connection hands on a large batch,
// spaced as on a phone (a whole batch would take longer than the end waits): the hand-on
// stops before its next message, the end waits for none of the rest, nothing is heard after
// it, the client thread has ended, and every text of the batch is stored, for the store and
// the next start to show.
TEST_F(EndToEndTest, TheEndStopsAPulledBatchBetweenMessagesAndKeepsItStored) {
    constexpr int kTexts = 800;
    for (int i = 0; i < kTexts; ++i)
        ASSERT_EQ(server.Send("u2", 1, "me", "QX:TxtMsg", "t" + std::to_string(i), 3), 0);
    QexonClient::SetDeliverySpacingMs(15);
    Connect();
    ASSERT_TRUE(Eventually([&] { return received->Get().size() >= 3; }));
    EXPECT_TRUE(ShutdownClient(10000));
    const size_t heard = received->Get().size();
    EXPECT_LT(heard, size_t(kTexts));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(received->Get().size(), heard);
    EXPECT_FALSE(QexonClient::Instance()->ThreadRunning());
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE"), std::to_string(kTexts));
    // Nothing connects after the end.
    connectTo(token.c_str(), new ConnectRecorder(acks));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(QmtpLiveChannels(), 0);
    EXPECT_TRUE(acks->Get().empty());
}

} // namespace
