// A scripted QMTP client for the messaging server's tests: a blocking loopback
// socket, frames built and read with the testbed's codec. Frames that arrive while
// the peer waits for another one are kept for later Next() calls.
#pragma once

#include "QmtpCodec.h"

#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

// Request methods encode a frame and send it. Every wait then runs through Pump, which moves bytes
// from the socket into in_ and cuts whole server frames out of them into frames_. Find takes
// frames out of that queue by type, topic or message id, so answers may arrive in another order
// than the test asks for them. Once the connection has ended, nothing more is read, but frames
// already queued can still be fetched. There is no lock, so a peer belongs to one thread at a
// time.
class QmtpPeer {
public:
    // A failed connect does not throw: it only leaves connected_ false, so a test has to ask
    // Connected() itself.
    explicit QmtpPeer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~QmtpPeer() { ::close(fd_); }
    // The destructor closes fd_, so a copy would close the same descriptor twice.
    QmtpPeer(const QmtpPeer&) = delete;
    QmtpPeer& operator=(const QmtpPeer&) = delete;

    bool Connected() const { return connected_; }

    // send may take only part of the bytes, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a write to a closed connection into an error instead of a SIGPIPE that would end the
    // test process. An error ends the write without a report.
    void Write(const std::vector<uint8_t>& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += size_t(n);
        }
    }

    // CONNECT with the token as password; the CONNACK, if one comes.
    std::optional<qmtp::Frame> Login(const std::string& token) {
        Write(qmtp::Connect("device", "appkey", token));
        return Next(qmtp::kConnack);
    }

    // Publishes and queries draw their ids from one counter, raised before use: the first frame
    // gets 1, and 0 comes up only after 65535.
    uint16_t Publish(const std::string& topic, const std::string& target,
                     const std::string& payload, int qos = 1) {
        Write(qmtp::ClientPublish(topic, target, ++messageId_, payload, qos));
        return messageId_;
    }
    // Waits for the PUBACK with this very id, so one for an earlier Publish stays queued instead
    // of being taken for this answer.
    std::optional<qmtp::Frame> PublishAndAck(const std::string& topic, const std::string& target,
                                             const std::string& payload) {
        uint16_t id = Publish(topic, target, payload);
        return NextWithId(qmtp::kPuback, id);
    }
    uint16_t SendQuery(const std::string& topic, const std::string& target,
                       const std::string& payload) {
        Write(qmtp::ClientQuery(topic, target, ++messageId_, payload, 0));
        return messageId_;
    }
    std::optional<qmtp::Frame> Query(const std::string& topic, const std::string& target,
                                     const std::string& payload, int realMs = 3000) {
        uint16_t id = SendQuery(topic, target, payload);
        return NextWithId(qmtp::kQueryAck, id, realMs);
    }

    // The next frame of the type (any type when 0), waiting at most realMs.
    std::optional<qmtp::Frame> Next(uint8_t type = 0, int realMs = 3000,
                                    const std::string& topic = "") {
        return Find(
            [&](const qmtp::Frame& f) {
                // A type of 0 and an empty topic each match everything.
                return (!type || f.type == type) && (topic.empty() || f.topic == topic);
            },
            realMs);
    }
    std::optional<qmtp::Frame> NextWithId(uint8_t type, uint16_t id, int realMs = 3000) {
        return Find([&](const qmtp::Frame& f) { return f.type == type && f.messageId == id; },
                    realMs);
    }
    std::optional<qmtp::Frame> NextPush(const std::string& topic, int realMs = 3000) {
        return Next(qmtp::kPublish, realMs, topic);
    }

    // True when the server closed the connection (EOF or reset) within realMs.
    bool Closed(int realMs = 3000) {
        // Frames that come in during this wait are queued as usual and can be read with Next
        // afterwards.
        Pump(realMs, [&] { return closed_; });
        return closed_;
    }
    // Tells the two ends apart once a wait has seen the connection end: false after an orderly
    // EOF, true after ECONNRESET.
    bool WasReset() const { return reset_; }
    // Bytes received that form no frame yet.
    size_t Pending() const { return in_.size(); }

private:
    // Takes the oldest matching frame out of the queue and leaves the others in their order. The
    // scan returns right after erase, which invalidates the iterator.
    template <typename Match> std::optional<qmtp::Frame> Find(Match match, int realMs) {
        std::optional<qmtp::Frame> found;
        auto take = [&] {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                if (match(*it)) {
                    found = *it;
                    frames_.erase(it);
                    return true;
                }
            }
            return false;
        };
        Pump(realMs, take);
        return found;
    }

    // Runs until done() holds, the connection ends or the time is up. done() is asked before the
    // clock and closed_, so a queued frame is found even with realMs 0 or after the close. The
    // deadline is fixed once, so unrelated frames do not prolong the wait.
    template <typename Done> void Pump(int realMs, Done done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!done() && !closed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                return;
            }
            pollfd p{fd_, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the top, where the deadline decides.
            if (::poll(&p, 1, int(left)) != 1) {
                continue;
            }
            uint8_t buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                reset_ = n < 0 && errno == ECONNRESET;
                closed_ = true;
                return;
            }
            // A chunk may end inside a frame or hold several: whole frames are cut off the front,
            // and the rest waits in in_ for the next bytes.
            in_.insert(in_.end(), buf, buf + n);
            for (;;) {
                qmtp::Frame f;
                if (qmtp::TakeFrame(in_, qmtp::Direction::FromServer, f) != qmtp::Cut::Frame) {
                    break;
                }
                frames_.push_back(f);
            }
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    bool reset_ = false;
    uint16_t messageId_ = 0;
    std::vector<uint8_t> in_;
    std::deque<qmtp::Frame> frames_;
};

} // namespace testbed
