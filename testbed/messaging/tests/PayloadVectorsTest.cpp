// Golden bytes, written by hand from the schema's field tables (field number and
// wire type), for every payload the messaging server writes or reads.
#include "Payloads.h"
#include "PbWire.h"

#include <gtest/gtest.h>

namespace testbed::payload {
namespace {

// Takes ints so that values such as 0xFF need no cast in the braces, and appends one char at a
// time, so zero bytes inside a message are kept.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s.push_back(char(b));
    }
    return s;
}

// The encoding tests pass both sides through this, so a mismatch prints as readable bytes. The
// loop variable is unsigned because a negative char would widen to FFFFFFxx and be cut to fit buf,
// which holds two digits, a space and the terminator.
std::string Hex(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The private text from u1: "QX:TxtMsg", content {}, sent at 1000 ms with the sync bit.
const std::string kPrivateText =
    Bytes({0x0A, 0x02, 0x75, 0x31, 0x10, 0x01, 0x22, 0x09, 0x51, 0x58, 0x3A, 0x54, 0x78,
           0x74, 0x4D, 0x73, 0x67, 0x2A, 0x02, 0x7B, 0x7D, 0x30, 0xE8, 0x07, 0x38, 0x01});

// Struct form of kPrivateText. The encode test and the read-back test both pair the two, so a
// change to one needs the same change in the other.
Down PrivateText() {
    // The nullopt leaves field 3 (tag 1A) out altogether. The time 1000 is 7 * 128 + 104, so its
    // varint is E8 07: the low seven bits with the continuation bit set, then 7.
    return {"u1", 1, std::nullopt, "QX:TxtMsg", "{}", 1000, 1};
}

struct EncodeCase {
    const char* what;
    std::string encoded;
    std::string golden;
};

TEST(PayloadVectors, WhatTheServerWritesMatchesTheFieldTables) {
    // Differs from the private text by the channel id, which adds 1A 02 67 31 between the type and
    // the object name, and by flag bits 0x30, which still fit in one varint byte.
    Down group{"u1", 3, std::string("g1"), "QX:TxtMsg", "{}", 1000, 0x30};
    std::string groupBytes = Bytes({0x0A, 0x02, 0x75, 0x31, 0x10, 0x03, 0x1A, 0x02, 0x67, 0x31,
                                    0x22, 0x09, 0x51, 0x58, 0x3A, 0x54, 0x78, 0x74, 0x4D, 0x73,
                                    0x67, 0x2A, 0x02, 0x7B, 0x7D, 0x30, 0xE8, 0x07, 0x38, 0x30});
    // Type 7 goes out unchanged as 10 07. The empty content and the two zeros are still written as
    // a tag plus a zero byte, not dropped as defaults.
    Down badType{"u1", 7, std::nullopt, "x", "", 0, 0};
    // In the one-element batch, the prefix 0A 1A gives the nested length, 26 bytes, so it must
    // follow any change in the size of kPrivateText. Repeated fields write one tag per element,
    // hence the two 2A entries for u1 and u2, and an empty list writes nothing.
    const EncodeCase cases[] = {
        {"DownStreamMessage, private", DownStreamMessage(PrivateText()), kPrivateText},
        {"DownStreamMessage, group with channelId", DownStreamMessage(group), groupBytes},
        {"DownStreamMessage, type out of range", DownStreamMessage(badType),
         Bytes({0x0A, 0x02, 0x75, 0x31, 0x10, 0x07, 0x22, 0x01, 0x78, 0x2A, 0x00, 0x30, 0x00, 0x38,
                0x00})},
        {"DownStreamMessages, one element", DownStreamMessages({PrivateText()}, 1000),
         Bytes({0x0A, 0x1A}) + kPrivateText + Bytes({0x10, 0xE8, 0x07})},
        {"DownStreamMessages, none: syncTime 0 still written", DownStreamMessages({}, 0),
         Bytes({0x10, 0x00})},
        {"NotifyMsg, chat room at 1000 ms", NotifyMsg(2, 1000),
         Bytes({0x08, 0x02, 0x10, 0xE8, 0x07})},
        {"NotifyMsg without time", NotifyMsg(1, std::nullopt), Bytes({0x08, 0x01})},
        {"GroupHashOutput HASH_SAME", GroupHashOutput(0), Bytes({0x08, 0x00})},
        {"GroupHashOutput HASH_DIFFERENT", GroupHashOutput(1), Bytes({0x08, 0x01})},
        {"CreateDiscussionOutput", CreateDiscussionOutput("d1"), Bytes({0x0A, 0x02, 0x64, 0x31})},
        {"ChannelInfoOutput", ChannelInfoOutput(2, "d1", "n", "u1", {"u1", "u2"}, 1),
         Bytes({0x08, 0x02, 0x12, 0x02, 0x64, 0x31, 0x1A, 0x01, 0x6E, 0x22, 0x02, 0x75,
                0x31, 0x2A, 0x02, 0x75, 0x31, 0x2A, 0x02, 0x75, 0x32, 0x30, 0x01})},
        {"ChannelInfoOutput without members", ChannelInfoOutput(2, "d1", "", "u1", {}, 0),
         Bytes(
             {0x08, 0x02, 0x12, 0x02, 0x64, 0x31, 0x1A, 0x00, 0x22, 0x02, 0x75, 0x31, 0x30, 0x00})},
        {"QueryBlackListOutput", QueryBlackListOutput({"a", "b"}),
         Bytes({0x0A, 0x01, 0x61, 0x0A, 0x01, 0x62})},
        {"QueryBlackListOutput, empty list", QueryBlackListOutput({}), ""},
        {"GetUserInfoOutput with an empty portrait", GetUserInfoOutput("u1", "Al", ""),
         Bytes({0x0A, 0x02, 0x75, 0x31, 0x12, 0x02, 0x41, 0x6C, 0x1A, 0x00})},
        {"status-only answer", StatusOnly(), Bytes({0x08, 0x00})},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
    for (auto& c : cases) {
        EXPECT_EQ(Hex(c.encoded), Hex(c.golden)) << c.what;
    }
}

// A negative int32 is sign-extended to 64 bits before encoding. Nine FF bytes carry 63 bits and
// the final 01 carries the last one, so -1 takes ten bytes after the tag.
TEST(PayloadVectors, NegativeInt32TakesTenBytes) {
    EXPECT_EQ(Hex(pb::Writer().Int(1, -1).Data()),
              Hex(Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})));
}

TEST(PayloadVectors, UpStreamMessageAsTheClientWritesIt) {
    auto m =
        DecodeUpStreamMessage(Bytes({0x08, 0x03, 0x12, 0x09, 0x51, 0x58, 0x3A, 0x54, 0x78, 0x74,
                                     0x4D, 0x73, 0x67, 0x1A, 0x02, 0x7B, 0x7D, 0x22, 0x00}));
    // ASSERT stops here on failure, since the fields below mean nothing if decoding did not
    // succeed.
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.value.persistentFlag, 3);
    EXPECT_EQ(m.value.objectName, "QX:TxtMsg");
    EXPECT_EQ(m.value.content, "{}");
    EXPECT_EQ(m.value.pushContent, "");

    // Leaves out field 4, which shows that pushContent is optional, while the empty object name
    // and content count as present.
    auto negative = DecodeUpStreamMessage(Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0x01, 0x12, 0x00, 0x1A, 0x00}));
    ASSERT_TRUE(negative.ok);
    EXPECT_EQ(negative.value.persistentFlag, -1);

    EXPECT_FALSE(DecodeUpStreamMessage(Bytes({0x08, 0x03, 0x12, 0x00})).ok) << "content missing";
}

TEST(PayloadVectors, QueryInputsAsTheClientWritesThem) {
    auto sync = DecodeSyncRequestMsg(Bytes({0x08, 0x00, 0x10, 0x00}));
    EXPECT_TRUE(sync.ok);
    EXPECT_EQ(sync.value, 0);
    EXPECT_FALSE(DecodeSyncRequestMsg(Bytes({0x08, 0x00})).ok) << "flag2 is required";

    auto pull = DecodeChrmPullMsg(Bytes({0x08, 0xE8, 0x07, 0x10, 0x05}));
    EXPECT_TRUE(pull.ok);
    EXPECT_EQ(pull.value, (std::pair<int64_t, int>{1000, 5}));

    auto hash = DecodeGroupHashInput(Bytes({0x0A, 0x02, 0x75, 0x31, 0x12, 0x03, 0x61, 0x62, 0x63}));
    EXPECT_TRUE(hash.ok);
    EXPECT_EQ(hash.value.userId, "u1");
    EXPECT_EQ(hash.value.groupHash, "abc");

    // GroupInput of one GroupInfo with an empty name: both fields are written.
    auto groups = DecodeGroupInput(Bytes({0x0A, 0x06, 0x0A, 0x02, 0x67, 0x31, 0x12, 0x00}));
    EXPECT_TRUE(groups.ok);
    EXPECT_EQ(groups.value, (std::vector<Group>{{"g1", ""}}));
    // The inner message ends after its id, and that missing field fails the whole outer decode.
    EXPECT_FALSE(DecodeGroupInput(Bytes({0x0A, 0x04, 0x0A, 0x02, 0x67, 0x31})).ok)
        << "groupName is required";
    EXPECT_TRUE(DecodeGroupInput("").ok) << "no groups serialise to zero bytes";

    auto name = DecodeCreateDiscussionInput(Bytes({0x0A, 0x00}));
    EXPECT_TRUE(name.ok);
    EXPECT_EQ(name.value, "");

    auto invited =
        DecodeChannelInvitationInput(Bytes({0x0A, 0x02, 0x75, 0x32, 0x0A, 0x02, 0x75, 0x33}));
    EXPECT_TRUE(invited.ok);
    // Each 0A entry adds one user, in wire order.
    EXPECT_EQ(invited.value, (std::vector<std::string>{"u2", "u3"}));
    EXPECT_TRUE(DecodeChannelInvitationInput("").ok);
}

// Several inputs share one shape, a single required field 1, so two generic decoders cover them.
// The tables check only acceptance; the value is checked once at the end.
TEST(PayloadVectors, SingleFieldInputs) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    // ChannelEvictionInput, RenameChannelInput, the blacklist inputs, BlockPushInput.
    const Case strings[] = {{"user id u2", Bytes({0x0A, 0x02, 0x75, 0x32}), true},
                            {"empty text is present", Bytes({0x0A, 0x00}), true},
                            {"absent", "", false},
                            {"cut length", Bytes({0x0A, 0x05, 0x75}), false},
                            {"wrong wire type", Bytes({0x08, 0x01}), false}};
    for (auto& c : strings) {
        EXPECT_EQ(DecodeRequiredString(c.bytes).ok, c.ok) << c.what;
    }
    // GetUserInfoInput (always 1), ChrmInput, LeaveChannelInput, ChannelInfoInput,
    // QueryBlackListInput (always 0), ModifyPermissionInput.
    const Case ints[] = {{"GetUserInfoInput 08 01", Bytes({0x08, 0x01}), true},
                         {"value 0", Bytes({0x08, 0x00}), true},
                         {"absent", "", false},
                         {"garbage", Bytes({0xFF}), false}};
    for (auto& c : ints) {
        EXPECT_EQ(DecodeRequiredInt(c.bytes).ok, c.ok) << c.what;
    }
    EXPECT_EQ(DecodeRequiredInt(Bytes({0x08, 0x01})).value, 1);
}

TEST(PayloadVectors, ReadingBackWhatTheServerSent) {
    auto one = DecodeDownStreamMessage(kPrivateText);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.value, PrivateText());

    auto batch = DecodeDownStreamMessages(DownStreamMessages({PrivateText(), PrivateText()}, 7));
    ASSERT_TRUE(batch.ok);
    EXPECT_EQ(batch.value.messages.size(), 2u);
    EXPECT_EQ(batch.value.syncTime, 7);
    // Unlike a group list, an empty batch is never zero bytes: the encoder writes 10 00 for it.
    EXPECT_FALSE(DecodeDownStreamMessages("").ok) << "syncTime is required";

    auto notice = DecodeNotifyMsg(Bytes({0x08, 0x01}));
    EXPECT_TRUE(notice.ok);
    // A missing time reads back as 0, so after decoding it looks the same as a time of 0.
    EXPECT_EQ(notice.value, (std::pair<int, int64_t>{1, 0}));
}

// A tag is the field number times 8 plus the wire type: 49 is field 9 with type 1 (eight bytes),
// 55 is field 10 with type 5 (four bytes). The second field 1 is reached only if both skips
// consume exactly those sizes.
TEST(PayloadVectors, ParserSkipsUnknownFieldsAndKeepsTheLastOccurrence) {
    // Field 9 (fixed64) and field 10 (fixed32) are skipped; field 1 twice reads the last.
    auto p =
        pb::Parse(Bytes({0x08, 0x01, 0x49, 1, 2, 3, 4, 5, 6, 7, 8, 0x55, 1, 2, 3, 4, 0x08, 0x02}));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.Int(1), 2);
    EXPECT_FALSE(pb::Parse(Bytes({0x49, 1, 2})).ok) << "cut fixed64";
    // 0B is field 1 with wire type 3, the start of a group.
    EXPECT_FALSE(pb::Parse(Bytes({0x0B})).ok) << "group wire types are not in the schema";
    // The varint after the tag is well formed, so only the field number can cause the rejection.
    EXPECT_FALSE(pb::Parse(Bytes({0x00, 0x01})).ok) << "field number 0";
}

} // namespace
} // namespace testbed::payload
