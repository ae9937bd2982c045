// The flat entry points: their checks and refusals, what they log, and the
// connect path as far as the channel reports to it over loopback.
#include "CMd5.h"
#include "CommandTestSupport.h"
#include "Database.h"
#include "LoopbackSockets.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxLog.h"
#include "QxSdk.h"
#include "Storage.h"
#include "lookup/NavLookup.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Listeners that also record being freed, so a refusal shows as "freed" alone.
class FreedAck : public PublishAckListener {
public:
    explicit FreedAck(CallsPtr calls) : calls_(std::move(calls)) {}
    ~FreedAck() override { calls_->Add("freed"); }
    void OnAck(int32_t status) override {
        calls_->Add("ack " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

class FreedBiz : public BizAckListener {
public:
    explicit FreedBiz(CallsPtr calls) : calls_(std::move(calls)) {}
    ~FreedBiz() override { calls_->Add("freed"); }
    void OnAck(int32_t status, int32_t value) override {
        calls_->Add("biz " + std::to_string(status) + " " + std::to_string(value));
        delete this;
    }

private:
    CallsPtr calls_;
};

class FreedUser : public UserInfoListener {
public:
    explicit FreedUser(CallsPtr calls) : calls_(std::move(calls)) {}
    ~FreedUser() override { calls_->Add("freed"); }
    void OnResponse(const char* id, const char*, const char*) override {
        calls_->Add(std::string("user ") + id);
        delete this;
    }
    void OnError(int32_t status) override {
        calls_->Add("error " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

class FreedConnect : public ConnectAckListener {
public:
    explicit FreedConnect(CallsPtr calls) : calls_(std::move(calls)) {}
    ~FreedConnect() override { calls_->Add("freed"); }
    void OnResponse(int32_t code, const char* text) override {
        calls_->Add("connect " + std::to_string(code) + " " + (text ? text : "(null)"));
        delete this;
    }

private:
    CallsPtr calls_;
};

class EntryPointTest : public StoreDir {
protected:
    void SetUp() override {
        StoreDir::SetUp();
        calls = std::make_shared<Calls>();
    }
    void TearDown() override {
        transport.Drain();
        QxResetClient();
        CStorage::ResetInstance();
        StoreDir::TearDown();
    }
    QexonClient* Init() {
        return InitClient("app", "com.example", "dev", root.c_str(), root.c_str());
    }

    FakeTransport transport;
    CallsPtr calls;
};

using Strings = std::vector<std::string>;

TEST_F(EntryPointTest, WithoutAClientOnlyConnectAnswers) {
    connectTo("token", new FreedConnect(calls));
    EXPECT_EQ(calls->Get(), (Strings{"connect 10000 (null)", "freed"}));
    calls->list.clear();
    TargetEntry g;
    ASSERT_TRUE(g.Set("g1", "G"));
    SendMessage("u1", 1, 3, "QX:TxtMsg", "{}", "", 1, new FreedAck(calls));
    addToBlacklist("u1", new FreedAck(calls));
    QuitDiscussion("d1", new FreedAck(calls));
    JoinGroup(&g, new FreedAck(calls));
    JoinChatRoom("r1", 4, 1, new FreedAck(calls));
    getBlacklistStatus("u1", new FreedBiz(calls));
    GetBlockPush("u1", 1, 0, new FreedBiz(calls));
    GetUserInfo("u1", new FreedUser(calls), 0);
    // Each listener is freed unheard; none is called.
    EXPECT_EQ(calls->Get(), Strings(8, "freed"));
    EXPECT_TRUE(transport.Log().empty());
    EXPECT_EQ(RegisterMessageType("QX:TxtMsg", 3), 0);
}

TEST_F(EntryPointTest, StoreEntryPointsWithoutAStore) {
    CDataBuffer out;
    int32_t types[] = {1, 2};
    int64_t ids[] = {1};
    EXPECT_EQ(GetTotalUnreadCount(), -1);
    EXPECT_EQ(GetUnreadCount("u1", 1), -1);
    EXPECT_EQ(SaveMessage("u1", 1, "QX:TxtMsg", "me", "{}", ""), -1);
    EXPECT_EQ(GetCateUnreadCount(types, 2), 0);
    EXPECT_EQ(GetConversationList(types, 2, &out), 0);
    EXPECT_EQ(GetPagedMessage("u1", 1, -1, 10, &out), 0);
    EXPECT_EQ(DeleteMessage(ids, 1), 0);
    EXPECT_EQ(SetIsTop("u1", 1, true), 0);
    EXPECT_EQ(ClearConversations(types, 2), 0);
    EXPECT_EQ(SetTextMessageDraft("u1", 1, "d"), 0);
}

TEST_F(EntryPointTest, InitClientChecksItsArgumentsAndRunsOnce) {
    std::string missing = root + "/missing";
    EXPECT_EQ(InitClient(nullptr, "n", "d", root.c_str(), root.c_str()), nullptr);
    EXPECT_EQ(InitClient("app", "n", "d", missing.c_str(), root.c_str()), nullptr);
    EXPECT_EQ(InitClient("app", "n", "d", root.c_str(), missing.c_str()), nullptr);
    EXPECT_EQ(QexonClient::Instance(), nullptr);
    QexonClient* first = Init();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->ThreadRunning());
    EXPECT_EQ(InitClient("other", "x", "y", root.c_str(), root.c_str()), first);
    EXPECT_EQ(RegisterMessageType("QX:TxtMsg", 3), 1);
    EXPECT_EQ(first->RegisteredBits("QX:TxtMsg").value_or(-1), 3);
}

TEST_F(EntryPointTest, InitUpgradesEveryUsersStore) {
    std::filesystem::create_directories(root + "/app/old");
    std::string sql;
    for (const auto& [table, create] : CDatabase::GetCreateTexts("1.0100", false))
        sql += create + ";";
    sql += CDatabase::GetVersionRow("1.0100") + ";";
    std::string file = root + "/app/old/storage";
    Rows(file, sql);
    ASSERT_EQ(One(file, "SELECT database_version FROM QXT_VERSION"), "1.0100");
    ASSERT_NE(Init(), nullptr);
    EXPECT_EQ(One(file, "SELECT database_version FROM QXT_VERSION"), "1.1000");
}

TEST_F(EntryPointTest, DebugMarkerFileSwitchesBothLogsOn) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    std::ofstream(QexonClient::kDebugMarkerFile) << "";
    EXPECT_FALSE(QxLogEnabled());
    testing::internal::CaptureStdout();
    QexonClient* client = Init();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(QxLogEnabled());
    EXPECT_TRUE(qx::ChannelLogging());
    QxSetLogEnabled(false);
    qx::SetChannelLogging(false);
}

class EnvironmentRecorder : public EnvironmentChangeNotifyListener {
public:
    EnvironmentRecorder(CallsPtr calls, std::string name)
        : calls_(std::move(calls)), name_(std::move(name)) {}
    void OnResponse(int32_t status, const char* text) override {
        calls_->Add(name_ + " " + std::to_string(status) + " " + (text ? text : "(null)"));
    }

private:
    CallsPtr calls_;
    std::string name_;
};

TEST_F(EntryPointTest, EnvironmentNoticeWithoutAChannelIsAnsweredInsideTheCall) {
    ASSERT_NE(Init(), nullptr);
    EnvironmentRecorder first(calls, "first"), later(calls, "later");
    EnvironmentChangeNotify(105, "", 0, &first);
    // The listener of the first notice is kept for every later one.
    EnvironmentChangeNotify(101, "1", 1, &later);
    EXPECT_EQ(calls->Get(), (Strings{"first 0 (null)", "first 0 (null)"}));
}

TEST_F(EntryPointTest, RefusalsAnswerTheirCodeOrFreeTheListener) {
    QexonClient* client = Init();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->SetUserId("me"));
    struct Case {
        const char* name;
        std::function<void()> call;
        Strings heard;
    };
    const Case cases[] = {
        {"user info without id",
         [&] { GetUserInfo(nullptr, new FreedUser(calls), 0); },
         {"error 10002", "freed"}},
        {"push state without target",
         [&] { GetBlockPush("", 1, 0, new FreedBiz(calls)); },
         {"biz 10002 0", "freed"}},
        {"push state null target",
         [&] { GetBlockPush(nullptr, 3, 0, new FreedBiz(calls)); },
         {"biz 10002 0", "freed"}},
        {"block without target",
         [&] { BlockGroup(nullptr, 3, true, new FreedBiz(calls)); },
         {"freed"}},
        {"send without content",
         [&] { SendMessage("u1", 1, 3, "QX:TxtMsg", nullptr, "", 1, new FreedAck(calls)); },
         {"freed"}},
        {"send without target",
         [&] { SendMessage(nullptr, 1, 3, "QX:TxtMsg", "{}", "", 1, new FreedAck(calls)); },
         {"freed"}},
        {"blacklist without id", [&] { addToBlacklist(nullptr, new FreedAck(calls)); }, {"freed"}},
        {"join group without entry", [&] { JoinGroup(nullptr, new FreedAck(calls)); }, {"freed"}},
        {"groups without array", [&] { SyncGroups(nullptr, 2, new FreedAck(calls)); }, {"freed"}},
        {"chat room without id",
         [&] { JoinChatRoom(nullptr, 4, 1, new FreedAck(calls)); },
         {"freed"}},
        {"rename without name",
         [&] { RenameDiscussion("d1", nullptr, new FreedAck(calls)); },
         {"freed"}},
        {"connect without token", [&] { connectTo(nullptr, new FreedConnect(calls)); }, {"freed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->list.clear();
        c.call();
        EXPECT_EQ(calls->Get(), c.heard);
    }
    EXPECT_TRUE(transport.Log().empty());
    // An empty group list is a list.
    calls->list.clear();
    SyncGroups(nullptr, 0, new FreedAck(calls));
    EXPECT_EQ(transport.Topics(), Strings{"uGcmpr"});
}

TEST_F(EntryPointTest, SavedMessageIsSendingOnlyWhileConnected) {
    QexonClient* client = Init();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->SetUserId("me"));
    EXPECT_EQ(GetTotalUnreadCount(), 0);
    int64_t offline = SaveMessage("u1", 1, "QX:TxtMsg", "me", "{\"a\":1}", "");
    client->SetConnected(true);
    int64_t online = SaveMessage("u1", 1, "QX:TxtMsg", "me", "{\"a\":2}", "");
    client->SetConnected(false);
    ASSERT_GT(offline, 0);
    ASSERT_GT(online, 0);
    std::string file = root + "/app/me/storage";
    EXPECT_EQ(One(file, "SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(offline)),
              "20");
    // Going offline marked the sending one failed as well.
    EXPECT_EQ(One(file, "SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(online)),
              "20");
    EXPECT_EQ(SaveMessage(nullptr, 1, "QX:TxtMsg", "me", "{}", ""), -1);
}

// A refused id is not cut to fit, and the user before it keeps nothing open:
// whatever arrives next must not be filed under the previous user.
TEST_F(EntryPointTest, OverLongUserIdIsRefusedNotCut) {
    QexonClient* client = Init();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->SetUserId(std::string(63, 'a').c_str()));
    EXPECT_FALSE(client->SetUserId(std::string(64, 'a').c_str()));
    EXPECT_EQ(client->UserId(), "");
    EXPECT_FALSE(CStorage::GetInstance()->IsOpen());
    EXPECT_EQ(GetTotalUnreadCount(), -1);
}

// The current user id and the open store always name the same user, however threads
// switch between users, one of them with an id the core refuses. The first switch is
// held half done (its id set, its store not yet open) while two more are asked for: they
// wait for it (here the wait for them ends at its bound), so whatever order they then
// take, id and store agree. Were they let through, the first would open its store under
// another's id.
TEST_F(EntryPointTest, UserIdAndStoreSwitchTogether) {
    QexonClient* client = Init();
    ASSERT_NE(client, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    int finished = 0;
    QexonClient::SetUserSwitchProbe([&](const std::string& userId) {
        if (userId != "a")
            return;
        std::unique_lock<std::mutex> hold(lock);
        held = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    });
    struct Unset {
        ~Unset() { QexonClient::SetUserSwitchProbe(nullptr); }
    } unset;
    std::thread first([&] { client->SetUserId("a"); });
    {
        std::unique_lock<std::mutex> hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return held; }));
    }
    std::vector<std::thread> others;
    for (std::string userId : {std::string("b"), std::string(64, 'x')})
        others.emplace_back([&, userId] {
            client->SetUserId(userId.c_str());
            std::lock_guard<std::mutex> hold(lock);
            ++finished;
            changed.notify_all();
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(2), [&] { return finished == 2; });
        released = true;
        changed.notify_all();
    }
    first.join();
    for (auto& t : others)
        t.join();
    CStorage* store = CStorage::GetInstance();
    EXPECT_EQ(client->UserId(), store->IsOpen() ? store->CurrentUserId() : "");
}

// Disconnecting answers whether the store's interrupted sends could be marked
// failed: with no store open they cannot.
TEST_F(EntryPointTest, DisconnectAnswersTheStoreReset) {
    QexonClient* client = Init();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Disconnect(2), 0);
    ASSERT_TRUE(client->SetUserId("me"));
    EXPECT_EQ(client->Disconnect(2), 1);
}

TEST_F(EntryPointTest, CallsAreLoggedWhileTheDebugLogIsOn) {
    QxSetLogEnabled(true);
    testing::internal::CaptureStdout();
    connectTo("s3cret-token", new FreedConnect(calls));
    SetIsTop("u1", 2, true);
    GetUserInfo("u9", new FreedUser(calls), 1);
    const char bytes[] = "abc";
    SendFileWithUrl("u2", 1, 2, bytes, 3, nullptr);
    DownFileWithUrl("u3", 1, 4, "http://127.0.0.1/f", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    QxSetLogEnabled(false);
    // The call is logged, its token never.
    EXPECT_THAT(out, testing::ContainsRegex(
                         R"(\[[0-9]+\] CC-Biz:Call connectTo\(\): token:\[\(hidden\)\] )"));
    EXPECT_THAT(out, testing::Not(testing::HasSubstr("s3cret")));
    EXPECT_THAT(out,
                testing::HasSubstr("CC-Biz:Call SetIsTop() targetId[u1] category[2] bTop[TRUE]"));
    EXPECT_THAT(out, testing::HasSubstr("CC-Biz:Call GetUserInfo() userId[u9] fetchRemote[true]"));
    EXPECT_THAT(out, testing::HasSubstr("] CC-Biz:Call SendFileWithUrl() targetId[u2] "
                                        "categoryId[1] nType[2]  nl[3]\n\n"));
    EXPECT_THAT(out, testing::HasSubstr("] CC-Biz:Call DownFileWithUrl() targetId[u3] "
                                        "categoryId[1] nType[4] pszUrl[http://127.0.0.1/f]\n"));
}

// Hears a connect's answer and notes whether the store was open at that moment.
class StoreAtAnswer : public ConnectAckListener {
public:
    StoreAtAnswer(CallsPtr calls, std::function<void()> heard)
        : calls_(std::move(calls)), heard_(std::move(heard)) {}
    ~StoreAtAnswer() override { calls_->Add("freed"); }
    void OnResponse(int32_t code, const char* text) override {
        calls_->Add(CStorage::GetInstance()->IsOpen() ? "store open" : "store closed");
        calls_->Add("connect " + std::to_string(code) + " " + (text ? text : "(null)"));
        heard_();
        delete this;
    }

private:
    CallsPtr calls_;
    std::function<void()> heard_;
};

// A failed connect over loopback: the lookup address refuses, the channel
// reports the failure, and the core opens the store of the user who last
// connected with that token before the listener hears of it. Here the failure
// comes before the connect holds its channel, so the connect answers its
// listener itself, while the last user's store is still being looked for.
TEST_F(EntryPointTest, FailedConnectOpensTheLastUsersStore) {
    // A closed port could become some other test's listener meanwhile.
    const testbed::RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0);
    qx::SetResolver(qx::ResolveLoopbackOnly);
    qx::SetLoopTurnMs(50);
    SetDefaultNavUrl("http://127.0.0.1:" + std::to_string(refusing.Port()) + "/nav");

    QexonClient* client = Init();
    ASSERT_NE(client, nullptr);
    // "me" connected earlier with this token: its store holds the session. It
    // is written directly, with no channel of its own whose late failure
    // could switch the user while the test runs.
    ASSERT_TRUE(client->SetUserId("me"));
    ASSERT_TRUE(CStorage::GetInstance()->SaveSession(CMd5("tok").HexDigest().c_str()));
    CStorage::GetInstance()->Close();

    // Finding the last user takes half a second here, or until the listener
    // has heard.
    std::mutex lock;
    std::condition_variable wake;
    bool heard = false;
    QexonClient::SetUserSwitchProbe([&](const std::string&) {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, std::chrono::milliseconds(500), [&] { return heard; });
    });
    // The channel fails at once; the connect takes its channel only after it has.
    QexonClient::SetChannelMadeProbe(
        [](CQmtpWork*) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });

    connectTo("tok", new StoreAtAnswer(calls, [&] {
                  std::lock_guard<std::mutex> guard(lock);
                  heard = true;
                  wake.notify_all();
              }));
    QexonClient::SetChannelMadeProbe(nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (calls->Get().size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QexonClient::SetUserSwitchProbe(nullptr);
    // The lookup could not connect to its server.
    EXPECT_EQ(calls->Get(), (Strings{"store open", "connect 902 nav error.", "freed"}));
    EXPECT_TRUE(CStorage::GetInstance()->IsOpen());
    EXPECT_EQ(client->UserId(), "me");
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(QmtpShutdown(2, 10000));
    QxResetClient();
    EXPECT_TRUE(QmtpResetProcessState());
}

} // namespace
