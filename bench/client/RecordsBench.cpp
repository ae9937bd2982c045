// Message records figures, against RapidJSON in the same run:
//   - records: the store's list text of 10,000 messages turned into QXMessage records, each
//     with its typed content (the list text parsed, then each message's content text);
//   - parse: RapidJSON parsing the same texts (the list text, then each content text) into
//     documents and nothing else;
//   - records_ratio: records time / parse time (target: at most 1.3);
//   - list_parse_ratio: records time / the list text's parse alone, for scale.
// Each side runs kTrials times, interleaved, and the best trial counts.
// One figure per line: "name value".
#include "../BenchFigures.h"
#include "QXJSONConverter.h"
#include "QXMessage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10000;
constexpr int kTrials = 9;

// The list text as the store writes a page of messages: mostly texts with an app marker,
// some notifications, rich contents and locations without a picture.
std::string StoreListText() {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("result");
    w.StartArray();
    for (int i = 0; i < kMessages; ++i) {
        std::string name, content;
        switch (i % 20) {
        case 0:
        case 1:
            name = "QX:InfoNtf";
            content = R"({"message":"消息已发出，但被对方拒收了。","extra":"local"})";
            break;
        case 2:
        case 3:
            name = "QX:DizNtf";
            content = R"({"type":1,"operator":"10086","extension":"10010,10011,10012"})";
            break;
        case 4:
            name = "QX:ImgTextMsg";
            content = R"({"imageUri":"http://files.local/p/)" + std::to_string(i) +
                      R"(.jpg","content":"今天的路线已经发布","title":"拼车提醒"})";
            break;
        case 5:
            name = "QX:LBSMsg";
            content = R"({"longitude":116.407413,"latitude":39.904214,"poi":"北京市东城区"})";
            break;
        default:
            name = "QX:TxtMsg";
            content = R"({"content":"明天早上八点在地铁站门口等你，第)" + std::to_string(i) +
                      R"(条","extra":"{\"mmg_type\":\"route\",\"route_id\":\")" +
                      std::to_string(100000 + i) + R"(\"}"})";
        }
        w.StartObject();
        w.Key("id");
        w.Int64(i + 1);
        w.Key("content");
        w.String(content.c_str(), rapidjson::SizeType(content.size()));
        w.Key("push");
        w.String("");
        w.Key("target_id");
        w.String("20001");
        w.Key("message_direction");
        w.Bool(i % 2 == 0);
        w.Key("read_status");
        w.Int(1);
        w.Key("receive_time");
        w.Uint64(1480000000000ULL + uint64_t(i));
        w.Key("send_time");
        w.Uint64(1480000000000ULL + uint64_t(i));
        w.Key("object_name");
        w.String(name.c_str(), rapidjson::SizeType(name.size()));
        w.Key("send_status");
        w.Int(i % 2 == 0 ? 40 : 30);
        w.Key("sender_user_id");
        w.String(i % 2 == 0 ? "20001" : "10086");
        w.Key("conversation_category");
        w.Int(1);
        w.Key("extra");
        w.String("");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(sb.GetString(), sb.GetSize());
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

size_t Records(const std::string& list) {
    // As the client reads a page from the store: its own copy of the text, parsed in place.
    auto records = QXMessage::messagesWithListJSON(list);
    if (records.size() != size_t(kMessages))
        std::abort();
    size_t typed = 0;
    for (const auto& r : records)
        typed += r->content != nullptr;
    return typed;
}

size_t RawParse(const std::string& list, bool contents) {
    rapidjson::Document json;
    json.Parse(list.c_str(), list.size());
    if (json.HasParseError())
        std::abort();
    size_t parsed = 0;
    if (contents)
        for (const auto& element : json["result"].GetArray()) {
            const auto& text = element["content"];
            rapidjson::Document content;
            content.Parse(text.GetString(), text.GetStringLength());
            parsed += content.IsObject();
        }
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

    const std::string list = StoreListText();
    double records = 1e9, parse = 1e9, listOnly = 1e9;
    for (int trial = 0; trial < kTrials; ++trial) {
        auto t0 = Clock::now();
        size_t typed = Records(list);
        auto t1 = Clock::now();
        size_t parsed = RawParse(list, true);
        auto t2 = Clock::now();
        RawParse(list, false);
        auto t3 = Clock::now();
        if (typed != size_t(kMessages) || parsed != size_t(kMessages))
            std::abort();
        records = std::min(records, Seconds(t0, t1));
        parse = std::min(parse, Seconds(t1, t2));
        listOnly = std::min(listOnly, Seconds(t2, t3));
    }
    bench::figure("messages", kMessages, "-", 0);
    bench::figure("list_bytes", double(list.size()), "-", 0);
    bench::figure("records_ms", records * 1e3, "-", 3);
    bench::figure("parse_ms", parse * 1e3, "-", 3);
    bench::figure("list_parse_ms", listOnly * 1e3, "-", 3);
    bench::figure("records_ratio", records / parse, "<=1.3", 3);
    bench::figure("list_parse_ratio", records / listOnly, "info", 3);
    return 0;
}
