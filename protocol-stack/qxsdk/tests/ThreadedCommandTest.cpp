// Commands under the channel's two awkward timings, from several caller threads
// at once: an answer that arrives on another thread before the send has
// returned, and an answer given inside the send on the caller's thread.
#include "CommandTestSupport.h"
#include "Commands.h"
#include "Storage.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Each send is answered on the answer thread while the sender still waits
// inside the send; every third one is answered at once on the caller's thread.
// A send made by the answer thread itself (a command's next phase) is answered
// right there, as the channel thread answers what it sends.
class RacingTransport : public ICommandTransport {
public:
    RacingTransport() : thread_([this] { Run(); }) { SetCommandTransport(this); }
    ~RacingTransport() override {
        SetCommandTransport(nullptr);
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    void Send(bool, CQmtpWork*, const char* topic, const char*, int, const void*, size_t,
              ICallback* callback) override {
        Answer answer = AnswerFor(topic);
        if (std::this_thread::get_id() == thread_.get_id() || ++sends_ % 3 == 0) {
            FakeTransport::Deliver(callback, answer);
            return;
        }
        std::unique_lock<std::mutex> g(lock_);
        uint64_t ticket = ++queued_;
        queue_.push_back({callback, answer});
        cv_.notify_all();
        cv_.wait(g, [&] { return answered_ >= ticket; });
    }

private:
    static Answer AnswerFor(const std::string& topic) {
        if (topic == "uGcmpr")
            return Ok(qx::vectors::FromHex(qx::vectors::kGroupHashDifferent));
        if (topic == "crDiz")
            return Ok(qx::vectors::FromHex(qx::vectors::kCreateDiscussionOutput));
        if (topic == "blackStat")
            return Status(1);
        return Answer{0, "1700000000", std::string(1, '\0')};
    }
    void Run() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            auto [callback, answer] = queue_.front();
            queue_.pop_front();
            g.unlock();
            FakeTransport::Deliver(callback, answer); // the command may be gone after this
            g.lock();
            ++answered_;
            cv_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::pair<ICallback*, Answer>> queue_;
    uint64_t queued_ = 0, answered_ = 0;
    std::atomic<uint64_t> sends_{0};
    bool stop_ = false;
    std::thread thread_;
};

class ThreadedCommandTest : public StoreDir {};

TEST_F(ThreadedCommandTest, EveryListenerHearsOnceWhateverThreadAnswers) {
    CStorage store;
    CStorage::SetInstance(&store);
    {
        RacingTransport transport;
        QexonClient client;
        client.Configure("app", "com.example", "device", root.c_str(), root.c_str());
        ASSERT_TRUE(client.SetUserId("me"));
        client.RegisterMessageType("QX:TxtMsg", 3);
        auto calls = std::make_shared<Calls>();
        constexpr int kThreads = 4, kRounds = 40;
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&, t] {
                TargetEntry groups[2];
                groups[0].Set("g2", "B");
                groups[1].Set("g1", "A");
                for (int i = 0; i < kRounds; ++i) {
                    std::string content = "{\"n\":\"" + std::to_string(t * 1000 + i) + "\"}";
                    int64_t id = store.SaveMessage("u2", 1, "QX:TxtMsg", "me", content.c_str(), "",
                                                   0, 1, 10, 0, 0);
                    client.SendMessage("u2", 1, 3, "QX:TxtMsg", content.c_str(), "", id,
                                       new AckRecorder(calls));
                    client.GetBlacklistStatus("u9", new BizRecorder(calls));
                    client.SyncGroups(groups, 2, new AckRecorder(calls));
                    client.CreateInviteDiscussion("x", groups, 2, new CreateRecorder(calls));
                }
            });
        }
        for (auto& c : callers)
            c.join();
        auto heard = calls->Get();
        ASSERT_EQ(heard.size(), size_t(kThreads * kRounds * 4));
        size_t acks = 0, listed = 0, created = 0;
        for (const auto& h : heard) {
            acks += h == "ack 0";
            listed += h == "biz 0 101";
            created += h == "created d1";
        }
        EXPECT_EQ(acks, size_t(kThreads * kRounds * 2));
        EXPECT_EQ(listed, size_t(kThreads * kRounds));
        EXPECT_EQ(created, size_t(kThreads * kRounds));
        EXPECT_EQ(One(root + "/app/me/storage",
                      "SELECT count(*) FROM QXT_MESSAGE WHERE send_status <> 30"),
                  "0");
    }
    CStorage::SetInstance(nullptr);
}

} // namespace
