// Message records as the client reads them, against SQLite and RapidJSON in the same run:
//   - records: a store of 10,000 messages read back as the chat screen pulls it, page by page
//     of 20 from the newest, through the client's own call (the store's rows, each made a
//     QXMessage with its typed content);
//   - raw: the same pages read from the same file with SQLite alone (the same query, each
//     row's columns copied out) and each row's content text parsed by RapidJSON into a
//     document, and nothing else;
//   - records_ratio: records time / raw time (target: at most 1.3).
// Each side runs kTrials times, interleaved, and the best trial counts.
// One figure per line: "name value target".
#include "../BenchFigures.h"
#include "QXIMClient.h"
#include "QXMessage.h"
#include "Storage.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <rapidjson/document.h>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10000;
constexpr int kPage = 20;
constexpr int kTrials = 9;
const char* const kUser = "me";
const char* const kPartner = "20001";

// The query the store pages with, for the raw side.
const char* const kPageSql =
    "SELECT id,content,target_id,message_direction,read_status,receive_time,send_time,clazz_name,"
    "send_status,sender_id,category_id,ifnull(extra_content,''),ifnull(extra_column4,'') FROM "
    "QXT_MESSAGE WHERE target_id=? AND category_id=? AND id < ? ORDER BY id DESC  Limit ?;";

// The i-th message as a chat holds them: mostly texts with an app marker, some
// notifications, rich contents and locations without a picture.
struct Seeded {
    std::string name;
    std::string content;
};

Seeded MessageOf(int i) {
    switch (i % 20) {
    case 0:
    case 1:
        return {"QX:InfoNtf", R"({"message":"消息已发出，但被对方拒收了。","extra":"local"})"};
    case 2:
    case 3:
        return {"QX:DizNtf", R"({"type":1,"operator":"10086","extension":"10010,10011,10012"})"};
    case 4:
        return {"QX:ImgTextMsg", R"({"imageUri":"http://files.local/p/)" + std::to_string(i) +
                                     R"(.jpg","content":"今天的路线已经发布","title":"拼车提醒"})"};
    case 5:
        return {"QX:LBSMsg",
                R"({"longitude":116.407413,"latitude":39.904214,"poi":"北京市东城区"})"};
    default:
        return {"QX:TxtMsg", R"({"content":"明天早上八点在地铁站门口等你，第)" + std::to_string(i) +
                                 R"(条","extra":"{\"mmg_type\":\"route\",\"route_id\":\")" +
                                 std::to_string(100000 + i) + R"(\"}"})"};
    }
}

bool Seed(CStorage& store) {
    std::vector<Seeded> seeded;
    seeded.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i)
        seeded.push_back(MessageOf(i));
    std::vector<ReceivedMessage> batch(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        ReceivedMessage& m = batch[size_t(i)];
        m.targetId = kPartner;
        m.type = 1;
        m.objectName = seeded[size_t(i)].name.c_str();
        m.senderId = i % 2 == 0 ? kPartner : kUser;
        m.content = seeded[size_t(i)].content.c_str();
        m.direction = i % 2 == 0 ? 1 : 0;
        m.sendTime = 1480000000000LL + i;
    }
    if (!store.SaveReceivedMessages(batch, 1480000000000LL + kMessages))
        return false;
    return std::all_of(batch.begin(), batch.end(), [](const auto& m) { return m.id > 0; });
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Every page through the client, newest first, as the chat screen pulls back: the typed
// contents counted.
size_t Records() {
    auto& client = QXIMClient::sharedQXIMClient();
    int64_t below = std::numeric_limits<int64_t>::max();
    size_t messages = 0, typed = 0;
    for (;;) {
        auto page = client.getHistoryMessages(1, kPartner, below, kPage);
        if (!page)
            std::abort();
        if (page->empty())
            break;
        for (const auto& m : *page)
            typed += m->content != nullptr;
        messages += page->size();
        below = page->back()->messageId;
    }
    if (messages != size_t(kMessages))
        std::abort();
    return typed;
}

// One row's columns as the raw side keeps them.
struct RawRow {
    int64_t id = 0;
    std::string content, target, objectName, sender, extra, push;
    int direction = 0, readStatus = 0, sendStatus = 0, category = 0;
    int64_t receiveTime = 0, sendTime = 0;
};

void Column(sqlite3_stmt* st, int column, std::string& to) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    to.assign(p ? p : "", size_t(sqlite3_column_bytes(st, column)));
}

// The same pages with SQLite alone and each content parsed by RapidJSON: the contents that
// parse into an object counted.
size_t Raw(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kPageSql, -1, &st, nullptr) != SQLITE_OK)
        std::abort();
    int64_t below = std::numeric_limits<int64_t>::max();
    size_t messages = 0, parsed = 0;
    for (;;) {
        sqlite3_bind_text(st, 1, kPartner, -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 2, 1);
        sqlite3_bind_int64(st, 3, below);
        sqlite3_bind_int(st, 4, kPage);
        std::vector<RawRow> rows;
        rows.reserve(kPage);
        while (sqlite3_step(st) == SQLITE_ROW) {
            RawRow& r = rows.emplace_back();
            r.id = sqlite3_column_int64(st, 0);
            Column(st, 1, r.content);
            Column(st, 2, r.target);
            r.direction = sqlite3_column_int(st, 3);
            r.readStatus = sqlite3_column_int(st, 4);
            r.receiveTime = sqlite3_column_int64(st, 5);
            r.sendTime = sqlite3_column_int64(st, 6);
            Column(st, 7, r.objectName);
            r.sendStatus = sqlite3_column_int(st, 8);
            Column(st, 9, r.sender);
            r.category = sqlite3_column_int(st, 10);
            Column(st, 11, r.extra);
            Column(st, 12, r.push);
        }
        sqlite3_reset(st);
        if (rows.empty())
            break;
        for (const RawRow& r : rows) {
            rapidjson::Document content;
            content.Parse(r.content.c_str(), r.content.size());
            parsed += content.IsObject();
        }
        messages += rows.size();
        below = rows.back().id;
    }
    sqlite3_finalize(st);
    if (messages != size_t(kMessages))
        std::abort();
    return parsed;
}

} // namespace

int main() {
    auto& mapper = QXMessageMapper::sharedMapper();
    mapper.registerMessageType<QXTextMessage>();
    mapper.registerMessageType<QXImageMessage>();
    mapper.registerMessageType<QXVoiceMessage>();
    mapper.registerMessageType<QXDiscussionNotification>();
    mapper.registerMessageType<QXRichContentMessage>();
    mapper.registerMessageType<QXGroupNotificationMessage>();
    mapper.registerMessageType<QXContactNotificationMessage>();
    mapper.registerMessageType<QXProfileNotificationMessage>();
    mapper.registerMessageType<QXCommandNotificationMessage>();
    mapper.registerMessageType<QXInfomationNotificationMessage>();
    mapper.registerMessageType<QXLocationMessage>();

    // A folder of this run's own, removed at the end.
    char folder[] = "/tmp/qx-records-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root(folder);
    std::filesystem::create_directories(root / kUser);
    int status = 0;
    {
        CStorage store;
        sqlite3* db = nullptr;
        if (!store.Open(folder, kUser) || !Seed(store) ||
            sqlite3_open_v2(store.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
                SQLITE_OK) {
            std::fprintf(stderr, "records bench: the store could not be made\n");
            status = 1;
        } else {
            CStorage::SetInstance(&store);
            double records = 1e9, raw = 1e9;
            for (int trial = 0; trial < kTrials; ++trial) {
                auto t0 = Clock::now();
                const size_t typed = Records();
                auto t1 = Clock::now();
                const size_t parsed = Raw(db);
                auto t2 = Clock::now();
                if (typed != size_t(kMessages) || parsed != size_t(kMessages))
                    std::abort();
                records = std::min(records, Seconds(t0, t1));
                raw = std::min(raw, Seconds(t1, t2));
            }
            CStorage::SetInstance(nullptr);
            bench::figure("messages", kMessages, "-", 0);
            bench::figure("page", kPage, "-", 0);
            bench::figure("records_ms", records * 1e3, "-", 3);
            bench::figure("raw_ms", raw * 1e3, "-", 3);
            bench::figure("records_ratio", records / raw, "<=1.3", 3);
        }
        sqlite3_close(db);
        store.Close();
    }
    std::filesystem::remove_all(root);
    return status ? status : bench::status();
}
