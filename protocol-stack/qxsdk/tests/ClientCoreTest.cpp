// The receiving side of the client core against a fake channel: server pushes,
// the message sync with its queue of notices and forced sync, and chat-room
// pulls with their cancellation.
#include "CSMsg.pb.h"
#include "ChildProcess.h"
#include "CommandTestSupport.h"
#include "Commands.h"
#include "QxClock.h"
#include "Storage.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace sdk = com::qexon::sdk;
using namespace qx::vectors;

namespace {

class ClientCoreTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        qx::SetClock(&clock);
        receiver = std::make_unique<MessageRecorder>(calls);
        client->SetMessageListener(receiver.get());
        client->SetConnected(true);
    }
    void TearDown() override {
        qx::SetClock(nullptr);
        ClientFixture::TearDown();
    }
    void Push(const std::string& topic, const std::string& bytes) {
        client->HandlePublish(topic.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size(), nullptr);
    }
    void PushMessage(const sdk::DownStreamMessage& m) {
        Push("s_msg", m.SerializePartialAsString());
    }
    void Notice(int type, int64_t time) {
        sdk::NotifyMsg n;
        n.set_type(type);
        n.set_time(time);
        Push("s_ntf", n.SerializeAsString());
    }
    std::string Count(const std::string& where = "1") {
        return Sql("SELECT count(*) FROM QXT_MESSAGE WHERE " + where);
    }
    void Pull(Answer answer) {
        client->StartSync(false);
        transport.AnswerNext(std::move(answer));
    }
    // Logged in as `user`, connected.
    void LogIn(const std::string& user) {
        ASSERT_TRUE(client->SetUserId(user.c_str()));
        client->SetConnected(true);
    }
    // How many times a message with this content has been handed on.
    long Heard(const std::string& content) const {
        const auto all = calls->Get();
        return std::count_if(all.begin(), all.end(), [&](const std::string& call) {
            return call.find(" " + content + " id=") != std::string::npos;
        });
    }
    // The server's copy of a pushed message, as a pull brings it.
    static sdk::DownStreamMessage Copy(sdk::DownStreamMessage m, int64_t flags) {
        m.set_flags(flags);
        return m;
    }
    std::string StoreOf(const std::string& user) const {
        return root + "/app/" + user + "/storage";
    }
    // The user's store refuses to write a message with this content, as a busy or full one
    // would.
    void Refuse(const std::string& content, const std::string& user = "me") {
        One(StoreOf(user), "CREATE TRIGGER refuse BEFORE INSERT ON QXT_MESSAGE WHEN NEW.content='" +
                               content + "' BEGIN SELECT RAISE(ABORT,'busy'); END;");
    }
    // The ways a received message goes unstored (missed), after which pushes leave the sync
    // time until a pull's answer is stored. Some leave the core not connected; each leaves it
    // serving the user it served before, "me" unless told.
    struct Miss {
        const char* name;
        std::function<void(const sdk::DownStreamMessage& missed)> run;
    };
    std::vector<Miss> Misses(const std::string& user = "me") {
        const auto unrefuse = [this, user] { One(StoreOf(user), "DROP TRIGGER refuse"); };
        return {
            {"a pull that timed out", [&](const auto&) { Pull(Status(900)); }},
            {"a pull answered with an error", [&](const auto&) { Pull(Status(500)); }},
            {"a pull answer that is not a message", [&](const auto&) { Pull(Ok(FromHex("FF"))); }},
            {"a pulled batch the store refused",
             [=, this](const auto& missed) {
                 Refuse(missed.content(), user);
                 Pull(Ok(Batch({missed}, missed.sendtime())));
                 unrefuse();
             }},
            {"a flagged push the store refused",
             [=, this](const auto& missed) {
                 Refuse(missed.content(), user);
                 PushMessage(missed);
                 unrefuse();
             }},
            {"a push while not connected",
             [&](const auto& missed) {
                 client->SetConnected(false);
                 PushMessage(missed);
             }},
            {"a push after a logout, before the login",
             [=, this](const auto& missed) {
                 client->Disconnect(4);
                 PushMessage(missed);
                 ASSERT_TRUE(client->SetUserId(user.c_str()));
             }},
            {"a pull's answer after the connection went",
             [&](const auto& missed) {
                 client->StartSync(false);
                 client->SetConnected(false);
                 transport.AnswerNext(Ok(Batch({missed}, missed.sendtime())));
             }},
        };
    }

    qx::ManualClock clock;
    std::unique_ptr<MessageRecorder> receiver;
};

// --- "s_msg" ---

TEST_F(ClientCoreTest, PushedMessagesAreStoredAndHandedOnByTheirBits) {
    client->RegisterMessageType("QX:Note", 1); // stored, not counted
    struct Case {
        const char* name;
        sdk::DownStreamMessage message;
        const char* heard;  // nullptr: nothing
        const char* stored; // rows with that content afterwards
    };
    const Case cases[] = {
        {"stored and counted", Down("u1", 1, "", "c1", 100, 0x30), "msg u1 c1 id=row dir=1 left=0",
         "1"},
        {"neither stored nor counted", Down("u1", 1, "", "c2", 101, 0),
         "msg u1 c2 id=0 dir=1 left=0", "0"},
        {"registered type wins over flags", Down("u1", 1, "", "c3", 102, 0, "QX:Note"),
         "msg u1 c3 id=row dir=1 left=0", "1"},
        {"group under its channel", Down("u2", 3, "g1", "c4", 103, 0x10),
         "msg g1 c4 id=row dir=1 left=0", "1"},
        {"own chat-room message comes back", Down("me", 4, "r1", "c5", 104, 0x10),
         "msg r1 c5 id=row dir=0 left=0", "1"},
        {"duplicate of the first", Down("u1", 1, "", "c1", 100, 0x30), nullptr, "1"},
        {"group without channel id", Down("u2", 3, "", "c6", 105, 0x30), nullptr, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = calls->Get().size();
        PushMessage(c.message);
        auto heard = calls->Get();
        if (c.heard) {
            ASSERT_EQ(heard.size(), before + 1);
            EXPECT_EQ(heard.back(), c.heard);
        } else {
            EXPECT_EQ(heard.size(), before);
        }
        EXPECT_EQ(Count("content='" + c.message.content() + "'"), c.stored);
    }
    EXPECT_EQ(store.GetUnreadCount("u1", 1), 1); // c1 counted, c3 not
}

TEST_F(ClientCoreTest, OutOfRangeTypeIsHandledAsPrivate) {
    std::string bytes = FromHex(kDownStreamPrivate);
    bytes[5] = 7; // field 2 holds 7
    std::string flagged = bytes;
    flagged.back() = 0x11; // flags: store and sync
    Push("s_msg", flagged);
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"msg u1 {} id=row dir=1 left=0"});
    EXPECT_EQ(Sql("SELECT target_id, category_id FROM QXT_MESSAGE"), "u1|1");
}

TEST_F(ClientCoreTest, GarbledPushIsDroppedWhole) {
    std::string bytes = FromHex(kDownStreamGroup);
    for (size_t cut : {size_t(3), size_t(12), bytes.size() - 1}) {
        Push("s_msg", bytes.substr(0, cut));
    }
    Push("s_msg", FromHex("0A FF FF FF FF 0F")); // a length beyond the payload
    Push("s_msg", std::string());
    EXPECT_TRUE(calls->Get().empty());
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(SyncTime(), 0);
}

TEST_F(ClientCoreTest, SyncFlagRaisesTheSyncTimeOnlyForPushes) {
    PushMessage(Down("u1", 1, "", "a", 500, 0x10)); // no sync flag
    EXPECT_EQ(SyncTime(), 0);
    // Kept as designed: a flagged push before the first sync after a connect
    // raises the sync time.
    PushMessage(Down("u1", 1, "", "b", 600, 0x11));
    EXPECT_EQ(SyncTime(), 600);
    PushMessage(Down("u1", 1, "", "c", 550, 0x11)); // older: the time never goes back
    EXPECT_EQ(SyncTime(), 600);
    EXPECT_EQ(Count(), "3");
}

// A pushed message that carries the sync time is stored together with it: one that is
// not kept at all moves it, and one already stored too. When the store cannot write the
// message (refused here by a trigger, as a full disk would refuse it), the sync time stays
// and nothing is handed on, so the next sync pulls it.
TEST_F(ClientCoreTest, FlaggedPushThatCannotBeStoredLeavesTheSyncTime) {
    store.SetSyncTime(100);
    Sql("CREATE TRIGGER refuse_b BEFORE INSERT ON QXT_MESSAGE WHEN NEW.content='b' BEGIN "
        "SELECT RAISE(ABORT,'disk full'); END;");
    PushMessage(Down("u1", 1, "", "c", 600, 0x01));
    EXPECT_EQ(SyncTime(), 600);
    PushMessage(Down("u1", 1, "", "d", 700, 0x10));
    PushMessage(Down("u1", 1, "", "d", 700, 0x11));
    EXPECT_EQ(SyncTime(), 700);
    PushMessage(Down("u1", 1, "", "b", 800, 0x11));
    EXPECT_EQ(SyncTime(), 700);
    EXPECT_EQ(Count("content='b'"), "0");
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"msg u1 c id=0 dir=1 left=0",
                                                      "msg u1 d id=row dir=1 left=0"}));
}

// After a pull whose answer the store did not keep, or a pushed message it did not keep,
// the server may hold a message the client never stored, and count it delivered: an
// answer that comes after the client's time-out goes out all the same, and pushes then
// carry the sync time. They are still stored and heard, but leave the stored sync time
// until a later pull's answer is stored; the next sync then starts before the missed
// message and brings it. Nothing received is stored while the core is not connected (a
// push or a pull's answer still reaching a channel that is being torn down): stored then,
// it could not be heard, and the pull after the next connection would find it stored and
// never hand it on.
TEST_F(ClientCoreTest, NoPushMovesTheSyncTimePastWhatTheStoreDidNotKeep) {
    int64_t base = 1000;
    for (const auto& c : Misses()) {
        SCOPED_TRACE(c.name);
        base += 1000;
        store.SetSyncTime(base);
        calls->list.clear();
        const auto missed = Down("u1", 1, "", "missed " + std::to_string(base), base + 100, 0x11);
        const auto pushed = Down("u2", 1, "", "pushed " + std::to_string(base), base + 200, 0x11);
        c.run(missed);
        EXPECT_TRUE(calls->Get().empty());
        EXPECT_EQ(Count("content='" + missed.content() + "'"), "0");
        EXPECT_EQ(SyncTime(), base);
        client->SetConnected(true);
        PushMessage(pushed);
        EXPECT_EQ(SyncTime(), base) << "a push moved the sync time past the missed message";
        EXPECT_EQ(calls->Get(),
                  std::vector<std::string>{"msg u2 " + pushed.content() + " id=row dir=1 left=0"});
        // The next sync brings the missed message; from then on pushes move the sync time.
        Pull(Ok(Batch({missed, pushed}, base + 200)));
        EXPECT_EQ(SyncTime(), base + 200);
        EXPECT_EQ(calls->Get().back(), "msg u1 " + missed.content() + " id=row dir=1 left=0");
        EXPECT_EQ(Count("content='" + missed.content() + "'"), "1");
        PushMessage(Down("u2", 1, "", "later " + std::to_string(base), base + 300, 0x11));
        EXPECT_EQ(SyncTime(), base + 300);
        EXPECT_EQ(calls->Get().size(), 3u);
    }
}

// While the sync time is held, the pull that ends the hold starts before every push heard
// meanwhile and brings it again (the server's copy, without the sync flag). A text the user
// deleted in between stays deleted, and a message that is not kept is not heard twice; the
// missed message comes all the same. Another unkept pull and a lost connection before that
// pull do not end the hold.
TEST_F(ClientCoreTest, APullEndingAHoldBringsNothingHeardDuringItAgain) {
    int64_t base = 1000;
    for (const auto& c : Misses()) {
        SCOPED_TRACE(c.name);
        base += 1000;
        store.SetSyncTime(base);
        calls->list.clear();
        const std::string at = std::to_string(base);
        const auto missed = Down("u1", 1, "", "missed " + at, base + 100, 0x11);
        const auto text = Down("u2", 1, "", "text " + at, base + 200, 0x11);
        const auto status = Down("u2", 1, "", "status " + at, base + 300, 0x01, "QX:StatusMessage");
        c.run(missed);
        client->SetConnected(true);
        PushMessage(text);
        ASSERT_EQ(Count("content='" + text.content() + "'"), "1");
        const int64_t id =
            std::stoll(Sql("SELECT id FROM QXT_MESSAGE WHERE content='" + text.content() + "'"));
        ASSERT_TRUE(store.DeleteMessages(&id, 1));
        PushMessage(status);
        const std::vector<std::string> heard{"msg u2 " + text.content() + " id=row dir=1 left=0",
                                             "msg u2 " + status.content() + " id=0 dir=1 left=0"};
        EXPECT_EQ(calls->Get(), heard);
        Pull(Status(500));
        client->SetConnected(false);
        client->SetConnected(true);
        Pull(Ok(Batch({missed, Copy(text, 0x10), Copy(status, 0)}, base + 300)));
        EXPECT_EQ(SyncTime(), base + 300);
        auto all = heard;
        all.push_back("msg u1 " + missed.content() + " id=row dir=1 left=0");
        EXPECT_EQ(calls->Get(), all);
        EXPECT_EQ(Count("content='" + text.content() + "'"), "0");
        EXPECT_EQ(Count("content='" + missed.content() + "'"), "1");
    }
}

// A hold of the sync time and what it remembers are the user's own. Her pull is left
// unkept; she hears a text, which she deletes, and a message that is never kept; she may be
// kicked (a login elsewhere); she leaves, and other users come and go meanwhile, their pulls
// stored and their own holds ended. When she is back, pushes still leave her sync time, and
// the pull that ends her hold brings neither the deleted text nor the status message a
// second time; the missed message comes all the same. The others' pushes move their own
// sync times.
TEST_F(ClientCoreTest, AHoldAndWhatItRemembersOutlastOtherUsersOfTheCore) {
    const auto logOut = [&] { client->Disconnect(4); };
    // Another user comes, hears a text that moves his sync time (unless he is held too: his
    // pull left unkept first) and a status message, has a pull of his stored, and leaves.
    const auto visit = [&](const std::string& user, int64_t at, bool held) {
        LogIn(user);
        const int64_t before = SyncTime();
        if (held)
            Pull(Status(500));
        const std::string tag = user + " " + std::to_string(at);
        const auto note = Down("u3", 1, "", "note " + tag, at, 0x11);
        const auto status = Down("u3", 1, "", "status " + tag, at + 1, 0, "QX:StatusMessage");
        const auto pulled = Down("u3", 1, "", "pulled " + tag, at + 2, 0x10);
        PushMessage(note);
        PushMessage(status);
        EXPECT_EQ(SyncTime(), held ? before : at) << user;
        if (held)
            Pull(Ok(Batch({Copy(note, 0x10), Copy(status, 0), pulled}, at + 2)));
        else
            Pull(Ok(Batch({pulled}, at + 2)));
        EXPECT_EQ(SyncTime(), at + 2) << user;
        for (const auto& m : {note, status, pulled})
            EXPECT_EQ(Heard(m.content()), 1) << m.content();
        logOut();
    };
    // How she is away: kicked (a login elsewhere) or not, logged out or not, and who logs in
    // here meanwhile (held: with a hold of his own).
    struct Visitor {
        const char* user;
        bool held;
    };
    struct Away {
        const char* name;
        bool kicked;
        bool logsOut;
        std::vector<Visitor> visitors;
    };
    const Away aways[] = {
        {"out and in", false, true, {}},
        {"another user's pull stored", false, true, {{"u8", false}}},
        {"two other users in turn", false, true, {{"u8", false}, {"u9", false}}},
        {"another user's own hold ended", false, true, {{"u9", true}}},
        {"kicked, then another user", true, false, {{"u8", false}}},
        {"another user without a logout", false, false, {{"u9", false}}},
    };
    int64_t base = 1000;
    for (const auto& away : aways)
        for (const auto& c : Misses()) {
            SCOPED_TRACE(std::string(away.name) + ", " + c.name);
            base += 1000;
            store.SetSyncTime(base);
            const std::string at = std::to_string(base);
            const auto missed = Down("u1", 1, "", "missed " + at, base + 100, 0x11);
            const auto text = Down("u2", 1, "", "text " + at, base + 200, 0x11);
            const auto status =
                Down("u2", 1, "", "status " + at, base + 300, 0x01, "QX:StatusMessage");
            const auto later = Down("u2", 1, "", "later " + at, base + 400, 0x11);
            c.run(missed);
            client->SetConnected(true);
            PushMessage(text);
            ASSERT_EQ(Count("content='" + text.content() + "'"), "1");
            const int64_t id = std::stoll(
                Sql("SELECT id FROM QXT_MESSAGE WHERE content='" + text.content() + "'"));
            ASSERT_TRUE(store.DeleteMessages(&id, 1));
            PushMessage(status);
            if (away.kicked)
                client->ReportStatus(1001, "kick");
            if (away.logsOut)
                logOut();
            int64_t visitAt = base + 500;
            for (const auto& v : away.visitors)
                visit(v.user, visitAt += 10, v.held);
            LogIn("me");
            PushMessage(later);
            EXPECT_EQ(SyncTime(), base) << "her sync time moved past the missed message";
            Pull(Ok(
                Batch({missed, Copy(text, 0x10), Copy(status, 0), Copy(later, 0x10)}, base + 400)));
            EXPECT_EQ(SyncTime(), base + 400);
            EXPECT_EQ(Count("content='" + text.content() + "'"), "0") << "the deleted text is back";
            EXPECT_EQ(Heard(text.content()), 1);
            EXPECT_EQ(Heard(status.content()), 1);
            EXPECT_EQ(Heard(later.content()), 1);
            EXPECT_EQ(Heard(missed.content()), 1);
            EXPECT_EQ(Count("content='" + missed.content() + "'"), "1");
        }
}

// What a push heard while the sync time was held is remembered for the user who heard it
// only, in her store, for up to 4,096 pushes of hers: past that her oldest is forgotten and
// comes once more with the pull that ends her hold.
TEST_F(ClientCoreTest, PushesHeardDuringAHoldAreRememberedPerUserAndBounded) {
    constexpr size_t kKept = 4096;
    Pull(Status(500));
    std::vector<sdk::DownStreamMessage> statuses;
    for (size_t i = 0; i <= kKept; ++i) {
        statuses.push_back(
            Down("u2", 1, "", "s" + std::to_string(i), int64_t(i) + 1, 0, "QX:StatusMessage"));
        PushMessage(statuses.back());
    }
    ASSERT_EQ(calls->Get().size(), kKept + 1);
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_SYNC_HEARD"), std::to_string(kKept));
    calls->list.clear();
    Pull(Ok(Batch(statuses, int64_t(kKept) + 1)));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"msg u2 s0 id=0 dir=1 left=0"});
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_SYNC_HEARD"), "0");

    // A group text heard by one user while held is news to the next user of the core.
    calls->list.clear();
    Pull(Status(500));
    const auto group = Down("u2", 3, "g1", "to the group", 9000, 0x11);
    PushMessage(group);
    ASSERT_TRUE(client->SetUserId("u9"));
    Pull(Ok(Batch({group}, 9000)));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"msg g1 to the group id=row dir=1 left=0",
                                                      "msg g1 to the group id=row dir=1 left=0"}));
    EXPECT_EQ(One(root + "/app/u9/storage", "SELECT count(*) FROM QXT_MESSAGE"), "1");
}

// A hold of the sync time and what it remembers are kept in the user's own store: the end of
// the client's process, on its own or killed (SIGKILL) during the hold, does not undo them, nor
// does another user's traffic, 5,000 messages heard during a hold of his (more than a hold
// remembers). For each way a pull goes unkept, a user of its own: her pull is left unkept, she
// hears a text, which she deletes, and a status message; the next user logs in. When each is
// back, after the end, pushes still leave her sync time, and the pull that ends her hold brings
// neither the deleted text nor the status message a second time; the missed message comes.
TEST_F(ClientCoreTest, AHoldAndWhatItRemembersOutlastTheProcessAndOtherUsersTraffic) {
    // Only what failed in a child counts against it.
    const auto failures = [] {
        const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int n = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            n += result->GetTestPartResult(i).failed() ? 1 : 0;
        return n;
    };
    enum class End { Exit, Kill, Traffic };
    const struct {
        const char* name;
        End end;
    } ends[] = {
        {"the process ends on its own", End::Exit},
        {"the process is killed", End::Kill},
        {"another user hears 5,000 messages during a hold of his", End::Traffic},
    };
    for (size_t e = 0; e < std::size(ends); ++e) {
        SCOPED_TRACE(ends[e].name);
        const End end = ends[e].end;
        struct Hers {
            std::string user;
            int64_t base;
            sdk::DownStreamMessage missed, text, status, later;
        };
        std::vector<Hers> users;
        for (size_t w = 0; w < Misses().size(); ++w) {
            const std::string user = "e" + std::to_string(e) + "w" + std::to_string(w);
            const int64_t base = 1000 * int64_t(w + 1);
            users.push_back(
                {user, base, Down("u1", 1, "", "missed " + user, base + 100, 0x11),
                 Down("u2", 1, "", "text " + user, base + 200, 0x11),
                 Down("u2", 1, "", "status " + user, base + 300, 0x01, "QX:StatusMessage"),
                 Down("u2", 1, "", "later " + user, base + 400, 0x11)});
        }
        // Her part, for every way in turn; the last user stays logged in.
        const auto holds = [&] {
            for (size_t w = 0; w < users.size(); ++w) {
                const Hers& her = users[w];
                SCOPED_TRACE(Misses(her.user)[w].name);
                LogIn(her.user);
                store.SetSyncTime(her.base);
                Misses(her.user)[w].run(her.missed);
                client->SetConnected(true);
                PushMessage(her.text);
                const std::string where =
                    " FROM QXT_MESSAGE WHERE content='" + her.text.content() + "'";
                ASSERT_EQ(One(StoreOf(her.user), "SELECT count(*)" + where), "1");
                const int64_t id = std::stoll(One(StoreOf(her.user), "SELECT id" + where));
                ASSERT_TRUE(store.DeleteMessages(&id, 1));
                PushMessage(her.status);
                EXPECT_EQ(Heard(her.text.content()), 1);
                EXPECT_EQ(Heard(her.status.content()), 1);
            }
        };
        if (end == End::Traffic) {
            holds();
            LogIn("u9");
            Pull(Status(500));
            for (int i = 0; i < 5000; ++i)
                PushMessage(
                    Down("u4", 1, "", "many " + std::to_string(i), 1, 0, "QX:StatusMessage"));
            EXPECT_EQ(One(StoreOf("u9"), "SELECT count(*) FROM QXT_SYNC_HEARD"), "4096");
            Pull(Ok(Batch({}, 1)));
            client->Disconnect(4);
        } else {
            // An earlier run of the client, in a child process on the same files: it ends on
            // its own (its core shut down, as at the process's exit) or is killed once the
            // holds are in place. No handle on a file crosses the fork.
            store.Close();
            const auto holdsWent = [&] {
                const int before = failures();
                holds();
                return failures() == before;
            };
            if (end == End::Kill) {
                int got = 0;
                KillAfterRecords<int64_t>(
                    [&](int fd) {
                        const int64_t went = holdsWent() ? 1 : 0;
                        if (write(fd, &went, sizeof went) == static_cast<ssize_t>(sizeof went))
                            for (;;)
                                pause();
                    },
                    1, [](int64_t went) { EXPECT_EQ(went, 1) << "in the killed run"; }, got);
                EXPECT_EQ(got, 1);
            } else {
                EXPECT_EQ(ExitOfChild([&] {
                              const bool went = holdsWent();
                              client->Shutdown();
                              store.Close();
                              return went ? 0 : 1;
                          }),
                          0)
                    << "in the run that ended";
            }
            // This process starts anew on the files.
            client = std::make_unique<QexonClient>();
            client->Configure("app", "com.example.app", "device", root.c_str(), root.c_str());
            client->SetMessageListener(receiver.get());
        }
        // Heard here once, or once in the earlier run and not again here.
        const int here = end == End::Traffic ? 1 : 0;
        for (size_t w = 0; w < users.size(); ++w) {
            const Hers& her = users[w];
            SCOPED_TRACE(Misses(her.user)[w].name);
            LogIn(her.user);
            PushMessage(her.later);
            EXPECT_EQ(SyncTime(), her.base) << "her sync time moved past the missed message";
            Pull(Ok(Batch(
                {her.missed, Copy(her.text, 0x10), Copy(her.status, 0), Copy(her.later, 0x10)},
                her.base + 400)));
            EXPECT_EQ(SyncTime(), her.base + 400);
            const auto stored = [&](const sdk::DownStreamMessage& m) {
                return One(StoreOf(her.user),
                           "SELECT count(*) FROM QXT_MESSAGE WHERE content='" + m.content() + "'");
            };
            EXPECT_EQ(stored(her.text), "0") << "the deleted text is back";
            EXPECT_EQ(Heard(her.text.content()), here);
            EXPECT_EQ(Heard(her.status.content()), here);
            EXPECT_EQ(Heard(her.later.content()), 1);
            EXPECT_EQ(Heard(her.missed.content()), 1);
            EXPECT_EQ(stored(her.missed), "1");
        }
    }
}

// The kinds of push whose way to the store the tests below cut into: kept or not, with the
// sync time or without, and a kept text the user deletes before the pull that may bring it
// again.
struct PushOnItsWay {
    const char* name;
    int64_t flags;
    const char* objectName;
    bool deleted;
};
const PushOnItsWay kPushesOnTheirWay[] = {
    {"a text with the sync time, deleted", 0x11, "QX:TxtMsg", true},
    {"a text without the sync time", 0x10, "QX:TxtMsg", false},
    {"a status message with the sync time", 0x01, "QX:StatusMessage", false},
    {"a status message without it", 0x00, "QX:StatusMessage", false},
};

// Runs receive (a push, or a pull answered), and onTheWay on another thread (waited for) while
// what it brings is on its way: received and filed, the store's lock not yet taken.
void ReceiveWithSomethingOnTheWay(CStorage& store, const std::function<void()>& receive,
                                  const std::function<void()>& onTheWay) {
    int runs = 0;
    store.SetReceivedProbe([&] {
        if (runs++ == 0)
            std::thread(onTheWay).join();
    });
    receive();
    store.SetReceivedProbe(nullptr);
    EXPECT_GE(runs, 1) << "nothing received reached the store";
}

// Whether a push finds the sync time held is decided in the step that stores it. A hold that
// begins on another thread while the push is on its way (a pull left unkept, for each way a
// pull goes so) holds that push as one begun before it does: the push leaves the sync time and
// is remembered as heard, so that the pull ending the hold brings neither the text she deleted
// nor the status message a second time, and stores the kept text once; the missed message
// comes.
TEST_F(ClientCoreTest, AHoldBegunWhileAPushIsOnItsWayToTheStoreHoldsThatPush) {
    int64_t base = 1000;
    for (const bool onTheWay : {false, true})
        for (const auto& kind : kPushesOnTheirWay)
            for (const auto& c : Misses()) {
                SCOPED_TRACE(std::string(onTheWay ? "on its way, " : "before it, ") + kind.name +
                             ", " + c.name);
                base += 1000;
                store.SetSyncTime(base);
                const std::string at = std::to_string(base);
                const auto missed = Down("u1", 1, "", "missed " + at, base + 100, 0x11);
                const auto pushed =
                    Down("u2", 1, "", "pushed " + at, base + 200, kind.flags, kind.objectName);
                const bool kept = (kind.flags & 0x10) != 0;
                if (onTheWay) {
                    ReceiveWithSomethingOnTheWay(
                        store, [&] { PushMessage(pushed); }, [&] { c.run(missed); });
                } else {
                    c.run(missed);
                    client->SetConnected(true);
                    PushMessage(pushed);
                }
                client->SetConnected(true);
                EXPECT_EQ(Heard(pushed.content()), 1);
                EXPECT_EQ(SyncTime(), base) << "the push moved the sync time past the missed one";
                const std::string where = "content='" + pushed.content() + "'";
                ASSERT_EQ(Count(where), kept ? "1" : "0");
                if (kind.deleted) {
                    const int64_t id = std::stoll(Sql("SELECT id FROM QXT_MESSAGE WHERE " + where));
                    ASSERT_TRUE(store.DeleteMessages(&id, 1));
                }
                Pull(Ok(Batch({missed, Copy(pushed, kind.flags & ~int64_t(1))}, base + 200)));
                EXPECT_EQ(SyncTime(), base + 200);
                EXPECT_EQ(Heard(pushed.content()), 1) << "the pull brought the push again";
                EXPECT_EQ(Count(where), kept && !kind.deleted ? "1" : "0");
                EXPECT_EQ(Heard(missed.content()), 1);
                EXPECT_EQ(Count("content='" + missed.content() + "'"), "1");
                EXPECT_EQ(Sql("SELECT count(*) FROM QXT_SYNC_HEARD"), "0");
            }
}

// The other ways a push's store changes under it on its way. A hold that ends then (her pull
// stored on another thread) lets the push's sync time move and remembers nothing of it. A
// switch to another user then keeps her push out of his store and off his sync time; it holds
// hers, and her pull brings it once she is back, while a push before that pull leaves her
// sync time.
TEST_F(ClientCoreTest, AHoldEndedOrAUserSwitchedWhileAPushIsOnItsWayCountsForThatPush) {
    int64_t base = 1000;
    for (const auto& kind : kPushesOnTheirWay) {
        SCOPED_TRACE(std::string("the hold ends, ") + kind.name);
        base += 1000;
        store.SetSyncTime(base);
        const std::string at = std::to_string(base);
        const auto missed = Down("u1", 1, "", "missed " + at, base + 100, 0x11);
        const auto pushed =
            Down("u2", 1, "", "pushed " + at, base + 200, kind.flags, kind.objectName);
        Pull(Status(500));
        ReceiveWithSomethingOnTheWay(
            store, [&] { PushMessage(pushed); }, [&] { Pull(Ok(Batch({missed}, base + 100))); });
        const bool flagged = (kind.flags & 1) != 0;
        EXPECT_EQ(SyncTime(), flagged ? base + 200 : base + 100);
        EXPECT_EQ(Sql("SELECT count(*) FROM QXT_SYNC_HEARD"), "0");
        EXPECT_EQ(Heard(pushed.content()), 1);
        EXPECT_EQ(Count("content='" + pushed.content() + "'"), (kind.flags & 0x10) ? "1" : "0");
    }
    for (const auto& kind : kPushesOnTheirWay) {
        SCOPED_TRACE(std::string("another user, ") + kind.name);
        base += 1000;
        LogIn("me");
        store.SetSyncTime(base);
        const std::string at = std::to_string(base);
        const auto pushed =
            Down("u2", 1, "", "pushed " + at, base + 200, kind.flags, kind.objectName);
        const auto later = Down("u2", 1, "", "later " + at, base + 300, 0x11);
        const std::string where = "content='" + pushed.content() + "'";
        ReceiveWithSomethingOnTheWay(
            store, [&] { PushMessage(pushed); }, [&] { LogIn("u9"); });
        EXPECT_EQ(Heard(pushed.content()), 0) << "heard by another user";
        EXPECT_EQ(One(StoreOf("u9"), "SELECT count(*) FROM QXT_MESSAGE WHERE " + where), "0");
        EXPECT_EQ(SyncTime(), 0) << "his sync time moved";
        LogIn("me");
        PushMessage(later);
        EXPECT_EQ(SyncTime(), base) << "her sync time moved past her push";
        Pull(Ok(Batch({Copy(pushed, kind.flags & ~int64_t(1)), Copy(later, 0x10)}, base + 300)));
        EXPECT_EQ(SyncTime(), base + 300);
        EXPECT_EQ(Heard(pushed.content()), 1);
        EXPECT_EQ(Heard(later.content()), 1);
        EXPECT_EQ(Count(where), (kind.flags & 0x10) ? "1" : "0");
    }
}

// Whether a pulled batch finds the sync time held is decided in the step that stores it, as
// for a push. A hold that begins while the batch is on its way (a flagged push the store
// refused), with a push she hears during it, counts for that batch as one begun before it
// does: the batch brings the push neither a second time nor back after she deleted it, and
// stores the missed message.
TEST_F(ClientCoreTest, AHoldBegunWhileAPullIsOnItsWayToTheStoreCountsForThatPull) {
    int64_t base = 1000;
    for (const bool onTheWay : {false, true})
        for (const auto& kind : kPushesOnTheirWay) {
            SCOPED_TRACE(std::string(onTheWay ? "on its way, " : "before it, ") + kind.name);
            base += 1000;
            store.SetSyncTime(base);
            const std::string at = std::to_string(base);
            const auto missed = Down("u1", 1, "", "missed " + at, base + 100, 0x11);
            const auto pushed =
                Down("u2", 1, "", "pushed " + at, base + 200, kind.flags, kind.objectName);
            const std::string where = "content='" + pushed.content() + "'";
            const bool kept = (kind.flags & 0x10) != 0;
            const auto holdAndHear = [&] {
                Refuse(missed.content());
                PushMessage(missed);
                One(StoreOf("me"), "DROP TRIGGER refuse");
                PushMessage(pushed);
                if (kind.deleted) {
                    const int64_t id = std::stoll(Sql("SELECT id FROM QXT_MESSAGE WHERE " + where));
                    ASSERT_TRUE(store.DeleteMessages(&id, 1));
                }
            };
            const auto pull = [&] {
                Pull(Ok(Batch({missed, Copy(pushed, kind.flags & ~int64_t(1))}, base + 200)));
            };
            if (onTheWay) {
                ReceiveWithSomethingOnTheWay(store, pull, holdAndHear);
            } else {
                holdAndHear();
                pull();
            }
            EXPECT_EQ(SyncTime(), base + 200);
            EXPECT_EQ(Heard(pushed.content()), 1) << "the pull brought the push again";
            EXPECT_EQ(Count(where), kept && !kind.deleted ? "1" : "0");
            EXPECT_EQ(Heard(missed.content()), 1);
            EXPECT_EQ(Count("content='" + missed.content() + "'"), "1");
            EXPECT_EQ(Sql("SELECT count(*) FROM QXT_SYNC_HEARD"), "0");
        }
}

// --- "s_ntf" and the sync ---

// Pulled messages reach the listener 10 ms apart unless told otherwise, on the
// stack's clock: three messages cost 30 ms of it.
TEST_F(ClientCoreTest, PulledMessagesAreSpacedTenMillisecondsApart) {
    EXPECT_EQ(QexonClient::kDefaultDeliverySpacingMs, 10);
    QexonClient::SetDeliverySpacingMs(QexonClient::kDefaultDeliverySpacingMs);
    client->StartSync(false);
    const int64_t before = clock.SteadyMs();
    transport.AnswerNext(
        Ok(Batch({Down("u1", 1, "", "a", 600, 0x10), Down("u1", 1, "", "b", 610, 0x10),
                  Down("u2", 1, "", "c", 620, 0x10)},
                 900)));
    EXPECT_EQ(calls->Get().size(), 3u);
    EXPECT_EQ(clock.SteadyMs() - before, 30);
}

// The sync time moves only once what it covers is stored: a crash between the
// two then pulls the messages again instead of skipping them. A trigger notes
// the stored sync time at the moment each message row is written.
TEST_F(ClientCoreTest, SyncTimeMovesOnlyAfterItsMessagesAreStored) {
    store.SetSyncTime(100);
    Sql("CREATE TABLE probe(sync INTEGER); CREATE TRIGGER probe_insert AFTER INSERT ON "
        "QXT_MESSAGE BEGIN INSERT INTO probe SELECT sync_time FROM QXT_SYNC; END;");
    // A pushed message that carries the sync time.
    PushMessage(Down("u1", 1, "", "pushed", 500, 0x11));
    EXPECT_EQ(SyncTime(), 500);
    // A pulled batch.
    client->StartSync(false);
    transport.AnswerNext(
        Ok(Batch({Down("u1", 1, "", "a", 600, 0x10), Down("u2", 1, "", "b", 700, 0x10)}, 900)));
    EXPECT_EQ(SyncTime(), 900);
    EXPECT_EQ(Rows(StoreFile(), "SELECT sync FROM probe"),
              (std::vector<std::string>{"100", "500", "500"}));
}

// A pulled batch and its sync time are stored together or not at all. One message
// the store cannot write (refused here by a trigger, as a full disk would refuse it)
// takes the whole batch back: nothing stored, the sync time where it was, nothing
// handed on. The next sync pulls the same batch and stores and hands on all of it.
TEST_F(ClientCoreTest, BatchThatCannotBeStoredWholeIsPulledAgain) {
    store.SetSyncTime(100);
    Sql("CREATE TRIGGER refuse_b BEFORE INSERT ON QXT_MESSAGE WHEN NEW.content='b' BEGIN "
        "SELECT RAISE(ABORT,'disk full'); END;");
    const std::string batch =
        Batch({Down("u1", 1, "", "a", 600, 0x30), Down("u2", 1, "", "b", 700, 0x30),
               Down("u3", 1, "", "c", 800, 0x30)},
              900);
    client->StartSync(false);
    transport.AnswerNext(Ok(batch));
    EXPECT_FALSE(client->Syncing());
    EXPECT_EQ(SyncTime(), 100);
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_CONVERSATION"), "0");
    EXPECT_TRUE(calls->Get().empty());

    Sql("DROP TRIGGER refuse_b");
    client->StartSync(false);
    transport.AnswerNext(Ok(batch));
    EXPECT_EQ(SyncTime(), 900);
    EXPECT_EQ(Count(), "3");
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"msg u1 a id=row dir=1 left=2",
                                                      "msg u2 b id=row dir=1 left=1",
                                                      "msg u3 c id=row dir=1 left=0"}));
}

// A pulled message is filed as a pushed one: by its registered bits or its flags,
// groups under their channel, the user's own chat-room message as sent, one without
// a conversation dropped, one not kept handed on without a row.
TEST_F(ClientCoreTest, PulledMessagesAreFiledAsPushedOnesAre) {
    client->RegisterMessageType("QX:Note", 1); // stored, not counted
    client->StartSync(false);
    transport.AnswerNext(
        Ok(Batch({Down("u1", 1, "", "c1", 100, 0x30), Down("u1", 1, "", "c2", 101, 0),
                  Down("u1", 1, "", "c3", 102, 0, "QX:Note"), Down("u2", 3, "g1", "c4", 103, 0x10),
                  Down("me", 4, "r1", "c5", 104, 0x10), Down("u2", 3, "", "c6", 105, 0x30)},
                 900)));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{
                                "msg u1 c1 id=row dir=1 left=4", "msg u1 c2 id=0 dir=1 left=3",
                                "msg u1 c3 id=row dir=1 left=2", "msg g1 c4 id=row dir=1 left=1",
                                "msg r1 c5 id=row dir=0 left=0"}));
    EXPECT_EQ(Rows(StoreFile(), "SELECT content, target_id, category_id, message_direction, "
                                "send_status, extra_column1 FROM QXT_MESSAGE ORDER BY id"),
              (std::vector<std::string>{"c1|u1|1|1|30|0", "c3|u1|1|1|30|1", "c4|g1|3|1|30|1",
                                        "c5|r1|4|0|30|1"}));
    EXPECT_EQ(store.GetUnreadCount("u1", 1), 1); // c1 counted, c3 not
    EXPECT_EQ(SyncTime(), 900);
}

TEST_F(ClientCoreTest, SyncBatchDropsDuplicatesAndCountsDown) {
    PushMessage(Down("u1", 1, "", "old", 50, 0x10)); // already stored
    calls->list.clear();
    client->StartSync(false);
    EXPECT_TRUE(client->Syncing());
    transport.AnswerNext(
        Ok(Batch({Down("u1", 1, "", "a", 100, 0x30), Down("u1", 1, "", "old", 50, 0x10),
                  Down("u2", 1, "", "b", 120, 0x30)},
                 900)));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"msg u1 a id=row dir=1 left=1",
                                                      "msg u2 b id=row dir=1 left=0"}));
    EXPECT_EQ(SyncTime(), 900);
    EXPECT_FALSE(client->Syncing());
    // An answer with an older sync time and no messages leaves it.
    client->StartSync(false);
    transport.AnswerNext(Ok(Batch({}, 300)));
    EXPECT_EQ(SyncTime(), 900);
    // An answer that is not a message at all stores and delivers nothing.
    client->StartSync(false);
    transport.AnswerNext(Ok(FromHex("FF")));
    EXPECT_EQ(SyncTime(), 900);
    EXPECT_EQ(calls->Get().size(), 2u);
}

TEST_F(ClientCoreTest, NoticesStartQueueOrIgnore) {
    store.SetSyncTime(1000);
    Notice(1, 1000); // not newer
    Notice(1, 0);
    EXPECT_TRUE(transport.Log().empty());
    Notice(1, 1500);
    EXPECT_EQ(transport.Topics(), std::vector<std::string>{"pullMsg"});
    // While it runs, one queued notice stands for every later one: a sync
    // pulls everything since the stored time, so the newest time is kept.
    Notice(1, 1200);
    Notice(1, 3000);
    Notice(1, 4000);
    Notice(1, 2500);
    EXPECT_EQ(client->PendingSyncCount(), 1u);
    EXPECT_EQ(transport.Log().size(), 1u);
    // The batch brings the sync time to 2000: the queued 4000 is newer and
    // starts the next sync.
    transport.AnswerNext(Ok(Batch({}, 2000)));
    EXPECT_EQ(transport.Topics(), (std::vector<std::string>{"pullMsg", "pullMsg"}));
    EXPECT_EQ(client->PendingSyncCount(), 0u);
    EXPECT_EQ(transport.Log()[1].bytes, FromHex("08 D0 0F 10 00"));
    // A flood of notices during that sync still queues one entry.
    for (int64_t t = 5000; t < 25000; ++t)
        Notice(1, t);
    EXPECT_EQ(client->PendingSyncCount(), 1u);
    transport.AnswerNext(Ok(Batch({}, 4500)));
    EXPECT_EQ(transport.Log().size(), 3u);
    EXPECT_EQ(client->PendingSyncCount(), 0u);
}

// A failed sync ends the sync and leaves the sync time alone; a notice queued while it ran
// starts the next one at once, and a notice after it starts one too.
TEST_F(ClientCoreTest, FailedSyncEndsTheSyncAndPullsWhatWasAnnounced) {
    store.SetSyncTime(1000);
    client->StartSync(false);
    Notice(1, 5000);
    EXPECT_EQ(client->PendingSyncCount(), 1u);
    transport.AnswerNext(Status(900));
    EXPECT_EQ(client->PendingSyncCount(), 0u);
    EXPECT_EQ(transport.Log().size(), 2u); // the queued notice's sync
    EXPECT_TRUE(client->Syncing());
    // That one fails too: with nothing queued the sync ends and nothing more goes out.
    transport.AnswerNext(Status(500));
    EXPECT_FALSE(client->Syncing());
    EXPECT_EQ(transport.Log().size(), 2u);
    EXPECT_EQ(SyncTime(), 1000);
    Notice(1, 6000);
    EXPECT_EQ(transport.Log().size(), 3u);
    transport.AnswerNext(Ok(Batch({}, 6000)));
    EXPECT_FALSE(client->Syncing());
    EXPECT_EQ(SyncTime(), 6000);
}

TEST_F(ClientCoreTest, ClientThreadForcesASyncAfter180Seconds) {
    client->SetConnected(false);
    client->Tick();
    EXPECT_TRUE(transport.Log().empty()); // not connected
    client->SetConnected(true);
    client->Tick(); // a fresh connection syncs at once
    EXPECT_EQ(transport.Log().size(), 1u);
    clock.Advance(QexonClient::kForcedSyncMs);
    client->Tick(); // exactly 180 s: not yet
    EXPECT_EQ(transport.Log().size(), 1u);
    clock.Advance(1);
    client->Tick(); // the first sync never ended: abandoned and started anew
    EXPECT_EQ(transport.Log().size(), 2u);
    transport.AnswerNext(Status(900));
    transport.AnswerNext(Ok(Batch({}, 10)));
    EXPECT_FALSE(client->Syncing());
}

TEST_F(ClientCoreTest, ChatRoomNoticeStartsAPullOfTheJoinedRoom) {
    client->SetChatRoomId("r1");
    Notice(2, 777);
    auto log = transport.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].topic, "chrmPull");
    EXPECT_EQ(log[0].target, "r1");
    EXPECT_EQ(log[0].bytes, FromHex("08 89 06 10 00"));
    EXPECT_EQ(client->ChatCommandCount(), 1u);
    transport.AnswerNext(Ok(Batch({Down("u3", 4, "r1", "hi", 777, 0x10)}, 0)));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"msg r1 hi id=row dir=1 left=0"});
    EXPECT_EQ(client->ChatCommandCount(), 0u);
    EXPECT_EQ(SyncTime(), 0); // chat-room messages never move it
}

// --- chat rooms ---

TEST_F(ClientCoreTest, JoiningPullsTheRoomAndAnotherJoinCancelsThePull) {
    auto acks = std::make_shared<Calls>();
    client->JoinChatRoom("rA", 4, 5, new AckRecorder(acks));
    transport.AnswerNext(Ok());
    EXPECT_EQ(acks->Get(), std::vector<std::string>{"ack 0"});
    auto log = transport.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].topic, "chrmPull");
    EXPECT_EQ(log[1].target, "rA");
    EXPECT_EQ(log[1].bytes, FromHex("08 00 10 05"));
    // Joining B before A's pull is answered cancels that pull.
    client->JoinChatRoom("rB", 4, 0, new AckRecorder(acks));
    transport.AnswerTopic("joinChrm", Ok());
    EXPECT_EQ(client->ChatRoomId(), "rB");
    transport.AnswerTopic("chrmPull", Ok(Batch({Down("u3", 4, "rA", "late", 9, 0x10)}, 0)));
    EXPECT_TRUE(calls->Get().empty());
    EXPECT_EQ(Count(), "0");
    // B's own pull delivers.
    log = transport.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].target, "rB");
    transport.AnswerTopic("chrmPull", Ok(Batch({Down("u3", 4, "rB", "b1", 10, 0x10)}, 0)));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"msg rB b1 id=row dir=1 left=0"});
    EXPECT_EQ(acks->Get(), (std::vector<std::string>{"ack 0", "ack 0"}));
    EXPECT_EQ(client->ChatCommandCount(), 0u);
}

TEST_F(ClientCoreTest, PullAnsweredAfterLeavingDeliversNothing) {
    client->JoinChatRoom("r1", 4, 5, nullptr);
    transport.AnswerNext(Ok());
    client->QuitChatRoom("r1", 4, nullptr);
    // The quit is answered before the pull.
    transport.AnswerTopic("exitChrm", Ok());
    EXPECT_EQ(client->ChatRoomId(), "");
    transport.AnswerTopic("chrmPull", Ok(Batch({Down("u3", 4, "r1", "late", 9, 0x10)}, 0)));
    EXPECT_TRUE(calls->Get().empty());
    EXPECT_EQ(Count(), "0");
    EXPECT_EQ(client->ChatCommandCount(), 0u);
}

TEST_F(ClientCoreTest, FailedJoinHasAlreadyEmptiedTheRoom) {
    client->SetChatRoomId("r0");
    ASSERT_GT(store.SaveMessage("r1", 4, "QX:TxtMsg", "u3", "{}", nullptr, 1, 0, 30, 0, 5), 0);
    auto acks = std::make_shared<Calls>();
    client->JoinChatRoom("r1", 4, 5, new AckRecorder(acks));
    EXPECT_EQ(Count("target_id='r1'"), "0");
    transport.AnswerNext(Status(900));
    EXPECT_EQ(acks->Get(), std::vector<std::string>{"ack 900"});
    EXPECT_EQ(client->ChatRoomId(), "r0");
    EXPECT_EQ(transport.Log().size(), 1u); // no pull
}

TEST_F(ClientCoreTest, QuitDropsTheCurrentRoomsConversation) {
    client->SetChatRoomId("r1");
    ASSERT_GT(store.SaveMessage("r1", 4, "QX:TxtMsg", "u3", "{}", nullptr, 1, 0, 30, 0, 5), 0);
    auto acks = std::make_shared<Calls>();
    client->QuitChatRoom("other", 4, new AckRecorder(acks));
    transport.AnswerNext(Ok());
    EXPECT_EQ(acks->Get(), std::vector<std::string>{"ack 0"});
    EXPECT_EQ(Count("target_id='r1'"), "0");
    EXPECT_FALSE(store.ConversationExists("r1", 4));
    EXPECT_EQ(client->ChatRoomId(), "");
}

// A receive listener that reacts to a chat-room message by asking the core for
// another pull, which the channel answers at once: the second pull must not
// wait for a lock the first one holds.
class CallingBackListener : public MessageListener {
public:
    CallingBackListener(QexonClient* client, CallsPtr calls) : client_(client), calls_(calls) {}
    void OnReceived(const CMessageInfo* info, int32_t) override {
        calls_->Add("msg " + info->content.ToString());
        if (!again_) {
            again_ = true;
            sdk::NotifyMsg n;
            n.set_type(2);
            n.set_time(2);
            std::string bytes = n.SerializeAsString();
            client_->HandlePublish("s_ntf", reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size(), nullptr);
        }
    }

private:
    QexonClient* client_;
    CallsPtr calls_;
    bool again_ = false;
};

TEST_F(ClientCoreTest, ListenerCallingBackDuringAPullDoesNotDeadlock) {
    CallingBackListener listener(client.get(), calls);
    client->SetMessageListener(&listener);
    client->SetChatRoomId("r1");
    transport.SetResponder([](const SentRequest& s) -> std::optional<Answer> {
        if (s.topic != "chrmPull")
            return std::nullopt;
        std::string content = s.bytes == FromHex("08 01 10 00") ? "first" : "second";
        return Ok(Batch({Down("u3", 4, "r1", content, content.size(), 0x10)}, 0));
    });
    Notice(2, 1);
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"msg first", "msg second"}));
    EXPECT_EQ(client->ChatCommandCount(), 0u);
}

} // namespace
