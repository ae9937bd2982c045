// One QMTP connection over TCP: logs in with CONNECT, numbers and sends PUBLISH
// and QUERY, keeps the packets that await an acknowledgement, answers every
// caller exactly once, combines identical waiting queries, answers the server's
// PUBLISH and QUERYACK, pings, and reacts to environment events.
#pragma once

#include "ICallback.h"
#include "QmtpPacket.h"
#include "SocketFramework.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CQmtpWork;

// One entry of the waiting table. Answers its combined callbacks first, in the
// order they were combined, then its target.
class CQmtpSendWaitting : public ICallback {
public:
    CQmtpSendWaitting(int64_t sendMs, ICallback* target, std::string key)
        : sendMs_(sendMs), target_(target), key_(std::move(key)) {}
    void Callme(const uint8_t* bytes, size_t length) override;
    void Error(int code, const char* text) override;

    int64_t SendMs() const { return sendMs_; }
    const std::string& Key() const { return key_; }
    void Combine(ICallback* callback) { combined_.push_back(callback); }

private:
    int64_t sendMs_;
    ICallback* target_;
    std::string key_; // empty for PUBLISH
    std::vector<ICallback*> combined_;
};

// Stands in front of the channel's connect callback: each connection attempt
// reports at most one final result, and a channel being destroyed reports none.
class CConnectCallbackProxy : public ICallback {
public:
    explicit CConnectCallbackProxy(CQmtpWork* work) : work_(work) {}
    void Callme(const uint8_t* bytes, size_t length) override;
    void Error(int code, const char* text) override;

private:
    CQmtpWork* work_;
    std::atomic<int> errors_{0};
};

class CQxSocket : public TcpSocket {
public:
    static constexpr int64_t kConnackTimeoutMs = 10'000;
    static constexpr int64_t kAckTimeoutMs = 30'000;
    static constexpr int64_t kPingAnswerMs = 300'000;

    // Keeps its handler alive: callers' threads may still wake it after the
    // channel thread let go of both.
    CQxSocket(std::shared_ptr<SocketHandler> handler, CQmtpWork* work, int reconnected);
    ~CQxSocket() override;

    // Caller threads.
    void SendQmtpPublish(const std::string& topic, const std::string& targetId, int qos, int flag,
                         const void* payload, size_t size, ICallback* callback);
    void SendQmtpQuery(const std::string& topic, const std::string& targetId, int qos, int flag,
                       const void* payload, size_t size, ICallback* command);
    void NotifyEnvironmentChange(int event, const char* text, ICallback* callback);
    void SendQmtpDisconnect(int reason);

    // Channel thread, once per turn or on the ping timer.
    void SendQmtpPing();
    void CheckPingResp();
    void CheckQmtpConnectState();
    void ScanWaittingList();
    // Answers every waiting packet with 900 "ack timeout".
    void EraseWaittingList();

    // Socket events.
    void OnConnect() override;
    void OnConnectFailed() override;
    void OnRawData(const uint8_t* bytes, size_t length) override;
    void OnDelete() override;

    // stored: the waiting entry was already made under the table lock.
    virtual int SendPackage(CQmtpPackage& packet, const std::string& key, bool stored);

    int ConnectState() const { return connectState_.load(); }
    bool Ready() const { return ready_.load(); }

private:
    void SendQmtpConnect();
    void ProcessQmtpPackage(_tagQmtpFrame& frame);
    void SendQmtpPublishAck(uint16_t messageId);
    void SendQmtpQueryConfirm(uint16_t messageId);
    std::unique_ptr<CQmtpSendWaitting> FindAndEraseWaittingPackage(uint16_t messageId);
    // Stores a new entry; one it replaces under the same id is set aside to be
    // answered by the next scan.
    void StoreWaitingLocked(uint16_t messageId, ICallback* callback, const std::string& key);
    bool Refuse(const char* what, size_t size, ICallback* callback);

    std::shared_ptr<SocketHandler> handlerKeep_;
    CQmtpWork* work_;
    CConnectCallbackProxy proxy_;
    // Guards the waiting table and the message id counter.
    std::mutex tableLock_;
    std::map<uint16_t, std::unique_ptr<CQmtpSendWaitting>> waiting_;
    std::vector<std::unique_ptr<CQmtpSendWaitting>> displaced_; // to be answered 900
    // No entry of waiting_ expires before this time (it may be earlier than
    // needed after answers took entries away, never later).
    int64_t nextExpiryMs_ = INT64_MAX;
    uint16_t messageId_ = 0;

    std::atomic<int> connectState_{0};
    std::atomic<int64_t> lastSendMs_{0};
    std::atomic<bool> pingAnswered_{true};
    std::atomic<int64_t> pingSentMs_{0};
    int reconnected_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> ignoringInput_{false};

    CInputRing ring_;
    std::optional<_tagQmtpFrame> pending_;
};
