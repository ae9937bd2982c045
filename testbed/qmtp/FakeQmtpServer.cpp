/*
 * Plays the server end of a QMTP session on loopback sockets. One thread waits in poll(), accepts
 * connections, cuts their bytes into frames, records each whole frame and then writes the scripted
 * reply. Test threads set the script, send frames and drop connections through the public calls,
 * under the same mutex the server thread works with. When a test thread changes the set of
 * descriptors it must call Wake(), since poll() sleeps on a list made beforehand. HandleFrames,
 * Answer and the methods ending in Locked take no lock themselves and count on the caller holding
 * it.
 */
#include "FakeQmtpServer.h"

#include "CMd5.h"
#include "LoopbackSockets.h"
#include "QmtpWire.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {
namespace {

using qmtp::wire::PutString;
using qmtp::wire::PutU16;
using qmtp::wire::PutU32;
using qmtp::wire::Xor;

// Reads a frame body front to back with bounds checks. A read past the end gives 0 or an empty
// string and clears ok, which stays cleared, so one look at ok after several reads covers them
// all. It refers to the vector without owning it, so the body must outlive it.
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool ok = true;
    uint16_t U16(bool lowFirst = false) {
        if (at + 2 > b.size()) {
            ok = false;
            return 0;
        }
        // The bytes 01 02 give 0x0102, or 0x0201 with lowFirst.
        uint16_t v = lowFirst ? uint16_t(b[at] | b[at + 1] << 8) : uint16_t(b[at] << 8 | b[at + 1]);
        at += 2;
        return v;
    }
    uint8_t U8() {
        if (at + 1 > b.size()) {
            ok = false;
            return 0;
        }
        return b[at++];
    }
    std::string Str() {
        uint16_t n = U16();
        if (!ok || at + n > b.size()) {
            ok = false;
            return {};
        }
        std::string s(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return s;
    }
};

} // namespace

// Puts the header, a checksum and the length digits before the scrambled body. The length goes out
// seven bits at a time, lowest first, with 0x80 on each digit but the last: 200 bytes give C8 01.
// The checksum covers only the header and those digits, so header 0x30 with that length gives 30 ^
// C8 ^ 01 = F9. An empty body still gets one digit, 0.
std::vector<uint8_t> FakeQmtpServer::Frame(uint8_t header, std::vector<uint8_t> body) {
    std::vector<uint8_t> out{header, 0};
    uint8_t check = header;
    size_t n = body.size();
    do {
        uint8_t digit = n % 128;
        n /= 128;
        if (n) {
            digit |= 0x80;
        }
        out.push_back(digit);
        check ^= digit;
    } while (n);
    out[1] = check;
    Xor(body);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The server time is a parameter because this is static; callers that pass serverTime_ must hold
// the lock. The qos sits in bits 1 and 2 of the header, so qos 1 gives 0x32.
std::vector<uint8_t> FakeQmtpServer::PublishFrame(const std::string& topic,
                                                  const std::string& targetId, uint16_t messageId,
                                                  const std::string& payload, int qos,
                                                  uint32_t serverTime) {
    std::vector<uint8_t> body(8, 'S'); // the client skips the signature
    PutU32(body, serverTime);
    PutString(body, topic);
    PutString(body, targetId);
    PutU16(body, messageId);
    body.insert(body.end(), payload.begin(), payload.end());
    return Frame(uint8_t(0x30 | qos << 1), body);
}

FakeQmtpServer::FakeQmtpServer() {
    if (pipe(wake_) == 0) {
        // Run() drains the pipe until a read fails, which would hang on a blocking read end. A
        // blocking write end could stop Wake() on a full pipe, though the bytes already in it are
        // enough to end poll().
        fcntl(wake_[0], F_SETFL, O_NONBLOCK);
        fcntl(wake_[1], F_SETFL, O_NONBLOCK);
    }
    // Listening comes before the thread starts, so Port() is settled when the constructor returns
    // and the thread finds listenFd_ already set.
    Listen();
    thread_ = std::thread([this] { Run(); });
}

FakeQmtpServer::~FakeQmtpServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
        Wake();
    }
    // Joined outside the lock, because Run() needs the lock to see stop_. After the join nothing
    // else uses the descriptors, so they are closed without it.
    thread_.join();
    for (auto& c : conns_) {
        ::close(c.fd);
    }
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

void FakeQmtpServer::Wake() {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
}

void FakeQmtpServer::Listen() {
    // port_ is 0 on the first call; when SetRefusing() calls again it holds the earlier port,
    // which is asked for anew.
    listenFd_ = ListenOnLoopback(&port_, 16, port_);
    if (listenFd_ < 0) {
        return;
    }
    // A client may be gone between poll() and accept(); a blocking accept would then hold the lock
    // and stall every test thread.
    fcntl(listenFd_, F_SETFL, O_NONBLOCK);
}

void FakeQmtpServer::Run() {
    for (;;) {
        // Built anew on each round, so that connections added or dropped since the last one are
        // taken into account.
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) {
                return;
            }
            fds.push_back({wake_[0], POLLIN, 0});
            if (listenFd_ >= 0 && !refusing_) {
                fds.push_back({listenFd_, POLLIN, 0});
            }
            for (auto& c : conns_) {
                fds.push_back({c.fd, POLLIN, 0});
            }
        }
        // No time-out: the thread sleeps until a byte or a wake arrives.
        ::poll(fds.data(), fds.size(), -1);
        // The lock was free during poll(), so test threads may have dropped connections by now and
        // fds can be out of date.
        std::lock_guard<std::mutex> g(lock_);
        for (auto& p : fds) {
            if (!p.revents) {
                continue;
            }
            if (p.fd == wake_[0]) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
                continue;
            }
            if (p.fd == listenFd_) {
                int fd = ::accept(listenFd_, nullptr, nullptr);
                if (fd >= 0) {
                    int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    // The new connection is not in fds yet; its first bytes are read in the next
                    // round.
                    conns_.push_back({fd, ++accepted_, {}});
                    changed_.notify_all();
                }
                continue;
            }
            // Looked up by descriptor, not by position, since the list may have shifted since
            // poll(). A connection that has been dropped matches nothing and is skipped.
            for (size_t i = 0; i < conns_.size(); ++i) {
                if (conns_[i].fd != p.fd) {
                    continue;
                }
                uint8_t buf[65536];
                ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    // Nothing to read is no reason to drop: the number may have been closed and
                    // reused for a newer connection since poll() reported it. An end of stream or
                    // any other error drops the connection.
                    if (n < 0 && errno == EAGAIN) {
                        break;
                    }
                    DropConnLocked(i, false);
                    break;
                }
                conns_[i].in.insert(conns_[i].in.end(), buf, buf + n);
                HandleFrames(conns_[i]);
                break;
            }
        }
    }
}

// Closes and forgets one connection. Later entries move down, so a caller looping over conns_ must
// stop after this call. Wake() makes a sleeping poll() give up the closed descriptor.
void FakeQmtpServer::DropConnLocked(size_t index, bool reset) {
    if (reset) {
        // Lingering switched on with a time of zero makes close() send RST instead of an orderly
        // end.
        linger l{1, 0};
        setsockopt(conns_[index].fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conns_[index].fd);
    conns_.erase(conns_.begin() + long(index));
    changed_.notify_all();
    Wake();
}

// Takes as many whole frames as the buffer holds, since one read may bring several or only part of
// one. An unfinished frame stays in c.in until more bytes arrive.
void FakeQmtpServer::HandleFrames(Conn& c) {
    for (;;) {
        auto& in = c.in;
        // The shortest frame is a header, a checksum and one length digit.
        if (in.size() < 3) {
            return;
        }
        size_t size = 0;
        size_t i = 2;
        int shift = 0;
        bool complete = false;
        // Undoes the digits written by Frame(): C8 01 gives 72 + (1 << 7) = 200. At most four
        // digits are read, in bytes 2 to 5.
        while (i < in.size() && i < 6) {
            size |= size_t(in[i] & 0x7F) << shift;
            shift += 7;
            if (!(in[i++] & 0x80)) {
                complete = true;
                break;
            }
        }
        if (!complete) {
            return;
        }
        if (in.size() < i + size) {
            return;
        }
        QmtpReceived r;
        r.connection = c.id;
        r.header = in[0];
        r.type = in[0] >> 4;
        r.qos = (in[0] >> 1) & 3;
        uint8_t check = in[0];
        for (size_t k = 2; k < i; ++k) {
            check ^= in[k];
        }
        // Only recorded: a frame with a wrong checksum is still decoded and answered, and the test
        // judges it.
        r.checksumOk = check == in[1];
        // The frame is kept as it came over the wire, while the body copy is unscrambled below.
        r.frame.assign(in.begin(), in.begin() + long(i + size));
        r.body.assign(in.begin() + long(i), in.begin() + long(i + size));
        in.erase(in.begin(), in.begin() + long(i + size));
        Xor(r.body);
        Cursor cur{r.body};
        switch (r.type) {
        case 1:
            r.protocol = cur.Str();
            r.version = cur.U8();
            r.flags = cur.U8();
            // The keep-alive is read low byte first, unlike the other numbers here: 3C 00 means
            // 60.
            r.keepAlive = cur.U16(true);
            r.clientId = cur.Str();
            // The flags say which optional strings follow; they must be read in this order, as
            // nothing in the body marks them.
            if (r.flags & 0x04) {
                r.willTopic = cur.Str();
                r.willMessage = cur.Str();
            }
            if (r.flags & 0x80) {
                r.userName = cur.Str();
            }
            if (r.flags & 0x40) {
                r.password = cur.Str();
            }
            break;
        case 3:
        case 5: {
            if (r.body.size() >= 8) {
                // Hashed on a copy, because the received signature is still needed for the
                // comparison and for the record. It is compared with the eight hex characters that
                // start at position 16 of the digest.
                std::vector<uint8_t> zeroed = r.body;
                std::fill(zeroed.begin(), zeroed.begin() + 8, 0);
                std::string hex = CMd5::Hex(zeroed.data(), zeroed.size() - 8);
                r.signatureOk = memcmp(hex.data() + 16, r.body.data(), 8) == 0;
                cur.at = 8;
            }
            r.topic = cur.Str();
            r.targetId = cur.Str();
            r.value = cur.U16();
            // The payload has no length of its own: it is whatever follows the message id, and
            // stays empty if the fields before it were cut short.
            if (cur.ok) {
                r.payload.assign(r.body.begin() + long(cur.at), r.body.end());
            }
            break;
        }
        default:
            r.value = cur.U16();
            break;
        }
        // Recorded before the reply goes out, so a test that has seen the reply also finds the
        // frame. r is moved from here, hence back() below.
        received_.push_back(std::move(r));
        changed_.notify_all();
        Answer(c, received_.back());
    }
}

// Builds the reply for one frame from the script. The ack mode applies only to replies to PUBLISH
// and QUERY; CONNACK and ping replies have switches of their own.
void FakeQmtpServer::Answer(Conn& c, const QmtpReceived& r) {
    std::vector<uint8_t> reply;
    bool isAck = false;
    switch (r.type) {
    case 1: {
        if (connackSilent_) {
            return;
        }
        std::vector<uint8_t> body;
        // The short form has an empty body, 20 20 00 on the wire, and leaves the queued codes for
        // later CONNECTs, as the silent mode does.
        if (!connackShort_) {
            int code = connackDefault_;
            if (!connackQueue_.empty()) {
                code = connackQueue_.front();
                connackQueue_.pop_front();
            }
            PutU16(body, uint16_t(code));
            // The user id follows only an accepting code.
            if (code == 0) {
                PutString(body, userId_);
            }
        }
        reply = Frame(0x20, body);
        break;
    }
    case 3: {
        if (r.qos == 0) {
            return;
        }
        std::vector<uint8_t> body;
        PutU16(body, r.value);
        PutU32(body, serverTime_);
        PutU16(body, pubackStatus_);
        reply = Frame(0x40, body);
        isAck = true;
        break;
    }
    case 5: {
        std::vector<uint8_t> body;
        PutU16(body, r.value);
        PutU32(body, serverTime_);
        PutU16(body, queryStatus_);
        body.insert(body.end(), queryPayload_.begin(), queryPayload_.end());
        reply = Frame(uint8_t(0x60 | queryQos_ << 1), body);
        isAck = true;
        break;
    }
    case 12:
        if (!pingAnswer_) {
            return;
        }
        // With no body the only digit is 0, so the checksum equals the header.
        reply = {0xD0, 0xD0, 0x00};
        break;
    default:
        return;
    }
    if (isAck && ackMode_ == AckMode::Silent) {
        return;
    }
    if (isAck && ackMode_ == AckMode::Late) {
        late_.push_back({c.fd, reply});
        return;
    }
    WriteLocked(c.fd, reply);
    if (isAck && ackMode_ == AckMode::Duplicate) {
        WriteLocked(c.fd, reply);
    }
}

void FakeQmtpServer::WriteLocked(int fd, const std::vector<uint8_t>& bytes) {
    if (split_) {
        // The pauses run with the lock held, so other calls wait: a 20-byte frame takes at least 4
        // ms.
        for (uint8_t b : bytes) {
            ::send(fd, &b, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return;
    }
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed send is not reported; Run() drops the connection when its own read fails or
        // ends.
        if (n <= 0) {
            return;
        }
        sent += size_t(n);
    }
}

void FakeQmtpServer::SendToNewestLocked(const std::vector<uint8_t>& bytes) {
    // Connections are appended as they are accepted, so the last one is the newest. With none open
    // the bytes are dropped silently.
    if (!conns_.empty()) {
        WriteLocked(conns_.back().fd, bytes);
    }
}

void FakeQmtpServer::QueueConnack(int code) {
    std::lock_guard<std::mutex> g(lock_);
    connackQueue_.push_back(code);
}

void FakeQmtpServer::SetDefaultConnack(int code, const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    connackDefault_ = code;
    userId_ = userId;
}

void FakeQmtpServer::SetConnackSilent(bool silent) {
    std::lock_guard<std::mutex> g(lock_);
    connackSilent_ = silent;
}

void FakeQmtpServer::SetConnackShort(bool shortBody) {
    std::lock_guard<std::mutex> g(lock_);
    connackShort_ = shortBody;
}

void FakeQmtpServer::SetPubackStatus(uint16_t status) {
    std::lock_guard<std::mutex> g(lock_);
    pubackStatus_ = status;
}

void FakeQmtpServer::SetServerTime(uint32_t seconds) {
    std::lock_guard<std::mutex> g(lock_);
    serverTime_ = seconds;
}

void FakeQmtpServer::SetAckMode(AckMode mode) {
    std::lock_guard<std::mutex> g(lock_);
    ackMode_ = mode;
}

void FakeQmtpServer::SetQueryAnswer(uint16_t status, const std::string& payload, int qos) {
    std::lock_guard<std::mutex> g(lock_);
    queryStatus_ = status;
    queryPayload_ = payload;
    queryQos_ = qos;
}

void FakeQmtpServer::SetPingAnswer(bool answer) {
    std::lock_guard<std::mutex> g(lock_);
    pingAnswer_ = answer;
}

// Sends the held replies in the order they were held. Those whose descriptor is no longer open are
// discarded, and the list is emptied either way.
void FakeQmtpServer::ReleaseLate() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [fd, bytes] : late_) {
        for (auto& c : conns_) {
            if (c.fd == fd) {
                WriteLocked(fd, bytes);
            }
        }
    }
    late_.clear();
}

void FakeQmtpServer::SendPublish(const std::string& topic, const std::string& targetId,
                                 uint16_t messageId, const std::string& payload, int qos) {
    std::lock_guard<std::mutex> g(lock_);
    SendToNewestLocked(PublishFrame(topic, targetId, messageId, payload, qos, serverTime_));
}

void FakeQmtpServer::SendDisconnect(uint16_t reason) {
    std::vector<uint8_t> body;
    PutU16(body, reason);
    std::lock_guard<std::mutex> g(lock_);
    SendToNewestLocked(Frame(0xE0, body));
}

void FakeQmtpServer::SendPingResp() {
    std::lock_guard<std::mutex> g(lock_);
    SendToNewestLocked({0xD0, 0xD0, 0x00});
}

void FakeQmtpServer::SendRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    SendToNewestLocked(bytes);
}

// The checksums hold, 80 ^ 01 = 81 in the first frame, so a client cannot turn these away for a
// bad checksum.
void FakeQmtpServer::SendGarbage() {
    // Whole frames of the unused types 8 to 11 with made-up bodies.
    SendRaw({0x80, 0x81, 0x01, 0xFF, 0x9F, 0x9E, 0x01, 0x00, 0xB5, 0xB7, 0x02, 0x12, 0x34});
}

// The length has five digits, one more than HandleFrames() reads, and stands for 2^35 - 1 bytes
// that never follow.
void FakeQmtpServer::SendOversizedLength() {
    SendRaw({0x30, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
}

void FakeQmtpServer::SetSplitEveryByte(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    split_ = on;
}

void FakeQmtpServer::SendTwoPublishesInOneWrite(const std::string& payload1,
                                                const std::string& payload2) {
    std::lock_guard<std::mutex> g(lock_);
    auto a = PublishFrame("s_msg", "peer", 1, payload1, 0, serverTime_);
    auto b = PublishFrame("s_msg", "peer", 2, payload2, 0, serverTime_);
    a.insert(a.end(), b.begin(), b.end());
    // Splitting would break up the single write, so it is off for this one call. The lock is held
    // throughout, so no other thread sees the change.
    bool split = split_;
    split_ = false;
    SendToNewestLocked(a);
    split_ = split;
}

void FakeQmtpServer::ResetConnection() {
    std::lock_guard<std::mutex> g(lock_);
    if (!conns_.empty()) {
        DropConnLocked(conns_.size() - 1, true);
    }
}

void FakeQmtpServer::CloseConnection() {
    std::lock_guard<std::mutex> g(lock_);
    if (!conns_.empty()) {
        DropConnLocked(conns_.size() - 1, false);
    }
}

void FakeQmtpServer::SetRefusing(bool refusing) {
    std::lock_guard<std::mutex> g(lock_);
    // The socket stays bound while it does not listen, so that no client can
    // be handed this port for its own end (a loopback connect to itself).
    if (refusing && !refusing_) {
        ::shutdown(listenFd_, SHUT_RD);
    } else if (!refusing && refusing_) {
        ::close(listenFd_); // a shut-down listener cannot listen again
        Listen();
    }
    refusing_ = refusing;
    // Makes Run() rebuild its list, without the listener or with the new one. Connections already
    // open are left alone.
    Wake();
}

// Returns a copy, so the caller can read it while the server thread goes on recording.
std::vector<QmtpReceived> FakeQmtpServer::Received() {
    std::lock_guard<std::mutex> g(lock_);
    return {received_.begin(), received_.end()};
}

std::vector<QmtpReceived> FakeQmtpServer::Received(uint8_t type) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<QmtpReceived> out;
    for (auto& r : received_) {
        if (r.type == type) {
            out.push_back(r);
        }
    }
    return out;
}

// Counts accepted connections over the server's whole life; closing one does not lower it.
int FakeQmtpServer::Accepted() {
    std::lock_guard<std::mutex> g(lock_);
    return accepted_;
}

int FakeQmtpServer::OpenConnections() {
    std::lock_guard<std::mutex> g(lock_);
    return int(conns_.size());
}

// Calls done() without the lock, because conditions such as Received() take it themselves and the
// mutex is not recursive. The last check after the deadline catches a condition met during the
// final sleep, and gives one check when realMs is 0.
bool FakeQmtpServer::WaitFor(const std::function<bool()>& done, int realMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Records are never cleared, so count includes frames from earlier connections: to wait for one
// more, pass the present number plus one.
bool FakeQmtpServer::WaitForFrames(uint8_t type, size_t count, int realMs) {
    return WaitFor([&] { return Received(type).size() >= count; }, realMs);
}

bool FakeQmtpServer::WaitForAccepted(int count, int realMs) {
    return WaitFor([&] { return Accepted() >= count; }, realMs);
}

} // namespace testbed
