// The testbed messaging server driven by a scripted QMTP peer over loopback: login
// by token, routing into inboxes and live connections, every query topic answered
// from state, and the scripted failures.
#include "MessagingServer.h"

#include "CMd5.h"
#include "PbWire.h"
#include "QmtpPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {
namespace {

// Writes the fields DecodeUpStreamMessage reads. The first three are required there; field 4 is
// present but empty.
std::string Up(int persistentFlag, const std::string& objectName, const std::string& content) {
    return pb::Writer()
        .Int(1, persistentFlag)
        .Bytes(2, objectName)
        .Bytes(3, content)
        .Bytes(4, "")
        .Data();
}

std::string Str1(const std::string& s) {
    return pb::Writer().Bytes(1, s).Data();
}
std::string Int1(int v) {
    return pb::Writer().Int(1, v).Data();
}
// Field 2 is sent although DecodeSyncRequestMsg drops its value, because that decoder requires it.
// Int1 builds the same request without it, which must be refused.
std::string Sync(int64_t t) {
    return pb::Writer().Int(1, t).Int(2, 0).Data();
}
std::string Pull(int64_t time, int count) {
    return pb::Writer().Int(1, time).Int(2, count).Data();
}
// Encodes each group on its own and stores the bytes as one occurrence of field 1. {"g1", "A"}
// gives the seven inner bytes 0A 02 67 31 12 01 41, which the outer writer prefixes with 0A 07.
std::string Groups(const std::vector<payload::Group>& groups) {
    pb::Writer w;
    for (auto& [id, name] : groups) {
        w.Bytes(1, pb::Writer().Bytes(1, id).Bytes(2, name).Data());
    }
    return w.Data();
}
// Hashes `ids` exactly as given, so the caller decides the order and joins the ids without a
// separator, as in "g1g2".
std::string Hash(const std::string& user, const std::string& ids) {
    return pb::Writer().Bytes(1, user).Bytes(2, CMd5(ids).HexDigest()).Data();
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value; a bad
// payload is reported and the fields that could be read are returned.
payload::Down DownOf(const qmtp::Frame& f) {
    auto d = payload::DecodeDownStreamMessage(f.payload);
    EXPECT_TRUE(d.ok);
    return d.value;
}

// Gives each test a fresh server with users u1 to u3 and the tokens t-u1 to t-u3. Login opens one
// scripted connection. Ok and Status each run one query and insist on a non-empty payload; Ok also
// demands code 0 and returns the payload, while Status returns the code for topics that answer
// through it.
class MessagingServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* u : {"u1", "u2", "u3"}) {
            server.AddUser(u, std::string("name-") + u, std::string("http://a/") + u + ".png");
            server.RegisterToken(std::string("t-") + u, u);
        }
    }
    std::unique_ptr<QmtpPeer> Login(const std::string& user) {
        auto peer = std::make_unique<QmtpPeer>(server.QmtpPort());
        auto ack = peer->Login("t-" + user);
        // The peer is returned even when the login failed, so a broken login shows up here first
        // and again in the test's later steps.
        EXPECT_TRUE(ack && ack->code == 0) << user;
        return peer;
    }
    // A query answered with status 0; its payload.
    std::string Ok(QmtpPeer& peer, const std::string& topic, const std::string& target,
                   const std::string& payload) {
        auto ack = peer.Query(topic, target, payload);
        EXPECT_TRUE(ack) << topic;
        // EXPECT_TRUE does not end the function, so a missing answer must be caught before it is
        // dereferenced.
        if (!ack) {
            return {};
        }
        EXPECT_EQ(ack->code, 0) << topic;
        EXPECT_FALSE(ack->payload.empty()) << topic << ": every answer carries a payload";
        return ack->payload;
    }
    uint16_t Status(QmtpPeer& peer, const std::string& topic, const std::string& target,
                    const std::string& payload) {
        auto ack = peer.Query(topic, target, payload);
        EXPECT_TRUE(ack) << topic;
        EXPECT_TRUE(ack && !ack->payload.empty()) << topic << ": status answers carry a byte";
        // 0xFFFF stands for no answer; no test expects it, so the caller's comparison fails too.
        return ack ? ack->code : 0xFFFF;
    }

    MessagingServer server;
};

// Speaks HTTP over a bare socket, which checks the lookup answer without the client's own parser.
// The token "t-1" is not registered with the server, so the lookup is expected to answer without
// judging tokens.
TEST_F(MessagingServerTest, LookupPostAnswersTheQmtpAddress) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string url = server.LookupUrl();
    // The port follows the last colon; stoi stops at the first character that is not a digit.
    sa.sin_port = htons(uint16_t(std::stoi(url.substr(url.rfind(':') + 1))));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Content-Length must match the body: "token=t-1" is 9 bytes. Change both together.
    std::string request = "POST /navi.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n"
                          "appId: key\r\n\r\ntoken=t-1";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string reply;
    char buf[2048];
    ssize_t n;
    // Reads until the server closes the connection, so a server that kept it open would block the
    // test here.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        reply.append(buf, size_t(n));
    }
    ::close(fd);
    // rfind with position 0 can match at the start only, which makes it a prefix test.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("<server>" + server.QmtpAddress() + "</server>"), std::string::npos)
        << reply;
    ASSERT_EQ(server.LookupRequests().size(), 1u);
    EXPECT_NE(server.LookupRequests()[0].find("token=t-1"), std::string::npos);
}

TEST_F(MessagingServerTest, LoginByToken) {
    struct Case {
        const char* token;
        uint16_t code;
        const char* userId;
    };
    // An unknown token and an empty one are refused alike, with code 4 and no user id.
    const Case cases[] = {{"t-u2", 0, "u2"}, {"unknown", 4, ""}, {"", 4, ""}};
    for (auto& c : cases) {
        QmtpPeer peer(server.QmtpPort());
        auto ack = peer.Login(c.token);
        ASSERT_TRUE(ack) << c.token;
        EXPECT_EQ(ack->code, c.code) << c.token;
        EXPECT_EQ(ack->userId, c.userId) << c.token;
        if (c.code != 0) {
            EXPECT_TRUE(peer.Closed()) << "a refused login is closed by the server";
        }
    }
    // Nothing is served before a login.
    QmtpPeer anonymous(server.QmtpPort());
    anonymous.SendQuery("userInf", "u1", Int1(1));
    // Silence can be shown only by waiting, here for 200 ms. Other tests bound their negative
    // checks the same way.
    EXPECT_FALSE(anonymous.Next(qmtp::kQueryAck, 200));
}

TEST_F(MessagingServerTest, SecondLoginEndsTheFirstWithDisconnectOne) {
    auto first = Login("u1");
    auto second = Login("u1");
    // The disconnect frame has to arrive before the connection closes, so that the client can tell
    // a kick from a lost connection.
    auto kick = first->Next(qmtp::kDisconnect);
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->code, 1);
    EXPECT_TRUE(first->Closed());
    // The second connection is the one that receives.
    auto other = Login("u2");
    other->PublishAndAck("ppMsgP", "u1", Up(3, "QX:TxtMsg", "{}"));
    EXPECT_TRUE(second->NextPush("s_msg"));
}

TEST_F(MessagingServerTest, PrivateTextIsAcknowledgedStoredAndPushed) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    auto ack = u1->PublishAndAck("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{\"content\":\"hi\"}"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, 0);
    EXPECT_GT(ack->serverTime, 1600000000u);

    auto push = u2->NextPush("s_msg");
    ASSERT_TRUE(push);
    EXPECT_EQ(push->qos, 1);
    payload::Down d = DownOf(*push);
    EXPECT_EQ(d.senderId, "u1");
    EXPECT_EQ(d.type, 1);
    EXPECT_FALSE(d.channelId);
    EXPECT_EQ(d.objectName, "QX:TxtMsg");
    EXPECT_EQ(d.content, "{\"content\":\"hi\"}");
    // The persistent flag appears four bits higher in the flags: 3 << 4 is 0x30.
    EXPECT_EQ(d.flags, 0x30) << "persistent bits 1 and 2; no sync bit unless asked";
    // The acknowledgement counts in seconds and the message in milliseconds: a sendTime of
    // 1700000000123 is acknowledged as 1700000000.
    EXPECT_EQ(ack->serverTime, uint32_t(d.sendTime / 1000));

    ASSERT_EQ(server.Inbox("u2").size(), 1u);
    // The stored message must equal the pushed one in every field, which works here because no
    // sync bit was added to the push.
    EXPECT_EQ(server.Inbox("u2")[0], d);
    EXPECT_TRUE(server.Inbox("u1").empty()) << "never the sender";
    EXPECT_FALSE(u1->NextPush("s_msg", 100));
}

// The service's own accounts write to a user in a system conversation: pushed live,
// kept for the next sync, filed under the sender; nobody else gets it.
TEST_F(MessagingServerTest, SystemMessagesReachTheirUserOnly) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    EXPECT_EQ(server.Send("system", 6, "u1", "QX:TxtMsg", TextContent("welcome"), 3), 0);
    auto push = u1->NextPush("s_msg");
    ASSERT_TRUE(push);
    EXPECT_EQ(push->targetId, "system");
    payload::Down d = DownOf(*push);
    EXPECT_EQ(d.senderId, "system");
    EXPECT_EQ(d.type, 6);
    EXPECT_FALSE(d.channelId);
    EXPECT_EQ(d.flags, 0x30);
    // Sync time 0 asks for the whole inbox.
    auto batch = payload::DecodeDownStreamMessages(Ok(*u1, "pullMsg", "", Sync(0)));
    ASSERT_TRUE(batch.ok);
    ASSERT_EQ(batch.value.messages.size(), 1u);
    // The pulled copy equals the pushed one, flags included: the push went out before this
    // connection's first pull and so carries no sync bit.
    EXPECT_EQ(batch.value.messages[0], d);
    EXPECT_FALSE(u2->NextPush("s_msg", 100));
    EXPECT_TRUE(server.Inbox("u2").empty());
    EXPECT_TRUE(server.Inbox("system").empty());

    // Nobody to deliver to; a client cannot publish into a system conversation.
    EXPECT_EQ(server.Send("system", 6, "nobody", "QX:TxtMsg", "{}", 3), kStatusNotFound);
    auto ack = u2->PublishAndAck("psMsgP", "u1", Up(3, "QX:TxtMsg", "{}"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, kStatusNotFound);
    // Still the one welcome message, so the refused publish stored nothing.
    EXPECT_EQ(server.Inbox("u1").size(), 1u);
}

TEST_F(MessagingServerTest, SendTimesAreDistinctAndIncreasing) {
    auto u1 = Login("u1");
    for (int i = 0; i < 5; ++i) {
        // Publishes without waiting for acknowledgements, so several messages can fall into the
        // same millisecond; the server still has to give them different times.
        u1->Publish("ppMsgP", "u2", Up(1, "QX:TxtMsg", "{}"));
    }
    // Publish does not wait for an acknowledgement, so the inbox size tells when all five are
    // handled. u2 never logs in; its inbox fills all the same.
    ASSERT_TRUE(server.WaitFor([&] { return server.Inbox("u2").size() == 5; }));
    auto inbox = server.Inbox("u2");
    for (size_t i = 1; i < inbox.size(); ++i) {
        EXPECT_GT(inbox[i].sendTime, inbox[i - 1].sendTime);
    }
}

// Seeds at fixed times, then live messages: those come after every seed, also when the
// seeds' times lie ahead of the clock (a sandbox seeded with a week the clock has not
// reached), and at the clock's time once it has passed them.
TEST_F(MessagingServerTest, MessagesAfterTheSeedsComeAfterThem) {
    // Taken before any message is sent, so it is a lower bound for a live message stamped by the
    // clock.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    struct Case {
        const char* name;
        int64_t seededAt;
        bool clockTime; // the live message carries the clock's time
    } cases[] = {
        {"seeds ahead of the clock", now + 24 * 3600 * 1000, false},
        {"seeds in the past", now - 24 * 3600 * 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case: send times rise within one server, so seeds from the future
        // would push up the times of the next case.
        MessagingServer fresh;
        fresh.AddUser("u1", "name-u1", "");
        fresh.AddUser("u2", "name-u2", "");
        fresh.SetFixedSendTime(c.seededAt);
        ASSERT_EQ(fresh.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3), 0);
        ASSERT_EQ(fresh.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3), 0);
        // Zero ends the fixed time and returns the server to the clock.
        fresh.SetFixedSendTime(0);
        ASSERT_EQ(fresh.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3), 0);
        const auto inbox = fresh.Inbox("u2");
        ASSERT_EQ(inbox.size(), 3u);
        EXPECT_EQ(inbox[0].sendTime, c.seededAt);
        // With seeds ahead of the clock the third message is expected at seededAt + 2: the first
        // seed is at seededAt and rising times leave seededAt + 1 for the second.
        EXPECT_GT(inbox[2].sendTime, inbox[1].sendTime);
        if (c.clockTime)
            EXPECT_GE(inbox[2].sendTime, now);
        else
            EXPECT_EQ(inbox[2].sendTime, c.seededAt + 2);
    }
}

TEST_F(MessagingServerTest, PersistentBitsAndTopicsDecideTheDelivery) {
    // u2 and u3 share g1, u1 belongs to no group, and the discussion holds u1 and u3. The
    // recipients in the table follow from this setup.
    server.SetGroups("u2", {{"g1", "G"}});
    server.SetGroups("u3", {{"g1", "G"}, {"g2", "H"}});
    std::string diz = server.CreateDiscussion("u1", "D", {"u3"});
    struct Case {
        const char* topic;
        std::string target;
        int persistentFlag;
        int type;
        std::set<std::string> recipients;
        bool channel;
        int64_t flags;
    };
    // Flags are the persistent flag shifted left by four: 1 gives 0x10, 2 gives 0x20, 3 gives
    // 0x30. The g1 row shows two more rules: a sender outside the group is accepted, and a message
    // with flag 0 still lands in the inboxes.
    const Case cases[] = {
        {"ppMsgN", "u3", 1, 1, {"u3"}, false, 0x10},
        {"pcMsgP", "u2", 2, 5, {"u2"}, false, 0x20},
        {"pgMsgP", "g1", 0, 3, {"u2", "u3"}, true, 0},
        {"pdMsgP", diz, 3, 2, {"u3"}, true, 0x30},
    };
    auto u1 = Login("u1");
    for (auto& c : cases) {
        // Inboxes keep growing from case to case, so each case is measured against its own
        // starting sizes.
        std::map<std::string, size_t> before;
        for (auto u : {"u1", "u2", "u3"}) {
            before[u] = server.Inbox(u).size();
        }
        auto ack = u1->PublishAndAck(c.topic, c.target, Up(c.persistentFlag, "X", "{}"));
        ASSERT_TRUE(ack && ack->code == 0) << c.topic;
        for (auto u : {"u1", "u2", "u3"}) {
            auto inbox = server.Inbox(u);
            // Fatal on purpose: back() below needs the message to be there.
            ASSERT_EQ(inbox.size(), before[u] + (c.recipients.count(u) ? 1 : 0))
                << c.topic << " to " << u;
            if (c.recipients.count(u)) {
                EXPECT_EQ(inbox.back().type, c.type) << c.topic;
                EXPECT_EQ(inbox.back().flags, c.flags) << c.topic;
                // Group and discussion messages name their channel; for the other two types it
                // stays unset, and the sender alone identifies the conversation.
                EXPECT_EQ(inbox.back().channelId.has_value(), c.channel) << c.topic;
                if (c.channel) {
                    EXPECT_EQ(*inbox.back().channelId, c.target);
                }
            }
        }
    }
}

TEST_F(MessagingServerTest, PublishesThatCannotBeRouted) {
    // u1 is left out, so its publish is refused as an outsider's, while the id "nodiz" is not
    // found at all.
    std::string diz = server.CreateDiscussion("u2", "D", {"u3"});
    struct Case {
        const char* topic;
        std::string target;
        std::string payload;
        uint16_t status;
    };
    // The second payload is field 1 = 3 and nothing else, so the required fields 2 and 3 are
    // missing and the request is bad. The chat room row is refused because u1 has not joined the
    // room.
    const Case cases[] = {
        {"ppMsgX", "u2", Up(3, "X", "{}"), kStatusNotFound},
        {"ppMsgP", "u2", std::string("\x08\x03", 2), kStatusBadRequest},
        {"pdMsgP", "nodiz", Up(3, "X", "{}"), kStatusNotFound},
        {"pdMsgP", diz, Up(3, "X", "{}"), kStatusRefused},
        {"chatMsg", "room", Up(3, "X", "{}"), kStatusRefused},
    };
    auto u1 = Login("u1");
    for (auto& c : cases) {
        auto ack = u1->PublishAndAck(c.topic, c.target, c.payload);
        ASSERT_TRUE(ack) << c.topic;
        EXPECT_EQ(ack->code, c.status) << c.topic;
    }
    EXPECT_TRUE(server.Inbox("u2").empty());
    EXPECT_TRUE(server.Inbox("u3").empty());
    // Qos 0 (suffix "S") is routed without an acknowledgement.
    u1->Publish("ppMsgS", "u2", Up(3, "X", "{}"), 0);
    // Without an acknowledgement, the inbox is the sign that the message was routed.
    ASSERT_TRUE(server.WaitFor([&] { return server.Inbox("u2").size() == 1; }));
    EXPECT_FALSE(u1->Next(qmtp::kPuback, 100));
}

TEST_F(MessagingServerTest, BlacklistedSenderGets405AndNothingIsDelivered) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    // blackStat answers in the status code, 0 for not listed and 1 for listed, so the test reads
    // it with Status; Ok would report the 1 as a failure.
    EXPECT_EQ(Status(*u2, "blackStat", "u2", Str1("u1")), 0);
    Ok(*u2, "addBlack", "u2", Str1("u1"));
    EXPECT_EQ(Status(*u2, "blackStat", "u2", Str1("u1")), 1);
    Ok(*u2, "addBlack", "u2", Str1("u3"));
    auto list = pb::Parse(Ok(*u2, "getBlack", "u2", Int1(0)));
    EXPECT_EQ(list.Strs(1), (std::vector<std::string>{"u1", "u3"}));

    auto ack = u1->PublishAndAck("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{}"));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, kStatusBlacklisted);
    // A refused publish is still acknowledged with a server time.
    EXPECT_GT(ack->serverTime, 0u);
    EXPECT_FALSE(u2->NextPush("s_msg", 100));
    EXPECT_TRUE(server.Inbox("u2").empty());

    Ok(*u2, "rmBlack", "u2", Str1("u1"));
    EXPECT_EQ(Status(*u2, "blackStat", "u2", Str1("u1")), 0);
    // The same publish goes through once the entry is removed; u3's remaining entry does not
    // affect u1.
    EXPECT_EQ(u1->PublishAndAck("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{}"))->code, 0);
    EXPECT_TRUE(u2->NextPush("s_msg"));
}

TEST_F(MessagingServerTest, PullAnswersTheInboxAfterTheSyncTime) {
    auto u1 = Login("u1");
    for (int i = 0; i < 3; ++i) {
        // Waits for each acknowledgement, so all three messages are stored, in order, before the
        // inbox is read.
        u1->PublishAndAck("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{\"n\":" + std::to_string(i) + "}"));
    }
    auto inbox = server.Inbox("u2");
    ASSERT_EQ(inbox.size(), 3u);
    auto u2 = Login("u2");
    struct Case {
        int64_t since;
        size_t count;
    };
    // The sync time is exclusive: the first message's own time leaves two messages, the last one's
    // leaves none.
    const Case cases[] = {{0, 3}, {inbox[0].sendTime, 2}, {inbox[2].sendTime, 0}};
    for (auto& c : cases) {
        auto batch = payload::DecodeDownStreamMessages(Ok(*u2, "pullMsg", "", Sync(c.since)));
        ASSERT_TRUE(batch.ok);
        EXPECT_EQ(batch.value.messages.size(), c.count) << c.since;
        // Holds for the empty answer as well, so a client that is up to date keeps its position.
        EXPECT_EQ(batch.value.syncTime, inbox[2].sendTime) << "the newest send time";
        if (c.count) {
            EXPECT_EQ(batch.value.messages.back(), inbox[2]);
        }
    }
    // An empty inbox keeps the caller's sync time.
    auto u3 = Login("u3");
    auto empty = payload::DecodeDownStreamMessages(Ok(*u3, "pullMsg", "", Sync(42)));
    EXPECT_EQ(empty.value.syncTime, 42);
    // Int1(0) lacks field 2, which the decoder requires.
    EXPECT_EQ(Status(*u3, "pullMsg", "", Int1(0)), kStatusBadRequest) << "flag2 missing";
}

TEST_F(MessagingServerTest, PullQuirksOnDemand) {
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    // Type 9 lies outside the conversation types, and the tiny send time 5 is also passed on
    // unsorted.
    payload::Down odd{"u9", 9, std::nullopt, "X", "{}", 5, 0};
    server.SetPullDuplicates(true);
    server.SetPullExtra({odd});
    auto u2 = Login("u2");
    auto batch = payload::DecodeDownStreamMessages(Ok(*u2, "pullMsg", "", Sync(0)));
    // The single stored message comes twice and the extra one once: 1 * 2 + 1 = 3.
    ASSERT_EQ(batch.value.messages.size(), 3u);
    EXPECT_EQ(batch.value.messages[0], batch.value.messages[1]);
    EXPECT_EQ(batch.value.messages[2].type, 9) << "out-of-range type sent as it is";
}

// A push carries the sync time (flag 1) only where the connection holds every earlier
// message: after a pull answered it, and until a push is lost (a stopped server drops it).
// Elsewhere a client would move its sync time past messages it never pulled.
TEST_F(MessagingServerTest, PushesCarryTheSyncTimeOnlyToAConnectionInStep) {
    auto u2 = Login("u2");
    // Returns the flags of the next push to u2. Without a push it gives -1, which matches no
    // expected value.
    const auto pushedFlags = [&] {
        auto push = u2->NextPush("s_msg");
        EXPECT_TRUE(push);
        return push ? DownOf(*push).flags : -1;
    };
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    EXPECT_EQ(pushedFlags(), 0x30) << "before the connection's first pull";
    server.Script("pullMsg", {Failure::Status, 500, ""});
    EXPECT_EQ(Status(*u2, "pullMsg", "", Sync(0)), 500);
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    EXPECT_EQ(pushedFlags(), 0x30) << "a failed pull gave the connection nothing";
    Ok(*u2, "pullMsg", "", Sync(0));
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    // 0x31 is the persistent bits 0x30 plus the sync bit 1.
    EXPECT_EQ(pushedFlags(), 0x31);
    // The sync bit belongs to one connection's push and must not leak into the stored message,
    // which other connections may pull later.
    EXPECT_EQ(server.Inbox("u2").back().flags, 0x30) << "the inbox keeps the message as sent";
    // The second login replaces the first connection. Being in step is a property of the
    // connection, not of the user, so the earlier pull no longer counts.
    auto again = Login("u2");
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    auto fresh = again->NextPush("s_msg");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(DownOf(*fresh).flags, 0x30) << "a new connection has pulled nothing yet";
    Ok(*again, "pullMsg", "", Sync(0));

    server.Stop();
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3); // never pushed
    server.Restart();
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    fresh = again->NextPush("s_msg");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(DownOf(*fresh).flags, 0x30) << "the connection missed a push";
    // Another pull fetches the missed message and brings the connection back in step.
    Ok(*again, "pullMsg", "", Sync(0));
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    fresh = again->NextPush("s_msg");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(DownOf(*fresh).flags, 0x31);

    // A held answer counts once it goes out, whether or not the client still waits for it.
    server.Stop();
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3); // never pushed
    server.Restart();
    server.Script("pullMsg", {Failure::Late, 0, ""});
    // Counted before the query is sent, so the wait below is for this query and not an earlier
    // one.
    const size_t queries = server.Frames(qmtp::kQuery).size();
    const uint16_t held = again->SendQuery("pullMsg", "", Sync(0));
    // The pull has to reach the server before the next Send; otherwise the push would not be
    // tested against a held answer.
    ASSERT_TRUE(server.WaitFor([&] { return server.Frames(qmtp::kQuery).size() > queries; }));
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    fresh = again->NextPush("s_msg");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(DownOf(*fresh).flags, 0x30) << "the pull's answer is held";
    server.ReleaseLate();
    // Waits for the held answer by its id, so it has gone out before the next message is sent. The
    // message pushed meanwhile reached this connection too, so nothing is missing.
    ASSERT_TRUE(again->NextWithId(qmtp::kQueryAck, held));
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    fresh = again->NextPush("s_msg");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(DownOf(*fresh).flags, 0x31) << "the held answer went out";
}

TEST_F(MessagingServerTest, GroupHashComparesTheSortedStoredIds) {
    auto u1 = Login("u1");
    // Returns 0 when the hash matches the stored groups and 1 when it differs.
    auto result = [&](const std::string& ids) {
        return pb::Parse(Ok(*u1, "uGcmpr", "", Hash("u1", ids))).Int(1);
    };
    EXPECT_EQ(result(""), 0) << "no groups hash the empty text";
    EXPECT_EQ(result("g1"), 1);
    // Stored in the order g2, g1 and returned in that order, while the hash is taken over the
    // sorted ids: "g1g2" matches and "g2g1" does not.
    Ok(*u1, "pGrps", "", Groups({{"g2", "B"}, {"g1", "A"}}));
    EXPECT_EQ(server.Groups("u1"), (std::vector<payload::Group>{{"g2", "B"}, {"g1", "A"}}));
    EXPECT_EQ(result("g1g2"), 0);
    EXPECT_EQ(result("g2g1"), 1);

    Ok(*u1, "joinGrp", "g3", Groups({{"g3", "C"}}));
    EXPECT_EQ(result("g1g2g3"), 0);
    Ok(*u1, "exitGrp", "g1", Groups({{"g1", "A"}}));
    EXPECT_EQ(result("g2g3"), 0);
    // A valid group followed by one with an empty id and no name field. The length 4 is needed
    // because the text ends in a zero byte, which a plain literal would lose.
    EXPECT_EQ(Status(*u1, "pGrps", "", Groups({{"g1", "A"}}) + std::string("\x0A\x02\x0A\x00", 4)),
              kStatusBadRequest)
        << "a group without its name";
    // g2 and g3 remain: the bad request is rejected as a whole, and its valid first group is not
    // stored either.
    EXPECT_EQ(server.Groups("u1").size(), 2u);
}

TEST_F(MessagingServerTest, DiscussionLifeAndItsNotices) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    auto u3 = Login("u3");
    std::string id = pb::Parse(Ok(*u1, "crDiz", "", Str1("trip"))).Str(1);
    ASSERT_FALSE(id.empty());
    EXPECT_NE(id, pb::Parse(Ok(*u1, "crDiz", "", Str1("other"))).Str(1));
    // The invited ids are two occurrences of field 1 in a single request, and the notice lists
    // them joined by a comma.
    Ok(*u1, "invtDiz", id, pb::Writer().Bytes(1, "u2").Bytes(1, "u3").Data());

    // Takes the next message push from a peer. Since it consumes the push, each expected notice
    // must be read exactly once to keep the later steps aligned.
    auto notice = [&](QmtpPeer& peer) {
        auto push = peer.NextPush("s_msg");
        EXPECT_TRUE(push);
        return push ? DownOf(*push) : payload::Down{};
    };
    payload::Down invited = notice(*u2);
    EXPECT_EQ(invited.type, 2);
    EXPECT_EQ(invited.channelId, id);
    EXPECT_EQ(invited.senderId, "u1");
    EXPECT_EQ(invited.objectName, "QX:DizNtf");
    EXPECT_EQ(invited.content, DiscussionNoticeContent(1, "u1", "u2,u3"));
    EXPECT_EQ(invited.flags, 0x10);
    // Reads u3's copy of the invitation so that it is not mistaken for the rename notice below.
    notice(*u3);
    EXPECT_FALSE(u1->NextPush("s_msg", 100)) << "the operator hears nothing";

    struct Step {
        QmtpPeer* peer;
        const char* operatorId;
        const char* topic;
        std::string payload;
        uint16_t status;
        std::vector<QmtpPeer*> hear; // who gets the notice
        int noticeType;
        std::string extension;
    };
    QmtpPeer* p1 = u1.get();
    QmtpPeer* p2 = u2.get();
    QmtpPeer* p3 = u3.get();
    // The steps build on each other. u2 may rename, but opening, inviting and evicting are refused
    // to it and work for the creator u1. The evicted u3 still hears of its own eviction and is
    // then refused the discussion's details. When u2 quits, u1 is the only one left to hear it.
    const Step steps[] = {
        {p2, "u2", "rename", Str1("new"), 0, {p1, p3}, 3, "new"},
        {p2, "u2", "pdOpen", Int1(1), kStatusRefused, {}, 0, ""},
        {p1, "u1", "pdOpen", Int1(1), 0, {p2, p3}, 5, "1"},
        {p2, "u2", "invtDiz", Str1("u9"), kStatusRefused, {}, 0, ""},
        {p2, "u2", "evctDiz", Str1("u3"), kStatusRefused, {}, 0, ""},
        {p1, "u1", "evctDiz", Str1("u3"), 0, {p2, p3}, 4, "u3"},
        {p3, "u3", "dizInf", Int1(0), kStatusRefused, {}, 0, ""},
        {p2, "u2", "quitDiz", Int1(0), 0, {p1}, 2, ""},
    };
    for (auto& s : steps) {
        auto ack = s.peer->Query(s.topic, id, s.payload);
        ASSERT_TRUE(ack) << s.topic;
        EXPECT_EQ(ack->code, s.status) << s.topic;
        EXPECT_FALSE(ack->payload.empty()) << s.topic;
        for (auto* other : s.hear) {
            EXPECT_EQ(notice(*other).content,
                      DiscussionNoticeContent(s.noticeType, s.operatorId, s.extension))
                << s.topic;
        }
    }
    // The loop above checks just the peers listed in `hear`; a notice sent to the operator or
    // after a refused step would surface here.
    for (auto* peer : {p1, p2, p3}) {
        EXPECT_FALSE(peer->NextPush("s_msg", 50)) << "no notice beyond the expected ones";
    }
    // The result of all the steps: u2's rename, u1 still the administrator and sole member, and
    // the invite status 1 set by pdOpen.
    auto info = pb::Parse(Ok(*u1, "dizInf", id, Int1(0)));
    EXPECT_EQ(info.Int(1), 2);
    EXPECT_EQ(info.Str(2), id);
    EXPECT_EQ(info.Str(3), "new");
    EXPECT_EQ(info.Str(4), "u1");
    EXPECT_EQ(info.Strs(5), (std::vector<std::string>{"u1"}));
    EXPECT_EQ(info.Int(6), 1);
    EXPECT_EQ(Status(*u1, "dizInf", "nodiz", Int1(0)), kStatusNotFound);
}

TEST_F(MessagingServerTest, ChatRoomJoinPostPullAndLeave) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    Ok(*u1, "joinChrm", "room", Int1(0));
    Ok(*u2, "joinChrm", "room", Int1(0));
    EXPECT_EQ(server.RoomMembers("room"), (std::set<std::string>{"u1", "u2"}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(u1->PublishAndAck("chatMsg", "room", Up(3, "QX:TxtMsg", std::to_string(i)))->code,
                  0);
    }
    auto log = server.RoomLog("room");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].channelId, "room");
    EXPECT_TRUE(server.Inbox("u2").empty()) << "room messages stay in the room's log";
    // Both members are notified, the sender included. A notice carries the type 2 and the
    // message's send time but no content, which has to be fetched with chrmPull.
    for (auto* peer : {u1.get(), u2.get()}) {
        for (int i = 0; i < 3; ++i) {
            auto ntf = peer->NextPush("s_ntf");
            ASSERT_TRUE(ntf);
            auto n = payload::DecodeNotifyMsg(ntf->payload);
            EXPECT_EQ(n.value, (std::pair<int, int64_t>{2, log[size_t(i)].sendTime}));
        }
    }
    struct Case {
        int64_t time;
        int count;
        std::vector<std::string> contents;
    };
    // With time 0 the count picks the newest messages: 2 of 3 gives "1" and "2", 10 gives all, 0
    // gives none. With a time set, the answer starts at that time inclusive, even with count 0;
    // pullMsg, in contrast, excludes the given time.
    const Case cases[] = {
        {0, 2, {"1", "2"}}, {0, 10, {"0", "1", "2"}}, {0, 0, {}}, {log[1].sendTime, 0, {"1", "2"}}};
    for (auto& c : cases) {
        auto batch =
            payload::DecodeDownStreamMessages(Ok(*u1, "chrmPull", "room", Pull(c.time, c.count)));
        std::vector<std::string> got;
        for (auto& m : batch.value.messages) {
            got.push_back(m.content);
            EXPECT_EQ(m.senderId, "u1") << "the reader's own messages included";
        }
        EXPECT_EQ(got, c.contents) << c.time << "/" << c.count;
    }
    Ok(*u2, "exitChrm", "room", Int1(0));
    EXPECT_EQ(server.RoomMembers("room"), (std::set<std::string>{"u1"}));
    // Posted after u2 left, so no notice may reach it.
    u1->PublishAndAck("chatMsg", "room", Up(3, "QX:TxtMsg", "3"));
    EXPECT_FALSE(u2->NextPush("s_ntf", 100));
}

TEST_F(MessagingServerTest, PushBlockingIsKeptPerConversationAndDoesNotStopDelivery) {
    auto u2 = Login("u2");
    struct Step {
        const char* topic;
        std::string target;
        uint16_t status;
    };
    // The query topics answer in the status, 1 for blocked. The steps run in order and show that
    // private and discussion blocks are separate: blocking u1 with P leaves D for u1 at 0, and
    // unblocking P leaves the block on g1 in place. The conversation is named in the payload; the
    // target is the user's own id.
    const Step steps[] = {
        {"qryPPush", "u1", 0},   {"blkPPush", "u1", 0}, {"qryPPush", "u1", 1},
        {"qryDPush", "u1", 0},   {"blkDPush", "g1", 0}, {"qryDPush", "g1", 1},
        {"unblkPPush", "u1", 0}, {"qryPPush", "u1", 0}, {"qryDPush", "g1", 1},
        {"unblkDPush", "g1", 0}, {"qryDPush", "g1", 0},
    };
    for (auto& s : steps) {
        EXPECT_EQ(Status(*u2, s.topic, "u2", Str1(s.target)), s.status)
            << s.topic << " " << s.target;
    }
    Ok(*u2, "blkPPush", "u2", Str1("u1"));
    EXPECT_TRUE(server.PushBlocked("u2", 'P', "u1"));
    // Blocking concerns push notifications only, so the live connection still receives the
    // message.
    server.Send("u1", 1, "u2", "QX:TxtMsg", "{}", 3);
    EXPECT_TRUE(u2->NextPush("s_msg"));
    // An empty payload parses but has no field 1, so the request is bad and not a block on an
    // empty id.
    EXPECT_EQ(Status(*u2, "blkPPush", "u2", ""), kStatusBadRequest);
}

TEST_F(MessagingServerTest, UserInformationFromTheUserTable) {
    auto u1 = Login("u1");
    auto info = pb::Parse(Ok(*u1, "userInf", "u2", Int1(1)));
    EXPECT_EQ(info.Str(1), "u2");
    EXPECT_EQ(info.Str(2), "name-u2");
    EXPECT_EQ(info.Str(3), "http://a/u2.png");
    EXPECT_NE(Status(*u1, "userInf", "nobody", Int1(1)), 0);
    // An unknown topic is answered with a status and a payload too, so a client is not left
    // waiting.
    EXPECT_EQ(Status(*u1, "noSuchTopic", "", Int1(1)), kStatusNotFound);
}

TEST_F(MessagingServerTest, ScriptedFailuresReplaceTheAnswer) {
    struct Case {
        const char* what;
        ScriptedFailure failure;
        int acks; // QUERYACKs seen within the wait
        uint16_t status;
        std::string payload;
        bool handled; // the real handling ran (the user joined the room)
    };
    // Twice is the one failure in this table that runs the real handling and sends its normal
    // answer two times. The other four replace the handling, so the user does not join the room.
    const Case cases[] = {
        {"status", {Failure::Status, 3001, ""}, 1, 3001, payload::StatusOnly(), false},
        {"payload", {Failure::Payload, 0, "\xFF\xFF"}, 1, 0, "\xFF\xFF", false},
        {"no payload", {Failure::NoPayload, 0, ""}, 1, 0, "", false},
        {"silence", {Failure::Silence, 0, ""}, 0, 0, "", false},
        {"twice", {Failure::Twice, 0, ""}, 2, 0, payload::StatusOnly(), true},
    };
    for (auto& c : cases) {
        // A fresh server for each case, so a room joined in one does not count in the next.
        MessagingServer fresh;
        fresh.RegisterToken("t", "u1");
        QmtpPeer peer(fresh.QmtpPort());
        ASSERT_EQ(peer.Login("t")->code, 0);
        fresh.Script("joinChrm", c.failure);
        uint16_t id = peer.SendQuery("joinChrm", "room", Int1(0));
        int acks = 0;
        // Collects the answers to this one query until 300 ms pass without another, which finds a
        // second answer as well as a missing one.
        while (auto ack = peer.NextWithId(qmtp::kQueryAck, id, 300)) {
            ++acks;
            EXPECT_EQ(ack->code, c.status) << c.what;
            EXPECT_EQ(ack->payload, c.payload) << c.what;
        }
        EXPECT_EQ(acks, c.acks) << c.what;
        // Has to be checked before the follow-up query below, which joins the room itself.
        EXPECT_EQ(fresh.RoomMembers("room").count("u1"), c.handled ? 1u : 0u) << c.what;
        // The script is used once: the next query is answered as usual.
        auto next = peer.Query("joinChrm", "room", Int1(0));
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->code, 0) << c.what;
    }
}

TEST_F(MessagingServerTest, LateAnswerWaitsForRelease) {
    auto u1 = Login("u1");
    server.Script("ppMsgP", {Failure::Late, 0, ""});
    uint16_t id = u1->Publish("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{}"));
    // Matches by message id, so an unrelated acknowledgement could not satisfy or spoil the check.
    EXPECT_FALSE(u1->NextWithId(qmtp::kPuback, id, 200));
    EXPECT_EQ(server.Inbox("u2").size(), 1u) << "handled at once, answered late";
    server.ReleaseLate();
    auto ack = u1->NextWithId(qmtp::kPuback, id);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, 0);
}

// A stopped server is a hung one: connections stay, every frame goes unanswered and nothing
// is pushed; held answers are lost. Restarted, it answers the same connection's new frames
// (never the dropped ones) and logs new connections in; what Send() routed meanwhile is in
// the inbox for the next pull.
TEST_F(MessagingServerTest, StoppedServerAnswersNothingUntilRestarted) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    server.Script("ppMsgP", {Failure::Late, 0, ""});
    uint16_t held = u1->Publish("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{\"content\":\"a\"}"));
    // The first publish must be handled, and its answer held, before Stop; arriving later it would
    // be dropped like the second one.
    ASSERT_TRUE(server.WaitFor([&] { return server.Inbox("u2").size() == 1; }));
    ASSERT_TRUE(u2->NextPush("s_msg"));

    server.Stop();
    EXPECT_FALSE(server.Answering());
    uint16_t dropped = u1->Publish("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{\"content\":\"b\"}"));
    u1->Write(qmtp::PingReq());
    // Type 0 accepts a frame of whatever type, so this one wait covers both the acknowledgement
    // and the ping answer.
    EXPECT_FALSE(u1->Next(0, 300)) << "no acknowledgement, no ping answer";
    EXPECT_EQ(server.Send("u3", 1, "u2", "QX:TxtMsg", "{}", 3), 0);
    EXPECT_FALSE(u2->NextPush("s_msg", 200)) << "nothing is pushed";
    QmtpPeer late(server.QmtpPort());
    EXPECT_TRUE(late.Connected()) << "the port still takes connections";
    // Writes the raw connect frame and waits briefly with Next, because Login would expect an
    // answer.
    late.Write(qmtp::Connect("device", "appkey", "t-u3"));
    EXPECT_FALSE(late.Next(qmtp::kConnack, 200));
    server.ReleaseLate(); // nothing is held any more
    // The connection must survive the stop: the publish after Restart uses the same one.
    EXPECT_FALSE(u1->Closed(100));

    server.Restart();
    EXPECT_TRUE(server.Answering());
    auto ack = u1->PublishAndAck("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{\"content\":\"c\"}"));
    ASSERT_TRUE(ack) << "the same connection is answered again";
    EXPECT_EQ(ack->code, 0);
    // Neither the held nor the dropped publish may be acknowledged late, or a client would take
    // them for delivered at the wrong moment.
    EXPECT_FALSE(u1->NextWithId(qmtp::kPuback, held, 100));
    EXPECT_FALSE(u1->NextWithId(qmtp::kPuback, dropped, 100));
    // The helper itself checks that a new login is accepted; the connection is given up at once.
    Login("u3");
    auto pulled = u2->Query("pullMsg", "", Sync(0));
    ASSERT_TRUE(pulled);
    auto batch = payload::DecodeDownStreamMessages(pulled->payload);
    ASSERT_TRUE(batch.ok);
    // Sync time 0 returns the stored messages in order, so index 1 is the one Send() routed during
    // the stop.
    ASSERT_EQ(batch.value.messages.size(), 3u) << "a, then u3's and c: b was never handled";
    EXPECT_EQ(batch.value.messages[1].senderId, "u3");
}

TEST_F(MessagingServerTest, ScriptedStatusOnAPublishSkipsTheDelivery) {
    auto u1 = Login("u1");
    server.Script("ppMsgP", {Failure::Status, 406, ""});
    // The scripted code replaces the real acknowledgement, and the inbox check shows that the
    // routing was skipped along with it.
    EXPECT_EQ(u1->PublishAndAck("ppMsgP", "u2", Up(3, "QX:TxtMsg", "{}"))->code, 406);
    EXPECT_TRUE(server.Inbox("u2").empty());
}

TEST_F(MessagingServerTest, GarbageAndResetBreakTheConnection) {
    {
        auto u1 = Login("u1");
        server.Script("userInf", {Failure::Garbage, 0, ""});
        u1->SendQuery("userInf", "u2", Int1(1));
        EXPECT_FALSE(u1->Next(qmtp::kQueryAck, 200));
        // The previous wait looked for an answer and passed over the junk frame; the peer keeps
        // such frames, so it can still be read here.
        auto junk = u1->Next(0, 200);
        ASSERT_TRUE(junk);
        EXPECT_GE(junk->type, 8);
        EXPECT_LE(junk->type, 11);
    }
    auto u1 = Login("u1");
    server.Script("userInf", {Failure::Reset, 0, ""});
    u1->SendQuery("userInf", "u2", Int1(1));
    EXPECT_TRUE(u1->Closed());
    // Tells an abrupt reset from an orderly close, which Closed() alone does not.
    EXPECT_TRUE(u1->WasReset());
}

TEST_F(MessagingServerTest, ScriptedLoginRefusal) {
    // The name "CONNECT" scripts the login itself, which has no topic. Each script serves one
    // login, so the test sets a new one before every peer.
    server.Script("CONNECT", {Failure::Status, 9, ""});
    QmtpPeer peer(server.QmtpPort());
    auto ack = peer.Login("t-u1");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->code, 9);
    EXPECT_TRUE(peer.Closed());
    server.Script("CONNECT", {Failure::Late, 0, ""});
    QmtpPeer late(server.QmtpPort());
    late.Write(qmtp::Connect("device", "appkey", "t-u1"));
    EXPECT_FALSE(late.Next(qmtp::kConnack, 200));
    server.ReleaseLate();
    auto released = late.Next(qmtp::kConnack);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->userId, "u1");

    server.Script("CONNECT", {Failure::Twice, 0, ""});
    QmtpPeer twice(server.QmtpPort());
    // Login takes the first acknowledgement; the second is then still waiting for Next below.
    EXPECT_EQ(twice.Login("t-u1")->code, 0);
    EXPECT_TRUE(twice.Next(qmtp::kConnack));

    server.Script("CONNECT", {Failure::Silence, 0, ""});
    QmtpPeer silent(server.QmtpPort());
    silent.Write(qmtp::Connect("device", "appkey", "t-u1"));
    EXPECT_FALSE(silent.Next(qmtp::kConnack, 300));
}

TEST_F(MessagingServerTest, PushesOnDemand) {
    auto u2 = Login("u2");
    server.PushNotice("u2", 1, 1234);
    server.PushNotice("u2", 1, std::nullopt);
    // The message is sent as given, with its odd type 7, its old send time and a flag, and does
    // not pass through the routing.
    server.PushMessage("u2", {"u1", 7, std::nullopt, "QX:TxtMsg", "{}", 99, 1});
    // A lone FF is an unfinished varint, so it gives a client a payload that cannot be parsed.
    server.PushRaw("u2", "s_msg", "\xFF");
    // Notices are read before messages although they share the connection: NextPush picks by topic
    // and leaves the rest queued.
    auto n1 = u2->NextPush("s_ntf");
    auto n2 = u2->NextPush("s_ntf");
    ASSERT_TRUE(n1 && n2);
    EXPECT_EQ(n1->payload, payload::NotifyMsg(1, 1234));
    // Compares bytes because a decoded notice shows 0 both for a missing time and for a time of 0.
    EXPECT_EQ(n2->payload, payload::NotifyMsg(1, std::nullopt));
    auto m = u2->NextPush("s_msg");
    auto raw = u2->NextPush("s_msg");
    ASSERT_TRUE(m && raw);
    EXPECT_EQ(DownOf(*m).type, 7);
    EXPECT_EQ(raw->payload, "\xFF");
    server.Kick("u2", 2);
    auto kick = u2->Next(qmtp::kDisconnect);
    ASSERT_TRUE(kick);
    EXPECT_EQ(kick->code, 2);
}

TEST_F(MessagingServerTest, EveryFrameIsRecordedBothWays) {
    auto u1 = Login("u1");
    u1->Write(qmtp::PingReq());
    ASSERT_TRUE(u1->Next(qmtp::kPingResp));
    Ok(*u1, "userInf", "u2", Int1(1));
    auto frames = server.Frames();
    std::vector<std::pair<bool, int>> seen;
    for (auto& r : frames) {
        seen.push_back({r.inbound, r.frame.type});
        // Connections are numbered from 1, and this server has seen one.
        EXPECT_EQ(r.connection, 1);
        EXPECT_TRUE(r.frame.checksumOk);
    }
    // The exact sequence: each request is recorded before its answer, and no other frame may
    // appear in between.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, qmtp::kConnect},
                                                       {false, qmtp::kConnack},
                                                       {true, qmtp::kPingReq},
                                                       {false, qmtp::kPingResp},
                                                       {true, qmtp::kQuery},
                                                       {false, qmtp::kQueryAck}}));
    auto queries = server.Frames(qmtp::kQuery);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_TRUE(queries[0].frame.signatureOk);
    EXPECT_EQ(queries[0].userId, "u1");
    EXPECT_EQ(queries[0].frame.topic, "userInf");
    // A frame written is decoded when asked for, by type too.
    auto answers = server.Frames(qmtp::kQueryAck, false);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].frame.checksumOk);
    // The last frame recorded is the query's answer, so both ways of asking must give the same
    // bytes.
    EXPECT_EQ(answers[0].frame.bytes, frames.back().frame.bytes);
}

TEST_F(MessagingServerTest, BrokenStreamClosesOnlyThatConnection) {
    auto u1 = Login("u1");
    auto u2 = Login("u2");
    // Raw bytes that do not form a valid frame stream. After them the server cannot find the next
    // frame's start, so it has to close the connection.
    u1->Write({0x30, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_TRUE(u1->Closed());
    // u2's query is still answered, so the fault stayed with u1's connection.
    EXPECT_EQ(Status(*u2, "blackStat", "u2", Str1("u1")), 0);
}

TEST_F(MessagingServerTest, ObserverSeesEveryDelivery) {
    std::mutex m;
    std::vector<Delivery> seen;
    // The observer sends a reply from inside the callback. The condition matches only u1's message
    // to u3, so the reply to u1 triggers no further one and exactly two deliveries are seen. `m`
    // is held during that Send and is not recursive, so the reply's own delivery must not be
    // reported from within the call.
    server.SetDeliveryObserver([&](const Delivery& d) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(d);
        if (d.recipient == "u3" && d.message.senderId == "u1") {
            server.Send("u3", 1, "u1", "QX:TxtMsg", TextContent("auto"), 3);
        }
    });
    auto u1 = Login("u1");
    u1->PublishAndAck("ppMsgP", "u3", Up(3, "QX:TxtMsg", "{}"));
    auto reply = u1->NextPush("s_msg");
    ASSERT_TRUE(reply);
    EXPECT_EQ(DownOf(*reply).content, "{\"content\":\"auto\"}");
    // The push can reach u1 before the observer has recorded the second delivery, so that record
    // is waited for.
    EXPECT_TRUE(server.WaitFor([&] {
        std::lock_guard<std::mutex> g(m);
        return seen.size() == 2;
    }));
    server.SetDeliveryObserver(nullptr); // the locals it uses end with the test
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].targetId, "u3");
    EXPECT_EQ(seen[1].recipient, "u1");
}

TEST(MessagingContent, JsonTextsAreEscaped) {
    EXPECT_EQ(TextContent("a\"b\\c\n\x01"), "{\"content\":\"a\\\"b\\\\c\\n\\u0001\"}");
    EXPECT_EQ(DiscussionNoticeContent(3, "u1", "n"),
              "{\"type\":3,\"operator\":\"u1\",\"extension\":\"n\"}");
}

} // namespace
} // namespace testbed
