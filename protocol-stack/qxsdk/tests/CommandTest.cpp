// The commands against a fake channel: what each sends (topic, target id, qos,
// bytes), what each writes to the store and what its listener hears, on every
// answer that matters.
#include "CMd5.h"
#include "CSMsg.pb.h"
#include "CommandTestSupport.h"
#include "Commands.h"
#include "Storage.h"

#include <gtest/gtest.h>

namespace sdk = com::qexon::sdk;
using namespace qx::vectors;

namespace {

// EXPECT_TRUE is used because the function returns a value, where gtest's ASSERT macros do not
// compile. A rejected id or name therefore marks the test as failed but still hands the entry
// back.
TargetEntry Entry(const char* id, const char* name = "") {
    TargetEntry e;
    EXPECT_TRUE(e.Set(id, name));
    return e;
}

// The tests share one pattern. A client call puts a request into the fake transport, AnswerNext
// delivers the answer by hand, and the recorder turns each listener callback into a line of text.
// Nothing is settled until the answer is given, so a check placed before AnswerNext sees the state
// while the request is still waiting.
class CommandTest : public ClientFixture {
protected:
    // The status the conversation list reports as "group_status".
    std::string GroupStatus(const std::string& target, int type) {
        // The value comes back as text, so callers compare it with std::to_string. Both the target
        // id and the type are needed to pick the conversation row.
        return Sql("SELECT extra_column1 FROM QXT_CONVERSATION WHERE target_id='" + target +
                   "' AND category_id=" + std::to_string(type));
    }
};

// --- the base ---

class ProbeCommand : public CCommand {
public:
    // The log is borrowed: the vector must outlive the probe, which is why the tests declare it
    // first.
    explicit ProbeCommand(std::vector<std::string>* log) : log_(log) {}
    void Encode() override {}
    // Decode records the payload size and Notify the status, both into the same log. One
    // comparison of that log then proves which hooks ran, in what order and with what data.
    void Decode() override { log_->push_back("decode " + std::to_string(payload_.size())); }
    void Notify() override { log_->push_back("notify " + std::to_string(status_)); }

private:
    std::vector<std::string>* log_;
};

// Error ends a command. The text is read as server seconds and turned into milliseconds, Decode
// runs only for code 0, and Notify runs in every case here, after Decode where both run. Code 405
// shows that the time is taken from a non-zero code too, while its Decode stays skipped.
TEST_F(CommandTest, ErrorReadsServerSecondsAndDecodesOnlyOnSuccess) {
    struct Case {
        int code;
        const char* text;
        int64_t serverTime;
        bool offsetSet;
        std::vector<std::string> log;
    };
    // Parsing takes the leading digits and stops at the first other character: "12abc" gives 12
    // seconds, so 12000 ms. Text with no leading digit, a null text and a plain "0" all give 0,
    // which means no server time and must leave the client's offset alone.
    const Case cases[] = {
        {0, "1700000000", 1700000000000, true, {"decode 0", "notify 0"}},
        {0, "0", 0, false, {"decode 0", "notify 0"}},
        {0, "12abc", 12000, true, {"decode 0", "notify 0"}},
        {0, "abc", 0, false, {"decode 0", "notify 0"}},
        {903, "no payload", 0, false, {"notify 903"}},
        {405, "1700000001", 1700000001000, true, {"notify 405"}},
        {0, nullptr, 0, false, {"decode 0", "notify 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // The client is shared by all cases, so the offset is set back to a recognisable 7 each
        // time. Otherwise an offset left by an earlier case could hide a wrong write.
        client->SetTimeOffset(7);
        std::vector<std::string> log;
        ProbeCommand probe(&log);
        probe.AttachClient(client.get());
        probe.Error(c.code, c.text);
        EXPECT_EQ(probe.ServerTime(), c.serverTime);
        EXPECT_EQ(probe.Status(), c.code);
        EXPECT_EQ(log, c.log);
        // The offset is local time minus server time. The clock is read again here, later than
        // inside Error, hence the tolerance of five seconds instead of equality.
        if (c.offsetSet)
            EXPECT_NEAR(double(client->TimeOffset()), double(GetCurrentTimeMillis() - c.serverTime),
                        5000.0);
        else
            EXPECT_EQ(client->TimeOffset(), 7);
    }
    // Digits beyond what milliseconds can hold are capped, not overflowed.
    EXPECT_EQ(CCommand::ParseSeconds("99999999999999999999999"), INT64_MAX / 1000);
}

TEST_F(CommandTest, EmptyCallmeKeepsTheEarlierPayload) {
    std::vector<std::string> log;
    ProbeCommand probe(&log);
    const uint8_t bytes[] = {1, 2, 3};
    probe.Callme(bytes, 3);
    // Neither a zero length nor a null pointer may replace the three bytes already held. The null
    // call passes length 5 on purpose: the length alone must not make the command read from the
    // pointer.
    probe.Callme(bytes, 0);
    probe.Callme(nullptr, 5);
    probe.Error(0, "0");
    // Only the first entry matters, since Decode logs before Notify.
    EXPECT_EQ(log.front(), "decode 3");
}

// --- argument records ---

TEST(ArgsTest, MessageArgsPickTopicAndQos) {
    struct Case {
        int type, transfer;
        const char* topic;
        int qos;
    };
    // The type gives the topic's prefix and the transfer value its last letter: 1 gives S with qos
    // 0, 2 gives N and 3 gives P, both with qos 1. Types 6 and 0 fall back to the private prefix
    // "pp", and transfer 9 behaves like 3. Type 4 stands apart: its topic has no letter, and its
    // qos is 1 even for transfer 1.
    const Case cases[] = {
        {1, 3, "ppMsgP", 1}, {2, 1, "pdMsgS", 0}, {3, 2, "pgMsgN", 1}, {4, 1, "chatMsg", 1},
        {5, 3, "pcMsgP", 1}, {7, 9, "ppMsgP", 1}, {6, 3, "ppMsgP", 1}, {0, 1, "ppMsgS", 0},
    };
    for (const auto& c : cases) {
        CMessageArgs args("t", c.type, c.transfer, "QX:TxtMsg", "{}", nullptr, 1, 3, nullptr);
        EXPECT_EQ(args.topic, c.topic) << c.type << "/" << c.transfer;
        EXPECT_EQ(args.qos, c.qos) << c.type << "/" << c.transfer;
        // No push text was passed, and the field must still compare equal to empty text.
        EXPECT_EQ(args.pushText, "");
    }
}

TEST(ArgsTest, BlockPushIndexByTypeAndOperation) {
    struct Case {
        int type, block, set, index;
    };
    // Types 1, 5 and 6 share one set of operations, types 2 and 3 the other. With set 1, block
    // selects 0 or 2 and unblock 1 or 3. With set 0 it is a query, 4 or 5, and the block value is
    // ignored, so {2,1,0} and {3,0,0} both give 5. Types without push blocking give -1, which
    // callers must not use as an index.
    const Case cases[] = {
        {1, 1, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 4},  {5, 1, 1, 0},  {6, 0, 1, 1},
        {6, 1, 0, 4}, {2, 1, 1, 2}, {2, 0, 1, 3},  {2, 1, 0, 5},  {3, 1, 1, 2},
        {3, 0, 1, 3}, {3, 0, 0, 5}, {4, 1, 1, -1}, {0, 1, 0, -1}, {7, 0, 1, -1},
    };
    for (const auto& c : cases) {
        CBlockPushArgs args("t", c.type, c.block, 1, nullptr, c.set);
        EXPECT_EQ(args.index, c.index) << c.type << "/" << c.block << "/" << c.set;
    }
}

TEST(ArgsTest, GroupArgsSortByIdBytes) {
    // The order is by byte value, not alphabetical: "B" is 0x42 and sorts before "a", 0x61. A
    // fixed order matters because the group hash is taken over the ids joined together, so the
    // same groups must give the same hash however the caller lists them.
    TargetEntry entries[] = {Entry("b", "B"), Entry("a", "A"), Entry("c", "C"), Entry("B")};
    CGroupArgs args(entries, 4, nullptr);
    std::vector<std::string> ids;
    for (const auto& g : args.groups)
        ids.push_back(g.Id());
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "c"}));
    // The name has to move along with its id when the entries are sorted.
    EXPECT_EQ(args.groups[1].Name(), "A");
    // A null array with a positive count and a negative count with a valid array both give an
    // empty list, without reading any entry.
    EXPECT_TRUE(CGroupArgs(nullptr, 3, nullptr).groups.empty());
    EXPECT_TRUE(CGroupArgs(entries, -1, nullptr).groups.empty());
}

TEST(ArgsTest, UserIdSlotsBecomeTexts) {
    TargetEntry slots[] = {Entry("u1"), Entry("u22")};
    EXPECT_EQ(UserIdsOf(slots, 2), (std::vector<std::string>{"u1", "u22"}));
    // As with the groups, a null array wins over the count and gives an empty result.
    EXPECT_TRUE(UserIdsOf(nullptr, 2).empty());
}

// --- what every factory sends ---

TEST_F(CommandTest, EveryFactorySendsItsTopicTargetQosAndBytes) {
    client->RegisterMessageType("QX:TxtMsg", 3);
    TargetEntry g1 = Entry("g1", "G");
    TargetEntry two[] = {Entry("g2", "H"), Entry("g1", "G")};
    TargetEntry invited[] = {Entry("a"), Entry("bc")};
    QexonClient* c = client.get();
    struct Case {
        const char* name;
        // The lambdas capture by reference, so g1, two, invited and c have to be declared before
        // the table and live until the loop is done.
        std::function<void()> call;
        bool query;
        const char* topic;
        const char* target;
        int qos;
        std::string bytes;
    };
    // The caller passes g2 before g1, yet the expected hash is over "g1g2". The case therefore
    // fails if the ids are hashed in the caller's order.
    const std::string hash = CMd5("g1g2").HexDigest();
    // SendMessage is the only case sent as a publish; the others are queries. Blacklist and
    // push-block requests are addressed to the current user, "me", and carry the other id in their
    // bytes, while group and discussion changes are addressed to the group or discussion itself.
    // Requests with no single target leave it empty, and an empty id in GetUserInfo is replaced by
    // "me".
    const Case cases[] = {
        {"SendMessage", [&] { c->SendMessage("u9", 1, 3, "QX:TxtMsg", "{}", nullptr, 0, nullptr); },
         false, "ppMsgP", "u9", 1, FromHex(kUpStreamText)},
        {"StartSync", [&] { c->StartSync(true); }, true, "pullMsg", "", 0,
         FromHex(kSyncRequestZero)},
        {"JoinChatRoom", [&] { c->JoinChatRoom("r1", 4, 10, nullptr); }, true, "joinChrm", "r1", 0,
         FromHex(kValueZero)},
        {"QuitChatRoom", [&] { c->QuitChatRoom("r1", 4, nullptr); }, true, "exitChrm", "r1", 0,
         FromHex(kValueZero)},
        {"SyncGroups", [&] { c->SyncGroups(two, 2, nullptr); }, true, "uGcmpr", "", 0,
         FromHex("0A 02 6D 65 12 20") + hash},
        {"JoinGroup", [&] { c->JoinGroup(&g1, nullptr); }, true, "joinGrp", "g1", 0,
         FromHex("0A 07 0A 02 67 31 12 01 47")},
        {"QuitGroup", [&] { c->QuitGroup(&g1, nullptr); }, true, "exitGrp", "g1", 0,
         FromHex("0A 07 0A 02 67 31 12 01 47")},
        {"GetDiscussionInfo", [&] { c->GetDiscussionInfo("d1", 2, 1, nullptr); }, true, "dizInf",
         "d1", 0, FromHex(kValueZero)},
        {"CreateInviteDiscussion", [&] { c->CreateInviteDiscussion("trip", invited, 2, nullptr); },
         true, "crDiz", "", 0, FromHex(kCreateDiscussionTrip)},
        {"InviteMember", [&] { c->InviteMemberToDiscussion("d1", invited, 2, nullptr); }, true,
         "invtDiz", "d1", 0, FromHex(kInvitation)},
        {"QuitDiscussion", [&] { c->QuitDiscussion("d1", nullptr); }, true, "quitDiz", "d1", 0,
         FromHex(kValueZero)},
        {"Rename", [&] { c->RenameDiscussion("d1", "x", nullptr); }, true, "rename", "d1", 1,
         FromHex(kRename)},
        {"RemoveMember", [&] { c->RemoveMemberFromDiscussion("d1", "u9", nullptr); }, true,
         "evctDiz", "d1", 1, FromHex(kUserIdU9)},
        {"InviteStatus", [&] { c->SetInviteStatus("d1", 1, nullptr); }, true, "pdOpen", "d1", 1,
         FromHex(kPermissionClosed)},
        {"AddBlack", [&] { c->AddToBlacklist("u9", nullptr); }, true, "addBlack", "me", 1,
         FromHex(kUserIdU9)},
        {"RemoveBlack", [&] { c->RemoveFromBlacklist("u9", nullptr); }, true, "rmBlack", "me", 1,
         FromHex(kUserIdU9)},
        {"BlackStatus", [&] { c->GetBlacklistStatus("u9", nullptr); }, true, "blackStat", "me", 1,
         FromHex(kUserIdU9)},
        {"GetBlack", [&] { c->GetBlacklist(nullptr); }, true, "getBlack", "me", 1,
         FromHex(kValueZero)},
        {"BlockPrivate", [&] { c->BlockPush("u9", 1, 1, nullptr); }, true, "blkPPush", "me", 0,
         FromHex(kUserIdU9)},
        {"UnblockPrivate", [&] { c->BlockPush("u9", 5, 0, nullptr); }, true, "unblkPPush", "me", 0,
         FromHex(kUserIdU9)},
        {"BlockGroup", [&] { c->BlockPush("u9", 3, 1, nullptr); }, true, "blkDPush", "me", 0,
         FromHex(kUserIdU9)},
        {"UnblockDiscussion", [&] { c->BlockPush("u9", 2, 0, nullptr); }, true, "unblkDPush", "me",
         0, FromHex(kUserIdU9)},
        {"QueryDiscussion", [&] { c->GetBlockPush("u9", 2, 0, nullptr); }, true, "qryDPush", "me",
         0, FromHex(kUserIdU9)},
        {"QueryPrivateFetch", [&] { c->GetBlockPush("", 1, 1, nullptr); }, true, "qryPPush", "me",
         0, FromHex("0A 00")},
        {"UserInfo", [&] { c->GetUserInfo("u9", 1, nullptr); }, true, "userInf", "u9", 0,
         FromHex(kValueOne)},
        {"OwnUserInfo", [&] { c->GetUserInfo("", 1, nullptr); }, true, "userInf", "me", 0,
         FromHex(kValueOne)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The log keeps growing over the cases, so the count is taken before the call. Exactly one
        // more entry shows that the factory sent once, and the ASSERT guards the log.back() that
        // follows.
        size_t before = transport.Log().size();
        k.call();
        auto log = transport.Log();
        ASSERT_EQ(log.size(), before + 1);
        const auto& sent = log.back();
        EXPECT_EQ(sent.query, k.query);
        EXPECT_EQ(sent.topic, k.topic);
        EXPECT_EQ(sent.target, k.target);
        EXPECT_EQ(sent.qos, k.qos);
        EXPECT_EQ(sent.bytes, k.bytes);
        // Settle it so nothing is left waiting.
        transport.AnswerNext(Status(900));
    }
}

TEST_F(CommandTest, WithoutAChannelTheListenerHears100InsideTheCall) {
    SetCommandTransport(nullptr); // the real channel registry: no channel exists
    // No AnswerNext follows these calls, so whatever the recorders hold was reported before each
    // call returned. A listener must be ready to be called that early.
    client->AddToBlacklist("u9", new AckRecorder(calls));
    client->JoinChatRoom("r1", 4, 5, new AckRecorder(calls));
    client->GetBlacklistStatus("u9", new BizRecorder(calls));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"ack 100", "ack 100", "biz 100 0"}));
    // The transport is set by a free function, not on the client, so it is put back before the
    // test ends. The checks above are EXPECTs, which do not return early and skip this line.
    SetCommandTransport(&transport);
}

// --- publishing ---

TEST_F(CommandTest, AcknowledgementSettlesTheStoredMessage) {
    struct Case {
        Answer answer;
        int sendStatus;
        int64_t sendTime; // -1: the local clock, 0: not checked (a failure keeps it)
        const char* ack;
        int groupStatus;
    };
    // Code 405 counts as sent: the row becomes 30 with the server's time, although the listener
    // still hears 405. Code 0 with text "0" has no server time, so the local clock is stored.
    // Codes 406 and 407 fail the message and are also written to the conversation as its group
    // status; 900 and 3001 fail the message but leave that status at 0.
    const Case cases[] = {
        {Answer{0, "0", {}}, 30, -1, "ack 0", 0},
        {Answer{405, "1700000000", {}}, 30, 1700000000000, "ack 405", 0},
        {Answer{406, "1700000000", {}}, 20, 0, "ack 406", 406},
        {Answer{407, "0", {}}, 20, 0, "ack 407", 407},
        {Answer{900, "ack timeout", {}}, 20, 0, "ack 900", 0},
        {Answer{3001, "net unavaliable.", {}}, 20, 0, "ack 3001", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ack);
        // Each case gets its own conversation, u1, u2 and so on. With a shared one, the 406 left
        // by one case would show up in the group status check of the next.
        std::string target = "u" + std::to_string(++n);
        // The row has to exist before the send. Its id goes into SendMessage and is what lets the
        // acknowledgement find the row to update.
        int64_t id =
            store.SaveMessage(target.c_str(), 1, "QX:TxtMsg", "me", "{}", nullptr, 0, 1, 10, 0, 0);
        ASSERT_GT(id, 0);
        auto local = std::make_shared<Calls>();
        client->SendMessage(target.c_str(), 1, 3, "QX:TxtMsg", "{}", "", id,
                            new AckRecorder(local));
        transport.AnswerNext(c.answer);
        EXPECT_EQ(local->Get(), std::vector<std::string>{c.ack});
        // Sql joins the columns with '|', so the part before the bar is the send status and the
        // part after it the time.
        auto row =
            Sql("SELECT send_status, send_time FROM QXT_MESSAGE WHERE id=" + std::to_string(id));
        auto bar = row.find('|');
        EXPECT_EQ(row.substr(0, bar), std::to_string(c.sendStatus));
        int64_t time = std::stoll(row.substr(bar + 1));
        if (c.sendTime == -1) {
            EXPECT_NEAR(double(time), double(GetCurrentTimeMillis()), 60000.0);
        } else if (c.sendTime != 0) {
            EXPECT_EQ(time, c.sendTime);
        }
        EXPECT_EQ(GroupStatus(target, 1), std::to_string(c.groupStatus));
    }
}

TEST_F(CommandTest, UnstoredMessageStillReportsItsStatus) {
    // Message id 0 means there is no stored row. The acknowledgement must then skip the store
    // update without creating a row, and still reach the listener.
    client->SendMessage("u9", 1, 3, "QX:CmdMsg", "{}", "", 0, new AckRecorder(calls));
    transport.AnswerNext(Answer{0, "1700000000", {}});
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"ack 0"});
    EXPECT_EQ(Sql("SELECT count(*) FROM QXT_MESSAGE"), "0");
}

TEST_F(CommandTest, QosZeroPublishEndsOnTheChannelsImmediateAnswer) {
    // The responder answers from inside the send, and nullopt leaves a request waiting for
    // AnswerNext. Transfer 1 on a private message gives qos 0, so this publish is settled at once
    // and the test never calls AnswerNext.
    transport.SetResponder([](const SentRequest& s) -> std::optional<Answer> {
        if (s.qos == 0)
            return Answer{0, "0", {}};
        return std::nullopt;
    });
    client->SendMessage("u9", 1, 1, "QX:TxtMsg", "{}", "", 0, new AckRecorder(calls));
    EXPECT_EQ(transport.Log().back().topic, "ppMsgS");
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"ack 0"});
}

// --- groups ---

TEST_F(CommandTest, GroupSyncHashSameSendsNoListAndKeepsTheStore) {
    // The store is given a group that is not in the caller's list. Finding g0 there at the end
    // proves that an equal hash leaves the store as it was, and does not write the passed list.
    TargetEntry old = Entry("g0", "Old");
    ASSERT_TRUE(store.SyncGroups(&old, 1));
    TargetEntry two[] = {Entry("g2", "H"), Entry("g1", "G")};
    client->SyncGroups(two, 2, new AckRecorder(calls));
    transport.AnswerNext(Ok(FromHex("08 00")));
    EXPECT_EQ(transport.Topics(), std::vector<std::string>{"uGcmpr"});
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"ack 0"});
    EXPECT_EQ(store.GetGroupIds(), std::vector<std::string>{"g0"});
}

TEST_F(CommandTest, GroupSyncHashDifferentUploadsAndReplacesTheStore) {
    TargetEntry old = Entry("g0", "Old");
    ASSERT_TRUE(store.SyncGroups(&old, 1));
    TargetEntry two[] = {Entry("g2", "H"), Entry("g1", "G")};
    client->SyncGroups(two, 2, new AckRecorder(calls));
    transport.AnswerNext(Ok(FromHex(kGroupHashDifferent)));
    // A differing hash is only the first half of the operation. The listener must stay silent
    // until the upload is answered, or it would hear about a sync that can still fail.
    EXPECT_TRUE(calls->Get().empty());
    auto log = transport.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].topic, "pGrps");
    EXPECT_EQ(log[1].target, "");
    // The upload uses the same sorted order as the hash: g1 comes first although the caller passed
    // g2 first.
    EXPECT_EQ(log[1].bytes, FromHex("0A 07 0A 02 67 31 12 01 47 0A 07 0A 02 67 32 12 01 48"));
    transport.AnswerNext(Ok());
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"ack 0"});
    auto ids = store.GetGroupIds();
    // Sorted here so that the check does not depend on the order in which the store returns its
    // rows.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"g1", "g2"}));
}

TEST_F(CommandTest, GroupSyncFailuresReportTheirCodeAndLeaveTheStore) {
    TargetEntry old = Entry("g0", "Old");
    ASSERT_TRUE(store.SyncGroups(&old, 1));
    TargetEntry one = Entry("g1", "G");
    // Fails at the comparison: nothing more is sent.
    client->SyncGroups(&one, 1, new AckRecorder(calls));
    transport.AnswerNext(Status(900));
    // Fails at the upload.
    client->SyncGroups(&one, 1, new AckRecorder(calls));
    transport.AnswerNext(Ok(FromHex(kGroupHashDifferent)));
    transport.AnswerNext(Status(3001));
    // A comparison answer with an out-of-range value reads as the same hash.
    client->SyncGroups(&one, 1, new AckRecorder(calls));
    transport.AnswerNext(Ok(FromHex(kGroupHashOutOfRange)));
    // Three syncs make four sends: only the second gets past the comparison and uploads. Because
    // its upload fails, the store still holds g0, so the store is replaced after the upload
    // succeeds and not before.
    EXPECT_EQ(transport.Topics(),
              (std::vector<std::string>{"uGcmpr", "uGcmpr", "pGrps", "uGcmpr"}));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"ack 900", "ack 3001", "ack 0"}));
    EXPECT_EQ(store.GetGroupIds(), std::vector<std::string>{"g0"});
}

TEST_F(CommandTest, JoinAndQuitGroupChangeTheStoreOnSuccessOnly) {
    TargetEntry g1 = Entry("g1", "G");
    // The failed join comes first, while the store is still empty. After a successful join the
    // group would be there anyway, and the check could not tell whether a failure wrote it.
    client->JoinGroup(&g1, new AckRecorder(calls));
    transport.AnswerNext(Status(500));
    EXPECT_FALSE(store.GroupExists("g1", 3));
    client->JoinGroup(&g1, new AckRecorder(calls));
    transport.AnswerNext(Ok());
    EXPECT_TRUE(store.GroupExists("g1", 3));
    client->QuitGroup(&g1, new AckRecorder(calls));
    transport.AnswerNext(Ok());
    EXPECT_FALSE(store.GroupExists("g1", 3));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"ack 500", "ack 0", "ack 0"}));
}

// --- blacklist ---

TEST_F(CommandTest, BlacklistStatusReadsTheServersStatus) {
    struct Case {
        Answer answer;
        const char* heard;
    };
    // In "biz" lines the first number is the error code and the second the value. Status 1 is the
    // server's answer to the question, so it is reported as success with value 101. Codes 900 and
    // 3001 mean the question was not answered and go out as errors with value 0.
    const Case cases[] = {
        {Ok(), "biz 0 0"},
        {Status(1), "biz 0 101"},
        {Status(3001), "biz 3001 0"},
        {Status(900), "biz 900 0"},
    };
    for (const auto& c : cases) {
        auto local = std::make_shared<Calls>();
        client->GetBlacklistStatus("u9", new BizRecorder(local));
        transport.AnswerNext(c.answer);
        EXPECT_EQ(local->Get(), std::vector<std::string>{c.heard});
    }
}

TEST_F(CommandTest, BlacklistListStopsAtTheFirstEmptyId) {
    struct Case {
        Answer answer;
        const char* heard;
    };
    // The first empty id ends the list, so a and b are kept and c is dropped. When nothing comes
    // before it, or the bytes cannot be parsed, the listener gets a null list through its success
    // callback and must check for it. Only a failed request uses the error callback.
    const Case cases[] = {
        {Ok(FromHex("0A 01 61 0A 01 62 0A 00 0A 01 63")), "list a,b"},
        {Ok(FromHex("0A 00 0A 01 61")), "list (null)"},
        {Ok(FromHex("08 00")), "list (null)"}, // no ids at all
        {Ok(FromHex("FF FF")), "list (null)"}, // not a message
        {Status(903), "error 903"},
    };
    for (const auto& c : cases) {
        auto local = std::make_shared<Calls>();
        client->GetBlacklist(new BlacklistRecorder(local));
        transport.AnswerNext(c.answer);
        EXPECT_EQ(local->Get(), std::vector<std::string>{c.heard});
    }
}

TEST_F(CommandTest, BlacklistChangesReportTheStatus) {
    client->AddToBlacklist("u9", new AckRecorder(calls));
    transport.AnswerNext(Ok());
    client->RemoveFromBlacklist("u9", new AckRecorder(calls));
    transport.AnswerNext(Status(901));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"ack 0", "ack 901"}));
}

// --- push blocking ---

TEST_F(CommandTest, PushBlockOperationsStoreAndReport) {
    struct Case {
        const char* name;
        int type;
        int set;   // 1 block or unblock, 0 query
        int block; // for set 1
        Answer answer;
        const char* heard;
        int stored; // value in the store afterwards (0: none)
    };
    // The listener's value and the stored value differ for "not blocked": it is reported as 0 but
    // stored as 1, so that a stored state can be told from no entry at all. Blocked is 100 in
    // both. In a query, status 1 means blocked, while 0 and 2 mean not blocked. A failed request
    // stores nothing, whichever operation it was.
    const Case cases[] = {
        {"block group", 3, 1, 1, Ok(), "biz 0 100", 100},
        {"unblock group", 3, 1, 0, Ok(), "biz 0 0", 1},
        {"block fails", 1, 1, 1, Status(900), "biz 900 0", 0},
        {"unblock fails", 2, 1, 0, Status(500), "biz 500 0", 0},
        {"query blocked", 1, 0, 0, Status(1), "biz 0 100", 100},
        {"query not blocked", 1, 0, 0, Ok(), "biz 0 0", 1},
        {"query other status", 2, 0, 0, Status(2), "biz 0 0", 1},
        // A query the channel could not complete says nothing about the state.
        {"query times out", 1, 0, 0, Status(900), "biz 900 0", 0},
        {"query no channel", 3, 0, 0, Status(100), "biz 100 0", 0},
        {"query network down", 5, 0, 0, Status(3001), "biz 3001 0", 0},
        {"query no payload", 6, 0, 0, Status(903), "biz 903 0", 0},
        {"query send failed", 2, 0, 0, Status(901), "biz 901 0", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh target per case keeps the store empty for it. The queries pass fetch flag 0, so
        // a state stored by an earlier case would be answered locally and no request would be
        // there to settle.
        std::string target = "t" + std::to_string(++n);
        auto local = std::make_shared<Calls>();
        if (c.set)
            client->BlockPush(target.c_str(), c.type, c.block, new BizRecorder(local));
        else
            client->GetBlockPush(target.c_str(), c.type, 0, new BizRecorder(local));
        transport.AnswerNext(c.answer);
        EXPECT_EQ(local->Get(), std::vector<std::string>{c.heard});
        // Starts at 0, the table's value for no entry. The result of the lookup is not checked,
        // because for the failing cases finding nothing is what is expected.
        int32_t stored = 0;
        store.GetBlockPush(target.c_str(), c.type, stored);
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(CommandTest, PushStateQueryAnswersFromTheStoreOnTheCallersThread) {
    ASSERT_TRUE(store.SetBlockPush("u1", 1, 100));
    ASSERT_TRUE(store.SetBlockPush("u2", 1, 1));
    client->GetBlockPush("u1", 1, 0, new BizRecorder(calls));
    client->GetBlockPush("u2", 1, 0, new BizRecorder(calls));
    // The stored 1 is turned back into 0 for the listener. No answer was delivered, so both
    // results came from inside the calls.
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"biz 0 100", "biz 0 0"}));
    EXPECT_TRUE(transport.Log().empty());
    // With the fetch flag the server is asked all the same.
    client->GetBlockPush("u1", 1, 1, new BizRecorder(calls));
    EXPECT_EQ(transport.Topics(), std::vector<std::string>{"qryPPush"});
    transport.AnswerNext(Ok());
}

TEST_F(CommandTest, PushStateOfOwnPrivateConversationAsksAboutTheCurrentUser) {
    // The empty id is replaced by the current user before the request is built, and the same id is
    // used for the store write, as the lookup under "me" below confirms.
    client->GetBlockPush("", 1, 0, new BizRecorder(calls));
    ASSERT_EQ(transport.Log().size(), 1u);
    EXPECT_EQ(transport.Log()[0].bytes, FromHex("0A 02 6D 65"));
    transport.AnswerNext(Status(1));
    int32_t stored = 0;
    EXPECT_TRUE(store.GetBlockPush("me", 1, stored));
    EXPECT_EQ(stored, 100);
}

TEST_F(CommandTest, PushBlockForAChatRoomIsRefusedWithoutASend) {
    client->BlockPush("r1", 4, 1, new BizRecorder(calls));
    client->GetBlockPush("r1", 4, 0, new BizRecorder(calls));
    // Type 4 has no push-block operation, its index being -1. Both calls have to stop there with
    // 10002, inside the call, before a topic is chosen or anything is sent.
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"biz 10002 0", "biz 10002 0"}));
    EXPECT_TRUE(transport.Log().empty());
}

// --- user information ---

TEST_F(CommandTest, UserInfoFromTheServerIsStoredAndReported) {
    client->GetUserInfo("u1", 0, new UserRecorder(calls));
    ASSERT_EQ(transport.Topics(), std::vector<std::string>{"userInf"});
    transport.AnswerNext(Ok(FromHex(kUserInfo)));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"user u1|Ann|p"});
    // Known now: the next question is answered from the store, at once.
    client->GetUserInfo("u1", 0, new UserRecorder(calls));
    // Still one request in the log, so the second question did not reach the transport.
    EXPECT_EQ(transport.Log().size(), 1u);
    EXPECT_EQ(calls->Get().back(), "user u1|Ann|p");
    // With the fetch flag the server is asked and the store updated.
    client->GetUserInfo("u1", 1, new UserRecorder(calls));
    // The earlier answer stored portrait "p". An answer without one must clear it, so the stored
    // row is replaced as a whole and not merged field by field.
    transport.AnswerNext(Ok(FromHex("0A 02 75 31 12 03 42 65 6E"))); // no portrait
    EXPECT_EQ(calls->Get().back(), "user u1|Ben|");
    CUserInfo info;
    ASSERT_TRUE(store.GetUserInfo("u1", &info));
    EXPECT_EQ(info.name.ToString(), "Ben");
    EXPECT_EQ(info.portraitUrl.ToString(), "");
}

TEST_F(CommandTest, UserInfoFailureReportsAndChangesNothing) {
    client->GetUserInfo("u1", 1, new UserRecorder(calls));
    // The fetch flag sends this to the server although the store has no such user. The failure
    // must not leave an empty user row behind, since later calls would take it for a known user.
    transport.AnswerNext(Status(404));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"error 404"});
    EXPECT_FALSE(store.UserExists("u1"));
}

// --- discussions ---

TEST_F(CommandTest, DiscussionInfoFromServerThenFromStore) {
    client->GetDiscussionInfo("d1", 2, 0, new DiscussionRecorder(calls));
    ASSERT_EQ(transport.Topics(), std::vector<std::string>{"dizInf"});
    transport.AnswerNext(Ok(FromHex(kChannelInfo)));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"info d1|n|a|a,b|1"});
    client->GetDiscussionInfo("d1", 2, 0, new DiscussionRecorder(calls));
    EXPECT_EQ(transport.Log().size(), 1u);
    EXPECT_EQ(calls->Get().back(), "info d1|n|a|a,b|1");
    client->GetDiscussionInfo("d1", 2, 1, new DiscussionRecorder(calls));
    EXPECT_EQ(transport.Log().size(), 2u);
    // The store still holds d1 from the first answer. A forced fetch that fails reports its error
    // and does not fall back to that copy.
    transport.AnswerNext(Status(900));
    EXPECT_EQ(calls->Get().back(), "error 900");
}

TEST_F(CommandTest, DiscussionInfoRefusalMarksTheConversation) {
    // The refusal code is kept on the conversation row, so a conversation has to exist first.
    // Saving a message creates it.
    int64_t id = store.SaveMessage("d1", 2, "QX:TxtMsg", "me", "{}", nullptr, 0, 1, 30, 0, 0);
    ASSERT_GT(id, 0);
    client->GetDiscussionInfo("d1", 2, 1, new DiscussionRecorder(calls));
    transport.AnswerNext(Status(406));
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"error 406"});
    EXPECT_EQ(GroupStatus("d1", 2), "406");
}

TEST_F(CommandTest, CreateDiscussionInvitesTheNewIdAndStoresTheMembers) {
    TargetEntry invited[] = {Entry("u2"), Entry("u3")};
    client->CreateInviteDiscussion("x", invited, 2, new CreateRecorder(calls));
    // Creation takes two requests. The first answer carries the new id, d1, which becomes the
    // target of the invitation; only when that succeeds is the listener called, once, with the id.
    transport.AnswerNext(Ok(FromHex(kCreateDiscussionOutput)));
    auto log = transport.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].topic, "invtDiz");
    EXPECT_EQ(log[1].target, "d1");
    EXPECT_EQ(log[1].bytes, FromHex("0A 02 75 32 0A 02 75 33"));
    transport.AnswerNext(Ok());
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"created d1"});
    CDiscussionInfo info;
    ASSERT_TRUE(store.GetDiscussionInfo("d1", &info));
    EXPECT_EQ(info.name.ToString(), "x");
    EXPECT_EQ(info.creatorId.ToString(), "me");
    // Members are stored as one text separated by newlines, with the creator first and the invited
    // users after it in the order they were passed.
    EXPECT_EQ(info.memberIds.ToString(), "me\nu2\nu3");
}

TEST_F(CommandTest, CreateDiscussionFailuresReportTheirPhasesCode) {
    client->CreateInviteDiscussion("x", nullptr, 0, new CreateRecorder(calls));
    transport.AnswerNext(Status(3001));
    // The first attempt stops at creation and sends no invitation. The second gets its id but
    // fails at the invitation, and its listener hears that phase's code, not the earlier success.
    client->CreateInviteDiscussion("y", nullptr, 0, new CreateRecorder(calls));
    transport.AnswerNext(Ok(FromHex("0A 02 64 32")));
    transport.AnswerNext(Status(900));
    EXPECT_EQ(transport.Topics(), (std::vector<std::string>{"crDiz", "crDiz", "invtDiz"}));
    EXPECT_EQ(calls->Get(), (std::vector<std::string>{"error 3001", "error 900"}));
    CDiscussionInfo info;
    // Either no row or a row without a name is accepted. The lookup stands first so that the name
    // is read only when a row was found.
    EXPECT_FALSE(store.GetDiscussionInfo("d2", &info) && info.name.GetLength() > 0);
}

TEST_F(CommandTest, DiscussionChangesApplyToTheStoreOnSuccessOnly) {
    CDiscussionInfo info;
    info.id.SetString("d1");
    info.name.SetString("old");
    info.creatorId.SetString("me");
    // The member text is seeded in the form the store keeps, separated by newlines, so that the
    // invite and the removal have a real list to edit.
    info.memberIds.SetString("me\nu2");
    info.conversationType = 2;
    ASSERT_TRUE(store.SetDiscussionInfo("d1", &info));
    TargetEntry u3 = Entry("u3");

    // The failed and the successful rename use different names. Finding "newer" at the end,
    // together with the intermediate listener codes, shows which request took effect.
    client->RenameDiscussion("d1", "new", new AckRecorder(calls));
    transport.AnswerNext(Status(3001));
    client->RenameDiscussion("d1", "newer", new AckRecorder(calls));
    transport.AnswerNext(Ok());
    client->InviteMemberToDiscussion("d1", &u3, 1, new AckRecorder(calls));
    transport.AnswerNext(Ok());
    client->RemoveMemberFromDiscussion("d1", "u2", new AckRecorder(calls));
    transport.AnswerNext(Ok());
    client->SetInviteStatus("d1", 1, new AckRecorder(calls));
    transport.AnswerNext(Ok());
    EXPECT_EQ(calls->Get(),
              (std::vector<std::string>{"ack 3001", "ack 0", "ack 0", "ack 0", "ack 0"}));
    CDiscussionInfo now;
    ASSERT_TRUE(store.GetDiscussionInfo("d1", &now));
    EXPECT_EQ(now.name.ToString(), "newer");
    // Traced: "me, u2" becomes "me, u2, u3" after the invite and "me, u3" after the removal.
    // Taking out a middle member must not leave an empty line behind.
    EXPECT_EQ(now.memberIds.ToString(), "me\nu3");
    EXPECT_EQ(now.inviteStatus, 1);
}

TEST_F(CommandTest, QuittingADiscussionRemovesItsConversation) {
    ASSERT_GT(store.SaveMessage("d1", 2, "QX:TxtMsg", "u2", "{}", nullptr, 1, 0, 30, 0, 5), 0);
    // Confirms that the saved message created the conversation. Without this, its absence at the
    // end would prove nothing about quitting.
    ASSERT_TRUE(store.ConversationExists("d1", 2));
    client->QuitDiscussion("d1", new AckRecorder(calls));
    transport.AnswerNext(Ok());
    EXPECT_EQ(calls->Get(), std::vector<std::string>{"ack 0"});
    EXPECT_FALSE(store.ConversationExists("d1", 2));
}

} // namespace
