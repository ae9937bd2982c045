// A child process saves messages without pause and is killed (SIGKILL) in the
// middle; the file must then be sound and hold every message whose save had
// returned, exactly once.
#include "StoreFixture.h"

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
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
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            SaveUntilKilled(root, next, fds[1]);
        }
        close(fds[1]);
        int64_t record[2];
        int got = 0;
        while (got < 400 && read(fds[0], record, sizeof record) == sizeof record) {
            saved[record[0]] = record[1];
            ++got;
        }
        kill(child, SIGKILL);
        // Whatever the child reported before it died counts as saved too.
        while (read(fds[0], record, sizeof record) == sizeof record)
            saved[record[0]] = record[1];
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;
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

} // namespace
