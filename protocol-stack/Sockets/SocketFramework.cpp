/*
 * Drives non-blocking TCP sockets from one poll loop. Open starts a connect and Add queues the
 * socket; the next SelectMs pass registers it by descriptor, polls, dispatches reads and writes,
 * and then reports connects, expires timeouts, retries, closes and drops, in that order. SendBuf
 * may run on other threads: it sends directly, keeps the remainder in output_ under outputLock_,
 * and wakes the pass. SetCloseAndDelete is a request that the pass carries out, ending in
 * OnDelete. The handler does not free its sockets; a socket being destroyed has to leave it
 * through Remove.
 */
#include "SocketFramework.h"

#include "QxEnv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Shared by the sockets of all handlers, so ids do not repeat between handlers.
std::atomic<uint64_t> g_nextUid{1};

void LogError(const QXSocket* s, const char* context, int code, const char* text) {
    if (s) {
        QX_CHANNEL_LOG(" fd %d :: %s: %d %s\n", s->GetSocket(), context, code, text);
    } else {
        QX_CHANNEL_LOG(" %s: %d %s\n", context, code, text);
    }
}
} // namespace

bool u2ip(const std::string& host, in_addr* out) {
    return qx::Resolve(host, out);
}

Ipv4Address::Ipv4Address(in_addr address, uint16_t port) : valid_(true) {
    sa_.sin_family = AF_INET;
    sa_.sin_addr = address;
    sa_.sin_port = htons(port);
}

// The lookup runs inside the constructor and can block. A failure is kept in valid_, not thrown,
// and Open turns such an address away.
Ipv4Address::Ipv4Address(const std::string& host, uint16_t port) {
    sa_.sin_family = AF_INET;
    sa_.sin_port = htons(port);
    valid_ = u2ip(host, &sa_.sin_addr);
}

std::string Ipv4Address::ToText(bool withPort) const {
    const auto* b = reinterpret_cast<const uint8_t*>(&sa_.sin_addr);
    char text[32];
    if (withPort) {
        snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], PortNumber());
    } else {
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    return text;
}

QXSocket::QXSocket(SocketHandler& handler) : handler_(handler), uid_(g_nextUid++) {}

QXSocket::~QXSocket() {
    std::lock_guard<std::mutex> guard(outputLock_);
    CloseDescriptorLocked();
}

// Call with outputLock_ held. fd_ becomes -1 before the descriptor is closed, so a later reader
// does not pick up a number the system may hand out again, and a second call finds nothing to
// close.
void QXSocket::CloseDescriptorLocked() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

void QXSocket::Close() {
    std::lock_guard<std::mutex> guard(outputLock_);
    if (fd_.load() < 0) {
        LogError(this, "Socket::Close", 0, "file descriptor invalid");
    }
    CloseDescriptorLocked();
}

bool QXSocket::IsWritable() const {
    return fd_.load() >= 0 && !closeAndDelete_.load();
}

void QXSocket::OnSelectException() {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd_.load(), SOL_SOCKET, SO_ERROR, &err, &len);
    LogError(this, "exception on select", err, strerror(err));
    SetCloseAndDelete();
}

// The first mark alone sets the time. Later calls leave it, so repeated marks cannot stretch the
// flush period measured in FlushingBeforeClose.
void QXSocket::SetCloseAndDelete() {
    std::lock_guard<std::mutex> guard(closeLock_);
    if (!closeAndDelete_.exchange(true)) {
        closeMarkMs_ = qx::NowMs();
    }
}

void QXSocket::DropOutputOnClose() {
    std::lock_guard<std::mutex> guard(closeLock_);
    flushBeforeClose_ = false;
}

// A socket marked at 10000 ms may go on flushing up to and including 14000 ms, unless
// DropOutputOnClose has ended that earlier.
bool QXSocket::FlushingBeforeClose(int64_t nowMs) const {
    std::lock_guard<std::mutex> guard(closeLock_);
    return flushBeforeClose_ && nowMs - closeMarkMs_ <= 4000;
}

// Zero or a negative value disarms: a start of 0 makes ExpireTimeouts pass the socket over.
void QXSocket::ArmTimeout(int seconds) {
    timeoutStart_ = seconds > 0 ? qx::NowSeconds() : 0;
    timeoutLimit_ = seconds;
}

bool TcpSocket::Open(const std::string& host, uint16_t port) {
    return Open(Ipv4Address(host, port));
}

// Returns true when the connect has finished or is still under way; OnConnect comes later from a
// pass of the handler. A failing socket() call throws, the other failures return false, and all of
// them mark the socket for closing.
bool TcpSocket::Open(const Ipv4Address& address) {
    if (!address.Usable()) {
        LogError(this, "Open", 0, "Invalid SocketAddress");
        SetCloseAndDelete();
        return false;
    }
    // A reopened socket may still have an earlier attempt under way, whose timeout must not hit
    // the new one.
    if (connecting_.exchange(false)) {
        ArmTimeout(0);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        LogError(this, "socket", errno, strerror(errno));
        SetCloseAndDelete();
        throw Exception(std::string("socket() failed: ") + strerror(errno));
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        LogError(this, "setsockopt(SOL_SOCKET, SO_REUSEADDR)", errno, strerror(errno));
    }
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) < 0) {
        LogError(this, "setsockopt(SOL_SOCKET, SO_KEEPALIVE)", errno, strerror(errno));
    }
    // Small packets (pings, acknowledgements) must not wait for Nagle.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        LogError(this, "fcntl(F_SETFL, O_NONBLOCK)", errno, strerror(errno));
        SetCloseAndDelete();
        ::close(fd);
        return false;
    }
    clientRemote_ = std::make_unique<Ipv4Address>(address);
    {
        // The descriptor and its flags change under one hold, so SendBuf on another thread does
        // not pair the new descriptor with the old connected_ value.
        std::lock_guard<std::mutex> guard(outputLock_);
        CloseDescriptorLocked();
        fd_.store(fd);
        shutDown_ = false;
        connected_ = false;
        lost_ = false;
    }
    if (::connect(fd, address.RawAddress(), address.RawLength()) == 0) {
        // Even an immediate connect is reported by the handler's next pass, so OnConnect does not
        // run inside Open.
        callOnConnect_ = true;
        return true;
    }
    if (errno == EINPROGRESS) {
        // Makes the pass poll for writing alone and sends the next OnWrite to the connect result.
        // The timeout covers a peer that does not answer.
        connecting_ = true;
        ArmTimeout(kConnectTimeout);
        return true;
    }
    LogError(this, "connect: failed", errno, strerror(errno));
    SetCloseAndDelete();
    {
        std::lock_guard<std::mutex> guard(outputLock_);
        CloseDescriptorLocked();
    }
    // Refused at once or a moment later: the owner hears of it the same way.
    OnConnectFailed();
    return false;
}

bool TcpSocket::Reopen() {
    if (!clientRemote_) {
        LogError(this, "RetryClientConnect", 0, "no address");
        SetCloseAndDelete();
        return false;
    }
    // Open replaces clientRemote_ while still using the address it was given, so a reference to
    // the old object would be left dangling; hence the copy.
    Ipv4Address address = *clientRemote_;
    return Open(address);
}

void TcpSocket::Close() {
    {
        std::lock_guard<std::mutex> guard(outputLock_);
        int fd = fd_.load();
        // Ends the sending direction once before the close, and only on a connection that was made
        // and is not lost. The lock is released before the base Close, which takes it again.
        if (fd >= 0 && !lost_ && connected_ && !shutDown_) {
            ::shutdown(fd, SHUT_WR);
            shutDown_ = true;
        }
    }
    QXSocket::Close();
}

bool TcpSocket::IsWritable() const {
    return QXSocket::IsWritable() && !connecting_.load();
}

// Call with outputLock_ held. Returns how many bytes the system took, which may be fewer than
// length without an error; *error is set only when the connection failed.
size_t TcpSocket::SendSomeLocked(const uint8_t* bytes, size_t length, int* error) {
    int fd = fd_.load();
    size_t done = 0;
    while (fd >= 0 && done < length) {
        size_t n = std::min(kBlock, length - done);
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error here; otherwise SIGPIPE could end the
        // process.
        ssize_t sent = ::send(fd, bytes + done, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                *error = errno;
                LogError(this, "send", *error, strerror(*error));
                // lost_ is set before the close mark, so a pass that sees the mark also knows that
                // flushing is pointless. closeLock_ is taken inside outputLock_ here; code holding
                // closeLock_ must not ask for outputLock_.
                lost_ = true;
                DropOutputOnClose();
                SetCloseAndDelete();
            }
            break;
        }
        done += size_t(sent);
    }
    return done;
}

int TcpSocket::SendQueuedLocked() {
    int error = 0;
    // Sent bytes stay in front and only the offset moves: with 10 bytes queued, 4 sent and 3 more
    // taken, outputSent_ is 7. The buffer is cleared when the offset reaches its end, which brings
    // both back to 0.
    outputSent_ +=
        SendSomeLocked(output_.data() + outputSent_, output_.size() - outputSent_, &error);
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
    NoteOutputLocked();
    return error;
}

// Returns 0 when the bytes were sent or queued, -1 when this send failed, -2 when the socket is
// closed or marked, and -3 when it is not connected yet. With -3 the bytes are kept and go out
// once the connection stands.
int TcpSocket::SendBuf(const void* bytes, size_t length) {
    std::unique_lock<std::mutex> guard(outputLock_);
    bool writable = fd_.load() >= 0 && !closeAndDelete_.load();
    if (!writable) {
        LogError(this, "SendBuf", -2, "Attempt to write to a non-ready socket");
        return -2;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!connected_.load()) {
        LogError(this, "SendBuf", -3,
                 "Attempt to write to a non-connected socket, will be sent on connect");
        output_.insert(output_.end(), p, p + length);
        NoteOutputLocked();
        return -3;
    }
    // Only this send's own error fails it: the reader may find the connection
    // gone (lost_) an instant after these bytes went out, and then they were
    // sent all the same; what waits for an answer ends with the connection.
    int error = 0;
    if (outputSent_ < output_.size()) {
        // Behind bytes still waiting: in order, after them.
        output_.insert(output_.end(), p, p + length);
        error = SendQueuedLocked();
    } else {
        // Nothing waits: straight from the caller's bytes, and only what the
        // system did not take is kept.
        size_t sent = SendSomeLocked(p, length, &error);
        // If the system takes 600 of 1000 bytes, the last 400 are queued. output_ is empty and
        // outputSent_ is 0 at this point, so the offset fits the new content.
        if (!error && sent < length) {
            output_.insert(output_.end(), p + sent, p + length);
            NoteOutputLocked();
        }
    }
    bool pending = outputSent_ < output_.size();
    // Released before the notifications and Wake, so a callback that sends or closes does not lock
    // a mutex this thread already holds.
    guard.unlock();
    if (error) {
        OnPeerGone();
        OnPeerGoneWithCause(3, error);
        return -1;
    }
    if (pending) {
        handler_.Wake(); // the handler watches for writing while output waits
    }
    return 0;
}

void TcpSocket::OnRead() {
    int fd = fd_.load();
    ssize_t n = ::recv(fd, readBuffer_, sizeof readBuffer_, 0);
    // EAGAIN and EINTR mean there is nothing to read now, and a later pass polls again. Other
    // errors and a result of 0, the peer's orderly close, end the connection without flushing, as
    // nobody is left to receive the output.
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        }
        LogError(this, "read", errno, strerror(errno));
        OnPeerGone();
        OnPeerGoneWithCause(2, errno);
        DropOutputOnClose();
        lost_ = true;
        SetCloseAndDelete();
        return;
    }
    if (n == 0) {
        OnPeerGone();
        OnPeerGoneWithCause(0, 0);
        DropOutputOnClose();
        lost_ = true;
        SetCloseAndDelete();
        return;
    }
    OnRawData(readBuffer_, size_t(n));
}

void TcpSocket::OnWrite() {
    // While connecting, writability only says that the attempt is over; SO_ERROR tells success (0)
    // from failure.
    if (connecting_.load()) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_.load(), SOL_SOCKET, SO_ERROR, &err, &len);
        connecting_ = false;
        ArmTimeout(0);
        if (err) {
            LogError(this, "tcp: connect failed", err, strerror(err));
            SetCloseAndDelete();
            OnConnectFailed();
            return;
        }
        // ReportConnects picks this up later in the same pass, sets connected_ and calls
        // OnConnect.
        callOnConnect_ = true;
        return;
    }
    bool empty;
    {
        std::lock_guard<std::mutex> guard(outputLock_);
        SendQueuedLocked();
        empty = outputSent_ == output_.size();
    }
    if (empty) {
        OnOutputEmpty();
    }
}

void TcpSocket::ConnectTimedOut() {
    LogError(this, "connect", -1, "connect timeout");
    // This system allows no automatic retries of a timed-out connect.
    SetCloseAndDelete();
    OnConnectFailed();
    connecting_ = false;
    ArmTimeout(0);
}

SocketHandler::SocketHandler() {
    if (pipe(wakePipe_) == 0) {
        for (int fd : wakePipe_) {
            // Non-blocking on both ends: the drain loop in SelectMs must stop when the pipe is
            // empty, and Wake must not hang when it is full.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
}

SocketHandler::~SocketHandler() {
    // The registered sockets are closed but not deleted, since the handler does not own them.
    for (auto& [fd, s] : registry_) {
        s->Close();
    }
    for (int fd : wakePipe_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void SocketHandler::Wake() {
    if (wakePipe_[1] >= 0) {
        char b = 1;
        // The result can be ignored: if the pipe is full, the bytes in it already wake the poll.
        [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &b, 1);
    }
}

void SocketHandler::Add(TcpSocket* socket) {
    add_.push_back(socket);
}

void SocketHandler::Remove(TcpSocket* socket) {
    auto drop = [socket](std::vector<TcpSocket*>& list) {
        list.erase(std::remove(list.begin(), list.end(), socket), list.end());
    };
    drop(add_);
    drop(delete_);
    drop(erase_);
    // A pass that is running (this socket's own callback removing it) must not
    // touch it again.
    std::replace(polled_.begin(), polled_.end(), socket, static_cast<TcpSocket*>(nullptr));
    // Searches by socket, not by descriptor, because the descriptor may have been closed or
    // replaced since registration.
    for (auto it = registry_.begin(); it != registry_.end();) {
        it = it->second == socket ? registry_.erase(it) : std::next(it);
    }
}

void SocketHandler::RegisterPending() {
    if (add_.empty()) {
        return;
    }
    std::vector<TcpSocket*>& pending = passScratch_;
    pending.clear();
    // add_ is emptied before the loop, so a socket added by a callback during it waits for the
    // next pass instead of disturbing the iteration.
    pending.swap(add_);
    for (TcpSocket* s : pending) {
        if (registry_.size() >= kSocketLimit) {
            LogError(s, "Add", -1, "socket limit reached");
            // A socket that cannot be registered still gets its OnDelete, at the end of the pass.
            delete_.push_back(s);
            continue;
        }
        int fd = s->GetSocket();
        if (fd < 0) {
            LogError(s, "Add", -1, "Invalid socket");
            delete_.push_back(s);
            continue;
        }
        auto it = registry_.find(fd);
        if (it != registry_.end() && it->second != s) {
            // The registered one holds a descriptor number that was reused: it is closed.
            LogError(s, "Add", -1, "Replacing socket already in controlled queue (newer uid)");
            DropSocket(it->second);
            registry_.erase(it);
        }
        registry_[fd] = s;
        if (s->CloseAndDelete()) {
            LogError(s, "Add", -1, "Added socket with SetCloseAndDelete() true");
        }
    }
}

// A socket can be dropped from several places in one pass; finding it in erase_ keeps OnDelete
// from being called a second time. The registry entry is left to the caller or to DropErased.
void SocketHandler::DropSocket(TcpSocket* socket) {
    if (std::find(erase_.begin(), erase_.end(), socket) != erase_.end()) {
        return;
    }
    erase_.push_back(socket);
    socket->OnDelete();
}

int SocketHandler::Select(long seconds, long microseconds) {
    // Select(1, 500000) waits 1500 ms; anything below 1000 microseconds rounds down to 0, which
    // does not wait.
    return SelectMs(int(seconds * 1000 + microseconds / 1000));
}

int SocketHandler::SelectMs(int timeoutMs) {
    RegisterPending();

    pollFds_.clear();
    polled_.clear();
    // The wake pipe takes index 0, so pollFds_[i] belongs to polled_[i - 1] from index 1 on.
    pollFds_.push_back({wakePipe_[0], POLLIN, 0});
    for (auto it = registry_.begin(); it != registry_.end();) {
        TcpSocket* s = it->second;
        if (s->GetSocket() != it->first) {
            // Closed outside the pass: it leaves the registry with one OnDelete.
            LogError(s, "Select", EBADF, "Bad fd in fd_set (3)");
            DropSocket(s);
            it = registry_.erase(it);
            continue;
        }
        short events = POLLIN;
        if (s->Connecting()) {
            events = POLLOUT;
        } else if (s->OutputQueued()) {
            // Writing is watched only while output waits; an idle socket is nearly always writable
            // and would make poll return at once each time.
            events = POLLIN | POLLOUT;
        }
        pollFds_.push_back({it->first, events, 0});
        polled_.push_back(s);
        ++it;
    }
    int n = ::poll(pollFds_.data(), pollFds_.size(), timeoutMs);
    if (n < 0) {
        if (errno == EINVAL) {
            throw Exception("poll(): invalid arguments");
        }
        // After a failed poll, an EINTR for example, no events are dispatched, but the steps after
        // the loop still run.
        LogError(nullptr, "error on select()", errno, strerror(errno));
    } else if (n > 0) {
        if (pollFds_[0].revents) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 1; i < pollFds_.size(); ++i) {
            TcpSocket* s = polled_[i - 1];
            const int fd = pollFds_[i].fd;
            short r = pollFds_[i].revents;
            // A callback earlier in this pass may have removed this socket, which leaves a null,
            // or closed or reopened it, which changes its descriptor; the polled events then no
            // longer apply.
            if (!r || !s || s->GetSocket() != fd) {
                continue;
            }
            if (s->Connecting()) {
                s->OnWrite(); // the connect finished, one way or the other
                continue;
            }
            if (r & (POLLIN | POLLHUP)) {
                s->OnRead();
            }
            // Read again after each callback, because OnRead may have removed the socket through
            // Remove.
            s = polled_[i - 1];
            if (s && (r & POLLOUT) && s->GetSocket() == fd) {
                s->OnWrite();
            }
            s = polled_[i - 1];
            if (s && (r & (POLLERR | POLLNVAL)) && !(r & (POLLIN | POLLOUT | POLLHUP))) {
                s->OnSelectException();
            }
        }
    }
    polled_.clear();
    ReportConnects();
    int64_t now = qx::NowSeconds();
    // Timeouts count in whole seconds, so one check per second is enough however often the poll
    // wakes.
    if (now != lastTimeoutCheck_) {
        lastTimeoutCheck_ = now;
        ExpireTimeouts();
    }
    RetryConnects();
    // Closing comes after connects, timeouts and retries, so a socket marked by one of them is
    // handled in this same pass.
    CloseMarked();
    DropErased();
    if (!delete_.empty()) {
        std::vector<TcpSocket*>& deleted = passScratch_;
        deleted.clear();
        deleted.swap(delete_);
        for (TcpSocket* s : deleted) {
            s->OnDelete();
        }
        deleted.clear();
    }
    return n;
}

void SocketHandler::ReportConnects() {
    for (auto& [fd, s] : registry_) {
        // A socket about to be retried reports nothing for its first attempt.
        if (!s->callOnConnect_ || s->CloseAndDelete() || s->retryClientConnect_) {
            continue;
        }
        s->callOnConnect_ = false;
        // Set before OnConnect runs, so that SendBuf called from there sends at once instead of
        // queueing with -3. The queued output goes first, ahead of anything OnConnect sends.
        s->connected_ = true;
        s->OnWrite(); // flush what was queued while connecting
        s->OnConnect();
    }
}

void SocketHandler::ExpireTimeouts() {
    int64_t now = qx::NowSeconds();
    for (auto& [fd, s] : registry_) {
        // The limit has to be exceeded: with a start of 100 and a limit of 5, second 105 still
        // passes and 106 expires.
        if (s->timeoutStart_ > 0 && s->timeoutLimit_ > 0 &&
            s->timeoutLimit_ < now - s->timeoutStart_) {
            s->ArmTimeout(0);
            if (s->Connecting()) {
                s->ConnectTimedOut();
            }
        }
    }
}

void SocketHandler::RetryConnects() {
    for (auto& [fd, s] : registry_) {
        if (!s->retryClientConnect_ || s->CloseAndDelete()) {
            continue;
        }
        s->retryClientConnect_ = false;
        s->callOnConnect_ = false;
        // The qualified call bypasses TcpSocket::Close and its shutdown, as there is no finished
        // connection to end.
        s->QXSocket::Close();
        s->Reopen();
        // Leaves under its old descriptor, comes back under the new one.
        erase_.push_back(s);
        // Queued for the next RegisterPending instead of being entered now, because changing
        // registry_ here would disturb the loop over it.
        add_.push_back(s);
    }
}

void SocketHandler::CloseMarked() {
    int64_t now = qx::NowMs();
    for (auto& [fd, s] : registry_) {
        if (!s->CloseAndDelete()) {
            continue;
        }
        // Nothing can be flushed to a lost peer, so the socket is dropped at once, even with
        // output waiting.
        if (s->Lost()) {
            DropSocket(s);
            continue;
        }
        if (s->IsConnected() && s->FlushingBeforeClose(now) && s->OutputQueued()) {
            continue; // "Sending all data before closing"
        }
        if (s->OutputQueued()) {
            LogError(s, "Close", 0, "Closing socket while data still left to send");
        }
        s->Close();
        // DropSocket only notes the socket in erase_, which keeps this iterator valid; DropErased
        // takes it out of the registry afterwards.
        DropSocket(s);
    }
}

void SocketHandler::DropErased() {
    if (erase_.empty()) {
        return;
    }
    std::vector<TcpSocket*> erase;
    // The list is taken over first and the entries are then matched by socket, so one whose
    // descriptor has changed since is still found.
    erase.swap(erase_);
    for (TcpSocket* s : erase) {
        for (auto it = registry_.begin(); it != registry_.end();) {
            it = it->second == s ? registry_.erase(it) : std::next(it);
        }
    }
}
