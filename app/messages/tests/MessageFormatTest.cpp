#include "ChatViewController.h"
#include "KuvoGlobal.h"
#include "KuvoMessage.h"
#include "QXMediaMessages.h"
#include "RouteMarker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

using kuvo::messages::isRouteMarked;
using kuvo::messages::routeMarker;

namespace {

// A text message of the app's own making: a subclass, so never an automatic text.
class TextSubclass : public QXTextMessage {};

std::shared_ptr<QXTextMessage> textWithExtra(std::optional<std::string> extra) {
    auto text = QXTextMessage::messageWithContent("[系统自动]已上车");
    text->setExtra(std::move(extra));
    return text;
}

std::string nested(int depth) {
    return R"({"mmg_type":"route","x":)" + std::string(size_t(depth), '[') +
           std::string(size_t(depth), ']') + "}";
}

} // namespace

TEST(RouteMarker, IsCompactAndNamesTheRouteAndTheRecipient) {
    const std::string marker = routeMarker("r7", "u\"42");
    EXPECT_EQ(marker,
              R"({"mmg_type":"route","mmg_content":{"route_id":"r7","target_id":"u\"42"}})");
    EXPECT_EQ(ChatViewController::routeMarker("路线", "u42"),
              R"({"mmg_type":"route","mmg_content":{"route_id":"路线","target_id":"u42"}})");
    EXPECT_TRUE(isRouteMarked(textWithExtra(marker).get()));
}

TEST(RouteMarker, RecognisedOnlyOnAnExactTextWhoseExtraSaysRoute) {
    const std::string big = R"({"mmg_type":"route","pad":")" + std::string(1 << 20, 'a') + R"("})";
    struct Case {
        const char* name;
        std::optional<std::string> extra;
        bool marked;
    } cases[] = {
        {"type only", R"({"mmg_type":"route"})", true},
        {"members in any order", R"({"mmg_content":{},"mmg_type":"route"})", true},
        {"content of any kind", R"({"mmg_type":"route","mmg_content":5})", true},
        {"white space", " {\"mmg_type\" : \"route\"}\n", true},
        {"no extra", std::nullopt, false},
        {"empty", "", false},
        {"other case", R"({"mmg_type":"Route"})", false},
        {"a number", R"({"mmg_type":1})", false},
        {"no type", R"({"mmg_content":{"route_id":"1"}})", false},
        {"not JSON", "route", false},
        {"a string", R"("route")", false},
        {"an array", R"([{"mmg_type":"route"}])", false},
        {"bytes after", R"({"mmg_type":"route"}x)", false},
        {"invalid UTF-8", "{\"mmg_type\":\"route\",\"x\":\"\xff\xfe\"}", false},
        {"cut", R"({"mmg_type":"route")", false},
        {"deeply nested", nested(100000), false},
        {"1 MB", big, false},
        {"nested within the cap", nested(100), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRouteMarked(textWithExtra(c.extra).get()), c.marked) << c.name;
        // A subclass of the text message is another kind, whatever its extra.
        TextSubclass subclass;
        subclass.setExtra(c.extra);
        EXPECT_FALSE(isRouteMarked(&subclass)) << c.name;
    }
    EXPECT_FALSE(isRouteMarked(nullptr));
    // Image and voice messages never count, whatever they carry.
    const std::string marker = routeMarker("r7", "u42");
    QXImageMessage image;
    image.extra = marker;
    EXPECT_FALSE(isRouteMarked(&image));
    QXVoiceMessage voice;
    voice.extra = marker;
    EXPECT_FALSE(isRouteMarked(&voice));
    // Received as a peer sends it: the text's payload with the marker as its extra.
    QXTextMessage received;
    received.decodeWithData(QJsonDocument(QJsonObject{{"content", "[系统自动]已上车"},
                                                      {"extra", QString::fromStdString(marker)}})
                                .toJson()
                                .toStdString());
    EXPECT_TRUE(isRouteMarked(&received));
}

TEST(KuvoMessageFormat, EncodesAndDecodesItsOneMember) {
    EXPECT_EQ(KuvoMessage::getObjectName(), "QI:MyTxtMsg");
    EXPECT_EQ(KuvoMessage::persistentFlag(), 3u);
    const auto bytes = *KuvoMessage::messageWithContent("你好")->encode();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"content":"你好"})");
    const auto empty = *KuvoMessage().encode();
    EXPECT_EQ(std::string(empty.begin(), empty.end()), "{}");
    struct Case {
        std::optional<std::string> json;
        std::optional<std::string> content;
    } cases[] = {{R"({"content":"到了"})", "到了"},
                 {R"({"content":"","other":1})", ""},
                 {R"({"other":"x"})", std::nullopt},
                 {R"(["content"])", std::nullopt},
                 {R"({"content":5})", std::nullopt},
                 {R"({"content":null})", std::nullopt},
                 {"not json", std::nullopt},
                 {"{\"content\":\"\xc3\x28\"}", std::nullopt},
                 // Escapes that name half a character are no text; a whole pair is.
                 {R"({"content":"a\uDDDD"})", std::nullopt},
                 {R"({"content":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},
                 {"{\"content\":" + std::string(200000, '[') + "}", std::nullopt},
                 {std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        KuvoMessage message;
        message.decodeWithData(c.json);
        EXPECT_EQ(message.content, c.content) << (c.json ? c.json->substr(0, 40) : "(none)");
    }
    // Decoding absent data keeps what the message had.
    auto kept = KuvoMessage::messageWithContent("留着");
    kept->decodeWithData(std::nullopt);
    EXPECT_EQ(kept->content, "留着");
}

// The rows read the newest record of a partner, the chat the first; the kit asks on its own
// threads while the list appends on the main thread, so a look-up and an append never
// overlap.
TEST(NameCache, FirstAndLastRecordOfAnIdUnderOneLock) {
    auto user = [](QVariant id, QString name) {
        SimpleUserInfoModel model;
        model.user_id = id;
        model.nick_name = name;
        return model;
    };
    const QString id = QStringLiteral("name-cache-%1").arg(quintptr(&id));
    EXPECT_FALSE(KuvoGlobal::firstCachedUser(id));
    KuvoGlobal::appendCachedUsers({user(id, "旧名"), user("someone", "别人")});
    KuvoGlobal::appendCachedUsers({user(id, "新名")});
    EXPECT_EQ(KuvoGlobal::firstCachedUser(id)->nick_name.toString(), "旧名");
    EXPECT_EQ(KuvoGlobal::lastCachedUser(id)->nick_name.toString(), "新名");
    // Ids compare by their text form: a number finds the same user as its text.
    KuvoGlobal::appendCachedUsers({user(987654321, "数字")});
    EXPECT_EQ(KuvoGlobal::lastCachedUser("987654321")->nick_name.toString(), "数字");

    // A look-up on another thread is held inside the cache while appends are asked for:
    // they wait for it (here the wait for them ends at its bound), and the look-up reads
    // the list as it found it.
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "first" : "last");
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, released = false, appended = false;
        KuvoGlobal::setNameCacheProbe([&] {
            std::unique_lock hold(lock);
            if (held)
                return; // only the first look-up is held
            held = true;
            changed.notify_all();
            changed.wait(hold, [&] { return released; });
        });
        std::optional<SimpleUserInfoModel> found;
        std::thread reader([&] {
            found = first ? KuvoGlobal::firstCachedUser(id) : KuvoGlobal::lastCachedUser(id);
        });
        {
            std::unique_lock hold(lock);
            EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return held; }));
        }
        std::thread writer([&] {
            QList<SimpleUserInfoModel> more;
            for (int i = 0; i < 200; ++i)
                more << user(id, QString::number(i));
            KuvoGlobal::appendCachedUsers(more);
            std::lock_guard hold(lock);
            appended = true;
            changed.notify_all();
        });
        bool appendedDuringTheLookUp;
        {
            std::unique_lock hold(lock);
            appendedDuringTheLookUp =
                changed.wait_for(hold, std::chrono::seconds(2), [&] { return appended; });
            released = true;
            changed.notify_all();
        }
        reader.join();
        writer.join();
        KuvoGlobal::setNameCacheProbe(nullptr);
        EXPECT_FALSE(appendedDuringTheLookUp);
        ASSERT_TRUE(found);
        // The last record before this round's appends is the previous round's last.
        EXPECT_EQ(found->nick_name.toString(), first ? "旧名" : "199");
    }
    EXPECT_EQ(KuvoGlobal::lastCachedUser(id)->nick_name.toString(), "199");
}
