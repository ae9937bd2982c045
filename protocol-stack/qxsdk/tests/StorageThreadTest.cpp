// Saves, reads and reopening from several threads at once (also run under
// ThreadSanitizer).
#include "StoreFixture.h"

#include <atomic>
#include <thread>

namespace {

class StorageThreadTest : public StoreDir {
protected:
    void SetUp() override {
        StoreDir::SetUp();
        MakeUserDir("me");
        ASSERT_TRUE(store.Open(root.c_str(), "me"));
    }
    CStorage store;
};

// The same messages arrive on several threads (a sync and a push racing): each
// is stored once, and exactly one save of each gets its id.
TEST_F(StorageThreadTest, RacingSavesStoreEachMessageOnce) {
    const int kThreads = 4, kMessages = 150;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kMessages; ++i) {
                std::string content = "m" + std::to_string(i);
                if (store.SaveMessage("bob", 1, "QX:TxtMsg", "bob", content.c_str(), nullptr, 1, 0,
                                      30, 0, 5000 + i) > 0)
                    ++stored;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(stored.load(), kMessages);
    EXPECT_EQ(One(FileOf("me"), "SELECT COUNT(*), COUNT(DISTINCT content) FROM QXT_MESSAGE"),
              "150|150");
}

TEST_F(StorageThreadTest, SavesReadsAndReopenTogether) {
    std::atomic<bool> stop{false};
    std::atomic<int> saved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::string content = "t" + std::to_string(t) + "-" + std::to_string(i);
                const char* target = i % 3 == 0 ? "grp" : "bob";
                if (store.SaveMessage(target, i % 3 == 0 ? 3 : 1, "QX:TxtMsg", "bob",
                                      content.c_str(), nullptr, i % 2, 0, 10, 0, 0) > 0)
                    ++saved;
            }
        });
    threads.emplace_back([&] {
        int32_t types[] = {1, 2, 3};
        while (!stop) {
            CDataBuffer out;
            store.GetPagedMessage("bob", 1, -1, 20, &out);
            // Rows, the newest page and an older one: the older page holds the lock for
            // its statement only, while sends settle and the file reopens.
            store.ReadMessages("bob", 1, nullptr, -1, 20);
            store.ReadMessages("bob", 1, "QX:TxtMsg", 50, 20);
            store.GetConversationList(types, 3, &out);
            store.GetTotalUnreadCount();
            store.SetTextMessageDraft("bob", 1, "d");
            store.SetSendResult(3, 1);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            store.Close();
            store.Open(root.c_str(), "me");
            store.ResetSending();
        }
    });
    for (size_t i = 0; i < 3; ++i)
        threads[i].join();
    threads[4].join();
    stop = true;
    threads[3].join();
    ASSERT_TRUE(store.Open(root.c_str(), "me"));
    EXPECT_EQ(One(FileOf("me"), "SELECT COUNT(*) FROM QXT_MESSAGE"), std::to_string(saved.load()));
    EXPECT_EQ(One(FileOf("me"), "PRAGMA integrity_check"), "ok");
}

} // namespace
