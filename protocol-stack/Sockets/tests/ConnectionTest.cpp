// One QMTP connection driven pass by pass, with a socket whose sends can be
// made to fail: the refusals that a live channel rarely shows.
#include "FakeQmtpServer.h"
#include "LoopbackSockets.h"
#include "QmtpWork.h"
#include "QxSocket.h"
#include "StackTestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using StackAnswer = stacktest::Answer;
using stacktest::Recorder;

class FailingSocket : public CQxSocket {
public:
    using CQxSocket::CQxSocket;
    int SendBuf(const void* bytes, size_t length) override {
        if (swallow) {
            return 0;
        }
        return fail ? -1 : CQxSocket::SendBuf(bytes, length);
    }
    bool fail = false;
    bool swallow = false; // taken, never sent: nothing will acknowledge it
};

// Counts answers without keeping them.
struct Tally : ICallback {
    void Callme(const uint8_t*, size_t) override {}
    void Error(int code, const char*) override { code == 900 ? ++timeouts : ++others; }
    int timeouts = 0, others = 0;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        qx::SetClock(&clock);
        SetStatusCallback([this](int code, const char* text) { status.Error(code, text); });
    }
    void TearDown() override {
        SetStatusCallback(nullptr);
        qx::SetClock(nullptr);
    }
    // Runs passes until done() or a bound of real time.
    bool Pump(const std::function<bool()>& done) {
        return stacktest::Eventually([&] {
            handler->SelectMs(1);
            return done();
        });
    }

    stacktest::FakeClock clock;
    testbed::FakeQmtpServer qmtp;
    Recorder connect, status;
    CQmtpWork work{"app", "dev", "key", "tok", &connect};
    std::shared_ptr<MyHandler> handler = std::make_shared<MyHandler>();
};

TEST_F(ConnectionTest, RefusedSendsAnswerSendFail) {
    FailingSocket socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return connect.Errors().size() == 1; }));
    EXPECT_EQ(connect.Errors()[0], (StackAnswer{0, "0"}));

    socket.fail = true;
    Recorder publish1, publish0, query;
    socket.SendQmtpPublish("t", "u", 1, 0, "a", 1, &publish1);
    socket.SendQmtpPublish("t", "u", 0, 0, "a", 1, &publish0);
    socket.SendQmtpQuery("t", "u", 1, 0, "a", 1, &query);
    EXPECT_EQ(publish1.Errors(), (std::vector<StackAnswer>{{901, "send fail"}}));
    EXPECT_EQ(publish0.Errors(), (std::vector<StackAnswer>{{901, "send fail"}}));
    EXPECT_EQ(query.Errors(), (std::vector<StackAnswer>{{901, "send fail"}}));
    socket.SendQmtpPing();
    EXPECT_EQ(status.Count({3006, "ping error."}), 1u);

    // A later query with the same key is not combined onto the refused one.
    socket.fail = false;
    Recorder again;
    socket.SendQmtpQuery("t", "u", 1, 0, "a", 1, &again);
    ASSERT_TRUE(Pump([&] { return again.Errors().size() == 1; }));
}

// The channel thread walks the waiting table only when an entry may have expired:
// each entry still times out at its own deadline, the later ones too.
TEST_F(ConnectionTest, EachWaitingEntryExpiresAtItsOwnDeadline) {
    FailingSocket socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return connect.Errors().size() == 1; }));
    socket.swallow = true;

    Recorder first, second, third;
    socket.SendQmtpPublish("t", "u", 1, 0, "a", 1, &first);
    clock.Advance(10'000);
    socket.SendQmtpPublish("t", "u", 1, 0, "b", 1, &second);
    clock.Advance(10'000);
    socket.SendQmtpPublish("t", "u", 1, 0, "c", 1, &third);
    const std::vector<StackAnswer> timedOut{{900, "ack timeout"}};
    struct Step {
        int64_t advanceMs;
        size_t first, second, third; // answers heard so far
    };
    const Step steps[] = {
        {9'999, 0, 0, 0},  // 29.999 s after the first
        {2, 1, 0, 0},      // 30.001 s
        {9'999, 1, 0, 0},  // the second at exactly 30 s
        {1, 1, 1, 0},      // 30.001 s after the second
        {10'000, 1, 1, 1}, // and after the third
        {60'000, 1, 1, 1}, // each answered once
    };
    for (const Step& s : steps) {
        clock.Advance(s.advanceMs);
        socket.ScanWaittingList();
        EXPECT_EQ(first.Errors().size(), s.first) << s.advanceMs;
        EXPECT_EQ(second.Errors().size(), s.second) << s.advanceMs;
        EXPECT_EQ(third.Errors().size(), s.third) << s.advanceMs;
    }
    EXPECT_EQ(first.Errors(), timedOut);
    EXPECT_EQ(second.Errors(), timedOut);
    EXPECT_EQ(third.Errors(), timedOut);
}

TEST_F(ConnectionTest, AReusedMessageIdAnswersTheEntryItDisplaces) {
    FailingSocket socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return connect.Errors().size() == 1; }));
    socket.swallow = true;

    // Ids 1 to 65535, then 0: every id is waiting once.
    Recorder first, query;
    socket.SendQmtpPublish("t", "u", 1, 0, "a", 1, &first);
    Tally rest;
    for (int i = 0; i < 65535; ++i) {
        socket.SendQmtpPublish("t", "u", 1, 0, "a", 1, &rest);
    }
    EXPECT_TRUE(first.Errors().empty());
    // The next PUBLISH and QUERY take ids 1 and 2 again.
    Recorder again;
    socket.SendQmtpPublish("t", "u", 1, 0, "a", 1, &again);
    socket.SendQmtpQuery("t", "u", 1, 0, "q", 1, &query);
    // The entries they displaced are answered by the next scan, on the loop's thread.
    EXPECT_TRUE(first.Errors().empty());
    socket.ScanWaittingList();
    EXPECT_EQ(first.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
    EXPECT_EQ(rest.timeouts, 1);
    EXPECT_TRUE(again.Errors().empty());

    clock.Advance(30'001);
    socket.ScanWaittingList();
    EXPECT_EQ(first.Errors().size(), 1u);
    EXPECT_EQ(rest.timeouts, 65535);
    EXPECT_EQ(rest.others, 0);
    EXPECT_EQ(again.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
    EXPECT_EQ(query.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
}

TEST_F(ConnectionTest, RefusedConnectAnswersSendFailOnce) {
    FailingSocket socket(handler, &work, 0);
    socket.fail = true;
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return !connect.Errors().empty(); }));
    EXPECT_EQ(connect.Errors(), (std::vector<StackAnswer>{{901, "send fail"}}));
    EXPECT_EQ(socket.ConnectState(), 0);
}

// The reader can find the connection reset (lost, not yet marked for closing)
// an instant after a caller's query went out. That query was sent: it waits
// and ends with the connection, answered once with the time-out code, never
// refused as a send that failed.
TEST_F(ConnectionTest, AQueryThatWentOutIsNotFailedByTheReadersLoss) {
    struct ReaderRace : CQxSocket {
        using CQxSocket::CQxSocket;
        void ReaderFoundTheEnd() { lost_ = true; }
    } socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return connect.Errors().size() == 1; }));
    qmtp.SetAckMode(testbed::AckMode::Silent);

    socket.ReaderFoundTheEnd();
    Recorder query;
    socket.SendQmtpQuery("t", "u", 1, 0, "a", 1, &query);
    EXPECT_TRUE(query.Errors().empty());
    EXPECT_TRUE(qmtp.WaitForFrames(QMTP_QUERY, 1));

    socket.SetCloseAndDelete();
    ASSERT_TRUE(Pump([&] { return handler->SocketCount() == 0; }));
    EXPECT_EQ(query.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
}

TEST_F(ConnectionTest, ClosedOutsideThePassLeavesWithOneDelete) {
    struct Counting : CQxSocket {
        using CQxSocket::CQxSocket;
        void OnDelete() override {
            ++deletes;
            CQxSocket::OnDelete();
        }
        int deletes = 0;
    } socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return connect.Errors().size() == 1; }));
    qmtp.SetAckMode(testbed::AckMode::Silent);
    Recorder waiting;
    socket.SendQmtpPublish("t", "u", 1, 0, "a", 1, &waiting);
    socket.Close();
    ASSERT_TRUE(Pump([&] { return handler->SocketCount() == 0; }));
    handler->SelectMs(0);
    EXPECT_EQ(socket.deletes, 1);
    EXPECT_EQ(waiting.Errors(), (std::vector<StackAnswer>{{900, "ack timeout"}}));
}

// A close marked on a caller's thread (a teardown, a failed send) while the
// handler runs its passes on its own: the handler reads the mark safely and
// closes the connection, once.
TEST_F(ConnectionTest, CloseMarkedOnAnotherThreadWhileTheHandlerRuns) {
    CQxSocket socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    handler->Add(&socket);
    ASSERT_TRUE(Pump([&] { return connect.Errors().size() == 1; }));
    std::atomic<bool> stop{false};
    std::atomic<bool> gone{false};
    std::thread loop([&] {
        while (!stop) {
            handler->SelectMs(1);
            if (socket.GetSocket() < 0) {
                gone = true;
            }
        }
    });
    socket.SetCloseAndDelete();
    EXPECT_TRUE(stacktest::Eventually([&] { return gone.load(); }));
    stop = true;
    loop.join();
    EXPECT_EQ(handler->SocketCount(), 0u);
}

TEST_F(ConnectionTest, BytesQueuedWhileConnectingGoOutFirst) {
    qmtp.SetDefaultConnack(0, "u");
    FailingSocket socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", qmtp.Port()));
    // Not yet reported as connected: queued, sent on connect before CONNECT.
    EXPECT_EQ(socket.SendBuf(kQmtpPingReq, sizeof kQmtpPingReq), -3);
    handler->Add(&socket);
    ASSERT_TRUE(qmtp.WaitFor([&] {
        handler->SelectMs(1);
        return qmtp.Received().size() >= 2;
    }));
    EXPECT_EQ(qmtp.Received()[0].type, 12);
    EXPECT_EQ(qmtp.Received()[1].type, 1);
}

TEST_F(ConnectionTest, ConnectThatHangsTimesOutOnce) {
    // A listener whose accept queue is full drops further SYNs: the connect hangs.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

    FailingSocket socket(handler, &work, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", ntohs(sa.sin_port)));
    handler->Add(&socket);
    handler->SelectMs(20);
    if (!socket.Connecting()) {
        close(filler);
        close(listener);
        GTEST_SKIP() << "this kernel completed the connect regardless";
    }
    clock.Advance(5'000);
    handler->SelectMs(1);
    EXPECT_TRUE(connect.Errors().empty()); // 5 s is not yet more than 5 s
    clock.Advance(1'000);
    ASSERT_TRUE(Pump([&] { return handler->SocketCount() == 0; }));
    EXPECT_EQ(connect.Errors(), (std::vector<StackAnswer>{{2003, "server unavaliable"}}));
    EXPECT_EQ(status.Errors(), (std::vector<StackAnswer>{{2003, "connect failed."}}));
    close(filler);
    close(listener);
}

// A send the system takes only in part: what it left waits in the socket's queue, later
// sends line up behind it, and the handler's passes deliver every byte once and in order.
TEST_F(ConnectionTest, BytesTheSystemDidNotTakeGoOutInOrderBehindTheQueue) {
    struct Plain : TcpSocket {
        using TcpSocket::TcpSocket;
        ~Plain() override { Handler().Remove(this); }
    } socket(*handler);
    uint16_t port = 0;
    int listener = testbed::ListenOnLoopback(&port, 1);
    ASSERT_GE(listener, 0);
    ASSERT_TRUE(socket.Open("127.0.0.1", port));
    handler->Add(&socket);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(Pump([&] { return socket.IsConnected(); }));
    int small = 4096;
    setsockopt(socket.GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    // Numbered bytes, with a period that no chunk size divides: a chunk out of place shows.
    std::vector<uint8_t> sent;
    auto sendChunk = [&] {
        std::vector<uint8_t> chunk(1000);
        for (uint8_t& b : chunk) {
            b = uint8_t((sent.size() + size_t(&b - chunk.data())) % 251);
        }
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        return socket.SendBuf(chunk.data(), chunk.size());
    };
    while (!socket.OutputQueued() && sent.size() < 16u << 20) {
        ASSERT_EQ(sendChunk(), 0);
    }
    ASSERT_TRUE(socket.OutputQueued()) << "the system took " << sent.size() << " bytes at once";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sendChunk(), 0);
    }

    std::vector<uint8_t> received;
    EXPECT_TRUE(Pump([&] {
        uint8_t buf[65536];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            received.insert(received.end(), buf, buf + n);
        }
        return received.size() >= sent.size();
    }));
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
    EXPECT_FALSE(socket.OutputQueued());
    close(peer);
    close(listener);
}

} // namespace
