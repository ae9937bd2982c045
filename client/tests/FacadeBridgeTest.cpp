// The listener bridges called as the core calls them: each answers its caller at
// most once (exactly once where an answer is due), with the translations the
// facade makes, and frees itself. Without a client core, entry points the bridges
// reach answer at once (connects with 10000) or refuse, which these tests use to
// see reconnections start. Each case runs in its own process.
#include "ClientTestSupport.h"
#include "ConnectOutcomes.h"
#include "PlatformFake.h"
#include "QXIMClient.h"
#include "QXListenerBridges.h"
#include "QxSdk.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Strings = std::vector<std::string>;

using clienttest::Log;

class SendRecorder : public QXSendMessageDelegate {
public:
    explicit SendRecorder(Log& log) : log_(log) {}
    void responseSendMessageStatus(int64_t status, int64_t id, const std::any& object) override {
        log_.add("status " + std::to_string(status) + " id=" + std::to_string(id) +
                 " obj=" + std::any_cast<std::string>(object) +
                 " last=" + std::to_string(QXIMClient::sharedQXIMClient().lastStatusCode()));
    }
    void responseProgress(int32_t progress, int64_t id, const std::any&) override {
        log_.add("progress " + std::to_string(progress) + " id=" + std::to_string(id));
    }
    void responseError(int32_t status, int64_t id, const std::any&) override {
        log_.add("error " + std::to_string(status) + " id=" + std::to_string(id));
    }

private:
    Log& log_;
};

class ConnectRecorder : public QXConnectDelegate {
public:
    explicit ConnectRecorder(Log& log) : log_(log) {}
    void responseConnectSuccess(const std::string& userId) override {
        log_.add("connected " + userId);
    }
    void responseConnectError(int64_t code) override {
        log_.add("connect error " + std::to_string(code));
    }

private:
    Log& log_;
};

class StatusRecorder : public QXConnectionStatusDelegate {
public:
    explicit StatusRecorder(Log& log) : log_(log) {}
    void responseConnectionStatus(int64_t status) override {
        log_.add("connection " + std::to_string(status));
    }

private:
    Log& log_;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        documents = qxfake::makeProgramDocuments();
        ASSERT_FALSE(documents.empty());
        static auto* platform = new qxfake::Platform(documents);
        fake = platform;
    }
    void TearDown() override { std::filesystem::remove_all(documents); }

    QXCompletionBlock completion(const std::string& what = "done") {
        return [this, what] { log.add(what); };
    }
    QXErrorBlock error() {
        return [this](int64_t code) { log.add("error " + std::to_string(code)); };
    }
    // Remembers a token: without a client core the connect is answered with 10000.
    void rememberToken() {
        Log ignored;
        QXIMClient::connect("token", std::make_shared<ConnectRecorder>(ignored));
        ASSERT_EQ(ignored.get(), Strings{"connect error 10000"});
        client().setLastStatusCode(0);
    }
    static QXIMClient& client() { return QXIMClient::sharedQXIMClient(); }

    std::string documents;
    qxfake::Platform* fake = nullptr;
    Log log;
};

TEST_F(BridgeTest, StatusOnlyBridgesAnswerOneBlock) {
    struct Case {
        int32_t status;
        Strings expected;
    };
    for (const Case& c :
         {Case{0, {"done"}}, Case{405, {"error 405"}}, Case{3001, {"error 3001"}}}) {
        log.lines.clear();
        (new QXStatusOnlyListener(completion(), error()))->OnAck(c.status);
        EXPECT_EQ(log.get(), c.expected) << c.status;
        // Without blocks nothing is called and nothing leaks.
        (new QXStatusOnlyListener(nullptr, nullptr))->OnAck(c.status);
    }
}

TEST_F(BridgeTest, NotificationAndBlacklistValuesAreTranslated) {
    auto status = [this](int32_t value) { log.add("status " + std::to_string(value)); };
    (new QXStatusAckListener(status, error()))->OnAck(0, 0);     // not blocked: on
    (new QXStatusAckListener(status, error()))->OnAck(0, 100);   // blocked: off
    (new QXStatusAckListener(status, error()))->OnAck(10002, 0); // failure
    (new QXBlackListStatusListener(status, error()))->OnAck(0, 101);
    (new QXBlackListStatusListener(status, error()))->OnAck(0, 0);
    (new QXBlackListStatusListener(status, error()))->OnAck(900, 101);
    EXPECT_EQ(log.get(), (Strings{"status 1", "status 0", "error 10002", "status 101", "status 0",
                                  "error 900"}));
}

TEST_F(BridgeTest, BlacklistArrivesAsAnArrayOrNothing) {
    auto list = [this](std::optional<std::vector<std::string>> ids) {
        if (!ids) {
            log.add("nothing");
            return;
        }
        std::string joined;
        for (const auto& id : *ids)
            joined += "[" + id + "]";
        log.add(joined);
    };
    (new QXBlacklistInfoListener(list, error()))->OnResponse("u1\nu2");
    (new QXBlacklistInfoListener(list, error()))->OnResponse(nullptr);
    (new QXBlacklistInfoListener(list, error()))->OnError(3001);
    EXPECT_EQ(log.get(), (Strings{"[u1][u2]", "nothing", "error 3001"}));
}

TEST_F(BridgeTest, InviteStatusFailureReachesTheErrorBlockEvenWithoutCompletion) {
    (new QXSetInviteStatusListener(nullptr, error(), "d1"))->OnAck(5);
    (new QXSetInviteStatusListener(nullptr, error(), "d1"))->OnAck(0); // silent
    EXPECT_FALSE(client().refreshDiscussion());
    (new QXSetInviteStatusListener(completion(), error(), "d1"))->OnAck(0);
    EXPECT_TRUE(client().refreshDiscussion());
    EXPECT_EQ(log.get(), (Strings{"error 5", "done"}));
}

TEST_F(BridgeTest, QuitAnswersWithNothingAndSetsTheRefreshFlag) {
    auto discussion = [this](std::shared_ptr<QXDiscussion> d) {
        log.add(d ? "discussion " + d->discussionId : "no discussion");
    };
    (new QXOperateDiscussionListener(std::string("quit"), "d1", discussion, error()))->OnAck(0);
    EXPECT_TRUE(client().refreshDiscussion());
    (new QXOperateDiscussionListener(std::nullopt, "d1", discussion, error()))->OnAck(7);
    EXPECT_EQ(log.get(), (Strings{"no discussion", "error 7"}));
}

TEST_F(BridgeTest, ASendThatFindsNoConnectionReconnectsBeforeTellingTheDelegate) {
    rememberToken();
    auto message = std::make_shared<QXMessage>();
    message->messageId = 42;
    auto delegate = std::make_shared<SendRecorder>(log);
    // The reconnection (answered 10000 here) has stored its failure (101) by the time the
    // delegate hears of the send.
    struct Case {
        int32_t status;
        int64_t last;
    };
    const Case cases[] = {
        {0, 0},      // sent
        {3001, 101}, // no connection
        {100, 101},  // no channel: it gave up after its attempts
        {900, 0},    // no acknowledgement in time: the connection stays
    };
    for (const Case& c : cases) {
        log.lines.clear();
        client().setLastStatusCode(0);
        (new QXSendMessageListener(delegate, std::string("o"), message))->OnAck(c.status);
        EXPECT_EQ(log.get(), Strings{"status " + std::to_string(c.status) +
                                     " id=42 obj=o last=" + std::to_string(c.last)});
    }
}

TEST_F(BridgeTest, UploadOutcomesNeverWriteIntoTheCallersObjects) {
    // The caller's message and content are read on its own thread while the upload's
    // thread answers: the bridge works on copies.
    auto message = std::make_shared<QXMessage>();
    message->messageId = 7;
    message->sentStatus = QXSentStatusSending;
    auto image = std::make_shared<QXImageMessage>();
    image->imageUrl = "/local/Image_7";
    message->content = image;
    auto* upload =
        new QXUploadFileListener(std::make_shared<SendRecorder>(log), message, std::string("u"), 1);
    upload->OnProgress(10);
    upload->OnProgress(60);
    upload->OnComplete(4001, "empty file");
    EXPECT_EQ(log.get(), (Strings{"progress 10 id=7", "progress 60 id=7", "error 4001 id=7"}));
    EXPECT_EQ(message->sentStatus, QXSentStatusSending);
    (new QXUploadFileListener(nullptr, message, {}, 1))->OnComplete(0, "http://files/7");
    EXPECT_EQ(image->imageUrl, "/local/Image_7");
    EXPECT_EQ(message->content, image);
}

TEST_F(BridgeTest, DisconnectEndsAWaitingConnectWithOneFailure) {
    rememberToken();
    auto* waiting = new QXConnectAckListener(std::make_shared<ConnectRecorder>(log), nullptr);
    client().disconnect();
    EXPECT_EQ(log.get(), Strings{"connect error 10010"});
    // The lookup of the user answers after the disconnect: no success, not connected.
    static_cast<UserInfoListener*>(waiting)->OnResponse("me", "Me", "p/me");
    EXPECT_EQ(log.get(), Strings{"connect error 10010"});
    EXPECT_FALSE(client().connected());
    // Nothing reconnects by itself until the next connect: not a status, not a send
    // that failed, not the network coming back.
    QXExceptionListener statuses;
    for (int32_t code : {3001, 3006}) {
        statuses.OnException(code, "");
        EXPECT_EQ(client().lastStatusCode(), code) << "no reconnection ran";
    }
    client().setLastStatusCode(0);
    client().performDelayReconnect();
    (new QXSendMessageListener(nullptr, {}, nullptr))->OnAck(3001);
    EXPECT_EQ(client().lastStatusCode(), 0);
    rememberToken(); // the next connect
    statuses.OnException(3006, "");
    EXPECT_EQ(client().lastStatusCode(), 101) << "reconnections run again";
}

// What ends a user's waiting connect answers it, once, at once: what the app does itself (a
// disconnect, a logout, a newer connect with a delegate or without, the exit) with 10010, and
// the block form of a reconnection, which takes its place in the core, with its own outcome
// (10000 here). The waiting connect's late answer tells nothing more.
TEST_F(BridgeTest, WhatEndsAWaitingConnectAnswersItOnce) {
    Log newer;
    const struct {
        const char* name;
        std::function<void()> end;
        Strings heard;
    } cases[] = {
        {"a disconnect", [] { client().disconnect(true); }, {"connect error 10010"}},
        {"a logout", [] { client().disconnect(false); }, {"connect error 10010"}},
        {"a newer connect",
         [&newer] { QXIMClient::connect("token", std::make_shared<ConnectRecorder>(newer)); },
         {"connect error 10010"}},
        {"a newer connect without a delegate",
         [] { QXIMClient::connect("token", nullptr); },
         {"connect error 10010"}},
        {"a reconnection's block form",
         [] { client().reconnect([](int64_t) {}); },
         {"connect error 10000"}},
        // Last: nothing of the facade works after it.
        {"the exit", [] { client().shutDown(1000); }, {"connect error 10010"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rememberToken();
        log.lines.clear();
        auto* waiting = new QXConnectAckListener(std::make_shared<ConnectRecorder>(log), nullptr);
        c.end();
        EXPECT_EQ(log.get(), c.heard);
        // Should its answer still come, she is not told again.
        waiting->OnResponse(0, "me");
        EXPECT_EQ(log.get(), c.heard);
        EXPECT_FALSE(client().connected());
    }
    EXPECT_EQ(newer.get(), Strings{"connect error 10000"}) << "the newer connect's own answer";
}

TEST_F(BridgeTest, AutomaticReconnectionWhileAUsersConnectWaitsAnswersThatConnect) {
    rememberToken();
    client().setLastStatusCode(0);
    // The core keeps one waiting connect, so the reconnection replaces the user's.
    auto* waiting = new QXConnectAckListener(std::make_shared<ConnectRecorder>(log), nullptr);
    QXExceptionListener statuses;
    statuses.OnException(3006, "");
    EXPECT_EQ(log.get(), Strings{"connect error 10000"}) << "the reconnection's outcome";
    // Should the replaced bridge still answer, the user is not told twice.
    waiting->OnResponse(0, "me");
    EXPECT_EQ(log.get(), Strings{"connect error 10000"});
    EXPECT_FALSE(client().connected());
}

TEST_F(BridgeTest, DownloadReportsProgressThenOneOutcome) {
    class Download : public QXDownloadMediaDelegate {
    public:
        explicit Download(Log& log) : log_(log) {}
        void responseProgress(int32_t p, const std::any&) override {
            log_.add("progress " + std::to_string(p));
        }
        void responseSuccess(const std::string& path) override { log_.add("file " + path); }
        void responseError(int32_t s, const std::any&) override {
            log_.add("error " + std::to_string(s));
        }

    private:
        Log& log_;
    };
    auto delegate = std::make_shared<Download>(log);
    auto* down = new QXDownFileListener(delegate, {}, 1);
    down->OnProgress(50);
    down->OnComplete(0, "/tmp/x.jpg");
    (new QXDownFileListener(delegate, {}, 1))->OnComplete(10002, "bad");
    EXPECT_EQ(log.get(), (Strings{"progress 50", "file /tmp/x.jpg", "error 10002"}));
}

TEST_F(BridgeTest, RefreshFlagSetWhileADiscussionIsReadIsKeptForTheNextRead) {
    // A notice that sets the flag while the read runs (here: as the read lets go of its
    // delegate) asks the next read to go to the server.
    struct Delegate : QXGetDiscussionDelegate {
        ~Delegate() override { QXIMClient::sharedQXIMClient().setRefreshDiscussion(true); }
        void responseDiscussionInfoSuccess(const std::shared_ptr<QXDiscussion>&,
                                           const std::any&) override {}
        void responseDiscussionInfoError(int64_t, const std::any&) override {}
    };
    client().setRefreshDiscussion(true);
    client().getDiscussion("d1", std::make_shared<Delegate>(), {});
    EXPECT_TRUE(client().refreshDiscussion());
    EXPECT_TRUE(client().takeRefreshDiscussion());
    EXPECT_FALSE(client().refreshDiscussion());
}

TEST_F(BridgeTest, UserInfoFailureWithStatusZeroCallsNothing) {
    auto user = [this](std::shared_ptr<QXUserInfo> u) { log.add("user " + u->name()); };
    (new QXUserInfoOutputListener(nullptr, {}, user, error()))->OnResponse("u1", "Ann", "p");
    (new QXUserInfoOutputListener(nullptr, {}, user, error()))->OnResponse("u2", nullptr, "");
    (new QXUserInfoOutputListener(nullptr, {}, user, error()))->OnError(0);
    (new QXUserInfoOutputListener(nullptr, {}, user, nullptr))->OnError(9);
    (new QXUserInfoOutputListener(nullptr, {}, user, error()))->OnError(9);
    EXPECT_EQ(log.get(), (Strings{"user Ann", "user 用户u2", "error 9"}));
}

TEST_F(BridgeTest, ConnectionStatusCodesMapAndReconnectOnlyWhereDue) {
    rememberToken();
    client().setConnectionStatusDelegate(std::make_shared<StatusRecorder>(log));
    struct Case {
        int32_t code;
        int64_t status;
        int64_t lastAfter; // 101: a reconnection ran (and failed without a core)
    };
    const Case cases[] = {
        {3001, 1, 101},
        {10004, 0, 0},
        {3006, -1, 101},
        // The channel gives up while the back-off waits: left to it.
        {3001, 1, 3001},
        {10004, 0, 0},
        {2003, 8, 2003},
        {9002, 1, 9002},
        {1, 5, 1},
        {2004, 9, 2004},
        // Logged in elsewhere: from then on no loss reconnects until the user connects.
        {1001, 6, 1001},
        {3006, -1, 3006},
        {3001, 1, 3001},
    };
    QXExceptionListener bridge;
    for (const Case& c : cases) {
        log.lines.clear();
        bridge.OnException(c.code, "");
        EXPECT_EQ(log.get(), Strings{"connection " + std::to_string(c.status)}) << c.code;
        EXPECT_EQ(client().lastStatusCode(), c.lastAfter) << c.code;
    }
    // After the channel's own reconnection the facade reports connected.
    bridge.OnException(10004, "");
    EXPECT_EQ(client().getCurrentConnectionstatus(), 0u);
    bridge.OnException(2001, "");
    EXPECT_EQ(client().getCurrentConnectionstatus(), 9u);
}

TEST_F(BridgeTest, ConnectOutcomesAnswerExactlyOnce) {
    auto delegate = std::make_shared<ConnectRecorder>(log);
    // 3002 (lookup answered an HTTP error) is reported as 2004.
    client().setConnected(true);
    (new QXConnectAckListener(delegate, nullptr))->OnResponse(3002, "");
    EXPECT_FALSE(client().connected());
    EXPECT_EQ(client().lastStatusCode(), 101);
    (new QXConnectAckListener(delegate, nullptr))->OnResponse(2009, "");
    // Success: the lookup of the user's own record is refused here (no core), and
    // the connect still answers once, as success.
    (new QXConnectAckListener(delegate, nullptr))->OnResponse(0, "me");
    EXPECT_TRUE(client().connected());
    EXPECT_EQ(client().getCurrentUserInfo().userId, "me");
    EXPECT_TRUE(std::filesystem::is_directory(documents + "/me/QXImageCache"));
    // A reconnection's block hears the code, with no delegate.
    (new QXConnectAckListener(nullptr, [this](int64_t code) {
        log.add("block " + std::to_string(code));
    }))->OnResponse(3001, "");
    EXPECT_EQ(log.get(),
              (Strings{"connect error 2004", "connect error 2009", "connected me", "block 3001"}));
}

// What the user's connect delegate and the connection status hear of the attempts that follow
// her connect's answer, made by the facade (a reconnection) or by the channel itself: a success
// where her connect found no server, a refusal once (it ends automatic reconnection); never a
// failure the back-off takes on, and nothing after a disconnect or a newer connect.
TEST_F(BridgeTest, AttemptsAfterAUsersConnectTellHerWhatTheRuleSays) {
    const auto automatic = [](int32_t code) {
        return [code] {
            QXConnectAckListener::answering(client().waitingConnect(), nullptr)
                ->OnResponse(code, "");
        };
    };
    const auto channel = [](int32_t code) {
        return [code] { QXExceptionListener().OnException(code, ""); };
    };
    const auto disconnect = [] { client().disconnect(); };
    Log other;
    const auto newerConnect = [&other] {
        (new QXConnectAckListener(std::make_shared<ConnectRecorder>(other), nullptr))
            ->OnResponse(900, "");
    };
    const struct {
        const char* name;
        int32_t first;
        std::vector<std::function<void()>> then;
        Strings heard;
    } cases[] = {
        {"no answer, then a connection",
         900,
         {automatic(3001), automatic(0), automatic(0)},
         {"connect error 900", "connected "}},
        {"the channel gave up", 3001, {automatic(0)}, {"connect error 3001", "connected "}},
        {"a refused connection or the server unavailable",
         2003,
         {automatic(0)},
         {"connect error 2003", "connected "}},
        {"the lookup failed", 3002, {automatic(0)}, {"connect error 2004", "connected "}},
        {"the channel connects by itself",
         900,
         {channel(10004), automatic(0)},
         {"connect error 900", "connection 0", "connected "}},
        {"no answer, then the token refused on the retry",
         900,
         {automatic(2004), automatic(2004), automatic(0)},
         {"connect error 900", "connection 9", "connect error 2004"}},
        {"connected, then a failed reconnection and a connection",
         0,
         {automatic(3001), automatic(0)},
         {"connected "}},
        {"connected, then the token refused on a reconnection",
         0,
         {automatic(2004), automatic(2004)},
         {"connected ", "connection 9", "connect error 2004"}},
        {"connected, then the channel's own attempt refused",
         0,
         {channel(2002), channel(2002)},
         {"connected ", "connection 9", "connect error 2002", "connection 9"}},
        {"connected, then logged in elsewhere",
         0,
         {channel(1001), automatic(2004)},
         {"connected ", "connection 6"}},
        {"the token refused", 2004, {automatic(0)}, {"connect error 2004"}},
        {"a disconnect between", 900, {disconnect, automatic(0)}, {"connect error 900"}},
        {"a newer connect between", 900, {newerConnect, automatic(0)}, {"connect error 900"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client().disconnect();
        rememberToken();
        client().setConnectionStatusDelegate(std::make_shared<StatusRecorder>(log));
        log.lines.clear();
        (new QXConnectAckListener(std::make_shared<ConnectRecorder>(log), nullptr))
            ->OnResponse(c.first, "");
        for (const auto& step : c.then)
            step();
        EXPECT_EQ(log.get(), c.heard);
        client().setConnectionStatusDelegate(nullptr);
        fake->dispatcher->advance(600'000); // the back-off's waits, each failing without a core
        EXPECT_EQ(log.get(), c.heard);
    }
}

// Every code of the rule, as the answer to her connect and as the channel's report once she is
// connected, leads where the written table says: the back-off tries again after no server only;
// a refusal ends the reconnections until she connects again; an attempt that connects after her
// connect found no server is told to her. What she hears besides is written here too.
TEST_F(BridgeTest, EveryCodeOfTheRuleLeadsWhereTheTableSays) {
    using clienttest::kConnectOutcomes;
    using clienttest::Outcome;
    // The back-off's attempt (answered 10000 without a core) and a reconnection the facade
    // starts by itself both store 101 as the last status when they run.
    const auto backOffTries = [this] {
        client().setLastStatusCode(0);
        fake->dispatcher->advance(30'000);
        return client().lastStatusCode() == 101;
    };
    const auto reconnectsByItself = [] {
        client().setLastStatusCode(0);
        client().performDelayReconnect();
        return client().lastStatusCode() == 101;
    };
    const auto told = [](int64_t code) {
        return "connect error " + std::to_string(code == 3002 ? 2004 : code);
    };
    for (const auto& row : kConnectOutcomes) {
        const Outcome expected = row.outcome;
        SCOPED_TRACE(std::to_string(row.code) + ": " + clienttest::NameOf(expected));
        // Her connect is answered with the code (10004 answers no connect), then an automatic
        // attempt connects.
        if (row.code != 10004) {
            client().disconnect();
            rememberToken();
            log.lines.clear();
            (new QXConnectAckListener(std::make_shared<ConnectRecorder>(log), nullptr))
                ->OnResponse(int32_t(row.code), "");
            Strings heard{row.code == 0 ? "connected " : told(row.code)};
            EXPECT_EQ(backOffTries(), expected == Outcome::NoServer) << "her connect";
            EXPECT_EQ(reconnectsByItself(), expected != Outcome::Refused) << "her connect";
            QXConnectAckListener::answering(client().waitingConnect(), nullptr)->OnResponse(0, "");
            if (expected == Outcome::NoServer)
                heard.push_back("connected ");
            EXPECT_EQ(log.get(), heard) << "her connect";
        }
        // She is connected; then the channel reports the code (the core never reports 0).
        if (row.code != 0) {
            client().disconnect();
            rememberToken();
            log.lines.clear();
            (new QXConnectAckListener(std::make_shared<ConnectRecorder>(log), nullptr))
                ->OnResponse(0, "");
            QXExceptionListener().OnException(int32_t(row.code), "");
            Strings heard{"connected "};
            // A refusal she hears once; a login elsewhere is a status only.
            if (expected == Outcome::Refused && row.code != 1001)
                heard.push_back(told(row.code));
            EXPECT_EQ(backOffTries(), expected == Outcome::NoServer) << "the channel's report";
            EXPECT_EQ(reconnectsByItself(), expected != Outcome::Refused) << "the channel's report";
            EXPECT_EQ(log.get(), heard) << "the channel's report";
        }
        fake->dispatcher->advance(600'000);
    }
}

TEST_F(BridgeTest, ConnectWhoseUserLookupFailsAnswersSuccessWithAnEmptyName) {
    auto delegate = std::make_shared<ConnectRecorder>(log);
    auto* bridge = new QXConnectAckListener(delegate, nullptr);
    UserInfoListener* side = bridge;
    side->OnError(3001);
    EXPECT_EQ(log.get(), Strings{"connected "});
    auto* named = new QXConnectAckListener(delegate, nullptr);
    static_cast<UserInfoListener*>(named)->OnResponse("me", "Me", "p/me");
    EXPECT_EQ(client().getCurrentUserInfo().name(), "Me");
    EXPECT_EQ(client().getCurrentUserInfo().portraitUri, "p/me");
}

TEST_F(BridgeTest, ReceivedMessagesAreTypedByTheirObjectName) {
    QXIMClient::registerMessageType(QXContentClass::of<QXTextMessage>());
    struct Receiver : QXReceiveMessageDelegate {
        std::vector<std::shared_ptr<QXMessage>> got;
        void responseOnReceived(const std::shared_ptr<QXMessage>& m, int32_t left,
                                const std::any& object) override {
            got.push_back(m);
            EXPECT_EQ(left, 0);
            EXPECT_EQ(std::any_cast<int>(object), 5);
        }
    } receiver;
    QXReceiveMessageListener bridge;
    bridge.set(&receiver, 5);
    auto receive = [&](const char* objectName, const char* content, uint8_t direction) {
        CMessageInfo info;
        info.targetId.SetString("u2");
        info.senderId.SetString("u2");
        info.objectName.SetString(objectName);
        info.content.SetString(content);
        info.conversationType = 1;
        info.direction = direction;
        info.messageId = 9;
        bridge.OnReceived(&info, 0);
    };
    receive("QX:TxtMsg", "{\"content\":\"hi\"}", 1);
    receive("QX:Unknown", "{\"content\":\"hi\"}", 1);
    receive(nullptr, "{\"raw\":1}", 0);
    ASSERT_EQ(receiver.got.size(), 3u);
    auto text = std::dynamic_pointer_cast<QXTextMessage>(receiver.got[0]->content);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content, "hi");
    EXPECT_EQ(receiver.got[0]->messageDirection, QXMessageDirectionReceive);
    EXPECT_EQ(receiver.got[1]->content, nullptr);
    ASSERT_TRUE(receiver.got[2]->content);
    const auto& raw = receiver.got[2]->content->rawJSONData;
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::string(raw->begin(), raw->end()), "{\"raw\":1}");
    EXPECT_EQ(receiver.got[2]->messageDirection, QXMessageDirectionSend);
}

TEST_F(BridgeTest, OverLongIdsAreRefusedWholeNeverCut) {
    const std::string longId(64, 'u'); // one byte past the entry
    client().createDiscussion(
        "trip", {"bob", longId}, [this](std::shared_ptr<QXDiscussion>) { log.add("created"); },
        error());
    client().addMemberToDiscussion(
        "d1", {longId}, [this](std::shared_ptr<QXDiscussion>) { log.add("added"); }, error());
    client().joinGroup(longId, std::nullopt, completion(), error());
    client().syncGroups({QXGroup("g1", std::string(256, 'n'), "")}, completion(), error());
    EXPECT_EQ(log.get(), Strings(4, "error 10002"));
}

TEST_F(BridgeTest, BridgesOnMessagingThreadsMeetReadersOfTheSharedState) {
    rememberToken();
    client().setConnectionStatusDelegate(std::make_shared<StatusRecorder>(log));
    QXExceptionListener statuses;
    std::vector<std::thread> channel;
    for (int t = 0; t < 2; ++t)
        channel.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                statuses.OnException(i % 2 ? 10004 : 3001, "");
                auto* connect = new QXConnectAckListener(nullptr, nullptr);
                static_cast<UserInfoListener*>(connect)->OnResponse("me", t ? "Me" : "Moi", "p/me");
            }
        });
    for (int i = 0; i < 200; ++i) {
        (void)client().getCurrentConnectionstatus();
        EXPECT_EQ(client().getCurrentUserInfo().portraitUri.size() % 4, 0u);
        client().setConnectionStatusDelegate(std::make_shared<StatusRecorder>(log));
    }
    for (auto& thread : channel)
        thread.join();
    EXPECT_EQ(log.get().size(), 200u); // one report per status
}

TEST(FacadeText, NamesAreCutInUtf16UnitsNeverInsideAPair) {
    struct Case {
        std::string text;
        size_t units;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxy", 20, "abcdefghijklmnopqrst"},
        {"short", 20, "short"},
        {"拼车去上班的同事们", 4, "拼车去上"},
        // An emoji is two units (a surrogate pair): it goes whole or not at all.
        {"a\xF0\x9F\x9A\x97\xF0\x9F\x9A\x97", 2, "a"},
        {"a\xF0\x9F\x9A\x97\xF0\x9F\x9A\x97", 4, "a\xF0\x9F\x9A\x97"},
        {"a\xF0\x9F\x9A\x97\xF0\x9F\x9A\x97", 5, "a\xF0\x9F\x9A\x97\xF0\x9F\x9A\x97"},
        {"", 20, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXIMClient::cutToUtf16Units(c.text, c.units), c.expected) << c.text;
}

TEST(FacadeText, StatusTablesAndVersion) {
    EXPECT_EQ(QXIMClient::getLibraryVersion(), "1.3.4");
    const std::pair<int, int64_t> kinds[] = {{0, 1}, {1, 5}, {2, 4}, {3, 3}, {4, -1}};
    for (auto [kind, status] : kinds)
        EXPECT_EQ(QXConnectionStatusForNetworkKind(kind), status) << kind;
    for (int code : {1002, 10001, 0, 7})
        EXPECT_EQ(QXConnectionStatusForCode(code), -1) << code;
}

} // namespace
