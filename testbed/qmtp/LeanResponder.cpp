#include "LeanResponder.h"

#include "LoopbackSockets.h"
#include "QmtpCodec.h"
#include "QmtpWire.h"

#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

namespace qm = qmtp;

LeanResponder::LeanResponder(std::string queryPayload, Refuses refuses, uint16_t status)
    : connack_(qm::Connack(refuses == Refuses::Login ? status : 0, "me")),
      queryPayload_(std::move(queryPayload)), refuses_(refuses),
      refusal_(refuses == Refuses::Requests ? status : 0) {
    listen_ = ListenOnLoopback(&port_, 4);
    thread_ = std::thread([this] { Run(); });
}

LeanResponder::~LeanResponder() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    // The thread may be reading a connection the client keeps open (a channel waiting for an
    // answer, or one whose login was refused): its read ends here, and the connection is
    // closed once the thread has let go of it.
    const int serving = serving_.exchange(-2);
    if (serving >= 0)
        shutdown(serving, SHUT_RDWR);
    thread_.join();
    if (serving >= 0)
        close(serving);
}

void LeanResponder::Run() {
    for (;;) {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        int none = -1;
        if (!serving_.compare_exchange_strong(none, fd)) { // the end has begun
            close(fd);
            return;
        }
        SetNoDelay(fd);
        Serve(fd);
        int served = fd;
        if (!serving_.compare_exchange_strong(served, -1))
            return; // the end has begun: it closes the connection
        close(fd);
    }
}

namespace {

struct Head {
    uint8_t type = 0;
    uint8_t qos = 0;
    uint16_t messageId = 0;
    size_t size = 0; // the whole frame
};

enum class Peek { Frame, NeedMore, Broken };

// Reads a frame's type, qos and message id in place: the fixed header, the
// length digits and, of a PUBLISH or QUERY body, only the bytes up to the id,
// unscrambled on the fly. No copy, no signature check: a real server's work is
// not the client's cost.
Peek PeekFrame(const uint8_t* p, size_t n, Head& h) {
    if (n < 3) {
        return Peek::NeedMore;
    }
    size_t i = 2, body = 0;
    for (int shift = 0;; shift += 7) {
        if (i >= n) {
            return Peek::NeedMore;
        }
        if (i >= 6) {
            return Peek::Broken;
        }
        body |= size_t(p[i] & 0x7F) << shift;
        if (!(p[i++] & 0x80)) {
            break;
        }
    }
    if (body > qm::kMaxBody) {
        return Peek::Broken;
    }
    if (n < i + body) {
        return Peek::NeedMore;
    }
    h.type = p[0] >> 4;
    h.qos = (p[0] >> 1) & 3;
    h.size = i + body;
    h.messageId = 0;
    if (h.type == qm::kPublish || h.type == qm::kQuery) {
        const uint8_t* b = p + i;
        auto at = [&](size_t k) { return uint8_t(b[k] ^ qm::wire::kKey[k % 8]); };
        size_t k = 8; // the signature
        for (int text = 0; text < 2; ++text) {
            if (k + 2 > body) {
                return Peek::Broken;
            }
            k += 2 + (size_t(at(k)) << 8 | at(k + 1));
        }
        if (k + 2 > body) {
            return Peek::Broken;
        }
        h.messageId = uint16_t(at(k) << 8 | at(k + 1));
    }
    return Peek::Frame;
}

} // namespace

void LeanResponder::Serve(int fd) {
    // A PUBACK is the same frame but for its id: built once, the id written in.
    std::vector<uint8_t> puback = qm::Puback(0, 1'700'000'000, refusal_);
    std::vector<uint8_t> in;
    uint8_t buf[65536];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return;
        in.insert(in.end(), buf, buf + r);
        size_t done = 0;
        Head h;
        Peek peek;
        while ((peek = PeekFrame(in.data() + done, in.size() - done, h)) == Peek::Frame) {
            done += h.size;
            const std::vector<uint8_t>* out = nullptr;
            std::vector<uint8_t> answer;
            if (h.type != qm::kConnect && refuses_ == Refuses::Answers) {
                continue;
            }
            switch (h.type) {
            case qm::kConnect:
                out = &connack_;
                break;
            case qm::kPublish:
                if (h.qos > 0) {
                    puback[3] = uint8_t(h.messageId >> 8) ^ qm::wire::kKey[0];
                    puback[4] = uint8_t(h.messageId & 0xFF) ^ qm::wire::kKey[1];
                    out = &puback;
                }
                break;
            case qm::kQuery:
                answer = refusal_ ? qm::QueryAck(h.messageId, 1'700'000'000, refusal_, "")
                                  : qm::QueryAck(h.messageId, 1'700'000'000, 0, queryPayload_);
                out = &answer;
                break;
            case qm::kPingReq:
                answer = qm::PingResp();
                out = &answer;
                break;
            default:
                break;
            }
            if (out && send(fd, out->data(), out->size(), MSG_NOSIGNAL) <= 0)
                return;
        }
        if (peek == Peek::Broken)
            return;
        in.erase(in.begin(), in.begin() + long(done));
    }
}

} // namespace testbed
