// The client's own transport (lookup, channel, QMTP connection) against the
// messaging server: what a real client sends is understood, and what the server
// answers reaches the client's callbacks.
#include "MessagingServer.h"
#include "PbWire.h"
#include "QmtpPeer.h"
#include "QmtpWork.h"
#include "StackTestSupport.h"
#include "lookup/NavLookup.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <stdlib.h>

namespace {

using stacktest::Answer;
using stacktest::Eventually;
using stacktest::Recorder;
using testbed::MessagingServer;
using testbed::QmtpPeer;

// Runs a real client channel against an in-process MessagingServer. The client's settings and
// callbacks are process-wide functions, so SetUp installs them and TearDown must undo them for the
// next test. `connect` records the login's outcome, `status` later status changes, and `pushes`
// what the publish callback received.
class ChannelInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        qx::SetClock(&clock);
        qx::SetResolver(qx::ResolveLoopbackOnly);
        qx::SetLoopTurnMs(2);
        std::string tmpl = std::filesystem::temp_directory_path() / "qx-interop-XXXXXX";
        // mkdtemp replaces the XXXXXX in the buffer itself, hence the mutable string.
        dir = mkdtemp(tmpl.data());
        server.AddUser("u1", "Ann", "p1");
        server.AddUser("u2", "Bob", "p2");
        server.RegisterToken("tok-u1", "u1");
        server.RegisterToken("tok-u2", "u2");
        // The client learns the server's address from this lookup URL, so it must be set before
        // Connect.
        SetDefaultNavUrl(server.LookupUrl());
        SetStatusCallback([this](int code, const char* text) { status.Error(code, text); });
        SetPublishCallback([this](CQmtpWork*, const char* topic, const char*, int, int,
                                  const uint8_t* payload, size_t length, void*) {
            // The callback can run while the test reads `pushes`; Pushes() takes the same lock and
            // hands out a copy.
            std::lock_guard<std::mutex> g(lock);
            pushes.push_back({topic, std::string(reinterpret_cast<const char*>(payload), length)});
            return 0;
        });
    }
    void TearDown() override {
        // The channels have to be gone before the callbacks are cleared and the fixture dies,
        // since the callbacks capture `this` and the channel was given a pointer to `connect`.
        DestroyChannel(2);
        EXPECT_TRUE(QmtpWaitNoChannels(10000));
        SetStatusCallback(nullptr);
        SetPublishCallback(nullptr);
        SetDefaultNavUrl("");
        qx::SetResolver(nullptr);
        qx::SetClock(nullptr);
        std::filesystem::remove_all(dir);
    }
    CQmtpWork* Connect(const char* token) {
        return CreateAChannel("app", dir.c_str(), "dev", "key", token, &connect);
    }
    std::vector<std::pair<std::string, std::string>> Pushes() {
        std::lock_guard<std::mutex> g(lock);
        return pushes;
    }

    qx::ManualClock clock;
    MessagingServer server;
    std::string dir;
    Recorder connect, status;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> pushes;
};

TEST_F(ChannelInteropTest, LogsInQueriesAndPublishes) {
    CQmtpWork* ch = Connect("tok-u1");
    ASSERT_TRUE(connect.WaitFor({0, "0"}));
    EXPECT_EQ(connect.Events().front(), "callme:u1");
    ASSERT_EQ(server.LookupRequests().size(), 1u);
    EXPECT_NE(server.LookupRequests()[0].find("token=tok-u1"), std::string::npos);

    Recorder query;
    std::string in = testbed::pb::Writer().Int(1, 1).Data();
    SendQuery(ch, "userInf", "u2", 0, 0, in.data(), in.size(), &query);
    ASSERT_TRUE(query.WaitErrors(1));
    EXPECT_EQ(query.Errors()[0].code, 0);
    // The recorder prefixes data callbacks with "callme:", so the rest must be the server's answer
    // byte for byte.
    EXPECT_EQ(query.Events()[0],
              "callme:" + testbed::payload::GetUserInfoOutput("u2", "Bob", "p2"));
    EXPECT_TRUE(server.Frames(testbed::qmtp::kQuery)[0].frame.signatureOk);

    // Bob is a scripted peer and not a second client channel, so both ends of the exchange can be
    // inspected.
    auto bob = std::make_unique<QmtpPeer>(server.QmtpPort());
    ASSERT_EQ(bob->Login("tok-u2")->code, 0);
    Recorder publish;
    std::string up =
        testbed::pb::Writer().Int(1, 3).Bytes(2, "QX:TxtMsg").Bytes(3, "{}").Bytes(4, "").Data();
    SendPublish(ch, "ppMsgP", "u2", 1, 0, up.data(), up.size(), &publish);
    ASSERT_TRUE(publish.WaitErrors(1));
    EXPECT_EQ(publish.Errors()[0].code, 0);
    EXPECT_NE(publish.Errors()[0].text, "0") << "the acknowledgement carries the send time";
    auto push = bob->NextPush("s_msg");
    ASSERT_TRUE(push);
    EXPECT_EQ(testbed::payload::DecodeDownStreamMessage(push->payload).value.senderId, "u1");

    // Bob's text reaches the channel as "s_msg", acknowledged by the client.
    bob->PublishAndAck("ppMsgP", "u1", up);
    ASSERT_TRUE(Eventually([&] { return !Pushes().empty(); }));
    EXPECT_EQ(Pushes()[0].first, "s_msg");
    // The client's acknowledgement may reach the server after the callback has run, so it is
    // waited for. The user check excludes Bob's own acknowledgements.
    EXPECT_TRUE(server.WaitFor([&] {
        for (auto& r : server.Frames(testbed::qmtp::kPuback)) {
            if (r.userId == "u1") {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(ChannelInteropTest, UnknownTokenIsRefusedAndSecondLoginKicks) {
    Connect("nobody");
    ASSERT_TRUE(connect.WaitFor({2004, "username or password error"}));
    // Clears the refused channel completely, so that the status seen below can come only from the
    // second one.
    DestroyChannel(2);
    ASSERT_TRUE(QmtpWaitNoChannels(10000));

    // A separate recorder keeps the earlier refusal out of the wait for success.
    Recorder again;
    CreateAChannel("app", dir.c_str(), "dev", "key", "tok-u1", &again);
    ASSERT_TRUE(again.WaitFor({0, "0"}));
    QmtpPeer second(server.QmtpPort());
    ASSERT_EQ(second.Login("tok-u1")->code, 0);
    // The eviction arrives through the status callback, because the login itself had already
    // succeeded.
    EXPECT_TRUE(status.WaitFor({1001, "server disconnect kick"}));
}

} // namespace
