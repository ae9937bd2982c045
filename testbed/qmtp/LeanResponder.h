// The leanest QMTP peer, for benchmarks: one thread with blocking reads on one
// connection at a time, a prebuilt CONNACK, a PUBACK built from each message id,
// a fixed QUERYACK payload and PINGRESP. It records nothing, checks nothing and
// takes no lock, so a round trip through it measures the client. A refusing one (a
// non-zero `refusal`) answers every PUBLISH and QUERY with that status and no payload, so
// that a bench shows it fails when its work is refused.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

class LeanResponder {
public:
    explicit LeanResponder(std::string queryPayload = "answer", uint16_t refusal = 0);
    ~LeanResponder();
    LeanResponder(const LeanResponder&) = delete;
    LeanResponder& operator=(const LeanResponder&) = delete;

    uint16_t Port() const { return port_; }

private:
    void Run();
    void Serve(int fd);

    std::vector<uint8_t> connack_;
    std::string queryPayload_;
    uint16_t refusal_ = 0;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace testbed
