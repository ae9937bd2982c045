// Loopback TCP plumbing shared by the fake servers, the tests and the benches:
// every listener of the testbed is made the same way, on 127.0.0.1 only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <thread>

namespace testbed {

// 127.0.0.1 at that port.
sockaddr_in LoopbackAddress(uint16_t port);

// A listening socket on 127.0.0.1 (SO_REUSEADDR), at `wantedPort` or, for 0,
// at a port the system picks; *port is set to the port it listens on. -1 when
// the socket cannot be bound or listen (nothing is left open then).
int ListenOnLoopback(uint16_t* port, int backlog, uint16_t wantedPort = 0);

// A blocking client socket connected to 127.0.0.1:port; -1 when it fails.
int ConnectToLoopback(uint16_t port);

// A UDP port in [low, high) that nothing holds now, with port + pairedOffset free too when
// that is not 0; never the port it gave last. The range should lie below the kernel's
// ephemeral ports: sockets bound to port 0 meanwhile (other tests', the fake servers') never
// take a port there. 0 when none was found.
uint16_t FreeUdpPort(uint16_t low, uint16_t high, uint16_t pairedOffset = 0);

// A TCP port on 127.0.0.1 bound and never listened on: every connect to it is refused for as
// long as this holds it, where a closed port could become a listener started meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be bound.
    uint16_t Port() const { return port_; }

private:
    int fd_;
    uint16_t port_ = 0;
};

// Small writes leave at once (ping-pong traffic must not wait for Nagle).
void SetNoDelay(int fd);

// Reads exactly n bytes; false when the peer closed or the read failed first.
bool ReadFull(int fd, void* bytes, size_t n);

// Wakes a server's thread asleep in poll. The servers wait on their sockets and this with no
// time-out: waking every few milliseconds to look at a stop flag cost every test and bench a
// thread switch now and then, in the middle of what they time.
class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // Readable once Wake was called, until Drain.
    int Fd() const { return fds_[0]; }
    void Wake();
    void Drain();
    // Sleeps until a connection comes to the listening socket or Wake is called: the
    // accepted socket, or -1 when woken (the caller looks at its stop flag again).
    int AcceptOrWake(int listenFd);

private:
    int fds_[2] = {-1, -1};
};

// The raw baseline of the benches: a connected pair on loopback whose far end
// answers every requestSize bytes it reads with replySize bytes, on its own
// thread, with no framing and no lock. Both ends use TCP_NODELAY.
class RawEcho {
public:
    RawEcho(size_t requestSize, size_t replySize);
    ~RawEcho();
    RawEcho(const RawEcho&) = delete;
    RawEcho& operator=(const RawEcho&) = delete;

    // The near end, for the caller's sends and reads.
    int Client() const { return client_; }

private:
    size_t request_, reply_;
    int listen_ = -1, client_ = -1;
    std::thread thread_;
};

} // namespace testbed
