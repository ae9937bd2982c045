// Payload encodings of every library content type, the quirks peers rely on included, and
// decoding of good and bad payloads.
#include "ContentTestSupport.h"
#include "QXJSONConverter.h"
#include "QXJSONFields.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using Opt = std::optional<std::string>;

// Holds a function rather than a built content, so each test that runs the case gets an object of
// its own and nothing is constructed while the table itself is set up.
struct EncodeCase {
    // Becomes part of the test's name through the generator below, so it must be unique in its
    // table and use letters, digits and underscores only, as GoogleTest requires.
    const char* name;
    std::function<std::shared_ptr<QXMessageContent>()> make;
    Opt json; // nothing: the content encodes to nothing
};

// Sets the fields directly instead of calling messageWithLocationImage, because that factory makes
// up a name from the coordinates when none is given; a location that really has no name can only
// be had this way in the table.
std::shared_ptr<QXLocationMessage> Location(double lon, double lat, Opt name, Opt extra = {}) {
    auto m = std::make_shared<QXLocationMessage>();
    // The arguments come longitude first, as in the payload, but the location struct takes
    // latitude first: Location(116.5, 39.25, ...) stores {39.25, 116.5}.
    m->location = {lat, lon};
    m->locationName = std::move(name);
    m->extra = std::move(extra);
    return m;
}

// Two tests read this table: Encoding compares each result with the expected JSON, and
// RoundTripsEveryEncodedCase decodes it and encodes it again. A new row must therefore survive
// both, unless it encodes to nothing or its content has no object name, which the round trip
// skips.
const EncodeCase kEncodeCases[] = {
    {"text_content_only", [] { return QXTextMessage::messageWithContent("hi"); },
     R"({"content":"hi"})"},
    {"text_with_extra",
     [] {
         // The extra is itself JSON but travels as a plain string, so its quotes have to come out
         // escaped rather than as a nested object.
         auto m = QXTextMessage::messageWithContent("[系统自动]hello");
         m->setExtra(R"({"mmg_type":"route"})");
         return m;
     },
     R"({"content":"[系统自动]hello","extra":"{\"mmg_type\":\"route\"}"})"},
    // Longer than what a payload's decoding keeps on the stack.
    {"text_long",
     [] {
         // The multi-byte characters sit after 3000 ASCII bytes, so they also show that a long
         // text is carried through to its very end.
         auto m = QXTextMessage::messageWithContent(std::string(3000, 'a') + "你好");
         m->setExtra(R"({"mmg_type":"route"})");
         return m;
     },
     R"({"content":")" + std::string(3000, 'a') + R"(你好","extra":"{\"mmg_type\":\"route\"}"})"},
    {"text_empty_content_is_written", [] { return QXTextMessage::messageWithContent(""); },
     R"({"content":""})"},
    {"text_without_content_is_nothing",
     [] {
         // A missing content suppresses the whole payload, extra included, whereas the empty
         // content of the row above is still written as an empty string.
         auto m = QXTextMessage::messageWithContent(std::nullopt);
         m->setExtra("x");
         return m;
     },
     std::nullopt},
    {"image_without_anything", [] { return std::make_shared<QXImageMessage>(); },
     R"({"content":""})"},
    {"image_url_without_thumbnail",
     [] {
         // The content key is written as an empty string even without a thumbnail, while the
         // address and the extra appear only when set; compare the row above, which sets neither.
         auto m = std::make_shared<QXImageMessage>();
         m->imageUrl = "http://files/a.jpg";
         m->extra = "e";
         return m;
     },
     R"({"content":"","imageUri":"http://files/a.jpg","extra":"e"})"},
    {"voice_without_audio_keeps_duration", [] { return QXVoiceMessage::messageWithAudio({}, 7); },
     R"({"content":"","duration":7})"},
    {"voice_with_extra",
     [] {
         // A duration of zero is written out like any other value, not left out as if it were
         // unset.
         auto m = QXVoiceMessage::messageWithAudio({}, 0);
         m->extra = "x";
         return m;
     },
     R"({"content":"","duration":0,"extra":"x"})"},
    {"location_without_name_stops_before_poi", [] { return Location(116.5, 39.25, std::nullopt); },
     R"({"longitude":116.5,"latitude":39.25})"},
    {"location_without_name_keeps_extra", [] { return Location(116.5, 39.25, std::nullopt, "x"); },
     R"({"longitude":116.5,"latitude":39.25,"extra":"x"})"},
    {"location_with_name_writes_empty_picture", [] { return Location(-0.125, 51.5, "Somewhere"); },
     R"({"longitude":-0.125,"latitude":51.5,"poi":"Somewhere","content":""})"},
    {"location_made_without_name_names_itself",
     [] {
         // The factory builds the missing name from the coordinates, longitude first with six
         // decimals: {39.9, 116.4} gives "116.400000 39.900000". Having a name, the content also
         // writes the empty picture, which the nameless rows above leave out.
         return QXLocationMessage::messageWithLocationImage(nullptr, {39.9, 116.4}, {});
     },
     R"({"longitude":116.4,"latitude":39.9,"poi":"116.400000 39.900000","content":""})"},
    {"location_not_a_number_is_nothing",
     [] { return Location(std::numeric_limits<double>::quiet_NaN(), 1, "n"); }, std::nullopt},
    {"rich_all_but_extra",
     [] { return QXRichContentMessage::messageWithTitle("T", "D", "http://i", std::nullopt); },
     R"({"imageUri":"http://i","content":"D","title":"T"})"},
    {"rich_without_image_stops_at_once",
     [] { return QXRichContentMessage::messageWithTitle("T", "D", std::nullopt, "e"); },
     R"({"extra":"e"})"},
    {"rich_without_digest_drops_title",
     [] { return QXRichContentMessage::messageWithTitle("T", std::nullopt, "http://i", {}); },
     R"({"imageUri":"http://i"})"},
    {"discussion_without_operator_drops_extension",
     [] { return QXDiscussionNotification::notificationWithType(3, std::nullopt, "new name"); },
     R"({"type":3})"},
    {"discussion_operator_without_extension",
     [] { return QXDiscussionNotification::notificationWithType(2, "u1", std::nullopt); },
     R"({"type":2,"operator":"u1"})"},
    {"discussion_all",
     [] { return QXDiscussionNotification::notificationWithType(1, "u1", "u2,u3"); },
     R"({"type":1,"operator":"u1","extension":"u2,u3"})"},
    {"contact_fields_left_out_independently",
     [] {
         // Here a missing field drops only its own key, so message is still written after two
         // gaps. The rich and discussion rows above differ: there a missing field also drops keys
         // that would follow it.
         return QXContactNotificationMessage::notificationWithOperation("Request", std::nullopt,
                                                                        std::nullopt, "hello", {});
     },
     R"({"operation":"Request","message":"hello"})"},
    {"group_all",
     [] { return QXGroupNotificationMessage::notificationWithOperation("op", "u", "d", "m", "e"); },
     R"({"operation":"op","operatorUserId":"u","data":"d","message":"m","extra":"e"})"},
    {"group_nothing_set", [] { return std::make_shared<QXGroupNotificationMessage>(); }, R"({})"},
    {"command_name_only",
     [] { return QXCommandNotificationMessage::notificationWithName("refresh", std::nullopt); },
     R"({"name":"refresh"})"},
    {"profile_data_and_extra",
     [] { return QXProfileNotificationMessage::notificationWithOperation(std::nullopt, "d", "e"); },
     R"({"data":"d","extra":"e"})"},
    {"information_message_and_extra",
     [] { return QXInfomationNotificationMessage::notificationWithMessage("rejected", "e"); },
     R"({"message":"rejected","extra":"e"})"},
    {"status_empty_object", [] { return std::make_shared<QXStatusMessage>(); }, R"({})"},
    {"base_has_no_payload", [] { return std::make_shared<QXMessageContent>(); }, std::nullopt},
};

class Encoding : public ::testing::TestWithParam<EncodeCase> {};

// An expected value of nothing means encode() itself must answer nothing, which is a different
// result from the empty object "{}" that the status and the unset group notification give.
TEST_P(Encoding, WritesExactlyTheKeysPeersExpect) {
    EXPECT_TRUE(SameJSON(GetParam().make()->encode(), GetParam().json));
}

INSTANTIATE_TEST_SUITE_P(Contents, Encoding, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContentNames, ObjectNamesAndFlagsAnsweredWithoutAnInstance) {
    struct Row {
        // Refers to the type's description instead of copying it, so the checks below read what
        // QXContentClass::of answers.
        const QXContentClass& type;
        Opt name;
        // In these rows the ordinary messages and the base carry 3, the notifications 1 and the
        // status message 0; the decoding test further down relies on this difference to tell which
        // contents keep raw bytes.
        unsigned flag;
    };
    // The base content is listed too: it has no object name, yet it still answers a flag.
    const Row rows[] = {
        {QXContentClass::of<QXMessageContent>(), std::nullopt, 3},
        {QXContentClass::of<QXTextMessage>(), "QX:TxtMsg", 3},
        {QXContentClass::of<QXImageMessage>(), "QX:ImgMsg", 3},
        {QXContentClass::of<QXVoiceMessage>(), "QX:VcMsg", 3},
        {QXContentClass::of<QXLocationMessage>(), "QX:LBSMsg", 3},
        {QXContentClass::of<QXRichContentMessage>(), "QX:ImgTextMsg", 3},
        {QXContentClass::of<QXDiscussionNotification>(), "QX:DizNtf", 1},
        {QXContentClass::of<QXContactNotificationMessage>(), "QX:ContactNtf", 1},
        {QXContentClass::of<QXGroupNotificationMessage>(), "QX:GrpNtf", 1},
        {QXContentClass::of<QXCommandNotificationMessage>(), "QX:CmdNtf", 1},
        {QXContentClass::of<QXProfileNotificationMessage>(), "QX:ProfileNtf", 1},
        {QXContentClass::of<QXInfomationNotificationMessage>(), "QX:InfoNtf", 1},
        {QXContentClass::of<QXStatusMessage>(), "QX:StatusMessage", 0},
    };
    for (const auto& row : rows) {
        // Names the type in a failure message, since the checks in this loop share the same lines
        // for every row.
        SCOPED_TRACE(row.type.className);
        EXPECT_EQ(row.type.objectName, row.name);
        EXPECT_EQ(row.type.persistentFlag, row.flag);
        // An instance answers the same as its type.
        auto content = row.type.create();
        EXPECT_EQ(content->objectName(), row.name);
        EXPECT_EQ(content->flag(), row.flag);
        // Shows that create() made an object of the row's own type, not of a base that happens to
        // answer the same flag.
        EXPECT_EQ(content->contentClass().className, row.type.className);
    }
}

// Decoding good payloads: each case decodes into a fresh content of its type and checks it.
struct DecodeCase {
    const char* name;
    const char* objectName;
    const char* payload;
    // Runs in two tests: on the payload as written, and on the same payload with its keys
    // repeated. What it expects must hold for both, which is why it may look at the raw bytes only
    // where the payload has no keys to repeat.
    std::function<void(const QXMessageContent&)> check;
};

// Casting to a reference throws std::bad_cast when the mapper made another type, so a wrong
// mapping fails the test instead of reading fields that are not there.
template <class T> const T& As(const QXMessageContent& c) {
    return dynamic_cast<const T&>(c);
}

// Each row states what one payload leaves in a fresh content, including the fields that must stay
// unset. The payloads are also taken apart by the repeated-key test, so an object here has to end
// with its closing brace, with nothing after it.
const DecodeCase kDecodeCases[] = {
    {"text", "QX:TxtMsg", R"({"content":"你好","extra":"{\"a\":1}"})",
     [](const QXMessageContent& c) {
         EXPECT_EQ(As<QXTextMessage>(c).content, Opt("你好"));
         // One level of escaping is removed and no more: the extra stays a text that happens to be
         // JSON.
         EXPECT_EQ(As<QXTextMessage>(c).extra, Opt(R"({"a":1})"));
     }},
    {"text_wrong_types_stay_unset", "QX:TxtMsg", R"({"content":5,"extra":null})",
     [](const QXMessageContent& c) {
         // Neither a number nor null is converted to text. The numeric fields below are more
         // lenient and do accept texts.
         EXPECT_EQ(As<QXTextMessage>(c).content, std::nullopt);
         EXPECT_EQ(As<QXTextMessage>(c).extra, std::nullopt);
     }},
    // An escaped lone surrogate would become bytes no reader accepts back: unreadable.
    {"text_with_lone_surrogate_stays_unset", "QX:TxtMsg",
     R"({"content":"a\uDDDBb","extra":"\uD83D\uDE97"})",
     [](const QXMessageContent& c) {
         EXPECT_EQ(As<QXTextMessage>(c).content, std::nullopt);
         // The halves D83D and DE97 combine to U+1F697, which is the four UTF-8 bytes F0 9F 9A 97.
         EXPECT_EQ(As<QXTextMessage>(c).extra, Opt("\xF0\x9F\x9A\x97")); // a pair is fine
     }},
    // The same after runs of plain ASCII, which are checked a word at a time.
    {"text_with_lone_surrogate_after_ascii_stays_unset", "QX:TxtMsg",
     R"({"content":"abcdefgh\uDDDBijklmnop","extra":"abcdefgh你好ijklmnop"})",
     [](const QXMessageContent& c) {
         // The eight letters before the escape fill a whole 64-bit word, so the bad character
         // comes just after a stretch that can be passed over in one step.
         EXPECT_EQ(As<QXTextMessage>(c).content, std::nullopt);
         EXPECT_EQ(As<QXTextMessage>(c).extra, Opt("abcdefgh你好ijklmnop"));
     }},
    {"text_with_escaped_nul", "QX:TxtMsg", R"({"content":"a\u0000b"})",
     [](const QXMessageContent& c) {
         // The length is given explicitly because a string built from the literal alone would stop
         // at the NUL and hold just "a".
         EXPECT_EQ(As<QXTextMessage>(c).content, Opt(std::string("a\0b", 3)));
     }},
    {"image_bad_base64_leaves_no_thumbnail", "QX:ImgMsg",
     R"({"content":"*not base64*","imageUri":"http://x/y.jpg"})",
     [](const QXMessageContent& c) {
         // A picture that cannot be decoded costs only the thumbnail; the address after it is
         // still read.
         EXPECT_EQ(As<QXImageMessage>(c).thumbnailImage, nullptr);
         EXPECT_EQ(As<QXImageMessage>(c).imageUrl, Opt("http://x/y.jpg"));
     }},
    {"voice_without_content_reads_duration", "QX:VcMsg", R"({"duration":12,"extra":"e"})",
     [](const QXMessageContent& c) {
         // Absent audio stays unset, which is not the same as audio of zero bytes, and does not
         // keep the duration from being read.
         EXPECT_EQ(As<QXVoiceMessage>(c).wavAudioData, std::nullopt);
         EXPECT_EQ(As<QXVoiceMessage>(c).duration, 12);
         EXPECT_EQ(As<QXVoiceMessage>(c).extra, Opt("e"));
     }},
    {"voice_duration_as_text_and_fraction", "QX:VcMsg", R"({"duration":"9 s"})",
     [](const QXMessageContent& c) { EXPECT_EQ(As<QXVoiceMessage>(c).duration, 9); }},
    {"voice_duration_fraction_truncated", "QX:VcMsg", R"({"duration":3.9})",
     [](const QXMessageContent& c) { EXPECT_EQ(As<QXVoiceMessage>(c).duration, 3); }},
    {"voice_duration_huge_is_clamped", "QX:VcMsg", R"({"duration":1e300})",
     [](const QXMessageContent& c) {
         // 1e300 is far outside the range of int64_t, and converting such a double directly is
         // undefined behaviour in C++, so the limit has to be applied before the conversion.
         EXPECT_EQ(As<QXVoiceMessage>(c).duration, std::numeric_limits<int64_t>::max());
     }},
    {"location_without_latitude", "QX:LBSMsg", R"({"longitude":116.4,"poi":"P"})",
     [](const QXMessageContent& c) {
         // A missing latitude leaves 0 and does not stop the longitude or the name from being
         // read.
         EXPECT_EQ(As<QXLocationMessage>(c).location.latitude, 0);
         EXPECT_EQ(As<QXLocationMessage>(c).location.longitude, 116.4);
         EXPECT_EQ(As<QXLocationMessage>(c).locationName, Opt("P"));
         EXPECT_EQ(As<QXLocationMessage>(c).thumbnailImage, nullptr);
     }},
    {"location_coordinates_as_texts", "QX:LBSMsg", R"({"longitude":"116.5","latitude":"-39.25x"})",
     [](const QXMessageContent& c) {
         // A number given as text is read from its start up to the first character that does not
         // belong to it: "-39.25x" gives -39.25, just as "9 s" gives a duration of 9.
         EXPECT_EQ(As<QXLocationMessage>(c).location.latitude, -39.25);
         EXPECT_EQ(As<QXLocationMessage>(c).location.longitude, 116.5);
     }},
    {"rich", "QX:ImgTextMsg", R"({"imageUri":"u","content":"d","title":"t","extra":"e"})",
     [](const QXMessageContent& c) {
         const auto& r = As<QXRichContentMessage>(c);
         EXPECT_EQ(r.imageURL, Opt("u"));
         EXPECT_EQ(r.digest, Opt("d"));
         EXPECT_EQ(r.title, Opt("t"));
         EXPECT_EQ(r.extra, Opt("e"));
     }},
    {"discussion_empty_object_is_type_zero", "QX:DizNtf", "{}",
     [](const QXMessageContent& c) {
         EXPECT_EQ(As<QXDiscussionNotification>(c).type, 0);
         EXPECT_EQ(As<QXDiscussionNotification>(c).operatorId, std::nullopt);
         // An empty object is readable, so no raw copy is kept; a notification holds on to the
         // bytes only when they could not be read.
         EXPECT_EQ(AsText(c.rawJSONData), std::nullopt);
     }},
    {"discussion_type_as_text", "QX:DizNtf", R"({"type":"5","operator":"u","extension":"1"})",
     [](const QXMessageContent& c) {
         // The same kind of JSON text is read by the field's own type: "5" becomes the number 5,
         // while the extension "1" remains a text.
         EXPECT_EQ(As<QXDiscussionNotification>(c).type, 5);
         EXPECT_EQ(As<QXDiscussionNotification>(c).extension, Opt("1"));
     }},
    {"group_not_json_kept_raw", "QX:GrpNtf", "operation=kick",
     [](const QXMessageContent& c) {
         // Every field stays unset and the payload survives only as raw bytes, so a receiver can
         // still interpret a format other than JSON.
         const auto& g = As<QXGroupNotificationMessage>(c);
         EXPECT_EQ(g.operation, std::nullopt);
         EXPECT_EQ(g.operatorUserId, std::nullopt);
         EXPECT_EQ(g.data, std::nullopt);
         EXPECT_EQ(g.message, std::nullopt);
         EXPECT_EQ(g.extra, std::nullopt);
         EXPECT_EQ(AsText(c.rawJSONData), Opt("operation=kick"));
     }},
    {"status_keeps_bytes", "QX:StatusMessage", "\x01\x02 not json",
     [](const QXMessageContent& c) { EXPECT_EQ(AsText(c.rawJSONData), Opt("\x01\x02 not json")); }},
};

// Carries no state of its own. The cases run under the name Contents/Decoding, while the tests
// written with plain TEST below use the name Decoding, take no case and run once each.
class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, ReadsEachKey) {
    QXMessageMapper mapper(nullptr);
    RegisterLibraryTypes(mapper);
    auto content =
        mapper.messageContentWithTypeIdentifier(GetParam().objectName, GetParam().payload);
    // Stops the test here on null, since the next line dereferences the content.
    ASSERT_NE(content, nullptr);
    GetParam().check(*content);
}

// Each key of a payload given again after the others, with a value that would change its
// field: the first value is the one read, as for a payload without the repeats.
TEST_P(Decoding, ARepeatedKeyKeepsItsFirstValue) {
    // Parsed only to learn which keys the payload has; the text itself is extended by hand below,
    // so the original members keep their exact spelling and order.
    rapidjson::Document original;
    original.Parse(GetParam().payload);
    // Payloads that are not JSON objects have no keys, and in "{}" an appended member would follow
    // a comma with nothing before it.
    if (original.HasParseError() || !original.IsObject() || original.MemberCount() == 0)
        return; // nothing to repeat
    std::string payload = GetParam().payload;
    // Relies on the brace being the payload's last byte; trailing white space in a case would
    // leave the object closed too early.
    payload.pop_back(); // the closing brace
    // Read through a const value, whose iterators C++20 compares without ambiguity.
    const rapidjson::Value& object = original;
    // The value suits both kinds of field: as a text it would replace the old one, and as a number
    // it reads as 9. So {"duration":12,"extra":"e"} gains "duration":"9 junk" and "extra":"9
    // junk", yet must still give 12 and "e". A first value of the wrong type counts as well:
    // content 5 stays unset despite the usable text after it.
    for (const auto& member : object.GetObject())
        payload += ",\"" + std::string(member.name.GetString()) + "\":\"9 junk\"";
    payload += "}";
    SCOPED_TRACE(payload);
    QXMessageMapper mapper(nullptr);
    RegisterLibraryTypes(mapper);
    auto content = mapper.messageContentWithTypeIdentifier(GetParam().objectName, payload);
    ASSERT_NE(content, nullptr);
    GetParam().check(*content);
}

INSTANTIATE_TEST_SUITE_P(Contents, Decoding, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Payloads that cannot be read leave a content exactly as it was (a notification keeps the
// bytes), whatever the type; nothing is read past the bytes given.
TEST(Decoding, UnreadablePayloadsChangeNoField) {
    // Fields are compared through encode(), so each payload sets those its encoding depends on. A
    // rich content without its imageUri, for example, would leave out the digest and title, and a
    // change to them would go unnoticed.
    const std::string filled[][2] = {
        {"QX:TxtMsg", R"({"content":"c","extra":"e"})"},
        {"QX:ImgMsg", R"({"imageUri":"u","extra":"e"})"},
        {"QX:VcMsg", R"({"duration":4,"extra":"e"})"},
        {"QX:LBSMsg", R"({"longitude":1.5,"latitude":2.5,"poi":"p","extra":"e"})"},
        {"QX:ImgTextMsg", R"({"imageUri":"u","content":"d","title":"t","extra":"e"})"},
        {"QX:DizNtf", R"({"type":1,"operator":"o","extension":"x"})"},
        {"QX:ContactNtf", R"({"operation":"o","sourceUserId":"s","extra":"e"})"},
        {"QX:GrpNtf", R"({"operation":"o","data":"d"})"},
        {"QX:CmdNtf", R"({"name":"n","data":"d"})"},
        {"QX:ProfileNtf", R"({"operation":"o","data":"d","extra":"e"})"},
        {"QX:InfoNtf", R"({"message":"m","extra":"e"})"},
    };
    // The last is a valid object followed by a cut-off second one: the whole buffer counts.
    // Texts cut inside a character end the payload, short and past the size decoded on the
    // stack.
    const std::string bad[] = {"",
                               "not json",
                               "{\"content\":",
                               "[1,2]",
                               "\"text\"",
                               "42",
                               "{\"content\":\"\xff\"}",
                               "{} {}",
                               "{\"a\":1}\0x"s,
                               "{\"content\":\"\xe4",
                               "{\"content\":\"\xf0",
                               "{\"content\":\"" + std::string(3000, 'a') + "\xf0",
                               "{\"content\":\"" + std::string(3000, 'a') + "\xe4\xbd"};
    QXMessageMapper mapper(nullptr);
    RegisterLibraryTypes(mapper);
    for (const auto& [name, payload] : filled) {
        // Decoded once and not touched again, so its encoding shows what every content below must
        // still look like after the bad bytes.
        auto reference = mapper.messageContentWithTypeIdentifier(name, payload);
        for (const auto& bytes : bad) {
            SCOPED_TRACE(name + " <- " + bytes);
            // Made anew for each bad payload, so that a change or a raw copy left by one cannot
            // hide or cause a failure in the next.
            auto content = mapper.messageContentWithTypeIdentifier(name, payload);
            // A buffer of exactly the payload's size, so a read past it is caught.
            std::vector<char> exact(bytes.begin(), bytes.end());
            // The explicit size matters for the payload with a NUL inside, whose last byte would
            // otherwise be lost. For the empty payload it passes a view of length zero, which
            // still counts as data given, unlike the nullopt further down.
            content->decodeWithData(std::string_view(exact.data(), exact.size()));
            EXPECT_TRUE(SameJSON(content->encode(), AsText(reference->encode())));
            // Compared for equality rather than as a bit test, because the ordinary messages,
            // whose flag is 3, must not count as notifications.
            bool notification = content->flag() == QXMessagePersistent;
            // The copy must match byte for byte. After the empty payload a notification therefore
            // holds an empty text, not nothing.
            EXPECT_EQ(AsText(content->rawJSONData), notification ? Opt(bytes) : std::nullopt);
        }
        // No data at all: nothing happens, not even a raw copy.
        auto content = mapper.messageContentWithTypeIdentifier(name, payload);
        // Separates "no data" from "empty data": here even a notification must not end up with a
        // raw copy.
        content->decodeWithData(std::nullopt);
        EXPECT_TRUE(SameJSON(content->encode(), AsText(reference->encode())));
        EXPECT_EQ(AsText(content->rawJSONData), std::nullopt);
    }
}

// What a content encodes decodes back to the same content.
TEST(Decoding, RoundTripsEveryEncodedCase) {
    QXMessageMapper mapper(nullptr);
    RegisterLibraryTypes(mapper);
    for (const auto& c : kEncodeCases) {
        auto original = c.make();
        auto encoded = original->encode();
        // Contents that encode to nothing leave nothing to decode, and the base type has no object
        // name to look up. The check also makes the dereferences below valid.
        if (!encoded || !original->objectName())
            continue;
        SCOPED_TRACE(c.name);
        auto text = AsText(encoded);
        auto decoded = mapper.messageContentWithTypeIdentifier(*original->objectName(), *text);
        ASSERT_NE(decoded, nullptr);
        // Compares the second encoding with the first, not with the table; that the first is right
        // is the Encoding test's concern.
        EXPECT_TRUE(SameJSON(decoded->encode(), AsText(encoded)));
    }
}

TEST(Location, NamesAndDescribesLongitudeFirst) {
    // The coordinate is given latitude first, but both the generated name and the description put
    // the longitude first, with six decimals.
    auto m = QXLocationMessage::messageWithLocationImage(nullptr, {39.9, 116.4}, std::nullopt);
    EXPECT_EQ(m->locationName, Opt("116.400000 39.900000"));
    EXPECT_EQ(m->description(), "location info (116.400000, 39.900000)");
    // Only an absent name is replaced by the coordinates; an empty one is kept as given.
    auto named = QXLocationMessage::messageWithLocationImage(nullptr, {1, 2}, "");
    EXPECT_EQ(named->locationName, Opt("")); // an empty name is a name
}

TEST(JSONConverter, ReadsObjectsAndArraysOnly) {
    auto array = QXJSONConverter::dictionaryWithJSONString(std::string_view("[1,\"a\"]"));
    ASSERT_NE(array, nullptr);
    // Arrays are accepted despite the method's name; a bare number such as 12 is valid JSON too
    // but gives null, as does a cut-off object or no text.
    EXPECT_TRUE(array->IsArray());
    EXPECT_EQ(QXJSONConverter::dictionaryWithJSONString(std::string_view("{")), nullptr);
    EXPECT_EQ(QXJSONConverter::dictionaryWithJSONString(std::string_view("12")), nullptr);
    EXPECT_EQ(QXJSONConverter::dictionaryWithJSONString(std::nullopt), nullptr);
    auto object = QXJSONConverter::dictionaryWithJSONString(std::string_view(R"( {"a": [1, 2]} )"));
    ASSERT_NE(object, nullptr);
    // White space around and inside the source is not kept: the value is written back in its
    // compact form.
    EXPECT_EQ(QXJSONConverter::jsonStringWithDictionary(object.get()), Opt(R"({"a":[1,2]})"));
    EXPECT_EQ(QXJSONConverter::createJSONStringFromData(nullptr), std::nullopt);
    // Infinity has no notation in JSON, so the writer must answer nothing rather than a text that
    // no parser would accept.
    rapidjson::Value nan(std::numeric_limits<double>::infinity());
    EXPECT_EQ(jsonString(nan), std::nullopt);
}

// A peer's payload nested far deeper than any real one: read without exhausting the stack.
TEST(JSONConverter, DeepNestingIsReadWithoutRecursion) {
    // With 300000 levels, a parser calling itself once per level would need that many stack frames
    // at the same time.
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    auto text = QXTextMessage::messageWithContent(std::nullopt);
    // The nested value sits under a key of its own after the content, and it still has to be read
    // to its end, since a payload that breaks off changes no field. The content starts out unset,
    // so "hi" can only come from this call.
    text->decodeWithData(R"({"content":"hi","user":)" + deep + "}");
    EXPECT_EQ(text->content, Opt("hi"));
    EXPECT_NE(QXJSONConverter::dictionaryWithJSONString(std::string_view(deep)), nullptr);
}

// Whether one character at the start of a text is well-formed, decoded the plain way: the
// code point from its bytes, then its range. How many bytes it takes; 0 for none.
size_t PlainCharacter(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    // The leading bits give the length: 0 means one byte, 110 two, 1110 three, 11110 four. For
    // 0xE4, c >> 4 is 14, so three. Continuation bytes and 0xF8 upwards match none and give 0.
    const size_t length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
    if (length == 0 || length > s.size())
        return 0;
    // Keeps just the lead byte's share of the code point: for three bytes the mask is 0xFF >> 4,
    // or 0x0F, so 0xE4 leaves 4.
    uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits. E4 BD A0 goes from 4 to 0x13D and then to 0x4F60.
        code = code << 6 | (b & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. Anything lower is an
    // overlong form, such as C0 80, which would decode to 0.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bit patterns alone also let through surrogates and values past the end of Unicode: ED A0
    // 80 decodes to 0xD800 and F4 90 80 80 to 0x110000, and both have to be refused.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// The text check agrees with the plain decoding on every lead byte followed by the bytes
// at the edges of each range, alone and after a run of ASCII.
TEST(JSONConverter, TextCheckAgreesWithAPlainDecoding) {
    // 0x80 and 0xBF bound the continuation bytes, with 0x7F and 0xC0 just outside. 0x8F/0x90 and
    // 0x9F/0xA0 are where the second byte's limit lies after F0 and F4, and after E0 and ED.
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90,
                                   0x9F, 0xA0, 0xBF, 0xC0, 0xE4, 0xFF};
    std::string bytes(4, '\0');
    for (unsigned lead = 0; lead < 256; ++lead)
        for (unsigned char b1 : edges)
            for (unsigned char b2 : edges)
                for (unsigned char b3 : edges) {
                    bytes = {char(lead), char(b1), char(b2), char(b3)};
                    // Checking every prefix also covers characters cut off by the end of the text,
                    // at each possible place.
                    for (size_t n = 1; n <= bytes.size(); ++n) {
                        const std::string_view text(bytes.data(), n);
                        // Well-formed when character after character is.
                        bool plain = true;
                        // Steps from character to character and ends at the first bad one, where
                        // the length is 0 and i would no longer advance. C3 80 41 FF passes as two
                        // bytes, then one, then fails at FF, while its first three bytes alone are
                        // well-formed.
                        for (size_t i = 0; plain && i < n;) {
                            const size_t length = PlainCharacter(text.substr(i));
                            plain = length != 0;
                            i += length;
                        }
                        // Eight ASCII bytes in front cannot change the right answer, but they
                        // bring the check to the bytes under test by way of its word-at-a-time
                        // path.
                        const std::string after = "abcdefgh" + std::string(text);
                        if (qxjson::WellFormedUtf8(text) != plain ||
                            qxjson::WellFormedUtf8(after) != plain) {
                            // The bytes are widened to unsigned so that they print as hexadecimal
                            // numbers and not as raw characters.
                            ADD_FAILURE() << std::hex << lead << " " << unsigned(b1) << " "
                                          << unsigned(b2) << " " << unsigned(b3) << " of " << n;
                            // Leaves at the first disagreement; one mistake in the check could
                            // otherwise repeat over a great many of the 442368 byte combinations.
                            return;
                        }
                    }
                }
}

} // namespace
