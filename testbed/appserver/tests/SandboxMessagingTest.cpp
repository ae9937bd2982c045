// The sandbox with its messaging server: accounts shared, tokens accepted, the demo
// account's conversations waiting for sync, and the automatic reply.
#include "CMd5.h"
#include "PbWire.h"
#include "QmtpPeer.h"
#include "Sandbox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using testbed::FakeAppServer;
using testbed::MessagingServer;
using testbed::QmtpPeer;
using testbed::Sandbox;
namespace payload = testbed::payload;
namespace pb = testbed::pb;

namespace {

class SandboxMessagingTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    std::string idOf(const char* phone) {
        return Sandbox::userId(sandbox->accounts()[QLatin1String(phone)]).toStdString();
    }
    std::unique_ptr<QmtpPeer> login(const char* phone) {
        auto peer = std::make_unique<QmtpPeer>(messaging.QmtpPort());
        auto ack = peer->Login(sandbox->messagingTokenFor(QLatin1String(phone)).toStdString());
        EXPECT_TRUE(ack) << phone;
        EXPECT_EQ(ack ? ack->code : -1, 0) << phone;
        EXPECT_EQ(ack ? ack->userId : "", idOf(phone)) << phone;
        return peer;
    }

    FakeAppServer server;
    MessagingServer messaging;
    std::unique_ptr<Sandbox> sandbox = std::make_unique<Sandbox>(
        server, [](const QString&) {}, &messaging);
};

} // namespace

TEST_F(SandboxMessagingTest, EveryAccountLogsInWithItsOwnToken) {
    for (const char* phone : {Sandbox::DemoPhone, Sandbox::ReplierPhone, Sandbox::FriendPhone})
        login(phone);
    EXPECT_NE(sandbox->messagingTokenFor(Sandbox::DemoPhone),
              sandbox->messagingTokenFor(Sandbox::ReplierPhone));
    EXPECT_TRUE(sandbox->messagingTokenFor("19900000000").isEmpty());
}

TEST_F(SandboxMessagingTest, MessagingKnowsTheAccountsProfiles) {
    auto demo = login(Sandbox::DemoPhone);
    auto ack = demo->Query("userInf", idOf(Sandbox::ReplierPhone), pb::Writer().Int(1, 1).Data());
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->code, 0);
    auto info = pb::Parse(ack->payload);
    EXPECT_EQ(QString::fromStdString(info.Str(2)), QStringLiteral("顺路小王"));
    EXPECT_NE(info.Str(3).find("avatar/" + idOf(Sandbox::ReplierPhone) + ".png"),
              std::string::npos);
}

TEST_F(SandboxMessagingTest, DemoAccountHasConversationsWaitingForSync) {
    auto demo = login(Sandbox::DemoPhone);
    auto ack = demo->Query("pullMsg", "", pb::Writer().Int(1, 0).Int(2, 0).Data());
    ASSERT_TRUE(ack);
    auto batch = payload::DecodeDownStreamMessages(ack->payload);
    ASSERT_TRUE(batch.ok);
    std::multiset<int> types;
    for (auto& m : batch.value.messages) {
        types.insert(m.type);
        EXPECT_EQ(m.objectName, "QX:TxtMsg");
        EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(m.content))
                         .object()
                         .value("content")
                         .toString()
                         .isEmpty());
    }
    EXPECT_EQ(types, (std::multiset<int>{1, 1, 2, 3}));
    // The seeded group is the demo account's group list on the server.
    auto hash = demo->Query("uGcmpr", "",
                            pb::Writer()
                                .Bytes(1, idOf(Sandbox::DemoPhone))
                                .Bytes(2, CMd5("kuvo-commute").HexDigest())
                                .Data());
    ASSERT_TRUE(hash);
    EXPECT_EQ(pb::Parse(hash->payload).Int(1), 0);
}

TEST_F(SandboxMessagingTest, ReplierAnswersEachPrivateText) {
    auto demo = login(Sandbox::DemoPhone);
    const std::string replier = idOf(Sandbox::ReplierPhone);
    std::string up = pb::Writer()
                         .Int(1, 3)
                         .Bytes(2, "QX:TxtMsg")
                         .Bytes(3, testbed::TextContent("几点到？"))
                         .Bytes(4, "")
                         .Data();
    for (int i = 0; i < 2; ++i) {
        auto ack = demo->PublishAndAck("ppMsgP", replier, up);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->code, 0);
        auto push = demo->NextPush("s_msg");
        ASSERT_TRUE(push) << i;
        auto reply = payload::DecodeDownStreamMessage(push->payload);
        EXPECT_EQ(reply.value.senderId, replier);
        EXPECT_EQ(reply.value.type, 1);
        EXPECT_TRUE(
            QString::fromStdString(reply.value.content).contains(QStringLiteral("几点到？")));
    }
    // Texts to the other seeded user get no answer.
    demo->PublishAndAck("ppMsgP", idOf(Sandbox::FriendPhone), up);
    EXPECT_FALSE(demo->NextPush("s_msg", 200));
    sandbox.reset(); // the observer ends with the sandbox
    demo->PublishAndAck("ppMsgP", replier, up);
    EXPECT_FALSE(demo->NextPush("s_msg", 200));
}

// A client keeps its store between runs of the sandbox: the seeds must look the same on
// every run, or each run counts them as new unread messages. Later messages keep the clock.
TEST_F(SandboxMessagingTest, SeedsCarryTheSameTimesOnEveryRun) {
    const auto times = [](MessagingServer& server, const std::string& userId) {
        std::vector<int64_t> list;
        for (const payload::Down& down : server.Inbox(userId))
            list.push_back(down.sendTime);
        return list;
    };
    const std::vector<int64_t> first = times(messaging, idOf(Sandbox::DemoPhone));
    ASSERT_FALSE(first.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    FakeAppServer otherServer;
    ASSERT_TRUE(otherServer.start());
    MessagingServer otherMessaging;
    Sandbox other(
        otherServer, [](const QString&) {}, &otherMessaging);
    const std::string demo =
        Sandbox::userId(other.accounts()[QLatin1String(Sandbox::DemoPhone)]).toStdString();
    EXPECT_EQ(times(otherMessaging, demo), first);

    // What is sent after the seeding reads the clock again.
    auto peer = login(Sandbox::DemoPhone);
    const std::string up = pb::Writer()
                               .Int(1, 3)
                               .Bytes(2, "QX:TxtMsg")
                               .Bytes(3, testbed::TextContent("到了"))
                               .Bytes(4, "")
                               .Data();
    ASSERT_TRUE(peer->PublishAndAck("ppMsgP", idOf(Sandbox::ReplierPhone), up));
    auto push = peer->NextPush("s_msg");
    ASSERT_TRUE(push);
    EXPECT_GT(payload::DecodeDownStreamMessage(push->payload).value.sendTime, first.back() + 1000);
}
