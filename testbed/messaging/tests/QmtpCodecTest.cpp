// The testbed's QMTP codec: what a peer writes reads back with its fields and a
// valid signature, and a stream is cut into frames however it arrives.
#include "QmtpCodec.h"

#include "LeanResponder.h"
#include "LoopbackSockets.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testbed::qmtp {
namespace {

TEST(QmtpCodec, ClientFramesReadBackWithTheirFields) {
    Frame connect = Decode(Connect("dev", "app", "tok"), Direction::FromClient);
    EXPECT_EQ(connect.header, 0x14);
    EXPECT_EQ(connect.flags, 0x24 | 0x80 | 0x40);
    EXPECT_EQ(connect.keepAlive, 10);
    EXPECT_EQ(connect.protocol, "Qexon");
    EXPECT_EQ(connect.password, "tok");
    EXPECT_EQ(connect.userName, "app");
    EXPECT_TRUE(connect.complete);

    Frame query = Decode(ClientQuery("pullMsg", "", 7, std::string("\x08\x00\x10\x00", 4), 0),
                         Direction::FromClient);
    EXPECT_EQ(query.type, kQuery);
    EXPECT_TRUE(query.checksumOk);
    EXPECT_TRUE(query.signatureOk);
    EXPECT_EQ(query.topic, "pullMsg");
    EXPECT_EQ(query.messageId, 7);
    EXPECT_EQ(query.payload.size(), 4u);
}

TEST(QmtpCodec, ServerFramesReadBackWithTheirFields) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t type;
        uint16_t code;
        std::string payload;
    };
    const Case cases[] = {
        {Connack(0, "u1"), kConnack, 0, ""},
        {Connack(4, ""), kConnack, 4, ""},
        {Puback(9, 1700000000, 405), kPuback, 405, ""},
        {QueryAck(9, 1700000000, 1, "\x08"), kQueryAck, 1, "\x08"},
        {Disconnect(1), kDisconnect, 1, ""},
    };
    for (auto& c : cases) {
        Frame f = Decode(c.bytes, Direction::FromServer);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.payload, c.payload);
        EXPECT_TRUE(f.complete);
        EXPECT_TRUE(f.checksumOk);
    }
    Frame push =
        Decode(ServerPublish("s_msg", "u2", 3, "abc", 1, 1700000001), Direction::FromServer);
    EXPECT_EQ(push.header, 0x32);
    EXPECT_EQ(push.serverTime, 1700000001u);
    EXPECT_EQ(push.topic, "s_msg");
    EXPECT_EQ(push.targetId, "u2");
    EXPECT_EQ(push.payload, "abc");
    // The PINGREQ the client sends is the constant C0 C0 00.
    EXPECT_EQ(PingReq(), (std::vector<uint8_t>{0xC0, 0xC0, 0x00}));
}

TEST(QmtpCodec, StreamIsCutIntoFramesWhateverTheChunks) {
    std::vector<uint8_t> stream = ClientPublish("ppMsgP", "u2", 1, std::string(300, 'x'), 1);
    auto second = PingReq();
    stream.insert(stream.end(), second.begin(), second.end());
    std::vector<uint8_t> in;
    std::vector<Frame> got;
    for (uint8_t b : stream) { // one byte at a time
        in.push_back(b);
        Frame f;
        Cut cut;
        while ((cut = TakeFrame(in, Direction::FromClient, f)) == Cut::Frame) {
            got.push_back(f);
        }
        ASSERT_EQ(cut, Cut::NeedMore);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload.size(), 300u);
    EXPECT_EQ(got[1].type, kPingReq);
    EXPECT_TRUE(in.empty());
}

TEST(QmtpCodec, LengthBeyondTheLimitBreaksTheStream) {
    const std::vector<uint8_t> broken[] = {
        {0x30, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, // five length bytes
        {0x30, 0x00, 0xFF, 0xFF, 0xFF, 0x7F},       // 256 MiB announced
    };
    for (auto bytes : broken) {
        Frame f;
        EXPECT_EQ(TakeFrame(bytes, Direction::FromClient, f), Cut::Broken);
    }
    std::vector<uint8_t> cut = {0x30, 0x00, 0x05, 0x01};
    Frame f;
    EXPECT_EQ(TakeFrame(cut, Direction::FromClient, f), Cut::NeedMore);
    EXPECT_EQ(cut.size(), 4u) << "nothing is taken from a partial frame";
}

TEST(QmtpCodec, ShortBodiesDecodeIncomplete) {
    Frame f = Decode(Wrap(0x40, {0x00}), Direction::FromServer);
    EXPECT_EQ(f.type, kPuback);
    EXPECT_FALSE(f.complete);
}

// The benches' lean peer reads only what it answers with: each frame gets its
// own answer with its own message id, whatever the topic lengths and however
// the stream is cut. A refusing one answers each PUBLISH and QUERY with its
// status and no payload, refuses the login with its status as the CONNACK's code, or answers
// the login and nothing after it.
TEST(LeanResponder, AnswersEachFrameWithItsId) {
    using Refuses = LeanResponder::Refuses;
    struct Case {
        Refuses refuses;
        uint16_t connack, status; // the CONNACK's code, the PUBACK's and QUERYACK's status
        std::string payload;      // of the QUERYACK
        size_t answers;           // the frames answered
    };
    for (const Case& c :
         {Case{Refuses::Nothing, 0, 0, "the answer", 4}, Case{Refuses::Requests, 0, 403, "", 4},
          Case{Refuses::Login, 403, 0, "the answer", 4}, Case{Refuses::Answers, 0, 0, "", 1}}) {
        SCOPED_TRACE(int(c.refuses));
        LeanResponder responder("the answer", c.refuses);
        int fd = ConnectToLoopback(responder.Port());
        ASSERT_GE(fd, 0);
        timeval wait{5, 0}; // a missing answer fails the test instead of hanging it
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::vector<uint8_t> stream = Connect("dev", "key", "tok");
        for (const auto& frame :
             {ClientPublish(std::string(200, 't'), "u2", 0x1234, "a", 1),
              ClientPublish("ppMsgS", "u2", 0x0007, "not acknowledged", 0),
              ClientQuery("qryInfo", std::string(130, 'u'), 0xBEEF, "q", 0), PingReq()})
            stream.insert(stream.end(), frame.begin(), frame.end());
        for (size_t at = 0; at < stream.size(); at += 5) // in small pieces
            ASSERT_GT(
                send(fd, stream.data() + at, std::min<size_t>(5, stream.size() - at), MSG_NOSIGNAL),
                0);
        // Everything is sent: the peer reads to the end, answers what it answers and closes.
        shutdown(fd, SHUT_WR);

        std::vector<Frame> got;
        std::vector<uint8_t> in;
        for (;;) {
            uint8_t buf[512];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            ASSERT_GE(n, 0) << "no end of the answers";
            if (n == 0)
                break;
            in.insert(in.end(), buf, buf + n);
            Frame f;
            while (TakeFrame(in, Direction::FromServer, f) == Cut::Frame)
                got.push_back(f);
        }
        close(fd);
        ASSERT_EQ(got.size(), c.answers);
        EXPECT_EQ(got[0].type, kConnack);
        EXPECT_EQ(got[0].code, c.connack);
        if (c.answers == 1)
            continue;
        EXPECT_EQ(got[1].type, kPuback);
        EXPECT_EQ(got[1].messageId, 0x1234);
        EXPECT_EQ(got[1].code, c.status);
        EXPECT_TRUE(got[1].complete);
        EXPECT_EQ(got[2].type, kQueryAck);
        EXPECT_EQ(got[2].messageId, 0xBEEF);
        EXPECT_EQ(got[2].code, c.status);
        EXPECT_EQ(got[2].payload, c.payload);
        EXPECT_EQ(got[3].type, kPingResp);
    }
}

// A bench that gives up on its peer ends it with the client's connection still open: a channel
// waiting for an answer, or one whose login was refused. The peer's end does not wait for the
// client to let go.
TEST(LeanResponder, EndsWhileTheClientKeepsItsConnection) {
    for (auto refuses : {LeanResponder::Refuses::Login, LeanResponder::Refuses::Answers}) {
        SCOPED_TRACE(int(refuses));
        auto responder = std::make_unique<LeanResponder>("the answer", refuses);
        int fd = ConnectToLoopback(responder->Port());
        ASSERT_GE(fd, 0);
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::vector<uint8_t> connect = Connect("dev", "key", "tok");
        ASSERT_GT(send(fd, connect.data(), connect.size(), MSG_NOSIGNAL), 0);
        uint8_t buf[64];
        ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0) << "no CONNACK";

        std::promise<void> ended;
        std::future<void> end = ended.get_future();
        std::thread ending([&] {
            responder.reset();
            ended.set_value();
        });
        const bool endedFirst = end.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // The client lets go only now, so that a peer that waited for it still ends.
        close(fd);
        ending.join();
        EXPECT_TRUE(endedFirst) << "the peer's end waited for the client's connection";
    }
}

} // namespace
} // namespace testbed::qmtp
