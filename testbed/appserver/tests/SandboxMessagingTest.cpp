// The sandbox with its messaging server: accounts shared, tokens accepted, the demo
// account's conversations waiting for sync, and the automatic reply.
#include "CMd5.h"
#include "PbWire.h"
#include "QmtpPeer.h"
#include "Sandbox.h"

#include <QEventLoop>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <set>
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

// What the demo account's first sync brings: one conversation of every kind the lists show,
// all sent by others (sync never returns one's own), spread over a few days.
TEST_F(SandboxMessagingTest, DemoAccountHasConversationsWaitingForSync) {
    auto demo = login(Sandbox::DemoPhone);
    auto ack = demo->Query("pullMsg", "", pb::Writer().Int(1, 0).Int(2, 0).Data());
    ASSERT_TRUE(ack);
    auto batch = payload::DecodeDownStreamMessages(ack->payload);
    ASSERT_TRUE(batch.ok);
    const auto& messages = batch.value.messages;
    ASSERT_FALSE(messages.empty());

    // The latest message of each conversation, by type and target (the sender for private
    // and system conversations, the channel for groups and discussions).
    std::map<std::pair<int, std::string>, payload::Down> latest;
    int unread = 0;
    int welcomes = 0;
    for (const payload::Down& m : messages) {
        EXPECT_NE(m.senderId, idOf(Sandbox::DemoPhone));
        const bool shared = m.type == 2 || m.type == 3;
        EXPECT_EQ(m.channelId.has_value(), shared) << m.content;
        latest[{m.type, shared ? *m.channelId : m.senderId}] = m;
        if (m.flags & 0x20) {
            ++unread;
            // Texts, and the service's welcome in the app's own type.
            if (m.objectName == "QI:MyTxtMsg")
                ++welcomes;
            EXPECT_TRUE(m.objectName == "QX:TxtMsg" ||
                        (m.objectName == "QI:MyTxtMsg" && m.senderId == Sandbox::KuvoSender))
                << m.objectName;
            EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(m.content))
                             .object()
                             .value("content")
                             .toString()
                             .isEmpty());
        }
    }
    std::multiset<int> kinds;
    for (const auto& [key, m] : latest)
        kinds.insert(key.first);
    EXPECT_EQ(kinds, (std::multiset<int>{1, 1, 1, 1, 1, 2, 2, 3, 3, 3, 6, 6}));
    EXPECT_EQ(unread, int(messages.size()) - 1) << "every seed but the notice counts";
    EXPECT_EQ(welcomes, 1);
    for (const char* phone : {Sandbox::ReplierPhone, Sandbox::FriendPhone})
        EXPECT_TRUE(latest.count({1, idOf(phone)})) << phone;
    EXPECT_TRUE(latest.count({6, Sandbox::SystemSender}));
    EXPECT_TRUE(latest.count({6, Sandbox::KuvoSender}));

    // The demo account's own discussion, with 拼车阿May and two others, open to invitations.
    const auto own = std::find_if(latest.begin(), latest.end(), [&](const auto& e) {
        auto d = messaging.Discussion(e.first.second);
        return e.first.first == 2 && d && d->adminId == idOf(Sandbox::DemoPhone);
    });
    ASSERT_NE(own, latest.end());
    const auto ownState = messaging.Discussion(own->first.second);
    EXPECT_EQ(ownState->members.size(), 4u);
    EXPECT_EQ(ownState->members.at(1), idOf(Sandbox::FriendPhone));
    EXPECT_EQ(ownState->inviteStatus, 0);

    // The replier's discussion, closed for invitations: its latest message is his invitation
    // notice.
    const auto discussion = std::find_if(latest.begin(), latest.end(), [](const auto& e) {
        return e.first.first == 2 && e.second.objectName == "QX:DizNtf";
    });
    ASSERT_NE(discussion, latest.end());
    const payload::Down& notice = discussion->second;
    EXPECT_EQ(notice.objectName, "QX:DizNtf");
    EXPECT_EQ(notice.senderId, idOf(Sandbox::ReplierPhone));
    EXPECT_EQ(notice.flags & 0x30, 0x10);
    const QJsonObject invite =
        QJsonDocument::fromJson(QByteArray::fromStdString(notice.content)).object();
    EXPECT_EQ(invite.value("type").toInt(), 1);
    const std::string invited = invite.value("extension").toString().toStdString();
    ASSERT_FALSE(invited.empty());
    auto state = messaging.Discussion(discussion->first.second);
    ASSERT_TRUE(state);
    EXPECT_EQ(QString::fromStdString(state->name), QStringLiteral("周末去千岛湖"));
    EXPECT_EQ(state->inviteStatus, 1);
    EXPECT_NE(std::find(state->members.begin(), state->members.end(), invited),
              state->members.end());

    // Distinct times over more than three days, each before the sync time answered.
    std::set<int64_t> times;
    for (const payload::Down& m : messages)
        times.insert(m.sendTime);
    EXPECT_EQ(times.size(), messages.size());
    EXPECT_GT(*times.rbegin() - *times.begin(), 3 * 24 * 3600 * 1000LL);
    EXPECT_EQ(batch.value.syncTime, *times.rbegin());

    // The three groups are the demo account's group list on the server.
    auto hash = demo->Query("uGcmpr", "",
                            pb::Writer()
                                .Bytes(1, idOf(Sandbox::DemoPhone))
                                .Bytes(2, CMd5("kuvo-binjiangkuvo-commutekuvo-weekend").HexDigest())
                                .Data());
    ASSERT_TRUE(hash);
    EXPECT_EQ(pb::Parse(hash->payload).Int(1), 0);
}

// The chat users' portraits, and the system senders' names and portraits, are served.
TEST_F(SandboxMessagingTest, ChatUsersHavePortraits) {
    QNetworkAccessManager nam;
    const auto fetch = [&](const std::string& id) {
        QNetworkReply* reply = nam.get(QNetworkRequest(server.baseUrl().resolved(
            QUrl(QStringLiteral("avatar/%1.png").arg(QString::fromStdString(id))))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        QImage image;
        image.loadFromData(reply->readAll());
        reply->deleteLater();
        return image;
    };
    std::set<QRgb> colours;
    for (const std::string& id :
         {idOf(Sandbox::ReplierPhone), idOf(Sandbox::FriendPhone),
          std::string(Sandbox::SystemSender), std::string(Sandbox::KuvoSender)}) {
        const QImage image = fetch(id);
        ASSERT_FALSE(image.isNull()) << id;
        colours.insert(image.pixel(12, image.height() / 2)); // the disc, beside the letter
    }
    EXPECT_EQ(colours.size(), 4u) << "each its own colour";

    auto demo = login(Sandbox::DemoPhone);
    auto ack = demo->Query("userInf", Sandbox::SystemSender, pb::Writer().Int(1, 1).Data());
    ASSERT_TRUE(ack);
    ASSERT_EQ(ack->code, 0);
    EXPECT_EQ(QString::fromStdString(pb::Parse(ack->payload).Str(2)), QStringLiteral("系统消息"));
}

// The picture of the demo account's chat with the replier, as served and seeded, is painted
// to its every pixel: a lake under hills at dusk has no black in it, and at the left edge,
// under the sky's band and before the hills rise, it is the sky at the horizon.
TEST_F(SandboxMessagingTest, TheRepliersPictureIsPaintedToEveryPixel) {
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(Sandbox::replierPicturePng(), "PNG"));
    ASSERT_EQ(picture.size(), QSize(960, 720));
    const QColor horizon(255, 225, 170);
    int offHorizon = 0;
    for (int y = 400; y < 415; ++y)
        for (int x = 0; x < 4; ++x)
            offHorizon += picture.pixelColor(x, y) != horizon;
    EXPECT_EQ(offHorizon, 0) << "of 60 pixels at the left edge under the sky's band";
    // The darkest the picture paints is the deep of the lake, (20, 60, 100).
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            dark += std::max({c.red(), c.green(), c.blue()}) < 80;
        }
    EXPECT_EQ(dark, 0) << "pixels black or near it";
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
        // The answer comes a while after the text: the sender sees two steps.
        const int64_t sent = messaging.Inbox(replier).back().sendTime;
        EXPECT_GE(reply.value.sendTime - sent, Sandbox::ReplyDelayMs - 50) << i;
    }
    // An automatic text of a booking gets no plain answer.
    const std::string marked =
        pb::Writer()
            .Int(1, 3)
            .Bytes(2, "QX:TxtMsg")
            .Bytes(3, Sandbox::markedTextContent(QStringLiteral("[系统自动]预约未成功"),
                                                 Sandbox::routeMarker("3203", "x")))
            .Bytes(4, "")
            .Data();
    demo->PublishAndAck("ppMsgP", replier, marked);
    EXPECT_FALSE(demo->NextPush("s_msg", 200));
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
