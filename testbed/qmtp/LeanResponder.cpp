#include "LeanResponder.h"

#include "LoopbackSockets.h"
#include "QmtpCodec.h"

#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

namespace qm = qmtp;

LeanResponder::LeanResponder(std::string queryPayload)
    : connack_(qm::Connack(0, "me")), queryPayload_(std::move(queryPayload)) {
    listen_ = ListenOnLoopback(&port_, 4);
    thread_ = std::thread([this] { Run(); });
}

LeanResponder::~LeanResponder() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
}

void LeanResponder::Run() {
    for (;;) {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0)
            return;
        SetNoDelay(fd);
        Serve(fd);
        close(fd);
    }
}

void LeanResponder::Serve(int fd) {
    std::vector<uint8_t> in;
    uint8_t buf[65536];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return;
        in.insert(in.end(), buf, buf + r);
        qm::Frame f;
        while (qm::TakeFrame(in, qm::Direction::FromClient, f) == qm::Cut::Frame) {
            std::vector<uint8_t> out;
            switch (f.type) {
            case qm::kConnect:
                out = connack_;
                break;
            case qm::kPublish:
                if (f.qos > 0)
                    out = qm::Puback(f.messageId, 1'700'000'000, 0);
                break;
            case qm::kQuery:
                out = qm::QueryAck(f.messageId, 1'700'000'000, 0, queryPayload_);
                break;
            case qm::kPingReq:
                out = qm::PingResp();
                break;
            default:
                break;
            }
            if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
    }
}

} // namespace testbed
