// The schema's wire form against hand-written bytes, and the parse rules the
// commands rely on (partial parse, dropped enums, absent fields).
#include "CSMsg.pb.h"
#include "SchemaVectors.h"

#include <functional>
#include <gtest/gtest.h>

namespace sdk = com::qexon::sdk;
using namespace qx::vectors;

namespace {

// One message to build and the bytes it must give. The builder runs only when the test calls it,
// and hex is a view, so it must point at text that outlives the table, as the constants and
// literals do.
struct EncodeCase {
    const char* name;
    std::function<std::string()> encode;
    std::string_view hex;
};

// IsInitialized is false while a required field is unset, so the cases set such fields even to an
// empty string or zero. The check does not stop the test; the type name in its message tells which
// builder forgot a field.
template <typename M> std::string Encode(const M& m) {
    EXPECT_TRUE(m.IsInitialized()) << m.GetTypeName();
    return m.SerializeAsString();
}

// Writes upper-case pairs with one space between them and gives an empty text for empty input.
// Bytes 03 E8 become "03 E8": for E8 the high half indexes 'E' at 14 and the low half '8' at 8.
std::string HexOf(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a signed char, FF would be -1 and the shift would give a
    // negative index into the digits.
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// The table is built on the first call and lives to the end of the program, so the returned
// reference stays valid.
const std::vector<EncodeCase>& EncodeCases() {
    static const std::vector<EncodeCase> cases = {
        {"UpStreamText",
         [] {
             sdk::UpStreamMessage m;
             m.set_persistentflag(3);
             m.set_objectname("QX:TxtMsg");
             m.set_content("{}");
             // An empty string that has been set is still written, as key 22 (field 4, wire type
             // 2) and length 00. Leaving this call out would drop both bytes.
             m.set_pushcontent("");
             return Encode(m);
         },
         kUpStreamText},
        {"UpStreamNegativeFlag",
         [] {
             sdk::UpStreamMessage m;
             // A negative number is sign-extended to 64 bits before it is written as a varint, so
             // -1 takes ten bytes: nine FF and a final 01.
             m.set_persistentflag(-1);
             m.set_objectname("");
             m.set_content("");
             m.set_pushcontent("");
             return Encode(m);
         },
         kUpStreamNegativeFlag},
        {"DownStreamGroup",
         [] {
             sdk::DownStreamMessage m;
             m.set_senderid("u2");
             m.set_type(sdk::GROUP);
             m.set_channelid("g1");
             m.set_objectname("QX:TxtMsg");
             m.set_content("{}");
             // 300 is 2 * 128 + 44, so its varint is AC 02: the low seven bits with the
             // continuation bit set, then the 2.
             m.set_sendtime(300);
             m.set_flags(0x30);
             return Encode(m);
         },
         kDownStreamGroup},
        {"DownStreamBatch",
         [] {
             sdk::DownStreamMessages m;
             // The new element belongs to the batch, so the pointer is only borrowed. The element
             // is written as a length-prefixed field, here 1A for its 26 bytes.
             auto* e = m.add_messages();
             e->set_senderid("u1");
             e->set_type(sdk::PRIVATE);
             e->set_objectname("QX:TxtMsg");
             e->set_content("{}");
             e->set_sendtime(1000);
             e->set_flags(1);
             m.set_synctime(1000);
             return Encode(m);
         },
         kDownStreamBatch},
        {"SyncRequestZero",
         [] {
             sdk::SyncRequestMsg m;
             m.set_synctime(0);
             // Setting false differs from leaving the field alone: it puts 10 00 on the wire.
             m.set_flag2(false);
             return Encode(m);
         },
         kSyncRequestZero},
        {"SyncRequestTime",
         [] {
             sdk::SyncRequestMsg m;
             // The value does not fit in 32 bits, so this case also shows that the field holds a
             // 64-bit time; its varint takes six bytes.
             m.set_synctime(1700000000000LL);
             m.set_flag2(false);
             return Encode(m);
         },
         kSyncRequestTime},
        {"NotifySync",
         [] {
             sdk::NotifyMsg m;
             m.set_type(1);
             m.set_time(1000);
             return Encode(m);
         },
         kNotifySync},
        {"ChrmPullJoin",
         [] {
             sdk::ChrmPullMsg m;
             m.set_time(0);
             m.set_count(10);
             return Encode(m);
         },
         kChrmPullJoin},
        {"ChrmInput",
         [] {
             sdk::ChrmInput m;
             m.set_value(0);
             return Encode(m);
         },
         kValueZero},
        {"ChannelInfoInput",
         [] {
             sdk::ChannelInfoInput m;
             m.set_value(0);
             return Encode(m);
         },
         kValueZero},
        {"LeaveChannelInput",
         [] {
             sdk::LeaveChannelInput m;
             m.set_value(0);
             return Encode(m);
         },
         kValueZero},
        {"QueryBlackListInput",
         [] {
             sdk::QueryBlackListInput m;
             m.set_value(0);
             return Encode(m);
         },
         kValueZero},
        {"GetUserInfoInput",
         [] {
             sdk::GetUserInfoInput m;
             m.set_value(1);
             return Encode(m);
         },
         kValueOne},
        {"GetQNupTokenInput",
         [] {
             sdk::GetQNupTokenInput m;
             // An enum travels as a plain varint, so IMAGE, whose number is 1, gives the same two
             // bytes as an integer field 1 set to 1.
             m.set_type(sdk::IMAGE);
             return Encode(m);
         },
         kValueOne},
        {"GetQNdownloadUrlInput",
         [] {
             sdk::GetQNdownloadUrlInput m;
             m.set_type(sdk::IMAGE);
             m.set_key("k");
             return Encode(m);
         },
         kDownloadUrlInput},
        {"CreateDiscussionEmptyName",
         [] {
             sdk::CreateDiscussionInput m;
             m.set_discussionname("");
             return Encode(m);
         },
         kCreateDiscussionEmpty},
        {"CreateDiscussionName",
         [] {
             sdk::CreateDiscussionInput m;
             m.set_discussionname("trip");
             return Encode(m);
         },
         kCreateDiscussionTrip},
        {"Invitation",
         [] {
             sdk::ChannelInvitationInput m;
             // Each element of a repeated string gets its own key and length, in the order added:
             // 0A 01 61, then 0A 02 62 63. With no element nothing is written, hence the empty hex
             // of the two cases after this one.
             m.add_userids("a");
             m.add_userids("bc");
             return Encode(m);
         },
         kInvitation},
        {"InvitationEmpty", [] { return Encode(sdk::ChannelInvitationInput()); }, ""},
        {"GroupInputEmpty", [] { return Encode(sdk::GroupInput()); }, ""},
        {"Eviction",
         [] {
             sdk::ChannelEvictionInput m;
             m.set_userid("u9");
             return Encode(m);
         },
         kUserIdU9},
        {"AddBlack",
         [] {
             sdk::Add2BlackListInput m;
             m.set_userid("u9");
             return Encode(m);
         },
         kUserIdU9},
        {"RemoveBlack",
         [] {
             sdk::RemoveFromBlackListInput m;
             m.set_userid("u9");
             return Encode(m);
         },
         kUserIdU9},
        {"BlackStatus",
         [] {
             sdk::BlackListStatusInput m;
             m.set_userid("u9");
             return Encode(m);
         },
         kUserIdU9},
        {"BlockPush",
         [] {
             sdk::BlockPushInput m;
             // The field has another name than in the four cases before it, but names are not on
             // the wire: field 1 holding "u9" gives the same bytes.
             m.set_targetid("u9");
             return Encode(m);
         },
         kUserIdU9},
        {"Rename",
         [] {
             sdk::RenameChannelInput m;
             m.set_channelname("x");
             return Encode(m);
         },
         kRename},
        {"Permission",
         [] {
             sdk::ModifyPermissionInput m;
             m.set_invitestatus(1);
             return Encode(m);
         },
         kPermissionClosed},
        {"ChannelInfo",
         [] {
             sdk::ChannelInfoOutput m;
             m.set_type(sdk::DISCUSSION);
             m.set_channelid("d1");
             m.set_channelname("n");
             m.set_adminid("a");
             // Both members are written under key 2A (field 5), apart from the administrator under
             // 22 (field 4), although "a" appears in both.
             m.add_memberids("a");
             m.add_memberids("b");
             m.set_invitestatus(1);
             return Encode(m);
         },
         kChannelInfo},
        {"GroupInfoNoName",
         [] {
             sdk::GroupInfo m;
             m.set_groupid("g1");
             m.set_groupname("");
             return Encode(m);
         },
         kGroupInfoNoName},
        {"GroupInput",
         [] {
             sdk::GroupInput m;
             // Each group is a nested message of 7 bytes, which is the 07 after each outer key 0A.
             auto* a = m.add_groups();
             a->set_groupid("g1");
             a->set_groupname("G");
             auto* b = m.add_groups();
             b->set_groupid("g2");
             b->set_groupname("H");
             return Encode(m);
         },
         kGroupInput},
        {"GroupHashInput",
         [] {
             sdk::GroupHashInput m;
             m.set_userid("u1");
             m.set_grouphash("ab");
             return Encode(m);
         },
         kGroupHashInput},
        {"GroupHashDifferent",
         [] {
             sdk::GroupHashOutput m;
             m.set_result(sdk::HASH_DIFFERENT);
             return Encode(m);
         },
         kGroupHashDifferent},
        {"UserInfo",
         [] {
             sdk::GetUserInfoOutput m;
             m.set_userid("u1");
             m.set_username("Ann");
             m.set_portraituri("p");
             return Encode(m);
         },
         kUserInfo},
        {"CreateDiscussionOutput",
         [] {
             sdk::CreateDiscussionOutput m;
             m.set_discussionid("d1");
             return Encode(m);
         },
         kCreateDiscussionOutput},
        {"UpTokenOutput",
         [] {
             sdk::GetQNupTokenOutput m;
             m.set_value1(5);
             m.set_token("t");
             return Encode(m);
         },
         kUpTokenOutput},
    };
    return cases;
}

// Both sides are compared as hex text, so a mismatch prints readable bytes. A failed case does not
// stop the loop, and the trace names the case.
TEST(SchemaTest, EncodersWriteTheGoldenBytes) {
    for (const auto& c : EncodeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexOf(c.encode()), HexOf(FromHex(c.hex)));
    }
}

TEST(SchemaTest, GoldenBytesParseBackToTheSameBytes) {
    // Each golden string must round-trip through the parser of the message it
    // was written for: a wrong field number or wire type would change it.
    struct RoundTrip {
        const char* name;
        // Returns whether the parse succeeded and fills the string either way, so a failed parse
        // still shows what was kept.
        std::function<bool(const std::string&, std::string*)> trip;
        std::string_view hex;
    };
    // Turns an empty message of any type into a parse-and-write function, so one table can hold
    // different message types. The closure keeps its own copy of the message and is mutable
    // because parsing changes that copy.
    auto via = [](auto proto) {
        return [proto](const std::string& in, std::string* out) mutable {
            // Parsing clears the message first and returns false when a required field is absent.
            // The partial form of writing is used next because it does not demand that those
            // fields are set.
            bool ok = proto.ParseFromString(in);
            *out = proto.SerializePartialAsString();
            return ok;
        };
    };
    const RoundTrip trips[] = {
        {"DownStreamPrivate", via(sdk::DownStreamMessage()), kDownStreamPrivate},
        {"DownStreamBatch", via(sdk::DownStreamMessages()), kDownStreamBatch},
        {"ChannelInfo", via(sdk::ChannelInfoOutput()), kChannelInfo},
        {"UserInfo", via(sdk::GetUserInfoOutput()), kUserInfo},
        {"GroupInput", via(sdk::GroupInput()), kGroupInput},
        {"Notify", via(sdk::NotifyMsg()), kNotifySync},
    };
    for (const auto& t : trips) {
        SCOPED_TRACE(t.name);
        std::string out;
        EXPECT_TRUE(t.trip(FromHex(t.hex), &out));
        EXPECT_EQ(HexOf(out), HexOf(FromHex(t.hex)));
    }
}

TEST(SchemaTest, DownStreamMessageExampleParses) {
    sdk::DownStreamMessage m;
    ASSERT_TRUE(m.ParseFromString(FromHex(kDownStreamPrivate)));
    EXPECT_EQ(m.senderid(), "u1");
    EXPECT_EQ(m.type(), sdk::PRIVATE);
    // A private message carries no field 3, and has_channelid tells that apart from a channel id
    // sent as an empty string.
    EXPECT_FALSE(m.has_channelid());
    EXPECT_EQ(m.objectname(), "QX:TxtMsg");
    EXPECT_EQ(m.content(), "{}");
    EXPECT_EQ(m.sendtime(), 1000);
    EXPECT_EQ(m.flags(), 1);
    EXPECT_EQ(m.GetTypeName(), "com.qexon.sdk.DownStreamMessage");
}

TEST(SchemaTest, OutOfRangeEnumIsDroppedAndReadsAsDefault) {
    // Field 2 of the private example replaced by the value 7.
    std::string bytes = FromHex(kDownStreamPrivate);
    // Bytes 0 to 3 are the sender field (0A 02 75 31) and byte 4 is the key 10, so byte 5 is the
    // value of the type.
    bytes[5] = 7;
    sdk::DownStreamMessage m;
    // The unknown number does not count as a value for the required type, so the message stays
    // uninitialised. The getter then gives the enum's default, and the fields around it are still
    // read.
    EXPECT_FALSE(m.ParsePartialFromString(bytes) && m.IsInitialized());
    EXPECT_FALSE(m.has_type());
    EXPECT_EQ(m.type(), sdk::PRIVATE);
    EXPECT_EQ(m.senderid(), "u1");

    sdk::GroupHashOutput h;
    // The same rule through the full parse: 2 lies just above the valid 0 and 1, so the result is
    // unset and reads as HASH_SAME.
    EXPECT_FALSE(h.ParseFromString(FromHex(kGroupHashOutOfRange)));
    EXPECT_FALSE(h.has_result());
    EXPECT_EQ(h.result(), sdk::HASH_SAME);
}

TEST(SchemaTest, MissingRequiredFieldsKeepWhatWasRead) {
    sdk::DownStreamMessages batch;
    // A repeated field may be absent, so it is the missing sync time that makes an empty input
    // fail.
    EXPECT_FALSE(batch.ParseFromString(std::string()));
    EXPECT_EQ(batch.messages_size(), 0);
    EXPECT_EQ(batch.synctime(), 0);

    // GetUserInfoOutput without its portrait: the other two fields are read.
    sdk::GetUserInfoOutput user;
    EXPECT_FALSE(user.ParseFromString(FromHex("0A 02 75 31 12 03 41 6E 6E")));
    EXPECT_EQ(user.userid(), "u1");
    EXPECT_EQ(user.username(), "Ann");
    EXPECT_EQ(user.portraituri(), "");

    sdk::GetQNupTokenOutput token;
    // Only field 2 is present; value1 is missing, which fails the parse but leaves the token
    // readable.
    EXPECT_FALSE(token.ParseFromString(FromHex("12 01 74")));
    EXPECT_EQ(token.token(), "t");

    sdk::NotifyMsg notice;
    // The time is optional: with the type alone the parse succeeds and the time reads as zero.
    EXPECT_TRUE(notice.ParseFromString(FromHex("08 01")));
    EXPECT_EQ(notice.time(), 0);
}

TEST(SchemaTest, RepeatedFieldsKeepOrderAndEmptyElements) {
    sdk::QueryBlackListOutput black;
    ASSERT_TRUE(black.ParseFromString(FromHex(kBlackListWithEmpty)));
    // The size is asserted first because the next line indexes the list. The 0A 00 in the middle
    // must count as an element of its own.
    ASSERT_EQ(black.userids_size(), 3);
    EXPECT_EQ(black.userids(1), "");
    // A message whose only field is repeated accepts empty input, so an empty list is a success
    // and not an error.
    EXPECT_TRUE(sdk::QueryBlackListOutput().ParseFromString(std::string()));

    sdk::ChannelInfoOutput noMembers;
    // The name is present but empty (1A 00) and no key 2A occurs, so the parse succeeds with an
    // empty member list.
    ASSERT_TRUE(noMembers.ParseFromString(FromHex("08 02 12 02 64 31 1A 00 22 01 61 30 00")));
    EXPECT_EQ(noMembers.memberids_size(), 0);

    sdk::GetQNdownloadUrlOutput url;
    // A field of length zero counts as present, so this parse succeeds.
    EXPECT_TRUE(url.ParseFromString(FromHex("0A 00")));
    EXPECT_EQ(url.downloadurl(), "");
}

// The key 48 is 72, that is 9 << 3 with wire type 0. Its value 05 must be consumed as well, or the
// second type would be read from the wrong place.
TEST(SchemaTest, LaterFieldReplacesEarlierAndUnknownFieldsAreSkipped) {
    sdk::NotifyMsg m;
    // type 1, unknown field 9 (varint), type 2
    ASSERT_TRUE(m.ParseFromString(FromHex("08 01 48 05 08 02")));
    EXPECT_EQ(m.type(), 2);
}

// The loop goes past both ends of each range, such as 0 and 7 for the channel types. These ranges
// decide which numbers the parser drops.
TEST(SchemaTest, EnumRangesAreExact) {
    for (int v = -1; v <= 8; ++v) {
        EXPECT_EQ(sdk::ChannelType_IsValid(v), v >= 1 && v <= 6) << v;
        EXPECT_EQ(sdk::FileType_IsValid(v), v >= 1 && v <= 3) << v;
        EXPECT_EQ(sdk::GroupHashType_IsValid(v), v == 0 || v == 1) << v;
    }
}

} // namespace
