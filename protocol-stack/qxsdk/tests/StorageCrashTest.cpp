// A child process saves messages without pause and is killed (SIGKILL) in the
// middle; the file must then be sound and hold every message whose save had
// returned, exactly once.
#include "ChildProcess.h"
#include "StoreFixture.h"

#include <array>
#include <set>
#include <unistd.h>

namespace {

class StorageCrashTest : public StoreDir {};

// Runs in the child: saves numbered messages and reports each returned id on
// the pipe. Never returns.
[[noreturn]] void SaveUntilKilled(const std::string& root, int first, int fd) {
    CStorage store;
    if (!store.Open(root.c_str(), "me"))
        _exit(2);
    for (int i = first;; ++i) {
        std::string content = "{\"content\":\"n" + std::to_string(i) + "\"}";
        int64_t id = store.SaveMessage(i % 2 ? "bob" : "ann", 1, "QX:TxtMsg", "bob",
                                       content.c_str(), nullptr, 1, 0, 30, 0, 1000 + i);
        if (id <= 0)
            _exit(3);
        int64_t record[2] = {i, id};
        if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record))
            _exit(4);
    }
}

TEST_F(StorageCrashTest, KilledWhileSavingLosesNothingThatReturned) {
    MakeUserDir("me");
    std::map<int64_t, int64_t> saved; // number -> id
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        using Record = std::array<int64_t, 2>; // number, id
        int got = 0;
        KillAfterRecords<Record>([&](int fd) { SaveUntilKilled(root, next, fd); }, 400,
                                 [&](const Record& r) { saved[r[0]] = r[1]; }, got);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(got, 400);
        next = static_cast<int>(saved.rbegin()->first) + 1000;
    }
    std::string f = FileOf("me");
    EXPECT_EQ(One(f, "PRAGMA integrity_check"), "ok");
    for (auto& [n, id] : saved) {
        std::string content = "{\"content\":\"n" + std::to_string(n) + "\"}";
        ASSERT_EQ(
            One(f, "SELECT COUNT(*), MIN(id) FROM QXT_MESSAGE WHERE content='" + content + "'"),
            "1|" + std::to_string(id))
            << n;
    }
    // The store opens the file again and goes on.
    CStorage store;
    ASSERT_TRUE(store.Open(root.c_str(), "me"));
    EXPECT_GT(store.SaveMessage("bob", 1, "QX:TxtMsg", "bob", "after", nullptr, 1, 0, 30, 0, 1), 0);
    EXPECT_TRUE(store.ConversationExists("ann", 1));
}

// Runs in the child: saves pulled batches of kBatch numbered messages, each with the
// send time of its last message as the new sync time, and reports each batch whose save
// returned on the pipe. Never returns.
constexpr int kBatch = 50;

[[noreturn]] void SaveBatchesUntilKilled(const std::string& root, int firstBatch, int fd) {
    CStorage store;
    if (!store.Open(root.c_str(), "me"))
        _exit(2);
    for (int b = firstBatch;; ++b) {
        std::vector<std::string> contents;
        for (int i = 0; i < kBatch; ++i)
            contents.push_back("{\"content\":\"b" + std::to_string(b) + "\"}");
        std::vector<ReceivedMessage> batch(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            batch[i].targetId = i % 2 ? "bob" : "ann";
            batch[i].type = 1;
            batch[i].objectName = "QX:TxtMsg";
            batch[i].senderId = "bob";
            batch[i].content = contents[i].c_str();
            batch[i].sendTime = int64_t(b) * kBatch + i + 1;
        }
        if (!store.SaveReceivedMessages(batch, int64_t(b + 1) * kBatch))
            _exit(3);
        int64_t record = b;
        if (write(fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record))
            _exit(4);
    }
}

// A pulled batch and its sync time land together: killed at any point, the file holds
// whole batches only, the sync time stands at the end of the last one held, and every
// batch whose save returned is there.
TEST_F(StorageCrashTest, KilledWhileSavingBatchesKeepsBatchesWholeWithTheirSyncTime) {
    MakeUserDir("me");
    std::set<int64_t> returned;
    int next = 0;
    const std::string f = FileOf("me");
    for (int round = 0; round < 3; ++round) {
        int got = 0;
        KillAfterRecords<int64_t>([&](int fd) { SaveBatchesUntilKilled(root, next, fd); }, 20,
                                  [&](int64_t batch) { returned.insert(batch); }, got);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(got, 20);

        ASSERT_EQ(One(f, "PRAGMA integrity_check"), "ok");
        // Batches are numbered on from the end of the last one held, so that a batch the
        // kill took back is pulled again under its own number, as a sync would.
        const std::string synced = One(f, "SELECT sync_time FROM QXT_SYNC");
        ASSERT_NE(synced, "<none>");
        const int64_t syncTime = std::stoll(synced);
        ASSERT_EQ(syncTime % kBatch, 0);
        EXPECT_EQ(One(f, "SELECT count(*), ifnull(max(send_time),0) FROM QXT_MESSAGE"),
                  std::to_string(syncTime) + "|" + std::to_string(syncTime));
        EXPECT_EQ(One(f, "SELECT count(*) FROM (SELECT content FROM QXT_MESSAGE GROUP BY content "
                         "HAVING count(*) <> " +
                             std::to_string(kBatch) + ")"),
                  "0");
        for (int64_t b : returned)
            EXPECT_LE((b + 1) * kBatch, syncTime) << "batch " << b << " returned but not held";
        next = static_cast<int>(syncTime / kBatch);
    }
}

} // namespace
