/*
 * Makes the loopback sockets the testbed runs on and the small helpers around them. Functions that
 * create a socket hand the descriptor to the caller, who closes it, and close it themselves when a
 * later step fails. The classes own their descriptors and release them in their destructors.
 * WakePipe turns a call from another thread into something poll can see, and RawEcho runs a thread
 * of its own that must end before its members go.
 */
#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testbed {

WakePipe::WakePipe() {
    // Both ends are non-blocking: Drain can then read until the pipe is empty without hanging, and
    // Wake does not hang on a full one.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

WakePipe::~WakePipe() {
    for (int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void WakePipe::Wake() {
    const char b = 1;
    // The result may be ignored when the pipe is full: it is readable then, so the sleeper wakes
    // anyway.
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &b, 1);
}

void WakePipe::Drain() {
    char drain[64];
    // Empties the pipe, so several Wake calls before a Drain count as one.
    while (::read(fds_[0], drain, sizeof drain) > 0) {
    }
}

int WakePipe::AcceptOrWake(int listenFd) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {fds_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0) {
        return -1;
    }
    // With both ready, the wake is used up here and the connection is still returned, so a caller
    // should look at its stop flag after a socket too, not only after -1.
    if (p[1].revents) {
        Drain();
    }
    if (!(p[0].revents & POLLIN)) {
        return -1;
    }
    return ::accept(listenFd, nullptr, nullptr);
}

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

int ListenOnLoopback(uint16_t* port, int backlog, uint16_t wantedPort) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    // Must come before bind, where it lets a port be taken again while old connections on it are
    // still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = LoopbackAddress(wantedPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    // Overwrites sa with the bound address, which is how the port the system picked for a
    // wantedPort of 0 becomes known.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (port) {
        *port = ntohs(sa.sin_port);
    }
    return fd;
}

int ConnectToLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in sa = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t FreeUdpPort(uint16_t low, uint16_t high, uint16_t pairedOffset) {
    static std::atomic<uint16_t> last{0};
    thread_local std::mt19937 pick{std::random_device{}()};
    // For low 20000 and high 20010 the span is 10, so 20000 to 20009 can come up. An empty or
    // reversed range leaves only low to try.
    const uint32_t span = high > low ? uint32_t(high - low) : 1;
    for (int tries = 0; tries < 500; ++tries) {
        const auto port = uint16_t(low + pick() % span);
        // The sum is computed as int, so 65000 with an offset of 1000 gives 66000 and is rejected
        // instead of wrapping round.
        if (port == last.load() || port + pairedOffset > 65535) {
            continue;
        }
        bool free = true;
        int fds[2] = {-1, -1};
        for (int i = 0; i < (pairedOffset ? 2 : 1) && free; ++i) {
            fds[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_ANY); // also held where any address is
            sa.sin_port = htons(uint16_t(port + i * pairedOffset));
            free = fds[i] >= 0 && ::bind(fds[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        }
        // The probes are closed before the port is handed out so that the caller can bind it. The
        // port is therefore known to be free only at the moment of the probe.
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (free) {
            last = port;
            return port;
        }
    }
    return 0;
}

RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in sa = LoopbackAddress(0);
    socklen_t length = sizeof sa;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) == 0) {
        port_ = ntohs(sa.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SetNoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// recv may return fewer bytes than asked, so p and n move on until nothing is left. With n 0 it
// returns true without reading.
bool ReadFull(int fd, void* bytes, size_t n) {
    auto* p = static_cast<uint8_t*>(bytes);
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

RawEcho::RawEcho(size_t requestSize, size_t replySize) : request_(requestSize), reply_(replySize) {
    uint16_t port = 0;
    listen_ = ListenOnLoopback(&port, 1);
    // listen_ and the two sizes are set before the thread starts, since it reads them without a
    // lock.
    thread_ = std::thread([this] {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        SetNoDelay(fd);
        std::vector<uint8_t> in(request_), out(reply_, 0x40);
        while (ReadFull(fd, in.data(), in.size()) &&
               ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) > 0) {
        }
        ::close(fd);
    });
    client_ = ConnectToLoopback(port);
    if (client_ >= 0) {
        SetNoDelay(client_);
    } else {
        ::shutdown(listen_, SHUT_RDWR); // ends the waiting accept
    }
}

// Shutting the near end down makes the thread's ReadFull fail, so its loop ends and join returns.
// The listening socket is closed only after that, because the thread may still be using it.
RawEcho::~RawEcho() {
    if (client_ >= 0) {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
    }
    thread_.join();
    ::close(listen_);
}

} // namespace testbed
