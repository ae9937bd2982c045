// A small event-driven framework for TCP client sockets. A handler keeps the
// registry of sockets, runs one poll() pass at a time and then works through
// the sockets that asked for attention: finished connects, time-outs, connect
// retries and closes. One handler and its sockets belong to one thread; only
// SendBuf, Close and Wake may be called from other threads. The handler only
// ever watches TCP sockets, so its registry holds TcpSocket and needs no cast
// to reach the connect and output state.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

class Exception : public std::exception {
public:
    explicit Exception(std::string text) : text_(std::move(text)) {}
    std::string Text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Host text to IPv4 address: a dotted quad without a lookup, else the resolver.
bool u2ip(const std::string& host, in_addr* out);

class Ipv4Address {
public:
    Ipv4Address(in_addr address, uint16_t port);
    // Resolves the host text through the stack's resolver; unusable when that fails.
    Ipv4Address(const std::string& host, uint16_t port);
    const sockaddr* RawAddress() const { return reinterpret_cast<const sockaddr*>(&sa_); }
    socklen_t RawLength() const { return sizeof sa_; }
    uint16_t PortNumber() const { return ntohs(sa_.sin_port); }
    std::string ToText(bool withPort) const;
    bool Usable() const { return valid_; }

private:
    sockaddr_in sa_{};
    bool valid_ = false;
};

class SocketHandler;

class QXSocket {
public:
    explicit QXSocket(SocketHandler& handler);
    virtual ~QXSocket();
    QXSocket(const QXSocket&) = delete;
    QXSocket& operator=(const QXSocket&) = delete;

    virtual void Close();
    virtual bool IsWritable() const;
    virtual int SendBuf(const void* bytes, size_t length) = 0;

    // Events, called on the handler's thread.
    virtual void OnRead() {}
    virtual void OnWrite() {}
    virtual void OnSelectException();
    virtual void OnDelete() {}
    virtual void OnConnect() {}
    virtual void OnConnectFailed() {}
    virtual bool ConnectRetryAllowed() { return true; }
    virtual void OnPeerGone() {}
    virtual void OnPeerGoneWithCause(int /*cause*/, int /*error*/) {}
    virtual void ConnectTimedOut() {}

    int GetSocket() const { return fd_.load(); }
    uint64_t UniqueId() const { return uid_; }
    SocketHandler& Handler() { return handler_; }

    void SetCloseAndDelete();
    bool CloseAndDelete() const { return closeAndDelete_.load(); }
    // The connection is lost: what is queued is not worth waiting for.
    void DropOutputOnClose();
    // Marked for closing, and still within the grace period that lets queued
    // output go out first.
    bool FlushingBeforeClose(int64_t nowMs) const;
    bool IsConnected() const { return connected_.load(); }
    bool Lost() const { return lost_.load(); }
    // n seconds from now; 0 disarms.
    void ArmTimeout(int seconds);
    void SetRetryClientConnect(bool on) { retryClientConnect_ = on; }
    bool RetryClientConnect() const { return retryClientConnect_; }

protected:
    friend class SocketHandler;
    void CloseDescriptorLocked();

    SocketHandler& handler_;
    // Guards the descriptor's end and the output queue: sends come from the
    // callers' threads as well as from the handler's.
    mutable std::mutex outputLock_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> closeAndDelete_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> lost_{false};
    std::atomic<bool> connecting_{false};
    // Guards closeMarkMs_ and flushBeforeClose_: a close is marked on callers'
    // threads (a failed send, a DISCONNECT) and acted on by the handler's.
    mutable std::mutex closeLock_;
    int64_t closeMarkMs_ = 0;
    int64_t timeoutStart_ = 0;
    int timeoutLimit_ = 0;
    uint64_t uid_;
    bool callOnConnect_ = false;
    bool retryClientConnect_ = false;
    bool flushBeforeClose_ = true;
    bool shutDown_ = false;
};

class TcpSocket : public QXSocket {
public:
    static constexpr size_t kBlock = 20480;
    static constexpr int kConnectTimeout = 5;

    explicit TcpSocket(SocketHandler& handler) : QXSocket(handler) {}

    // Starts a non-blocking connect; false when it failed at once.
    bool Open(const Ipv4Address& address);
    bool Open(const std::string& host, uint16_t port);

    void Close() override;
    bool IsWritable() const override;
    // 0 sent or queued; -3 queued until the connect is reported; -2 not ready;
    // -1 send error.
    int SendBuf(const void* bytes, size_t length) override;
    void OnRead() override;
    void OnWrite() override;
    void ConnectTimedOut() override;

    virtual void OnRawData(const uint8_t* /*bytes*/, size_t /*length*/) {}
    virtual void OnOutputEmpty() {}

    bool Connecting() const { return connecting_.load(); }
    // Read by the handler every turn without taking the output lock.
    bool OutputQueued() const { return outputQueued_.load(std::memory_order_acquire); }

    // Opens again at the address of the last Open.
    bool Reopen();

protected:
    // Sends what is queued as far as the system takes it; the error of a send
    // that failed (the connection is then marked lost), else 0.
    int SendQueuedLocked();
    // Sends bytes as far as the system takes them without waiting; the count
    // taken. A failed send sets *error and marks the connection lost.
    size_t SendSomeLocked(const uint8_t* bytes, size_t length, int* error);
    // Called with outputLock_ held after output_ or outputSent_ changed.
    void NoteOutputLocked() {
        outputQueued_.store(outputSent_ < output_.size(), std::memory_order_release);
    }

    std::unique_ptr<Ipv4Address> clientRemote_;
    std::vector<uint8_t> output_; // queued bytes not yet taken by the system
    size_t outputSent_ = 0;
    std::atomic<bool> outputQueued_{false}; // outputSent_ < output_.size(), for the handler
    uint8_t readBuffer_[kBlock];
};

class SocketHandler {
public:
    static constexpr size_t kSocketLimit = 1024;

    SocketHandler();
    virtual ~SocketHandler();
    SocketHandler(const SocketHandler&) = delete;
    SocketHandler& operator=(const SocketHandler&) = delete;

    // Registered at the start of the next pass.
    void Add(TcpSocket* socket);
    // Forgets a socket (on the handler's thread, or when the loop has stopped).
    void Remove(TcpSocket* socket);
    // One pass; returns the poll() count.
    int Select(long seconds, long microseconds);
    int SelectMs(int ms);
    size_t SocketCount() const { return registry_.size() + add_.size() + delete_.size(); }
    // Ends a pass that is waiting in poll(); any thread.
    void Wake();

private:
    void RegisterPending();
    void DropSocket(TcpSocket* socket);
    void ReportConnects();
    void ExpireTimeouts();
    void RetryConnects();
    void CloseMarked();
    void DropErased();

    std::map<int, TcpSocket*> registry_;
    std::vector<TcpSocket*> add_;
    std::vector<TcpSocket*> delete_;
    std::vector<TcpSocket*> erase_;
    // One pass's poll set and the socket behind each entry after the wake pipe,
    // kept between passes so that a pass allocates nothing once they have grown.
    std::vector<pollfd> pollFds_;
    std::vector<TcpSocket*> polled_;
    std::vector<TcpSocket*> passScratch_;
    int64_t lastTimeoutCheck_ = -1;
    int wakePipe_[2] = {-1, -1};
};

class MyHandler : public SocketHandler {
public:
    bool quit = false;
};
