// A fake QMTP server on 127.0.0.1 for tests and the testbed. It decodes frames
// on its own code path (checking the checksum and the PUBLISH/QUERY signature),
// answers as scripted, has named failure modes, and records what it received.
// It accepts again after every close.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

struct QmtpReceived {
    int connection = 0; // 1 for the first accepted connection
    uint8_t header = 0;
    uint8_t type = 0;
    uint8_t qos = 0;
    bool checksumOk = false;
    bool signatureOk = false; // PUBLISH and QUERY
    std::vector<uint8_t> frame;
    std::vector<uint8_t> body; // unscrambled
    // CONNECT
    std::string protocol;
    uint8_t version = 0;
    uint8_t flags = 0;
    uint16_t keepAlive = 0;
    std::string clientId, willTopic, willMessage, userName, password;
    // PUBLISH, QUERY
    std::string topic, targetId;
    std::vector<uint8_t> payload;
    // PUBLISH, QUERY, PUBACK, QUERYCONFIRM: message id; DISCONNECT: reason
    uint16_t value = 0;
};

enum class AckMode {
    Answer,    // acknowledge at once
    Silent,    // never acknowledge
    Late,      // hold until ReleaseLate()
    Duplicate, // acknowledge twice
};

class FakeQmtpServer {
public:
    FakeQmtpServer();
    ~FakeQmtpServer();
    FakeQmtpServer(const FakeQmtpServer&) = delete;
    FakeQmtpServer& operator=(const FakeQmtpServer&) = delete;

    uint16_t Port() const { return port_; }

    // CONNACK: the codes queued are used first, one per CONNECT, then the default.
    void QueueConnack(int code);
    void SetDefaultConnack(int code, const std::string& userId = "user1");
    void SetConnackSilent(bool silent);
    void SetConnackShort(bool shortBody); // a CONNACK without its code
    void SetPubackStatus(uint16_t status);
    void SetServerTime(uint32_t seconds);
    void SetAckMode(AckMode mode);
    void SetQueryAnswer(uint16_t status, const std::string& payload, int qos);
    void SetPingAnswer(bool answer);
    void ReleaseLate();

    // Sent to the newest open connection.
    void SendPublish(const std::string& topic, const std::string& targetId, uint16_t messageId,
                     const std::string& payload, int qos);
    void SendDisconnect(uint16_t reason);
    void SendPingResp();
    void SendRaw(const std::vector<uint8_t>& bytes);
    void SendGarbage();
    void SendOversizedLength();
    // Every later frame goes out one byte per write.
    void SetSplitEveryByte(bool on);
    // Two whole frames in one write.
    void SendTwoPublishesInOneWrite(const std::string& payload1, const std::string& payload2);
    void ResetConnection(); // RST
    void CloseConnection();
    // Stops listening (connects are refused) or listens again on the same port.
    void SetRefusing(bool refusing);

    // Frame encoders of this server (for tests that script raw bytes).
    static std::vector<uint8_t> Frame(uint8_t header, std::vector<uint8_t> body);
    static std::vector<uint8_t> PublishFrame(const std::string& topic, const std::string& targetId,
                                             uint16_t messageId, const std::string& payload,
                                             int qos, uint32_t serverTime);

    std::vector<QmtpReceived> Received();
    std::vector<QmtpReceived> Received(uint8_t type);
    int Accepted();
    int OpenConnections();
    bool WaitFor(const std::function<bool()>& done, int realMs = 5000);
    bool WaitForFrames(uint8_t type, size_t count, int realMs = 5000);
    bool WaitForAccepted(int count, int realMs = 5000);

private:
    struct Conn {
        int fd;
        int id;
        std::vector<uint8_t> in;
    };
    void Run();
    void Listen();
    void HandleFrames(Conn& c);
    void Answer(Conn& c, const QmtpReceived& r);
    void WriteLocked(int fd, const std::vector<uint8_t>& bytes);
    void SendToNewestLocked(const std::vector<uint8_t>& bytes);
    void DropConnLocked(size_t index, bool reset);
    // Ends the server thread's poll() so that it sees a changed set of descriptors.
    void Wake();

    std::mutex lock_; // guards everything below
    std::condition_variable changed_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    bool stop_ = false;
    std::vector<Conn> conns_;
    int accepted_ = 0;
    std::deque<QmtpReceived> received_; // a deque: records are never copied to grow
    std::deque<int> connackQueue_;
    int connackDefault_ = 0;
    std::string userId_ = "user1";
    bool connackSilent_ = false;
    bool connackShort_ = false;
    uint16_t pubackStatus_ = 0;
    uint32_t serverTime_ = 1700000000;
    AckMode ackMode_ = AckMode::Answer;
    uint16_t queryStatus_ = 0;
    std::string queryPayload_ = "answer";
    int queryQos_ = 0;
    bool pingAnswer_ = true;
    bool split_ = false;
    bool refusing_ = false;
    std::vector<std::pair<int, std::vector<uint8_t>>> late_;
    std::thread thread_;
};

} // namespace testbed
