#include "QxClock.h"
#include "StoreFixture.h"

#include <fstream>
#include <rapidjson/document.h>
#include <sys/stat.h>

namespace {

const char* kTxt = "QX:TxtMsg";

class StorageTest : public StoreDir {
protected:
    void SetUp() override {
        StoreDir::SetUp();
        MakeUserDir("me");
        ASSERT_TRUE(store.Open(root.c_str(), "me"));
        file = FileOf("me");
    }

    // A received message of `from` in the private conversation with `from`.
    int64_t Receive(const char* from, const char* content, int64_t sendTime, int32_t type = 1,
                    const char* target = nullptr) {
        return store.SaveMessage(target ? target : from, type, kTxt, from, content, nullptr, 1, 0,
                                 30, 1000, sendTime);
    }
    int64_t Send(const char* to, const char* content, int32_t status = 10) {
        return store.SaveMessage(to, 1, kTxt, "ignored", content, "push text", 0, 0, status, 0, 0);
    }
    std::string Page(const char* target, int32_t type, int64_t begin, int32_t count) {
        CDataBuffer out;
        EXPECT_TRUE(store.GetPagedMessage(target, type, begin, count, &out));
        return out.ToString();
    }
    std::vector<int64_t> PageIds(const char* target, int32_t type, int64_t begin, int32_t count) {
        rapidjson::Document d;
        d.Parse(Page(target, type, begin, count).c_str());
        std::vector<int64_t> ids;
        for (auto& m : d["result"].GetArray())
            ids.push_back(m["id"].GetInt64());
        return ids;
    }
    rapidjson::Document List(std::vector<int32_t> types, bool expect = true) {
        CDataBuffer out;
        EXPECT_EQ(store.GetConversationList(types.data(), static_cast<int32_t>(types.size()), &out),
                  expect);
        rapidjson::Document d;
        d.Parse(out.ToString().c_str());
        return d;
    }

    CStorage store;
    std::string file;
};

TEST_F(StorageTest, NewFileHasEveryTableAndTheVersionRow) {
    EXPECT_EQ(One(file, "SELECT database_version,sdk_version FROM QXT_VERSION"), "1.1000|1200");
    for (const char* t : {"QXT_CONVERSATION", "QXT_GROUP", "QXT_MEMBER", "QXT_MESSAGE",
                          "QXT_SESSION", "QXT_SYNC", "QXT_USER", "QXT_VERSION"})
        EXPECT_TRUE(store.TableExists(t)) << t;
    EXPECT_EQ(store.GetVersion(), "1.1000");
    // The defaults of the current layout.
    ASSERT_TRUE(store.Execute("INSERT INTO QXT_GROUP(group_id) VALUES('g')"));
    EXPECT_EQ(One(file, "SELECT category_id,member_count,invite_status,block_push FROM QXT_GROUP"),
              "2|1|1|0");
    EXPECT_EQ(One(file, "PRAGMA journal_mode"), "wal");
}

TEST_F(StorageTest, InMemoryWithoutDirectory) {
    CStorage mem;
    EXPECT_TRUE(mem.Open("", "u"));
    EXPECT_EQ(mem.Path(), ":memory:");
    EXPECT_GT(mem.SaveMessage("a", 1, kTxt, "a", "x", nullptr, 1, 0, 30, 0, 5), 0);
    CStorage mem2;
    EXPECT_TRUE(mem2.Open(nullptr, "u"));
    EXPECT_EQ(mem2.GetUnreadCount("a", 1), 0); // private to each store
    EXPECT_EQ(mem.GetUnreadCount("a", 1), 1);
}

TEST_F(StorageTest, OpenSameUserKeepsAnotherSwitches) {
    ASSERT_GT(Receive("bob", "hello", 10), 0);
    EXPECT_TRUE(store.Open(root.c_str(), "me"));
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 1);
    MakeUserDir("you");
    ASSERT_TRUE(store.Open(root.c_str(), "you"));
    EXPECT_EQ(store.Path(), FileOf("you"));
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 0);
    ASSERT_GT(Receive("carol", "hi", 11), 0);
    EXPECT_EQ(One(FileOf("me"), "SELECT COUNT(*) FROM QXT_MESSAGE"), "1");
    EXPECT_EQ(One(FileOf("you"), "SELECT COUNT(*) FROM QXT_MESSAGE"), "1");
}

// A user whose file cannot be opened leaves the store closed, never open on the
// previous user's file; every operation then refuses without touching SQLite.
TEST_F(StorageTest, FailedSwitchLeavesTheStoreClosed) {
    // A missing folder is made, though.
    ASSERT_TRUE(store.Open(root.c_str(), "newcomer"));
    ASSERT_TRUE(store.Open(root.c_str(), "me"));
    ASSERT_GT(Receive("bob", "hello", 10), 0);
    // The user's folder cannot be made: a file stands in its place.
    std::ofstream(root + "/blocked") << "x";
    EXPECT_FALSE(store.Open(root.c_str(), "blocked"));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(Receive("bob", "second", 11), -1);
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "1");
    EXPECT_FALSE(store.Open(root.c_str(), "../me"));
    EXPECT_FALSE(store.IsOpen());
}

TEST(StorageClosed, EveryOperationRefuses) {
    CStorage s;
    CDataBuffer out;
    int64_t sync = 7;
    int32_t flag = 3;
    int32_t types[] = {1};
    int64_t ids[] = {1};
    CUserInfo info;
    CDiscussionInfo dinfo;
    EXPECT_FALSE(s.IsOpen());
    s.ResetSending();
    EXPECT_TRUE(s.GetSyncTime(sync));
    EXPECT_EQ(sync, 0);
    EXPECT_FALSE(s.SetSyncTime(5));
    EXPECT_FALSE(s.SaveSession("abc"));
    EXPECT_EQ(s.SaveMessage("a", 1, "o", "a", "c", nullptr, 1, 0, 30, 0, 0), -1);
    std::vector<ReceivedMessage> batch(1);
    batch[0].targetId = "a";
    batch[0].id = 5;
    EXPECT_FALSE(s.SaveReceivedMessages(batch, 9));
    EXPECT_EQ(batch[0].id, -1);
    EXPECT_FALSE(s.GetPagedMessage("a", 1, -1, 20, &out));
    EXPECT_FALSE(s.GetHistoryMessages("a", 1, "o", -1, 20, &out));
    EXPECT_FALSE(s.DeleteMessages(ids, 1));
    EXPECT_FALSE(s.ClearMessages("a", 1));
    EXPECT_FALSE(s.SetReadStatus(1, 1));
    EXPECT_FALSE(s.SetSendResult(1, 5));
    EXPECT_FALSE(s.GetConversationList(types, 1, &out));
    EXPECT_FALSE(s.GetConversation("a", 1, &out));
    EXPECT_FALSE(s.RemoveConversation("a", 1));
    EXPECT_FALSE(s.ClearUnread("a", 1));
    EXPECT_FALSE(s.SetIsTop("a", 1, 1));
    EXPECT_EQ(s.GetTotalUnreadCount(), 0);
    EXPECT_EQ(s.GetUnreadCount("a", 1), 0);
    EXPECT_EQ(s.GetCateUnreadCount(types, 1), 0);
    EXPECT_FALSE(s.GetTextMessageDraft("a", 1, &out));
    EXPECT_FALSE(s.SetTextMessageDraft("a", 1, "d"));
    EXPECT_FALSE(s.ClearConversations(types, 1));
    EXPECT_FALSE(s.UserExists("a"));
    EXPECT_FALSE(s.GetUserInfo("a", &info));
    EXPECT_FALSE(s.SetUserInfo("a", &info));
    EXPECT_FALSE(s.SaveGroup("g", 3, "n"));
    EXPECT_FALSE(s.SyncGroups(nullptr, 0));
    EXPECT_FALSE(s.SetDiscussionInfo("d", &dinfo));
    EXPECT_FALSE(s.GetDiscussionInfo("d", &dinfo));
    EXPECT_FALSE(s.AddDiscussionMembers("d", {"x"}));
    EXPECT_FALSE(s.GetBlockPush("a", 1, flag));
    EXPECT_FALSE(s.SetBlockPush("a", 1, 100));
    EXPECT_EQ(flag, 3);
    EXPECT_EQ(out.GetData(), nullptr);
    EXPECT_EQ(s.GetVersion(), "");
}

TEST_F(StorageTest, SessionAndSyncTime) {
    EXPECT_TRUE(store.SaveSession("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(One(file, "SELECT target_id,category_id,session_id FROM QXT_SESSION"),
              "me|1|0123456789abcdef0123456789abcdef");
    int64_t t = 42;
    EXPECT_FALSE(store.GetSyncTime(t)); // no row yet: out unchanged
    EXPECT_EQ(t, 42);
    EXPECT_TRUE(store.SetSyncTime(5000000000LL));
    EXPECT_FALSE(store.SetSyncTime(5000000000LL));
    EXPECT_FALSE(store.SetSyncTime(10));
    EXPECT_TRUE(store.GetSyncTime(t));
    EXPECT_EQ(t, 5000000000LL);
}

TEST_F(StorageTest, Users) {
    CUserInfo info;
    info.name.SetString("kept");
    EXPECT_TRUE(store.GetUserInfo("nobody", &info));
    EXPECT_EQ(info.name.ToString(), "kept");

    ASSERT_GT(Receive("bob", "hi", 1), 0);
    CUserInfo bob;
    bob.userId.SetString("bob");
    bob.name.SetString("Bob B");
    bob.portraitUrl.SetString("http://p/b.png");
    EXPECT_TRUE(store.SetUserInfo("bob", &bob));
    EXPECT_TRUE(store.UserExists("bob"));
    EXPECT_EQ(One(file, "SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='bob'"),
              "Bob B");
    CUserInfo got;
    EXPECT_TRUE(store.GetUserInfo("bob", &got));
    EXPECT_EQ(got.userId.ToString(), "bob");
    EXPECT_EQ(got.name.ToString(), "Bob B");
    EXPECT_EQ(got.portraitUrl.ToString(), "http://p/b.png");
    EXPECT_EQ(got.blockPush, 0);

    CUserInfo nameless;
    nameless.userId.SetString("bob");
    EXPECT_TRUE(store.SetUserInfo("bob", &nameless));
    EXPECT_EQ(One(file, "SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='bob'"),
              "");
}

TEST_F(StorageTest, MessageJsonOfOneRow) {
    int64_t id = store.SaveMessage("bob", 1, kTxt, "bob", "{\"content\":\"hi \\\"x\\\"\"}", nullptr,
                                   1, 0, 30, 1000, 2000);
    ASSERT_EQ(id, 1);
    ASSERT_TRUE(store.SetTextMessageExtra(id, "ex"));
    EXPECT_EQ(Page("bob", 1, -1, 20),
              "{\"result\":[{\"id\":1,\"content\":\"{\\\"content\\\":\\\"hi "
              "\\\\\\\"x\\\\\\\"\\\"}\",\"push\":\"\",\"target_id\":\"bob\",\"message_direction\":"
              "true,\"read_status\":0,\"receive_time\":1000,\"send_time\":2000,\"object_name\":"
              "\"QX:TxtMsg\",\"send_status\":30,\"sender_user_id\":\"bob\",\"conversation_"
              "category\":1,\"extra\":\"ex\"}]}");
    // Reading the newest page read the conversation.
    EXPECT_EQ(One(file, "SELECT read_status,extra_column1 FROM QXT_MESSAGE"), "1|1");
    CDataBuffer none;
    EXPECT_TRUE(store.GetPagedMessage("nobody", 1, -1, 20, &none));
    EXPECT_EQ(none.ToString(), "{\"result\":[]}");
}

TEST_F(StorageTest, DuplicateCheck) {
    ASSERT_GT(Receive("bob", "same", 100), 0);
    EXPECT_EQ(Receive("bob", "same", 100), -1);
    // The conversation takes no part: still a duplicate.
    EXPECT_EQ(Receive("bob", "same", 100, 3, "group1"), -1);
    EXPECT_FALSE(store.ConversationExists("group1", 3));
    EXPECT_GT(Receive("bob", "same", 101), 0);
    EXPECT_GT(Receive("carl", "same", 100), 0);
    // Absent contents compare as absent.
    ASSERT_GT(store.SaveMessage("bob", 1, kTxt, "bob", nullptr, nullptr, 1, 0, 30, 0, 7), 0);
    EXPECT_EQ(store.SaveMessage("bob", 1, kTxt, "bob", nullptr, nullptr, 1, 0, 30, 0, 7), -1);
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "4");
}

// The duplicate rule is for what the server delivers: what the user sends is always
// stored, also when an equal text went out in the same millisecond (the clock stands
// still here). What comes back from the server with its time is checked as ever, the
// user's own chat-room messages included.
TEST_F(StorageTest, OwnMessagesAreStoredEvenWithinOneMillisecond) {
    qx::ManualClock clock;
    qx::SetClock(&clock);
    struct Unset {
        ~Unset() { qx::SetClock(nullptr); }
    } unset;
    const int64_t now = clock.WallMs();
    struct Case {
        const char* name;
        int32_t direction;
        int64_t sendTime; // 0: stamped by the store
        bool secondStored;
    };
    const Case cases[] = {
        {"sent twice now", 0, 0, true},
        {"own chat-room message back twice", 0, 500, false},
        {"received twice", 1, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = std::string("{\"content\":\"") + c.name + "\"}";
        auto save = [&] {
            return store.SaveMessage("bob", 1, kTxt, "me", content.c_str(), nullptr, c.direction, 0,
                                     c.direction == 0 && c.sendTime == 0 ? 10 : 30, 0, c.sendTime);
        };
        const int64_t first = save();
        ASSERT_GT(first, 0);
        const int64_t second = save();
        if (c.secondStored) {
            EXPECT_GT(second, first);
        } else {
            EXPECT_EQ(second, -1);
        }
    }
    // Both sends are stored with the same time, each waiting for its result.
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE WHERE send_time=" + std::to_string(now) +
                            " AND send_status=10"),
              "2");
}

TEST_F(StorageTest, SentAndChatRoomMessagesNeverCount) {
    int64_t sent = store.SaveMessage("bob", 1, kTxt, "someone", "out", "p", 0, 0, 10, 0, 0);
    ASSERT_GT(sent, 0);
    EXPECT_EQ(One(file, "SELECT sender_id,extra_column1,extra_column4,send_status FROM "
                        "QXT_MESSAGE WHERE id=" +
                            std::to_string(sent)),
              "me|1|p|10");
    ASSERT_GT(Receive("x", "room", 5, 4, "room1"), 0);
    EXPECT_EQ(store.GetUnreadCount("room1", 4), 0);
    ASSERT_GT(store.SaveMessage("bob", 1, kTxt, "bob", "quiet", nullptr, 1, 1, 30, 0, 6), 0);
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 0);
}

// The connection SQLite opens next on a file named ".../me/storage" (an auto extension
// runs for every connection as it opens).
sqlite3* g_openedStore = nullptr;
int NoteStoreConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    const std::string name = sqlite3_db_filename(db, "main");
    const std::string tail = "/me/storage";
    if (name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        g_openedStore = db;
    return SQLITE_OK;
}

// A batch whose transaction cannot begin (another connection holds the file past the busy
// wait) is refused whole at once. Written statement by statement instead, the rows before
// a failing one would stay, stored but never handed on, while the batch reads as refused.
// Here the other connection lets go just as the store gives up waiting for BEGIN, and a
// trigger refuses the second row.
TEST_F(StorageTest, BatchWhoseTransactionCannotBeginIsRefusedWhole) {
    store.Close();
    g_openedStore = nullptr;
    const auto note = reinterpret_cast<void (*)()>(&NoteStoreConnection);
    ASSERT_EQ(sqlite3_auto_extension(note), SQLITE_OK);
    const bool opened = store.Open(root.c_str(), "me");
    sqlite3_cancel_auto_extension(note);
    ASSERT_TRUE(opened);
    ASSERT_NE(g_openedStore, nullptr);
    store.SetSyncTime(50);
    ASSERT_TRUE(store.Execute("CREATE TRIGGER refuse_b BEFORE INSERT ON QXT_MESSAGE WHEN "
                              "NEW.content='b' BEGIN SELECT RAISE(ABORT,'full'); END;"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct Busy {
        sqlite3* other;
        int calls = 0;
    } busy{other};
    sqlite3_busy_handler(
        g_openedStore,
        [](void* arg, int) {
            auto* b = static_cast<Busy*>(arg);
            ++b->calls;
            sqlite3_exec(b->other, "ROLLBACK", nullptr, nullptr, nullptr);
            return 0; // gives up at once, and the file is free again
        },
        &busy);
    std::vector<ReceivedMessage> batch(2);
    for (size_t i = 0; i < batch.size(); ++i) {
        batch[i].targetId = "bob";
        batch[i].type = 1;
        batch[i].objectName = kTxt;
        batch[i].senderId = "bob";
        batch[i].content = i == 0 ? "a" : "b";
        batch[i].sendTime = int64_t(60 + i);
    }
    EXPECT_FALSE(store.SaveReceivedMessages(batch, 900));
    sqlite3_busy_handler(g_openedStore, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(busy.calls, 1);
    EXPECT_EQ(batch[0].id, -1);
    EXPECT_EQ(batch[1].id, -1);
    EXPECT_EQ(One(file, "SELECT count(*) FROM QXT_MESSAGE"), "0");
    int64_t sync = 0;
    ASSERT_TRUE(store.GetSyncTime(sync));
    EXPECT_EQ(sync, 50);
}

// A received batch is saved as each of its messages would be by SaveMessage, in one
// transaction that also raises the sync time.
TEST_F(StorageTest, ReceivedBatchIsSavedAsItsMessagesWouldBe) {
    ASSERT_GT(Receive("bob", "known", 5), 0);
    store.SetSyncTime(50);
    const auto row = [](const char* target, int32_t type, const char* sender, const char* content,
                        int64_t sendTime, int32_t direction = 1, int32_t counted = 0) {
        ReceivedMessage m;
        m.targetId = target;
        m.type = type;
        m.objectName = kTxt;
        m.senderId = sender;
        m.content = content;
        m.direction = direction;
        m.counted = counted;
        m.sendTime = sendTime;
        return m;
    };
    std::vector<ReceivedMessage> batch = {
        row("bob", 1, "bob", "known", 5),       // stored before: a duplicate
        row("bob", 1, "bob", "new", 6),         // counted
        row("bob", 1, "bob", "new", 6),         // the same again within the batch
        row("ann", 1, "ann", "quiet", 7, 1, 1), // not counted
        row("grp", 3, "ann", "to group", 8),
        row("room", 4, "someone", "mine back", 9, 0), // the user's own, from the server
        row("bob", 1, nullptr, nullptr, 10),          // absent texts stay absent
    };
    ASSERT_TRUE(store.SaveReceivedMessages(batch, 40)); // an older time: the stored one stays
    std::vector<int64_t> ids;
    for (const auto& m : batch)
        ids.push_back(m.id > 0 ? 1 : m.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{-1, 1, -1, 1, 1, 1, 1}));
    EXPECT_EQ(
        Rows(file, "SELECT target_id,category_id,sender_id,ifnull(content,'-'),"
                   "message_direction,send_status,send_time,extra_column1,"
                   "receive_time>=1000 FROM QXT_MESSAGE WHERE id>1 ORDER BY id"),
        (std::vector<std::string>{"bob|1|bob|new|1|30|6|0|1", "ann|1|ann|quiet|1|30|7|1|1",
                                  "grp|3|ann|to group|1|30|8|0|1", "room|4|me|mine back|0|30|9|1|1",
                                  "bob|1|NULL|-|1|30|10|0|1"}));
    EXPECT_TRUE(store.ConversationExists("grp", 3));
    EXPECT_TRUE(store.ConversationExists(CStorage::kGroupListId, 3));
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 3);
    EXPECT_EQ(store.GetUnreadCount("ann", 1), 0);
    int64_t sync = 0;
    ASSERT_TRUE(store.GetSyncTime(sync));
    EXPECT_EQ(sync, 50);
    // A newer time moves with its batch, an empty one too.
    std::vector<ReceivedMessage> none;
    ASSERT_TRUE(store.SaveReceivedMessages(none, 60));
    ASSERT_TRUE(store.GetSyncTime(sync));
    EXPECT_EQ(sync, 60);
}

TEST_F(StorageTest, FirstMessagesCreateTheirConversations) {
    EXPECT_FALSE(store.ConversationExists("bob", 1));
    ASSERT_GT(Receive("bob", "a", 1), 0);
    EXPECT_TRUE(store.ConversationExists("bob", 1));
    ASSERT_GT(Receive("ann", "b", 2, 3, "grp"), 0);
    EXPECT_TRUE(store.ConversationExists("grp", 3));
    EXPECT_EQ(One(file, "SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='" +
                            std::string(CStorage::kGroupListId) + "' AND category_id=3"),
              "我的群组");
}

TEST_F(StorageTest, PagingNewestFirstAndOlderPages) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 30; ++i)
        ids.push_back(Receive("bob", ("m" + std::to_string(i)).c_str(), 1000 + i));
    ASSERT_GT(Receive("other", "x", 1), 0);
    std::vector<int64_t> older = PageIds("bob", 1, ids[25], 3);
    EXPECT_EQ(older, (std::vector<int64_t>{ids[24], ids[23], ids[22]}));
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 30); // an older page marks nothing
    std::vector<int64_t> newest = PageIds("bob", 1, -1, 20);
    ASSERT_EQ(newest.size(), 20u);
    EXPECT_EQ(newest.front(), ids[29]);
    EXPECT_EQ(newest.back(), ids[10]);
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 0);
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE WHERE target_id='bob' AND "
                        "read_status=0"),
              "0");
    EXPECT_EQ(store.GetUnreadCount("other", 1), 1);
}

// Ids past 32 bits are read and written whole; -1 still means the newest.
TEST_F(StorageTest, SixtyFourBitIds) {
    ASSERT_TRUE(store.Execute("INSERT INTO sqlite_sequence(name,seq) VALUES('QXT_MESSAGE',"
                              "8589934591)"));
    int64_t a = Receive("bob", "a", 1);
    int64_t b = Receive("bob", "b", 2);
    EXPECT_EQ(a, 8589934592LL);
    EXPECT_EQ(b, 8589934593LL);
    EXPECT_EQ(PageIds("bob", 1, b, 5), std::vector<int64_t>{a});
    EXPECT_TRUE(store.SetSendStatus(b, 20));
    EXPECT_EQ(One(file, "SELECT send_status FROM QXT_MESSAGE WHERE id=8589934593"), "20");
    EXPECT_EQ(PageIds("bob", 1, -1, 5), (std::vector<int64_t>{b, a}));
    int64_t del[] = {a};
    EXPECT_TRUE(store.DeleteMessages(del, 1));
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "1");
}

TEST_F(StorageTest, SendingStatusAndSettling) {
    int64_t id = Send("bob", "out1");
    int64_t other = Send("bob", "out2");
    ASSERT_GT(id, 0);
    rapidjson::Document d;
    d.Parse(Page("bob", 1, -1, 5).c_str());
    EXPECT_EQ(d["result"][1]["send_status"].GetInt(), 10);
    EXPECT_FALSE(d["result"][1]["message_direction"].GetBool());
    EXPECT_TRUE(store.SetSendResult(id, 777));
    EXPECT_EQ(
        One(file, "SELECT send_status,send_time FROM QXT_MESSAGE WHERE id=" + std::to_string(id)),
        "30|777");
    EXPECT_TRUE(store.SetSendResult(other, 0));
    EXPECT_EQ(One(file, "SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(other)),
              "20");
    // A send still open when the store is reopened reads as failed.
    int64_t open = Send("bob", "out3");
    d.Parse(Page("bob", 1, -1, 1).c_str());
    EXPECT_EQ(d["result"][0]["send_status"].GetInt(), 10);
    store.Close();
    ASSERT_TRUE(store.Open(root.c_str(), "me"));
    EXPECT_EQ(One(file, "SELECT send_status FROM QXT_MESSAGE WHERE id=" + std::to_string(open)),
              "20");
    // A stored 10 that this process did not save reads as 20.
    ASSERT_TRUE(store.SetSendStatus(open, 10));
    d.Parse(Page("bob", 1, -1, 1).c_str());
    EXPECT_EQ(d["result"][0]["send_status"].GetInt(), 20);
    store.ResetSending();
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE WHERE send_status=10"), "0");
}

TEST_F(StorageTest, SingleFieldUpdates) {
    int64_t id = Receive("bob", "c", 1);
    EXPECT_TRUE(store.SetReadStatus(id, 2));
    EXPECT_TRUE(store.UpdateContent(id, "new"));
    EXPECT_TRUE(store.SetTextMessageExtra(id, nullptr));
    EXPECT_EQ(One(file, "SELECT read_status,content,extra_content,extra_column1 FROM QXT_MESSAGE"),
              "2|new|NULL|0"); // read this way it still counts
    EXPECT_TRUE(store.UpdateContent(id, nullptr));
    EXPECT_EQ(One(file, "SELECT content FROM QXT_MESSAGE"), "NULL");
}

// Texts from a peer are values, never part of a statement.
TEST_F(StorageTest, HostileTextsStayValues) {
    const char* evil = "x') OR 1=1; DROP TABLE QXT_MESSAGE; --";
    ASSERT_GT(Receive("bob", "a", 1), 0);
    ASSERT_GT(Receive(evil, "b", 2), 0);
    ASSERT_GT(store.SaveMessage("bob", 1, evil, "bob", "c", nullptr, 1, 0, 30, 0, 3), 0);
    CDataBuffer out;
    ASSERT_TRUE(store.GetHistoryMessages("bob", 1, evil, -1, 10, &out));
    rapidjson::Document d;
    d.Parse(out.ToString().c_str());
    ASSERT_EQ(d["result"].Size(), 1u);
    EXPECT_STREQ(d["result"][0]["content"].GetString(), "c");
    ASSERT_TRUE(store.GetHistoryMessages("bob", 1, "QX:TxtMsg','", -1, 10, &out));
    EXPECT_EQ(out.ToString(), "{\"result\":[]}");
    EXPECT_TRUE(store.GetHistoryMessages("bob", 1, kTxt, -1, 10, &out));
    d.Parse(out.ToString().c_str());
    EXPECT_EQ(d["result"].Size(), 1u);

    // The id lists of the conversation list quote nothing into the text.
    CUserInfo u;
    u.userId.SetString(evil);
    u.name.SetString("Evil");
    ASSERT_TRUE(store.SetUserInfo(evil, &u));
    d = List({1});
    bool seen = false;
    for (auto& c : d["result"].GetArray())
        if (std::string(c["target_id"].GetString()) == evil) {
            seen = true;
            EXPECT_STREQ(c["sender_user_name"].GetString(), "Evil");
        }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(store.TableExists("QXT_MESSAGE"));
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "3");
}

TEST_F(StorageTest, DeletingMessages) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 1200; ++i)
        ids.push_back(Receive("bob", ("m" + std::to_string(i)).c_str(), i + 1));
    // More ids than one statement binds, with ids that do not exist among them.
    std::vector<int64_t> gone(ids.begin(), ids.begin() + 1100);
    gone.push_back(999999);
    EXPECT_TRUE(store.DeleteMessages(gone.data(), static_cast<int32_t>(gone.size())));
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "100");
    EXPECT_TRUE(store.ConversationExists("bob", 1));
    EXPECT_TRUE(store.DeleteMessages(nullptr, 0));
    EXPECT_TRUE(store.ClearMessages("bob", 1));
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "0");
}

TEST_F(StorageTest, ConversationJson) {
    ASSERT_EQ(store.SaveMessage("bob", 1, kTxt, "bob", "hello", "pp", 1, 0, 30, 1000, 2000), 1);
    CUserInfo bob;
    bob.userId.SetString("bob");
    bob.name.SetString("Bob");
    bob.portraitUrl.SetString("u");
    ASSERT_TRUE(store.SetUserInfo("bob", &bob));
    ASSERT_TRUE(store.SetBlockPush("bob", 1, 100));
    ASSERT_TRUE(store.SetTextMessageDraft("bob", 1, "draft"));
    ASSERT_TRUE(store.SetGroupStatus("bob", 1, 406));
    const std::string body =
        "\"target_id\":\"bob\",\"last_message_id\":1,\"conversation_title\":\"Bob\",\"unread_"
        "count\":1,\"conversation_category\":1,\"is_top\":0,\"content\":\"hello\",\"push\":"
        "\"pp\",";
    const std::string tail =
        "\"read_status\":0,\"receive_time\":1000,\"send_time\":2000,\"object_name\":\"QX:"
        "TxtMsg\",\"send_status\":30,\"sender_user_id\":\"bob\",\"sender_user_name\":\"Bob\","
        "\"draft_message\":\"draft\",\"sender_user_portrait\":\"u\",\"block_push\":100,";
    int32_t types[] = {1, 2};
    CDataBuffer out;
    ASSERT_TRUE(store.GetConversationList(types, 2, &out));
    EXPECT_EQ(out.ToString(), "{\"result\":[{" + body + tail + "\"group_status\":406}]}");
    ASSERT_TRUE(store.GetConversation("bob", 1, &out));
    EXPECT_EQ(out.ToString(), "{\"result\":[{" + body + "\"message_direction\":1," + tail +
                                  "\"group_status\":0}]}");
    EXPECT_FALSE(store.GetConversation("nobody", 1, &out));
    EXPECT_EQ(out.ToString(), "{\"result\":[]}");
}

TEST_F(StorageTest, ConversationWithoutMessagesAndOrder) {
    int64_t before = GetCurrentTimeMillis();
    ASSERT_TRUE(store.AddConversation("empty", 2));
    ASSERT_GT(Receive("old", "a", 1000), 0); // 1970: oldest
    ASSERT_GT(Receive("newer", "b", before - 5000), 0);
    ASSERT_GT(Receive("pinned", "c", 2000), 0);
    ASSERT_TRUE(store.SetIsTop("pinned", 1, 1));
    ASSERT_GT(Receive("ann", "g", 3, 3, "grp"), 0); // also creates the group-list row
    rapidjson::Document d = List({1, 2, 3});
    std::vector<std::string> order;
    for (auto& c : d["result"].GetArray())
        order.push_back(c["target_id"].GetString());
    EXPECT_EQ(order, (std::vector<std::string>{"pinned", "empty", "newer", "old", "grp"}));
    auto& empty = d["result"][1];
    EXPECT_EQ(empty["last_message_id"].GetInt64(), -1);
    EXPECT_EQ(empty["unread_count"].GetInt(), 0);
    EXPECT_EQ(empty["send_status"].GetInt(), 0);
    EXPECT_GE(empty["send_time"].GetInt64(), before);
    EXPECT_FALSE(empty.HasMember("message_direction"));
    // The group-list conversation is only given on its own.
    CDataBuffer out;
    EXPECT_TRUE(store.GetConversation(CStorage::kGroupListId, 3, &out));
    // Unpinning moves by the time of the unpinning.
    ASSERT_TRUE(store.SetIsTop("pinned", 1, 0));
    d = List({1});
    EXPECT_STREQ(d["result"][0]["target_id"].GetString(), "newer");
    int32_t none[] = {6};
    ASSERT_FALSE(store.GetConversationList(none, 1, &out));
    EXPECT_EQ(out.ToString(), "{\"result\":[]}");
    EXPECT_FALSE(store.GetConversationList(none, 0, &out));
}

TEST_F(StorageTest, BlockPushInTheList) {
    for (const char* u : {"blocked", "allowed", "unset"})
        ASSERT_GT(Receive(u, u, 5), 0);
    ASSERT_TRUE(store.SetBlockPush("blocked", 1, 100));
    ASSERT_TRUE(store.SetBlockPush("allowed", 1, 1));
    ASSERT_GT(Receive("svc", "s", 6, 5), 0);
    ASSERT_TRUE(store.SetBlockPush("svc", 5, 100));
    ASSERT_TRUE(store.SaveGroup("g", 3, "G"));
    ASSERT_TRUE(store.SetBlockPush("g", 3, 100));
    std::map<std::string, int> flags;
    rapidjson::Document d = List({1, 3, 5});
    for (auto& c : d["result"].GetArray())
        flags[c["target_id"].GetString()] = c["block_push"].GetInt();
    EXPECT_EQ(flags["blocked"], 100);
    EXPECT_EQ(flags["allowed"], 0);
    EXPECT_EQ(flags["unset"], 0);
    EXPECT_EQ(flags["svc"], 0); // customer service lists 0
    EXPECT_EQ(flags["g"], 100);
}

TEST_F(StorageTest, UnreadCounts) {
    for (int t = 1; t <= 6; ++t)
        ASSERT_GT(Receive("p", ("c" + std::to_string(t)).c_str(), 10, t,
                          ("t" + std::to_string(t)).c_str()),
                  0);
    ASSERT_GT(Receive("p", "second", 11, 1, "t1"), 0);
    // Chat-room messages never count; customer service counts but not in the total.
    EXPECT_EQ(store.GetTotalUnreadCount(), 5);
    int32_t rooms[] = {4, 5};
    EXPECT_EQ(store.GetCateUnreadCount(rooms, 2), 1);
    int32_t many[] = {1, 1, 2};
    EXPECT_EQ(store.GetCateUnreadCount(many, 3), 3);
    EXPECT_EQ(store.GetUnreadCount("t1", 1), 2);
}

// Clearing or removing a conversation leaves none of its messages counting,
// also those already marked read or listened to one by one.
TEST_F(StorageTest, ClearAndRemoveStopEveryCount) {
    int64_t a = Receive("bob", "a", 1);
    int64_t b = Receive("bob", "b", 2);
    Receive("bob", "c", 3);
    ASSERT_TRUE(store.SetReadStatus(a, 1));
    ASSERT_TRUE(store.SetReadStatus(b, 2));
    EXPECT_TRUE(store.ClearUnread("bob", 1));
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 0);
    EXPECT_EQ(One(file, "SELECT group_concat(read_status) FROM (SELECT read_status FROM "
                        "QXT_MESSAGE ORDER BY id)"),
              "1,2,1");

    int64_t d = Receive("dan", "d", 4);
    int64_t e = Receive("dan", "e", 5);
    ASSERT_TRUE(store.SetReadStatus(d, 1));
    ASSERT_TRUE(store.SetTextMessageDraft("dan", 1, "x"));
    EXPECT_TRUE(store.RemoveConversation("dan", 1));
    EXPECT_FALSE(store.ConversationExists("dan", 1));
    EXPECT_EQ(store.GetUnreadCount("dan", 1), 0);
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE WHERE target_id='dan'"), "2");
    (void)e;
    // The next message brings the conversation back with only itself counted.
    ASSERT_GT(Receive("dan", "f", 6), 0);
    EXPECT_TRUE(store.ConversationExists("dan", 1));
    EXPECT_EQ(store.GetUnreadCount("dan", 1), 1);
    CDataBuffer draft;
    EXPECT_TRUE(store.GetTextMessageDraft("dan", 1, &draft));
    EXPECT_EQ(draft.ToString(), "");
}

// Every statement the store's own connection finishes: its text with the values
// bound and the virtual machine steps it took (rows visited show up as steps).
struct StoreStatementRun {
    std::string sql;
    int steps;
};
std::vector<StoreStatementRun>* gStoreStatementsRun = nullptr;

int OnStoreStatementRun(unsigned, void*, void* p, void*) {
    auto* st = static_cast<sqlite3_stmt*>(p);
    if (gStoreStatementsRun != nullptr) {
        char* sql = sqlite3_expanded_sql(st);
        gStoreStatementsRun->push_back(
            {sql ? sql : "", sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1)});
        sqlite3_free(sql);
    }
    return 0;
}

int TraceStoreConnections(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, OnStoreStatementRun, nullptr);
    return SQLITE_OK;
}

// Opens the user's store with every statement its connection runs traced.
bool OpenTraced(CStorage& store, const std::string& root, const char* user) {
    auto entry = reinterpret_cast<void (*)()>(TraceStoreConnections);
    if (sqlite3_auto_extension(entry) != SQLITE_OK)
        return false;
    const bool opened = store.Open(root.c_str(), user);
    sqlite3_cancel_auto_extension(entry);
    return opened;
}

// Opening a chat clears its unread messages and asks for the counts, and removing a
// conversation stops its counts: each of these reads only the messages that still
// count, through an index, never every message of the conversation or of the store.
TEST_F(StoreDir, UnreadWorkFollowsTheUnreadMessagesOnly) {
    MakeUserDir("me");
    const std::string path = FileOf("me");
    CStorage store;
    ASSERT_TRUE(OpenTraced(store, root, "me"));
    // A long read history in the chat and in another one, then three new messages.
    const int kRead = 3000;
    for (const char* target : {"bob", "amy"})
        Rows(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                       std::to_string(kRead) +
                       ") INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,content,"
                       "message_direction,read_status,extra_column1) SELECT '" +
                       target + "',1,'QX:TxtMsg','old '||i,1,1,1 FROM n");
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(store.SaveMessage("bob", 1, kTxt, "bob", ("new" + std::to_string(i)).c_str(),
                                    nullptr, 1, 0, 30, 1000, 100 + i),
                  0);

    std::vector<StoreStatementRun> finished;
    gStoreStatementsRun = &finished;
    const int32_t kinds[] = {1, 2, 3};
    const int32_t total = store.GetTotalUnreadCount();
    const int32_t kind = store.GetCateUnreadCount(kinds, 3);
    const int32_t one = store.GetUnreadCount("bob", 1);
    const bool cleared = store.ClearUnread("bob", 1);
    const int32_t after = store.GetTotalUnreadCount();
    const bool removed = store.RemoveConversation("amy", 1);
    gStoreStatementsRun = nullptr;
    EXPECT_EQ(total, 3);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(one, 3);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(removed);

    int messageStatements = 0;
    for (const StoreStatementRun& f : finished) {
        if (f.sql.find("QXT_MESSAGE") == std::string::npos)
            continue;
        ++messageStatements;
        // A walk over either history would take thousands of steps.
        EXPECT_LT(f.steps, 200) << f.sql;
        std::string plan;
        for (const std::string& row : Rows(path, "EXPLAIN QUERY PLAN " + f.sql))
            plan += row.substr(row.rfind('|') + 1) + "\n";
        // Each one searches an index by the conversation and the counting or read flag,
        // or scans the index that holds only the counting messages.
        const bool indexed = plan.find("QXI_MESSAGE_COUNTING") != std::string::npos ||
                             plan.find("extra_column1=?)") != std::string::npos ||
                             plan.find("read_status=?)") != std::string::npos;
        EXPECT_TRUE(indexed) << f.sql << "\n" << plan;
    }
    EXPECT_GE(messageStatements, 8);
}

// Saving a message looks up each conversation row it needs once; a missing row is
// inserted whole (the group list with its title), within the message's commit, stamped
// by the stack's clock. A later message only looks the rows up.
TEST_F(StoreDir, SavingLooksUpEachConversationRowOnce) {
    MakeUserDir("me");
    const std::string path = FileOf("me");
    CStorage store;
    ASSERT_TRUE(OpenTraced(store, root, "me"));
    qx::ManualClock clock;
    clock.SetWallMs(1'500'000'000'123);
    qx::SetClock(&clock);

    struct Case {
        const char* what;
        int lookups;
        int inserts;
    };
    const Case cases[] = {{"the first message of a group", 2, 2}, {"the next one", 2, 0}};
    int64_t sendTime = 1;
    for (const Case& c : cases) {
        std::vector<StoreStatementRun> finished;
        gStoreStatementsRun = &finished;
        const int64_t id =
            store.SaveMessage("grp", 3, kTxt, "ann", "hi", nullptr, 1, 0, 30, 1000, sendTime++);
        gStoreStatementsRun = nullptr;
        EXPECT_GT(id, 0) << c.what;
        int lookups = 0, inserts = 0, other = 0;
        for (const StoreStatementRun& f : finished) {
            if (f.sql.find("QXT_CONVERSATION") == std::string::npos)
                continue;
            if (f.sql.rfind("SELECT", 0) == 0)
                ++lookups;
            else if (f.sql.rfind("INSERT", 0) == 0)
                ++inserts;
            else
                ++other;
        }
        EXPECT_EQ(lookups, c.lookups) << c.what;
        EXPECT_EQ(inserts, c.inserts) << c.what;
        EXPECT_EQ(other, 0) << c.what;
    }
    qx::SetClock(nullptr);
    EXPECT_EQ(
        Rows(path, "SELECT target_id,category_id,ifnull(conversation_title,'-'),last_time "
                   "FROM QXT_CONVERSATION ORDER BY target_id"),
        (std::vector<std::string>{std::string(CStorage::kGroupListId) + "|3|我的群组|1500000000123",
                                  "grp|3|-|1500000000123"}));
}

TEST_F(StorageTest, Drafts) {
    CDataBuffer out;
    // No row: nothing is kept, and the caller is told.
    EXPECT_FALSE(store.SetTextMessageDraft("ghost", 1, "lost"));
    EXPECT_FALSE(store.GetTextMessageDraft("ghost", 1, &out));
    ASSERT_TRUE(store.AddConversation("bob", 1));
    EXPECT_TRUE(store.SetTextMessageDraft("bob", 1, "half a thought"));
    EXPECT_TRUE(store.SetTextMessageDraft("bob", 1, "half a thought"));
    EXPECT_TRUE(store.GetTextMessageDraft("bob", 1, &out));
    EXPECT_EQ(out.ToString(), "half a thought");
    EXPECT_TRUE(store.SetTextMessageDraft("bob", 1, nullptr));
    EXPECT_TRUE(store.GetTextMessageDraft("bob", 1, &out));
    EXPECT_EQ(out.ToString(), "");
}

TEST_F(StorageTest, GroupStatusAndClearingTypes) {
    EXPECT_FALSE(store.SetGroupStatus("none", 2, 407));
    ASSERT_GT(Receive("p", "a", 1, 2, "disc"), 0);
    ASSERT_GT(Receive("p", "b", 2, 1, "p"), 0);
    EXPECT_TRUE(store.SetGroupStatus("disc", 2, 407));
    EXPECT_EQ(One(file, "SELECT extra_column1 FROM QXT_CONVERSATION WHERE target_id='disc'"),
              "407");
    int32_t types[] = {2};
    EXPECT_TRUE(store.ClearConversations(types, 1));
    EXPECT_FALSE(store.ConversationExists("disc", 2));
    EXPECT_EQ(One(file, "SELECT COUNT(*) FROM QXT_MESSAGE"), "1");
    EXPECT_TRUE(store.ConversationExists("p", 1));
    EXPECT_FALSE(store.ClearConversations(types, 0));
}

TEST_F(StorageTest, Groups) {
    TargetEntry e[3];
    ASSERT_TRUE(e[0].Set("g1", "One"));
    ASSERT_TRUE(e[1].Set("g2", "Two"));
    ASSERT_TRUE(e[2].Set("g3", "Three"));
    EXPECT_TRUE(store.JoinGroups(e, 2));
    ASSERT_TRUE(store.SetDiscussionInfo("d1", [] {
        static CDiscussionInfo i;
        i.id.SetString("d1");
        i.name.SetString("Talk");
        return &i;
    }()));
    // The server now lists g2 (renamed) and g3: g1 goes with its conversation.
    ASSERT_TRUE(e[1].Set("g2", "Two!"));
    EXPECT_TRUE(store.SyncGroups(e + 1, 2));
    EXPECT_FALSE(store.GroupExists("g1", 3));
    EXPECT_FALSE(store.ConversationExists("g1", 3));
    EXPECT_TRUE(store.GroupExists("d1", 2)); // discussions are left alone
    EXPECT_EQ(One(file, "SELECT group_name FROM QXT_GROUP WHERE group_id='g2'"), "Two!");
    EXPECT_EQ(One(file, "SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='g3'"),
              "Three");
    EXPECT_TRUE(store.QuitGroups(e, 1)); // not stored: nothing changes
    EXPECT_TRUE(store.QuitGroups(e + 1, 1));
    EXPECT_FALSE(store.GroupExists("g2", 3));
    EXPECT_TRUE(store.SyncGroups(nullptr, 0));
    EXPECT_EQ(store.GetGroupIds(), std::vector<std::string>{"d1"});
}

TEST_F(StorageTest, DiscussionsAndMembers) {
    CDiscussionInfo info;
    info.id.SetString("d1");
    info.name.SetString("Talk");
    info.creatorId.SetString("me");
    info.memberIds.SetString("c\na");
    info.inviteStatus = 0;
    EXPECT_TRUE(store.SetDiscussionInfo("d1", &info));
    EXPECT_TRUE(store.AddDiscussionMembers("d1", {"b", "a", "b"}));
    EXPECT_EQ(One(file, "SELECT member_ids,member_count FROM QXT_GROUP"), "c\na\nb|3");
    EXPECT_TRUE(store.RemoveDiscussionMembers("d1", {"c"}));
    EXPECT_EQ(One(file, "SELECT member_ids,member_count FROM QXT_GROUP"), "a\nb|2");
    EXPECT_EQ(store.GetMemberIds("d1", 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(store.AddDiscussionMembers("nope", {"x"}));
    EXPECT_FALSE(store.GroupExists("nope", 2));

    EXPECT_TRUE(store.SetInviteStatus("d1", 1));
    CDiscussionInfo got;
    EXPECT_TRUE(store.GetDiscussionInfo("d1", &got));
    EXPECT_EQ(got.name.ToString(), "Talk");
    EXPECT_EQ(got.creatorId.ToString(), "me");
    EXPECT_EQ(got.memberIds.ToString(), "a\nb");
    EXPECT_EQ(got.conversationType, 2);
    EXPECT_EQ(got.inviteStatus, 1);
    EXPECT_FALSE(store.GetDiscussionInfo("nope", &got));

    EXPECT_TRUE(store.RenameDiscussion("d1", "Chat"));
    EXPECT_EQ(One(file, "SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='d1'"),
              "Chat");
    // Renaming an unknown discussion still titles (and creates) its conversation.
    EXPECT_TRUE(store.RenameDiscussion("d9", "New"));
    EXPECT_FALSE(store.GroupExists("d9", 2));
    EXPECT_EQ(One(file, "SELECT conversation_title FROM QXT_CONVERSATION WHERE target_id='d9'"),
              "New");
    // One id holds a group or a discussion, never both.
    EXPECT_FALSE(store.SaveGroup("d1", 3, "clash"));
}

TEST_F(StorageTest, BlockPushFlags) {
    int32_t flag = 55;
    EXPECT_FALSE(store.GetBlockPush("nobody", 1, flag));
    EXPECT_EQ(flag, 55);
    EXPECT_TRUE(store.SetBlockPush("bob", 1, 100));
    EXPECT_TRUE(store.GetBlockPush("bob", 1, flag));
    EXPECT_EQ(flag, 100);
    // A customer-service flag is found where it was written.
    EXPECT_TRUE(store.SetBlockPush("svc", 5, 1));
    flag = 0;
    EXPECT_TRUE(store.GetBlockPush("svc", 5, flag));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(One(file, "SELECT category_id FROM QXT_USER WHERE user_id='svc'"), "1");
    // A group that is not stored gets a row with only the flag; its name comes later.
    EXPECT_TRUE(store.SetBlockPush("g", 3, 100));
    EXPECT_EQ(One(file, "SELECT group_name,block_push FROM QXT_GROUP"), "NULL|100");
    EXPECT_TRUE(store.SaveGroup("g", 3, "G"));
    EXPECT_TRUE(store.GetBlockPush("g", 3, flag));
    EXPECT_EQ(flag, 100);
    EXPECT_FALSE(store.GetBlockPush("g", 2, flag));
}

TEST(StorageInstance, OneProcessWideInstance) {
    EXPECT_EQ(CStorage::GetInstance(), CStorage::GetInstance());
    EXPECT_FALSE(CStorage::GetInstance()->IsOpen());
}

// The store's own time stamps (a message saved without times, a conversation
// made without a message) come from the stack's clock.
TEST_F(StorageTest, TimeStampsComeFromTheStackClock) {
    qx::ManualClock clock;
    clock.SetWallMs(1'500'000'000'123);
    qx::SetClock(&clock);
    int64_t id = Send("bob", "x");
    ASSERT_TRUE(store.AddConversation("carol", 1));
    qx::SetClock(nullptr);
    EXPECT_EQ(
        One(file, "SELECT receive_time,send_time FROM QXT_MESSAGE WHERE id=" + std::to_string(id)),
        "1500000000123|1500000000123");
    EXPECT_EQ(One(file, "SELECT last_time FROM QXT_CONVERSATION WHERE target_id='carol'"),
              "1500000000123");
}

// Tests hand the core a store of their own, and can put the process-wide one
// back to its state at start.
TEST_F(StoreDir, InstalledStoreAndReset) {
    CStorage mine;
    CStorage* processWide = CStorage::GetInstance();
    CStorage::SetInstance(&mine);
    EXPECT_EQ(CStorage::GetInstance(), &mine);
    CStorage::SetInstance(nullptr);
    EXPECT_EQ(CStorage::GetInstance(), processWide);

    ASSERT_TRUE(processWide->Open(root.c_str(), "u"));
    ASSERT_TRUE(processWide->SetSyncTime(42));
    CStorage::SetInstance(&mine);
    CStorage::ResetInstance();
    EXPECT_EQ(CStorage::GetInstance(), processWide);
    EXPECT_FALSE(processWide->IsOpen());
    EXPECT_EQ(processWide->CurrentUserId(), "");
    EXPECT_EQ(processWide->Path(), "");
    EXPECT_EQ(processWide->Reopen(), SQLITE_MISUSE);
    // What was stored stays in the file for the next open.
    ASSERT_TRUE(processWide->Open(root.c_str(), "u"));
    int64_t sync = 0;
    EXPECT_TRUE(processWide->GetSyncTime(sync));
    EXPECT_EQ(sync, 42);
    CStorage::ResetInstance();
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The user's folder and the store's files (the database with its write-ahead
// log and shared memory) are the user's alone, whatever the umask, and files
// left readable by an earlier run are made private when the store opens them.
TEST_F(StoreDir, FolderAndFilesArePrivate) {
    const struct {
        const char* name;
        bool leftOpenBefore; // the files exist, readable by all
    } cases[] = {{"new", false}, {"earlier", true}};
    mode_t saved = umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string top = root + "/" + c.name;
        std::string folder = top + "/u";
        std::string file = folder + "/storage";
        if (c.leftOpenBefore) {
            CStorage earlier;
            std::filesystem::create_directories(folder);
            ASSERT_TRUE(earlier.Open(top.c_str(), "u"));
            earlier.Close();
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::ofstream(file + suffix, std::ios::app).flush();
                ASSERT_EQ(chmod((file + suffix).c_str(), 0644), 0);
            }
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        }
        CStorage store;
        ASSERT_TRUE(store.Open(top.c_str(), "u"));
        ASSERT_GT(store.SaveMessage("bob", 1, "QX:TxtMsg", "bob", "hi", nullptr, 1, 0, 30, 1, 2),
                  0);
        if (!c.leftOpenBefore) {
            EXPECT_EQ(ModeOf(top), 0700u);
        }
        EXPECT_EQ(ModeOf(folder), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(ModeOf(file + suffix), 0600u) << suffix;
    }
    umask(saved);
}

} // namespace
