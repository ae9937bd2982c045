// Figures of the client core against the testbed's lean QMTP responder, so
// that the figures measure the client. One "name value target" line per figure;
// every target is a ratio against a baseline of the same run, measured with every
// thread on one CPU (held to the targets) and again on two (for information). A login, sync,
// publish, text or pull that is refused or never answered fails the run, which ends there; with
// KUVO_BENCH_REFUSE set the responder refuses every publish and query, the login or every
// answer after the login, or nothing listens where the lookup sends the client.
#include "../BenchFigures.h"
#include "../WakeCount.h"
#include "CSMsg.pb.h"
#include "FakeLookupServer.h"
#include "LeanResponder.h"
#include "LoopbackSockets.h"
#include "QmtpCodec.h"
#include "QmtpWork.h"
#include "QxClock.h"
#include "QxEnv.h"
#include "QxSdk.h"
#include "Storage.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qm = testbed::qmtp;
using Clock = std::chrono::steady_clock;

namespace {

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// One raw TCP ping-pong of the size of a small publish.
double RawRoundTrip(const testbed::RawEcho& echo) {
    uint8_t msg[64] = {}, back[64];
    auto t0 = Clock::now();
    send(echo.Client(), msg, sizeof msg, MSG_NOSIGNAL);
    testbed::ReadFull(echo.Client(), back, sizeof back);
    return Micros(Clock::now() - t0);
}

// How long the bench waits for one answer of the responder on loopback, which takes
// microseconds: past it the responder is taken for hung.
constexpr int kAnswerSeconds = 10;

// Waits for one answer at a time, and counts the answers that refused and the waits that
// ended without their answer.
class Waiter {
public:
    void Done(bool refused) {
        if (refused)
            ++failures;
        count_.Raise();
    }
    void WaitFor(uint64_t n) {
        if (!count_.WaitFor(uint32_t(n), kAnswerSeconds))
            ++failures;
    }
    std::atomic<int> failures{0};

private:
    bench::WakeCount count_;
};

class ChannelAck : public ICallback {
public:
    explicit ChannelAck(Waiter* w) : w_(w) {}
    void Callme(const uint8_t*, size_t) override {}
    void Error(int code, const char*) override { w_->Done(code != 0); }

private:
    Waiter* w_;
};

class SentAck : public PublishAckListener {
public:
    explicit SentAck(Waiter* w) : w_(w) {}
    void OnAck(int32_t status) override {
        Waiter* w = w_;
        delete this;
        w->Done(status != 0);
    }

private:
    Waiter* w_;
};

// Notes the refusals and missing answers a waiter met; true when there were any.
bool FailedWork(const Waiter& w, const std::string& what) {
    if (w.failures.load() == 0)
        return false;
    bench::failed(what + ": " + std::to_string(w.failures.load()) + " refused or not answered");
    return true;
}

class Connected : public ConnectAckListener {
public:
    explicit Connected(Waiter* w) : w_(w) {}
    void OnResponse(int32_t code, const char*) override {
        if (code != 0)
            fprintf(stderr, "connect answered %d\n", code);
        Waiter* w = w_;
        delete this;
        w->Done(code != 0);
    }

private:
    Waiter* w_;
};

class Sink : public MessageListener {
public:
    void OnReceived(const CMessageInfo*, int32_t left) override {
        ++count;
        if (left == 0) {
            // The last of a batch: a waiter is woken once per batch, not per message.
            { std::lock_guard<std::mutex> g(lock_); }
            batchEnd_.notify_all();
        }
    }
    // Blocks until `n` messages have arrived (false after the deadline).
    bool WaitForCount(int n, Clock::time_point deadline) {
        std::unique_lock<std::mutex> g(lock_);
        return batchEnd_.wait_until(g, deadline, [&] { return count.load() >= n; });
    }
    std::atomic<int> count{0};

private:
    std::mutex lock_;
    std::condition_variable batchEnd_;
};

// The standard output of the lookup and the connect goes nowhere, so that the
// figures are the only lines printed.
class Quiet {
public:
    Quiet() {
        fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// The text's two store commits done raw: the same insert and the same update
// of the send result, each its own commit, on a file of the same table,
// indexes, rows and journal settings, with statements prepared once.
class RawStoreCommits {
public:
    RawStoreCommits(const std::string& storeFile, const std::string& rawFile) {
        std::string createMessages; // the table and its indexes, as the store made them
        sqlite3* store = nullptr;
        if (sqlite3_open_v2(storeFile.c_str(), &store, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(store,
                               "SELECT sql FROM sqlite_master WHERE tbl_name='QXT_MESSAGE' AND "
                               "sql NOT NULL ORDER BY type DESC",
                               -1, &st, nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                createMessages +=
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + ";";
            sqlite3_finalize(st);
        }
        sqlite3_close(store);
        // A new file for every placement, as the store's table is the one it has.
        std::filesystem::remove(rawFile);
        std::filesystem::remove(rawFile + "-wal");
        std::filesystem::remove(rawFile + "-shm");
        if (createMessages.empty() || sqlite3_open(rawFile.c_str(), &db_) != SQLITE_OK)
            return;
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(db_, createMessages.c_str(), nullptr, nullptr, nullptr);
        // And the rows the store holds: where the send result moves a row's entry in the
        // send-time index depends on the entries already there, so both sides start with
        // the same ones.
        char* copyRows = sqlite3_mprintf("ATTACH %Q AS store;INSERT INTO main.QXT_MESSAGE SELECT "
                                         "* FROM store.QXT_MESSAGE;DETACH store;",
                                         storeFile.c_str());
        sqlite3_exec(db_, copyRows, nullptr, nullptr, nullptr);
        sqlite3_free(copyRows);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,"
                           "content,message_direction,read_status,send_status,receive_time,"
                           "send_time,extra_column1,extra_column4) "
                           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert_, nullptr);
        sqlite3_prepare_v2(db_, "UPDATE QXT_MESSAGE SET send_time=?,send_status = 30 WHERE id = ?",
                           -1, &update_, nullptr);
    }
    ~RawStoreCommits() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(update_);
        sqlite3_close(db_);
    }
    bool Ready() const { return insert_ && update_; }
    // The i-th text's two commits, timed. The values are the ones the store writes: the
    // row is stamped with the wall clock as the store stamps a message the user sends,
    // and the send result brings the responder's time. That move of send_time is what
    // the store's update does to the row and its index, so the baseline does it as well.
    double Once(int i) {
        std::string content = "{\"content\":\"r" + std::to_string(i) + "\"}";
        auto t0 = Clock::now();
        const int64_t now = qx::WallMs();
        sqlite3_bind_text(insert_, 1, "u2", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_, 2, 1);
        sqlite3_bind_text(insert_, 3, "QX:TxtMsg", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 4, "me", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert_, 5, content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_, 6, 0);
        sqlite3_bind_int(insert_, 7, 0);
        sqlite3_bind_int(insert_, 8, 10);
        sqlite3_bind_int64(insert_, 9, now);
        sqlite3_bind_int64(insert_, 10, now);
        sqlite3_bind_int(insert_, 11, 1);
        sqlite3_bind_text(insert_, 12, "", -1, SQLITE_TRANSIENT);
        sqlite3_step(insert_);
        sqlite3_reset(insert_);
        sqlite3_bind_int64(update_, 1, kResponderTimeMs);
        sqlite3_bind_int64(update_, 2, sqlite3_last_insert_rowid(db_));
        sqlite3_step(update_);
        sqlite3_reset(update_);
        return Micros(Clock::now() - t0);
    }

    // The send time in the lean responder's acknowledgements.
    static constexpr int64_t kResponderTimeMs = 1'700'000'000'000;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
};

// Moves the write-ahead log of a store file into the file and starts the log over, so that
// the next writes start from the same place in the log whichever side of a ratio they belong
// to: the log is folded back into the file (with its syncs) each time it grows past its
// limit, and a side that happened to meet more of those folds would pay for the other's
// writes. The log keeps its size, as it does in use.
void FoldLog(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(RESTART);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::string PullBatch(int n) {
    com::qexon::sdk::DownStreamMessages batch;
    for (int i = 0; i < n; ++i) {
        auto* m = batch.add_messages();
        m->set_senderid("u2");
        m->set_type(com::qexon::sdk::PRIVATE);
        m->set_objectname("QX:TxtMsg");
        m->set_content("{\"content\":\"message " + std::to_string(i) + "\"}");
        m->set_sendtime(1'700'000'000'000 + i);
        m->set_flags(0x30);
    }
    batch.set_synctime(1'700'000'000'000 + n);
    return batch.SerializeAsString();
}

} // namespace

// "messaging_bench text" stops after the text figures (for a profiler's run).
int main(int argc, char** argv) {
    const bool textOnly = argc > 1 && std::string(argv[1]) == "text";
    constexpr int kRoundTrips = 2000;
    constexpr int kPull = 1000;
    qx::SetResolver(qx::ResolveLoopbackOnly);
    const std::string batch = PullBatch(kPull);
    using Refuses = testbed::LeanResponder::Refuses;
    const bench::Refusal refusal = bench::refusal();
    testbed::LeanResponder responder(batch, refusal == bench::Refusal::Requests ? Refuses::Requests
                                            : refusal == bench::Refusal::Login  ? Refuses::Login
                                            : refusal == bench::Refusal::Answers
                                                ? Refuses::Answers
                                                : Refuses::Nothing);
    const uint16_t port =
        refusal == bench::Refusal::Connection ? bench::closedPort() : responder.Port();
    testbed::FakeLookupServer lookup;
    lookup.SetXml(testbed::FakeLookupServer::NaviXml("127.0.0.1:" + std::to_string(port)));
    SetDefaultNavUrl(lookup.Url());
    // A folder of this run's own: two runs at once never share a store.
    std::string dir = std::filesystem::temp_directory_path() / "qx-messaging-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }

    QexonClient::SetDeliverySpacingMs(0);
    if (!InitClient("app", "bench", "dev", dir.c_str(), dir.c_str())) {
        std::filesystem::remove_all(dir);
        return 1;
    }
    Sink sink;
    SetMessageListener(&sink);
    RegisterMessageType("QX:TxtMsg", 3);
    const auto finish = [&] {
        disconnect(2);
        QmtpShutdown(2, 10000);
        QxResetClient();
        std::filesystem::remove_all(dir);
        return bench::status();
    };
    // Ends the run where its work failed: the client goes while the waiters that its unanswered
    // requests name are still there, and the process exits without unwinding them.
    const auto endHere = [&] {
        const int status = finish();
        std::fflush(nullptr);
        std::exit(status);
    };
    QexonClient* client = nullptr;
    {
        Quiet quiet;
        Waiter connect;
        connectTo("tok", new Connected(&connect));
        connect.WaitFor(1);
        if (FailedWork(connect, "connect"))
            endHere();
        client = QexonClient::Instance();
        // The sync that follows a connect is answered with the batch too.
        auto until = Clock::now() + std::chrono::seconds(20);
        while ((client->Syncing() || sink.count.load() < kPull) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (sink.count.load() < kPull) {
        bench::failed("the sync after the connect brought " + std::to_string(sink.count.load()) +
                      " of " + std::to_string(kPull) + " messages");
        return finish();
    }
    CStorage* store = CStorage::GetInstance();

    bench::underEachPlacement([&](const bench::Placement& at) {
        // A placement that failed ends the run: the next would wait out the same refusals.
        if (bench::failures() > 0)
            return;
        const auto name = [&](const char* figure) { return std::string(figure) + at.suffix; };
        // 1. The channel against raw TCP, in blocks that alternate, so that a slow phase of
        // the machine lands on both sides.
        constexpr int kBlock = 100;
        std::vector<double> raw, channel;
        {
            testbed::RawEcho echo(64, 64);
            Waiter w;
            ChannelAck ack(&w);
            std::string bytes(40, 'x');
            uint64_t acks = 0;
            const auto channelOnce = [&] {
                auto t0 = Clock::now();
                SendPublish(client->Channel(), "ppMsgP", "u2", 1, 0, bytes.data(), bytes.size(),
                            &ack);
                w.WaitFor(++acks);
                return Micros(Clock::now() - t0);
            };
            // One untimed block of each first. A refused or missing answer ends the round
            // trips: every further wait on a hung responder would run out in its turn.
            for (int i = 0; i < kBlock && w.failures == 0; ++i) {
                RawRoundTrip(echo);
                channelOnce();
            }
            for (int block = 0; block < kRoundTrips / kBlock && w.failures == 0; ++block) {
                for (int side = 0; side < 2; ++side) {
                    const bool rawSide = (block + side) % 2 == 0;
                    for (int i = 0; i < kBlock && w.failures == 0; ++i) {
                        if (rawSide)
                            raw.push_back(RawRoundTrip(echo));
                        else
                            channel.push_back(channelOnce());
                    }
                }
            }
            if (FailedWork(w, name("rtt_channel")))
                endHere();
        }
        // 2. A text through the store and the command until its row reads "sent", against
        // its fair baseline: the same two commits done raw, plus a bare channel round trip.
        // The three go round by round, in turn, so that each meets the machine as the
        // others do; the text's two store writes alone, without the network, show where its
        // time goes.
        std::vector<double> text, rawCommits, textChannel, writes;
        {
            RawStoreCommits commits(store->Path(), dir + "/raw-commits");
            Waiter sent, acked;
            ChannelAck ack(&acked);
            std::string bytes(40, 'x');
            uint64_t texts = 0, acks = 0;
            const auto textOnce = [&](int i) {
                std::string content = "{\"content\":\"t" + std::to_string(i) + "\"}";
                auto t0 = Clock::now();
                int64_t id = SaveMessage("u2", 1, "QX:TxtMsg", "me", content.c_str(), "");
                SendMessage("u2", 1, 3, "QX:TxtMsg", content.c_str(), "", id, new SentAck(&sent));
                sent.WaitFor(++texts);
                return Micros(Clock::now() - t0);
            };
            const auto channelOnce = [&] {
                auto t0 = Clock::now();
                SendPublish(client->Channel(), "ppMsgP", "u2", 1, 0, bytes.data(), bytes.size(),
                            &ack);
                acked.WaitFor(++acks);
                return Micros(Clock::now() - t0);
            };
            const auto writesOnce = [&](int i) {
                std::string content = "{\"content\":\"w" + std::to_string(i) + "\"}";
                auto t0 = Clock::now();
                int64_t id = store->SaveMessage("u2", 1, "QX:TxtMsg", "me", content.c_str(), "", 0,
                                                1, 10, 0, 0);
                store->SetSendResult(id, RawStoreCommits::kResponderTimeMs);
                return Micros(Clock::now() - t0);
            };
            for (int i = 0; i < kRoundTrips && sent.failures == 0 && acked.failures == 0; ++i) {
                switch (i % 3) {
                case 0:
                    text.push_back(textOnce(i));
                    if (commits.Ready())
                        rawCommits.push_back(commits.Once(i));
                    textChannel.push_back(channelOnce());
                    break;
                case 1:
                    if (commits.Ready())
                        rawCommits.push_back(commits.Once(i));
                    textChannel.push_back(channelOnce());
                    text.push_back(textOnce(i));
                    break;
                default:
                    textChannel.push_back(channelOnce());
                    text.push_back(textOnce(i));
                    if (commits.Ready())
                        rawCommits.push_back(commits.Once(i));
                    break;
                }
                writes.push_back(writesOnce(i));
            }
            const bool textFailed = FailedWork(sent, name("text_to_sent"));
            if (FailedWork(acked, name("text_channel")) || textFailed)
                endHere();
            if (!commits.Ready())
                bench::failed(name("raw_two_commits") + ": the raw store could not be made");
        }
        double raw50 = Percentile(raw, 0.5), raw99 = Percentile(raw, 0.99);
        double ch50 = Percentile(channel, 0.5), ch99 = Percentile(channel, 0.99);
        double tx50 = Percentile(text, 0.5), tx99 = Percentile(text, 0.99);
        bench::figure(name("rtt_raw_tcp_p50_us"), raw50, "-", 1);
        bench::figure(name("rtt_raw_tcp_p99_us"), raw99, "-", 1);
        bench::figure(name("rtt_channel_p50_us"), ch50, "-", 1);
        bench::figure(name("rtt_channel_p99_us"), ch99, "-", 1);
        bench::figure(name("rtt_channel_vs_raw_p50"), ch50 / raw50, bench::targetFor(at, "<=2"));
        bench::figure(name("rtt_channel_vs_raw_p99"), ch99 / raw99, bench::targetFor(at, "<=3"));
        bench::figure(name("text_to_sent_p50_us"), tx50, "-", 1);
        bench::figure(name("text_to_sent_p99_us"), tx99, "-", 1);
        bench::figure(name("text_store_writes_only_p50_us"), Percentile(writes, 0.5), "-", 1);
        // Without the raw commits the held figure cannot be computed: it is printed as such.
        const double commits50 = rawCommits.empty() ? std::nan("") : Percentile(rawCommits, 0.5);
        const double textCh50 = Percentile(textChannel, 0.5);
        bench::figure(name("raw_two_commits_p50_us"), commits50, "-", 1);
        bench::figure(name("text_to_sent_vs_raw_commits_and_channel_p50"),
                      tx50 / (commits50 + textCh50), bench::targetFor(at, "<=1.2"));
        // A pull from a server that failed the round trips would wait out its deadline in
        // every round: the run has failed already.
        if (textOnly || bench::failures() > 0)
            return;

        // 3. A pull of 1,000 messages against saving them straight into the store.
        com::qexon::sdk::DownStreamMessages parsed;
        parsed.ParseFromString(batch);
        int failedPulls = 0;
        auto pullOnce = [&](int spacingMs) {
            QexonClient::SetDeliverySpacingMs(spacingMs);
            store->ClearMessages("u2", 1);
            FoldLog(store->Path());
            int before = sink.count.load();
            auto t0 = Clock::now();
            const auto deadline = t0 + std::chrono::seconds(20);
            client->StartSync(false);
            // Asleep until the batch's last message arrives: a waiter that woke every few
            // hundred microseconds would take its turns on the CPU from the pull alone (the
            // store baseline runs with no one waiting beside it). The sync is marked over an
            // instant after its last message.
            const bool all = sink.WaitForCount(before + kPull, deadline);
            while (client->Syncing() && Clock::now() < deadline)
                std::this_thread::yield();
            if (!all || client->Syncing())
                ++failedPulls;
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        auto storeOnce = [&] {
            store->ClearMessages("u2", 1);
            FoldLog(store->Path());
            auto t0 = Clock::now();
            for (const auto& m : parsed.messages())
                store->SaveMessage("u2", 1, m.objectname().c_str(), m.senderid().c_str(),
                                   m.content().c_str(), nullptr, 1, 0, 30, 0, m.sendtime());
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        // The store's own batch save of the same rows with their sync time, as the pull
        // stores them: what the pull costs beyond its one transaction.
        auto batchOnce = [&] {
            store->ClearMessages("u2", 1);
            FoldLog(store->Path());
            auto t0 = Clock::now();
            std::vector<ReceivedMessage> rows;
            rows.reserve(static_cast<size_t>(parsed.messages_size()));
            for (const auto& m : parsed.messages()) {
                ReceivedMessage row;
                row.targetId = "u2";
                row.type = 1;
                row.objectName = m.objectname().c_str();
                row.senderId = m.senderid().c_str();
                row.content = m.content().c_str();
                row.sendTime = m.sendtime();
                rows.push_back(row);
            }
            store->SaveReceivedMessages(rows, parsed.synctime());
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        // Round by round, the side that goes first alternating, after one untimed round of
        // each; the ratio is the median of the rounds' own ratios.
        pullOnce(0);
        storeOnce();
        batchOnce();
        if (failedPulls) {
            bench::failed(name("pull_1000") + ": the pull did not bring every message");
            return;
        }
        std::vector<double> pulls, directs, batches, ratios, batchRatios;
        for (int round = 0; round < 15 && failedPulls == 0; ++round) {
            double pull = 0, direct = 0, batched = 0;
            if (round % 2 == 0) {
                pull = pullOnce(0);
                direct = storeOnce();
                batched = batchOnce();
            } else {
                batched = batchOnce();
                direct = storeOnce();
                pull = pullOnce(0);
            }
            pulls.push_back(pull);
            directs.push_back(direct);
            batches.push_back(batched);
            ratios.push_back(pull / direct);
            batchRatios.push_back(pull / batched);
        }
        if (failedPulls) {
            bench::failed(name("pull_1000") + ": " + std::to_string(failedPulls) +
                          " pulls did not bring every message");
            return;
        }
        bench::figure(name("pull_1000_ms"), Percentile(pulls, 0.5), "-", 1);
        bench::figure(name("store_1000_ms"), Percentile(directs, 0.5), "-", 1);
        // A pull saves its batch in one transaction: the like-for-like figure is against the
        // batch save, and is held; against single-row saves, each a commit of its own, it
        // only shows what the one transaction saves.
        bench::figure(name("store_batch_1000_ms"), Percentile(batches, 0.5), "-", 1);
        bench::figure(name("pull_vs_store_batch"), Percentile(batchRatios, 0.5),
                      bench::targetFor(at, "<=2"));
        bench::figure(name("pull_vs_store"), Percentile(ratios, 0.5), "info");
        bench::figure(name("pull_1000_spaced_10ms_ms"), pullOnce(10), "-", 1);
        if (failedPulls)
            bench::failed(name("pull_1000_spaced_10ms") + ": the pull did not bring every message");
    });
    return finish();
}
