// The schema's shared golden bytes (the ones the client's encoder is checked
// against) checked against the messaging server's own codec, and the server's
// payloads read back with the generated schema classes, as the client reads them.
#include "CSMsg.pb.h"
#include "Payloads.h"
#include "SchemaVectors.h"

#include <gtest/gtest.h>

namespace testbed::payload {
namespace {

namespace sdk = com::qexon::sdk;
using qx::vectors::FromHex;

// Holds the server's payload codec to fixed bytes in both directions, then to the generated
// classes. The first test encodes known values and compares them byte for byte with the golden
// hex; the second decodes golden requests and checks the fields. The third lets the generated
// classes parse what the server writes, and the server decode what they write. The tests share no
// state, so each can run alone.
TEST(SharedVectors, ServerWritesTheSharedBytes) {
    struct Case {
        const char* what;
        std::string encoded;
        std::string_view golden;
    };
    // Two kinds of message are covered: the private one leaves the channel id out with nullopt,
    // the group one carries "g1". The batch wraps the same message as the private case and adds
    // the sync time 1000, so a mismatch in the batch alone points at the wrapping.
    const Case cases[] = {
        {"private", DownStreamMessage({"u1", 1, std::nullopt, "QX:TxtMsg", "{}", 1000, 1}),
         qx::vectors::kDownStreamPrivate},
        {"group", DownStreamMessage({"u2", 3, std::string("g1"), "QX:TxtMsg", "{}", 300, 0x30}),
         qx::vectors::kDownStreamGroup},
        {"batch", DownStreamMessages({{"u1", 1, std::nullopt, "QX:TxtMsg", "{}", 1000, 1}}, 1000),
         qx::vectors::kDownStreamBatch},
        {"notice", NotifyMsg(1, 1000), qx::vectors::kNotifySync},
        {"created", CreateDiscussionOutput("d1"), qx::vectors::kCreateDiscussionOutput},
        {"channel info", ChannelInfoOutput(2, "d1", "n", "a", {"a", "b"}, 1),
         qx::vectors::kChannelInfo},
        {"hash different", GroupHashOutput(1), qx::vectors::kGroupHashDifferent},
        {"user info", GetUserInfoOutput("u1", "Ann", "p"), qx::vectors::kUserInfo},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.encoded, FromHex(c.golden)) << c.what;
    }
}

TEST(SharedVectors, ServerReadsTheSharedBytes) {
    auto up = DecodeUpStreamMessage(FromHex(qx::vectors::kUpStreamText));
    EXPECT_TRUE(up.ok);
    EXPECT_EQ(up.value.objectName, "QX:TxtMsg");
    // The flag has to come back as -1, not as a large positive number.
    auto negative = DecodeUpStreamMessage(FromHex(qx::vectors::kUpStreamNegativeFlag));
    EXPECT_TRUE(negative.ok);
    EXPECT_EQ(negative.value.persistentFlag, -1);

    // 1700000000000 does not fit in 32 bits (the largest unsigned value there is 4294967295), so a
    // decoder that narrowed the time would fail here.
    EXPECT_EQ(DecodeSyncRequestMsg(FromHex(qx::vectors::kSyncRequestTime)).value, 1700000000000);
    EXPECT_EQ(DecodeChrmPullMsg(FromHex(qx::vectors::kChrmPullJoin)).value,
              (std::pair<int64_t, int>{0, 10}));
    EXPECT_EQ(DecodeCreateDiscussionInput(FromHex(qx::vectors::kCreateDiscussionTrip)).value,
              "trip");
    EXPECT_EQ(DecodeChannelInvitationInput(FromHex(qx::vectors::kInvitation)).value,
              (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(DecodeRequiredString(FromHex(qx::vectors::kUserIdU9)).value, "u9");
    EXPECT_EQ(DecodeRequiredString(FromHex(qx::vectors::kRename)).value, "x");
    EXPECT_EQ(DecodeRequiredInt(FromHex(qx::vectors::kPermissionClosed)).value, 1);
    // Only ok is checked: a zero that was sent must count as a value given, not as a missing one.
    EXPECT_TRUE(DecodeRequiredInt(FromHex(qx::vectors::kValueZero)).ok);
    EXPECT_EQ(DecodeGroupInput(FromHex(qx::vectors::kGroupInput)).value,
              (std::vector<Group>{{"g1", "G"}, {"g2", "H"}}));
    auto hash = DecodeGroupHashInput(FromHex(qx::vectors::kGroupHashInput));
    EXPECT_EQ(hash.value.groupHash, "ab");
}

// Here the fields count, not the exact bytes: the parse must succeed and the accessors return what
// was passed in.
TEST(SharedVectors, GeneratedClassesReadWhatTheServerWrites) {
    sdk::DownStreamMessages batch;
    ASSERT_TRUE(batch.ParseFromString(
        DownStreamMessages({{"u1", 4, std::string("room"), "QX:TxtMsg", "{}", 5, 0x10}}, 5)));
    // Asserted, not just expected, because messages(0) below needs an element to read.
    ASSERT_EQ(batch.messages_size(), 1);
    // The plain 4 passed to the server's encoder must be the number the schema gives CHATROOM.
    EXPECT_EQ(batch.messages(0).type(), sdk::CHATROOM);
    EXPECT_EQ(batch.messages(0).channelid(), "room");
    EXPECT_EQ(batch.synctime(), 5);

    sdk::ChannelInfoOutput info;
    // An empty member list must still give a message that parses, with no ids in it.
    ASSERT_TRUE(info.ParseFromString(ChannelInfoOutput(2, "d", "n", "a", {}, 0)));
    EXPECT_EQ(info.memberids_size(), 0);

    sdk::QueryBlackListOutput list;
    ASSERT_TRUE(list.ParseFromString(QueryBlackListOutput({"x", "y"})));
    EXPECT_EQ(list.userids_size(), 2);

    // Status answers parse as the one-field messages the client may read them into.
    sdk::GroupHashOutput same;
    // The bare status has to read as HASH_SAME, the counterpart of the GroupHashOutput(1) that the
    // first test compares with the "hash different" bytes.
    ASSERT_TRUE(same.ParseFromString(StatusOnly()));
    EXPECT_EQ(same.result(), sdk::HASH_SAME);

    // What the generated classes write, the server reads.
    sdk::UpStreamMessage up;
    up.set_persistentflag(2);
    up.set_objectname("QX:ImgMsg");
    up.set_content("{\"a\":1}");
    // Set to an empty text on purpose: it must not keep the message from decoding.
    up.set_pushcontent("");
    auto decoded = DecodeUpStreamMessage(up.SerializeAsString());
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.value.persistentFlag, 2);
    EXPECT_EQ(decoded.value.content, "{\"a\":1}");
}

} // namespace
} // namespace testbed::payload
