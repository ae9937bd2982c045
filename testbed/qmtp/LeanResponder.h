// The leanest QMTP peer, for benchmarks: one thread with blocking reads on one
// connection at a time, a prebuilt CONNACK, a PUBACK built from each message id,
// a fixed QUERYACK payload and PINGRESP. It records nothing, checks nothing and
// takes no lock, so a round trip through it measures the client. A refusing one shows that a
// bench fails when its work is refused: it answers every PUBLISH and QUERY with its
// `status` and no payload (Requests), the CONNECT with `status` as the CONNACK's code
// (Login), or the CONNECT and then nothing (Answers: a server that hangs once the client is
// in). Its end closes the connection it serves, whether or not the client still holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

class LeanResponder {
public:
    enum class Refuses { Nothing, Requests, Login, Answers };

    explicit LeanResponder(std::string queryPayload = "answer", Refuses refuses = Refuses::Nothing,
                           uint16_t status = 403);
    ~LeanResponder();
    LeanResponder(const LeanResponder&) = delete;
    LeanResponder& operator=(const LeanResponder&) = delete;

    uint16_t Port() const { return port_; }

private:
    void Run();
    void Serve(int fd);

    std::vector<uint8_t> connack_;
    std::string queryPayload_;
    Refuses refuses_ = Refuses::Nothing;
    uint16_t refusal_ = 0; // the PUBACK and QUERYACK status
    int listen_ = -1;
    std::atomic<int> serving_{-1}; // the connection being served
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace testbed
