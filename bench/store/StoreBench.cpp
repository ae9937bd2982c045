// The store's hot paths, each against the raw SQLite work underneath it,
// measured in the same run:
//   save:  messages per second, store and raw, and their ratio
//   held:  a push while the user's sync time is held, against the same push while it is not,
//          and the key of a message heard then against a raw commit of a row of its size
//   page:  p50 and p99 of one page read as rows, store and raw, and their ratios
//   list:  the conversation list JSON of 1,000 conversations against its raw queries
//   open:  opening and upgrading a "1.0100" file of 100,000 messages against a raw
//          copy of its message table
// Google Benchmark's table of counters goes to stderr; stdout holds only the "name value
// target" figure lines, printed once every benchmark has run.
#include "../BenchFigures.h"
#include "CMd5.h"
#include "Database.h"
#include "Storage.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRoot = [] {
    char tmpl[] = "/tmp/qxbench-XXXXXX";
    return std::string(mkdtemp(tmpl));
}();

// prefix + number + suffix, built by appending (GCC 12 warns falsely about
// operator+ on two temporaries).
// A figure recorded while the benchmarks run, printed after them.
struct Figure {
    std::string name;
    double value;
    const char* target;
    int decimals;
};
std::vector<Figure>& Figures() {
    static std::vector<Figure> figures;
    return figures;
}
void Record(std::string name, double value, const char* target = "-", int decimals = 2) {
    Figures().push_back({std::move(name), value, target, decimals});
}

std::string Text(const char* prefix, long long n, const char* suffix = "") {
    std::string s(prefix);
    s += std::to_string(n);
    s += suffix;
    return s;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), err);
        sqlite3_free(err);
        std::abort();
    }
}

sqlite3* OpenRaw(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;");
    return db;
}

// A store file of `user` holding n messages: one conversation ("big") with
// `inBig` of them, the rest spread over `others` conversations.
std::string MakeStore(const std::string& user, int n, int inBig, int others) {
    fs::create_directories(kRoot + "/" + user);
    {
        CStorage s;
        s.Open(kRoot.c_str(), user.c_str());
    }
    std::string path = kRoot + "/" + user + "/storage";
    sqlite3* db = OpenRaw(path);
    Exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                       "message_direction,read_status,send_status,receive_time,send_time,extra_"
                       "column1) VALUES(?,1,'QX:TxtMsg',?,?,1,1,30,?,?,1)",
                       -1, &st, nullptr);
    for (int i = 0; i < n; ++i) {
        std::string target = i < inBig ? "big" : Text("c", i % std::max(others, 1));
        std::string content = Text("{\"content\":\"message number ", i, "\"}");
        sqlite3_bind_text(st, 1, target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, target.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, 1480000000000LL + i);
        sqlite3_bind_int64(st, 5, 1480000000000LL + i);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "INSERT OR IGNORE INTO QXT_CONVERSATION(target_id,category_id,last_time) SELECT "
             "DISTINCT target_id,1,0 FROM QXT_MESSAGE");
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

// Saving received messages with the duplicate check into a store of 100,000,
// against raw prepared inserts of the same rows into a copy of the same file,
// each row its own commit in both.
void BM_SaveReceived(benchmark::State& state) {
    std::string path = MakeStore("save", 100000, 0, 500);
    fs::create_directories(kRoot + "/saveraw");
    fs::copy_file(path, kRoot + "/saveraw/storage", fs::copy_options::overwrite_existing);
    CStorage store;
    store.Open(kRoot.c_str(), "save");
    // Two baselines: a copy of the same file (same indexes), and a copy with only
    // the tables' own keys.
    sqlite3* raw = OpenRaw(kRoot + "/saveraw/storage");
    fs::create_directories(kRoot + "/saveplain");
    fs::copy_file(path, kRoot + "/saveplain/storage", fs::copy_options::overwrite_existing);
    sqlite3* plain = OpenRaw(kRoot + "/saveplain/storage");
    Exec(plain, "DROP INDEX QXI_MESSAGE_CONVERSATION;DROP INDEX QXI_MESSAGE_SENT;DROP INDEX "
                "QXI_MESSAGE_UNREAD;DROP INDEX QXI_MESSAGE_READ;");
    const char* insertSql =
        "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
        "message_direction,read_status,send_status,receive_time,send_time,extra_"
        "column1,extra_column4) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw, insertSql, -1, &ins, nullptr);
    sqlite3_stmt* insPlain = nullptr;
    sqlite3_prepare_v2(plain, insertSql, -1, &insPlain, nullptr);
    auto rawInsert = [](sqlite3_stmt* ins, const std::vector<std::string>& targets,
                        const std::vector<std::string>& contents) {
        for (size_t i = 0; i < targets.size(); ++i) {
            sqlite3_bind_text(ins, 1, targets[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 2, 1);
            sqlite3_bind_text(ins, 3, "QX:TxtMsg", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 4, targets[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 5, contents[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 6, 1);
            sqlite3_bind_int(ins, 7, 0);
            sqlite3_bind_int(ins, 8, 30);
            sqlite3_bind_int64(ins, 9, 1490000000000LL);
            sqlite3_bind_int64(ins, 10, 1490000000000LL + static_cast<int64_t>(i));
            sqlite3_bind_int(ins, 11, 0);
            sqlite3_bind_null(ins, 12);
            if (sqlite3_step(ins) != SQLITE_DONE)
                bench::failed("a raw insert failed");
            sqlite3_reset(ins);
        }
    };
    const int kBatch = 1000;
    int64_t serial = 0;
    double storeSecs = 0, rawSecs = 0, plainSecs = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        std::vector<std::string> contents, targets;
        for (int i = 0; i < kBatch; ++i) {
            contents.push_back(Text("{\"content\":\"incoming ", serial++, "\"}"));
            targets.push_back(Text("c", i % 500));
        }
        auto t0 = Clock::now();
        int saved = 0;
        for (int i = 0; i < kBatch; ++i)
            saved += store.SaveMessage(targets[i].c_str(), 1, "QX:TxtMsg", targets[i].c_str(),
                                       contents[i].c_str(), nullptr, 1, 0, 30, 0,
                                       1490000000000LL + i) > 0;
        auto t1 = Clock::now();
        if (saved != kBatch)
            bench::failed("the store saved " + std::to_string(saved) + " of " +
                          std::to_string(kBatch) + " messages");
        rawInsert(ins, targets, contents);
        auto t2 = Clock::now();
        rawInsert(insPlain, targets, contents);
        auto t3 = Clock::now();
        storeSecs += Seconds(t0, t1);
        rawSecs += Seconds(t1, t2);
        plainSecs += Seconds(t2, t3);
        rows += kBatch;
        state.SetIterationTime(Seconds(t0, t1));
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(insPlain);
    sqlite3_close(raw);
    sqlite3_close(plain);
    state.counters["store_msgs_per_s"] = rows / storeSecs;
    state.counters["raw_msgs_per_s"] = rows / rawSecs;
    state.counters["raw_plain_msgs_per_s"] = rows / plainSecs;
    state.counters["store_to_raw"] = rawSecs / storeSecs;
    state.counters["store_to_raw_plain"] = plainSecs / storeSecs;
    Record("save_store_msgs_per_s", rows / storeSecs, "-", 0);
    Record("save_raw_msgs_per_s", rows / rawSecs, "-", 0);
    Record("save_raw_plain_msgs_per_s", rows / plainSecs, "-", 0);
    Record("save_store_to_raw", rawSecs / storeSecs, ">=1.0");
    Record("save_store_to_raw_plain", plainSecs / storeSecs, "info");
}
BENCHMARK(BM_SaveReceived)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A pushed text while the user's sync time is held (its row and its heard key in one commit)
// against the same push while it is not (its row and the sync time it carries), and a message
// that is not kept, heard while held (its key in a commit of its own), against a raw commit of
// a row of the same size into a table of its own in the same file. Every push works out its
// heard key, as the core does, and is its own commit; the sides go in turn, block by block, so
// that the log's checkpoints land on each.
void BM_PushWhileHeld(benchmark::State& state) {
    const std::string path = MakeStore("held", 10000, 0, 500);
    CStorage store;
    store.Open(kRoot.c_str(), "held");
    sqlite3* raw = OpenRaw(path);
    Exec(raw, "CREATE TABLE raw_keys(id INTEGER PRIMARY KEY,user_id VARCHAR(64) NOT NULL,k BLOB "
              "NOT NULL,UNIQUE (user_id,k))");
    // Prepared once, as the store's statements are.
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO raw_keys(user_id,k) VALUES ('held',?)", -1, &ins, nullptr);
    sqlite3_stmt* begin = nullptr;
    sqlite3_prepare_v2(raw, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_stmt* commit = nullptr;
    sqlite3_prepare_v2(raw, "COMMIT", -1, &commit, nullptr);
    const auto step = [](sqlite3_stmt* st) {
        const bool done = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
        return done;
    };
    // The heard key as the core works it out from a pushed message's fields (each with its
    // length first, in one digest), so that a push here costs what it costs the core.
    const auto key = [](int64_t type, int64_t sendTime, std::string_view sender,
                        std::string_view objectName, std::string_view content) {
        CMd5 digest;
        const auto number = [&digest](uint64_t value) {
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i)
                bytes[i] = static_cast<uint8_t>(value >> (8 * i));
            digest.Update(bytes, sizeof bytes);
        };
        const auto text = [&](std::string_view value) {
            number(value.size());
            digest.Update(value);
        };
        number(static_cast<uint64_t>(type));
        number(static_cast<uint64_t>(sendTime));
        text(sender);
        text(""); // no channel: a private message
        text(objectName);
        text(content);
        return std::string(reinterpret_cast<const char*>(digest.Digest()), 16);
    };
    constexpr int kBlock = 200;
    int64_t serial = 0, time = 1490000000000LL;
    double text = 0, heldText = 0, heard = 0, rawCommit = 0, keysAlone = 0;
    int failed = 0;
    // kBlock pushed texts, each with its heard key, which the core works out for every push.
    const auto texts = [&](bool held) {
        std::vector<std::string> contents, targets;
        for (int i = 0; i < kBlock; ++i) {
            contents.push_back(Text("{\"content\":\"pushed ", serial, "\"}"));
            targets.push_back(Text("c", serial++ % 500));
        }
        // The same keys alone, for what they add to a push.
        const auto k0 = Clock::now();
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(
                key(1, time + i + 1, targets[size_t(i)], "QX:TxtMsg", contents[size_t(i)]));
        keysAlone += Seconds(k0, Clock::now());
        const auto t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            ReceivedMessage m;
            m.targetId = targets[size_t(i)].c_str();
            m.type = 1;
            m.objectName = "QX:TxtMsg";
            m.senderId = m.targetId;
            m.content = contents[size_t(i)].c_str();
            m.sendTime = ++time;
            const std::string k =
                key(m.type, m.sendTime, targets[size_t(i)], m.objectName, contents[size_t(i)]);
            m.heardKey = k;
            failed += store.SavePushedMessage("held", m, held ? 0 : time) && m.id > 0 ? 0 : 1;
        }
        return Seconds(t0, Clock::now());
    };
    for (auto _ : state) {
        double iteration = 0;
        for (int round = 0; round < 5; ++round) {
            text += texts(false);
            store.HoldSyncTime(kRoot, "held");
            const double held = texts(true);
            heldText += held;
            // Status messages, not kept, each heard with its key.
            std::vector<std::string> contents, keys;
            for (int i = 0; i < kBlock; ++i)
                contents.push_back(Text("{\"status\":", serial++, "}"));
            auto t0 = Clock::now();
            for (const auto& content : contents) {
                ReceivedMessage m;
                m.keep = false;
                m.targetId = "c1";
                m.type = 1;
                m.objectName = "QX:StatusMessage";
                m.senderId = m.targetId;
                m.content = content.c_str();
                m.sendTime = ++time;
                keys.push_back(key(m.type, m.sendTime, m.senderId, m.objectName, content));
                m.heardKey = keys.back();
                failed += store.SavePushedMessage("held", m, 0) && m.held ? 0 : 1;
            }
            const double heardHere = Seconds(t0, Clock::now());
            heard += heardHere;
            t0 = Clock::now();
            for (const auto& k : keys) {
                sqlite3_bind_blob(ins, 1, k.data(), int(k.size()), SQLITE_TRANSIENT);
                failed += step(begin) && step(ins) && step(commit) ? 0 : 1;
            }
            rawCommit += Seconds(t0, Clock::now());
            iteration += held + heardHere;
            std::vector<ReceivedMessage> pulled;
            failed += store.SaveReceivedMessages(pulled, ++time) ? 0 : 1; // ends the hold
        }
        state.SetIterationTime(iteration);
    }
    if (failed > 0)
        bench::failed(std::to_string(failed) + " pushes or commits were not stored");
    sqlite3_finalize(ins);
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close(raw);
    state.counters["held_text_to_text"] = heldText / text;
    state.counters["heard_to_raw_commit"] = heard / rawCommit;
    const double pushes = double(state.iterations()) * 5 * kBlock;
    Record("push_text_us", text / pushes * 1e6, "-", 1);
    Record("push_key_us", keysAlone / (2 * pushes) * 1e6, "-", 2);
    Record("held_push_text_us", heldText / pushes * 1e6, "-", 1);
    Record("held_push_heard_us", heard / pushes * 1e6, "-", 1);
    Record("held_push_text_to_push", heldText / text, "<=1.2");
    Record("held_push_heard_to_raw_commit", heard / rawCommit, "<=1.5");
}
BENCHMARK(BM_PushWhileHeld)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// One page of 20 from a conversation of 100,000, at random places, against a
// raw indexed SELECT of the same 20 rows.
void BM_PageOf20(benchmark::State& state) {
    std::string path = MakeStore("page", 100000, 100000, 0);
    CStorage store;
    store.Open(kRoot.c_str(), "page");
    sqlite3* raw = OpenRaw(path);
    // The store's own page cache size, so both sides find as many pages in memory.
    Exec(raw, "PRAGMA cache_size = 2000;");
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT id,content,target_id,message_direction,read_status,receive_time,"
                       "send_time,clazz_name,send_status,sender_id,category_id,extra_content,"
                       "extra_column4 FROM QXT_MESSAGE WHERE target_id=? AND category_id=? AND id "
                       "< ? ORDER BY id DESC LIMIT 20",
                       -1, &sel, nullptr);
    std::mt19937 rng(7);
    std::vector<double> storeLat, rawLat;
    // The page as the client reads it: rows, each message's fields in hand.
    const auto readStore = [&](int64_t begin) {
        auto t0 = Clock::now();
        auto page = store.ReadMessages("big", 1, nullptr, begin, 20);
        auto t1 = Clock::now();
        if (!page || page->size() != 20)
            std::abort();
        return Seconds(t0, t1) * 1e6;
    };
    const auto readRaw = [&](int64_t begin) {
        auto t0 = Clock::now();
        sqlite3_bind_text(sel, 1, "big", -1, SQLITE_STATIC);
        sqlite3_bind_int(sel, 2, 1);
        sqlite3_bind_int64(sel, 3, begin);
        int n = 0;
        // Each column as what it holds: numbers as numbers, texts as their bytes.
        while (sqlite3_step(sel) == SQLITE_ROW) {
            for (int c = 0; c < 13; ++c) {
                if (sqlite3_column_type(sel, c) == SQLITE_INTEGER) {
                    benchmark::DoNotOptimize(sqlite3_column_int64(sel, c));
                } else {
                    benchmark::DoNotOptimize(sqlite3_column_text(sel, c));
                    benchmark::DoNotOptimize(sqlite3_column_bytes(sel, c));
                }
            }
            ++n;
        }
        sqlite3_reset(sel);
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(n);
        return Seconds(t0, t1) * 1e6;
    };
    bool storeFirst = true;
    for (auto _ : state) {
        int64_t begin = 21 + static_cast<int64_t>(rng() % 99980);
        // Whichever side reads a place first finds fewer of its pages cached by the system:
        // the sides take turns at going first.
        double storeUs = 0, rawUs = 0;
        if (storeFirst) {
            storeUs = readStore(begin);
            rawUs = readRaw(begin);
        } else {
            rawUs = readRaw(begin);
            storeUs = readStore(begin);
        }
        storeFirst = !storeFirst;
        storeLat.push_back(storeUs);
        rawLat.push_back(rawUs);
        state.SetIterationTime(storeUs / 1e6);
    }
    sqlite3_finalize(sel);
    sqlite3_close(raw);
    state.counters["store_p50_us"] = Percentile(storeLat, 0.50);
    state.counters["store_p99_us"] = Percentile(storeLat, 0.99);
    state.counters["raw_p50_us"] = Percentile(rawLat, 0.50);
    state.counters["raw_p99_us"] = Percentile(rawLat, 0.99);
    state.counters["p99_store_to_raw"] = Percentile(storeLat, 0.99) / Percentile(rawLat, 0.99);
    state.counters["p50_store_to_raw"] = Percentile(storeLat, 0.50) / Percentile(rawLat, 0.50);
    Record("page_store_p50_us", Percentile(storeLat, 0.50), "-", 1);
    Record("page_store_p99_us", Percentile(storeLat, 0.99), "-", 1);
    Record("page_raw_p50_us", Percentile(rawLat, 0.50), "-", 1);
    Record("page_raw_p99_us", Percentile(rawLat, 0.99), "-", 1);
    Record("page_p99_store_to_raw", Percentile(storeLat, 0.99) / Percentile(rawLat, 0.99), "<=1.1");
    Record("page_p50_store_to_raw", Percentile(storeLat, 0.50) / Percentile(rawLat, 0.50), "info");
}
BENCHMARK(BM_PageOf20)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The newest page, which also marks the conversation read.
void BM_NewestPageOf20(benchmark::State& state) {
    MakeStore("newest", 100000, 100000, 0);
    CStorage store;
    store.Open(kRoot.c_str(), "newest");
    std::vector<double> lat;
    for (auto _ : state) {
        auto t0 = Clock::now();
        CDataBuffer out;
        store.GetPagedMessage("big", 1, -1, 20, &out);
        auto t1 = Clock::now();
        lat.push_back(Seconds(t0, t1) * 1e6);
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["store_p50_us"] = Percentile(lat, 0.50);
    state.counters["store_p99_us"] = Percentile(lat, 0.99);
    Record("newest_page_store_p50_us", Percentile(lat, 0.50), "-", 1);
    Record("newest_page_store_p99_us", Percentile(lat, 0.99), "-", 1);
}
BENCHMARK(BM_NewestPageOf20)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// The conversation list JSON of 1,000 conversations (20,000 messages), against
// stepping through its two main queries raw.
void BM_ConversationList(benchmark::State& state) {
    std::string path = MakeStore("list", 20000, 0, 1000);
    CStorage store;
    store.Open(kRoot.c_str(), "list");
    sqlite3* raw = OpenRaw(path);
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* summary = nullptr;
    sqlite3_prepare_v2(raw,
                       "SELECT target_id,conversation_title,draft_message,category_id,is_top,last_"
                       "time,extra_column1 FROM QXT_CONVERSATION WHERE category_id IN (1,2,3)",
                       -1, &rows, nullptr);
    sqlite3_prepare_v2(raw,
                       "SELECT target_id,MAX(id),SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),"
                       "send_time FROM QXT_MESSAGE WHERE category_id IN (1,2,3) GROUP BY "
                       "target_id,category_id",
                       -1, &summary, nullptr);
    int32_t types[] = {1, 2, 3};
    double storeSecs = 0, rawSecs = 0;
    int64_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        CDataBuffer out;
        store.GetConversationList(types, 3, &out);
        auto t1 = Clock::now();
        for (sqlite3_stmt* st : {rows, summary}) {
            while (sqlite3_step(st) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
            sqlite3_reset(st);
        }
        auto t2 = Clock::now();
        bytes = static_cast<size_t>(out.GetLength());
        storeSecs += Seconds(t0, t1);
        rawSecs += Seconds(t1, t2);
        ++n;
        state.SetIterationTime(Seconds(t0, t1));
    }
    sqlite3_finalize(rows);
    sqlite3_finalize(summary);
    sqlite3_close(raw);
    state.counters["store_ms"] = storeSecs / n * 1e3;
    state.counters["raw_queries_ms"] = rawSecs / n * 1e3;
    state.counters["store_to_raw"] = storeSecs / rawSecs;
    state.counters["json_bytes"] = static_cast<double>(bytes);
    Record("list_store_ms", storeSecs / n * 1e3, "-", 3);
    Record("list_raw_queries_ms", rawSecs / n * 1e3, "-", 3);
    Record("list_store_to_raw", storeSecs / rawSecs, "info");
    Record("list_json_bytes", static_cast<double>(bytes), "-", 0);
}
BENCHMARK(BM_ConversationList)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// Opening and upgrading a "1.0100" file of 100,000 messages, against copying its
// message table raw in one transaction.
void BM_OpenAndUpgrade(benchmark::State& state) {
    std::string dir = kRoot + "/old";
    fs::create_directories(dir);
    std::string master = kRoot + "/old-master";
    {
        sqlite3* db = nullptr;
        sqlite3_open(master.c_str(), &db);
        Exec(db, "BEGIN;"
                 "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id "
                 "SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top "
                 "BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, category_id));"
                 "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id "
                 "SMALLINT DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT "
                 "1,admin_id VARCHAR (64),member_ids TEXT,create_time INTEGER);"
                 "CREATE TABLE QXT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR (64) NOT "
                 "NULL,PRIMARY KEY (user_id, group_id));"
                 "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR "
                 "(64) NOT NULL,category_id SMALLINT,message_direction BOOLEAN,read_status "
                 "SMALLINT DEFAULT 0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR "
                 "(64),content TEXT,send_status SMALLINT DEFAULT 0,sender_id VARCHAR "
                 "(64),extra_content VARCHAR(1024));"
                 "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT "
                 "NOT NULL,session_id VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY "
                 "(target_id,category_id));"
                 "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER, PRIMARY "
                 "KEY (user_id));"
                 "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name "
                 "VARCHAR (64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name "
                 "VARCHAR (64),update_time INTEGER);"
                 "CREATE TABLE QXT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT "
                 "NULL,sdk_version VARCHAR(32) NOT NULL,create_time INTEGER);"
                 "INSERT INTO QXT_VERSION VALUES('1.0100','0900',0);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                 "INSERT INTO QXT_MESSAGE(target_id,category_id,message_direction,read_status,"
                 "receive_time,send_time,clazz_name,content,send_status,sender_id) SELECT 'c'||(i%"
                 "300),1,1,1,i,i,'QX:TxtMsg','{\"content\":\"old message '||i||'\"}',30,'c'||(i%"
                 "300) FROM n;"
                 "INSERT INTO QXT_CONVERSATION(target_id,category_id) SELECT DISTINCT "
                 "target_id,1 FROM QXT_MESSAGE;"
                 "COMMIT;");
        sqlite3_close(db);
    }
    double storeSecs = 0, rawSecs = 0;
    int64_t n = 0;
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(master, dir + "/storage");
        fs::copy_file(master, kRoot + "/old-raw", fs::copy_options::overwrite_existing);
        auto t0 = Clock::now();
        {
            CDatabase db;
            db.UpgradeAll(kRoot.c_str(), CDatabase::kLatestVersion);
            CStorage store;
            store.Open(kRoot.c_str(), "old");
        }
        auto t1 = Clock::now();
        sqlite3* raw = nullptr;
        sqlite3_open((kRoot + "/old-raw").c_str(), &raw);
        Exec(raw, "BEGIN;CREATE TABLE m2 AS SELECT * FROM QXT_MESSAGE;COMMIT;");
        sqlite3_close(raw);
        auto t2 = Clock::now();
        storeSecs += Seconds(t0, t1);
        rawSecs += Seconds(t1, t2);
        ++n;
        state.SetIterationTime(Seconds(t0, t1));
    }
    state.counters["open_upgrade_ms"] = storeSecs / n * 1e3;
    state.counters["raw_copy_ms"] = rawSecs / n * 1e3;
    state.counters["store_to_raw"] = storeSecs / rawSecs;
    Record("open_upgrade_ms", storeSecs / n * 1e3, "-", 1);
    Record("open_raw_copy_ms", rawSecs / n * 1e3, "-", 1);
    Record("open_store_to_raw", storeSecs / rawSecs, "info");
}
BENCHMARK(BM_OpenAndUpgrade)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The counters' table on stderr, so that stdout carries the figure lines alone.
    benchmark::ConsoleReporter table(isatty(STDERR_FILENO)
                                         ? benchmark::ConsoleReporter::OO_ColorTabular
                                         : benchmark::ConsoleReporter::OO_Tabular);
    table.SetOutputStream(&std::cerr);
    table.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    for (const Figure& f : Figures())
        bench::figure(f.name, f.value, f.target, f.decimals);
    fs::remove_all(kRoot);
    return bench::status();
}
