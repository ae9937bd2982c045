// The leanest QMTP peer, for benchmarks: one thread with blocking reads on one
// connection at a time, a prebuilt CONNACK, a PUBACK built from each message id,
// a fixed QUERYACK payload and PINGRESP. It records nothing, checks nothing and
// takes no lock, so a round trip through it measures the client.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

class LeanResponder {
public:
    explicit LeanResponder(std::string queryPayload = "answer");
    ~LeanResponder();
    LeanResponder(const LeanResponder&) = delete;
    LeanResponder& operator=(const LeanResponder&) = delete;

    uint16_t Port() const { return port_; }

private:
    void Run();
    void Serve(int fd);

    std::vector<uint8_t> connack_;
    std::string queryPayload_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace testbed
