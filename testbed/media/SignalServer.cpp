/*
 * Plays call signalling and media relay over two UDP sockets on the loopback address, both read by
 * one thread. A "call" on the signal socket opens a session and is answered with its name and the
 * relay's address. Two endpoints then join that session on the relay socket, and from there on
 * what one sends is forwarded to the other. Queued scripts replace the normal answers, and media
 * can be held, dropped or swapped on its way. One lock guards this state, while the online check
 * has its own.
 */
#include "SignalServer.h"

#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {
namespace {

int BindUdp(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed port lets the system pick a free one, and getsockname reads it back.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    *port = ntohs(sa.sin_port);
    return fd;
}

// Big-endian, so 200 becomes the bytes 00 00 00 C8.
std::string Word(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A 16-bit big-endian length and then the bytes: "abc" becomes 00 03 and the three letters. The
// string must be shorter than 65536 bytes for its length to fit.
std::string Str(const std::string& s) {
    return std::string{char(s.size() >> 8), char(s.size() & 0xff)} + s;
}

// The strings after the leading word; stops at the first that does not fit.
std::vector<std::string> Strings(const std::string& bytes) {
    std::vector<std::string> out;
    // Starts after the 4-byte word and needs both length bytes, so a message of fewer than six
    // bytes gives an empty list.
    for (size_t at = 4; at + 2 <= bytes.size();) {
        size_t n = (size_t(uint8_t(bytes[at])) << 8) | uint8_t(bytes[at + 1]);
        at += 2;
        // `at` is at most the size here, so the subtraction cannot wrap.
        if (n > bytes.size() - at) {
            break;
        }
        out.push_back(bytes.substr(at, n));
        at += n;
    }
    return out;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

uint64_t EndpointKey(const sockaddr_in& a) {
    return (uint64_t(ntohl(a.sin_addr.s_addr)) << 16) | ntohs(a.sin_port);
}

} // namespace

SignalServer::SignalServer() {
    signalFd_ = BindUdp(&signalPort_);
    relayFd_ = BindUdp(&relayPort_);
    thread_ = std::thread([this] { Run(); });
}

SignalServer::~SignalServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    // The thread polls without a time limit, so without a wake it would notice stop_ no sooner
    // than the next datagram.
    wake_.Wake();
    thread_.join();
    ::close(signalFd_);
    ::close(relayFd_);
}

std::string SignalServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(signalPort_);
}

void SignalServer::ScriptCall(SignalScript script) {
    std::lock_guard<std::mutex> g(lock_);
    callScripts_.push_back(script);
}

void SignalServer::ScriptRelay(SignalScript script) {
    std::lock_guard<std::mutex> g(lock_);
    relayScripts_.push_back(script);
}

void SignalServer::ScriptEnd(SignalScript script) {
    std::lock_guard<std::mutex> g(lock_);
    endScripts_.push_back(script);
}

void SignalServer::ScriptRelayMedia(int dropEvery, bool swapPairs) {
    std::lock_guard<std::mutex> g(lock_);
    dropEvery_ = dropEvery > 0 ? dropEvery : 0;
    swapPairs_ = swapPairs;
    // Counting starts afresh, so the first drop comes at the dropEvery-th datagram to an endpoint
    // after this call. The totals in droppedMedia_ are kept.
    mediaSeen_.clear();
    // With swapping off no partner would come to release a waiting datagram, so it is sent now.
    if (!swapPairs_) {
        FlushHeldLocked();
    }
}

void SignalServer::HoldRelayMedia(bool hold) {
    std::lock_guard<std::mutex> g(lock_);
    // Turning this off does not send the queue. New media then goes out ahead of what is still
    // held until ReleaseHeldMedia is called.
    holdMedia_ = hold;
}

void SignalServer::ReleaseHeldMedia() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Held> waiting;
    // Empties the queue and sends past the hold check, so this works while the hold is still on.
    // The drop and swap rules in force now apply, and the flush below sends a datagram left
    // without a partner.
    waiting.swap(holding_);
    for (const auto& h : waiting) {
        ScriptedForwardLocked(h.bytes, h.to);
    }
    FlushHeldLocked();
}

int SignalServer::HeldMedia() {
    std::lock_guard<std::mutex> g(lock_);
    // Leaves out a datagram that waits in held_ for its swap partner.
    return int(holding_.size());
}

int SignalServer::DroppedMedia() {
    std::lock_guard<std::mutex> g(lock_);
    int total = 0;
    for (const auto& [to, count] : droppedMedia_) {
        total += count;
    }
    return total;
}

int SignalServer::DroppedMedia(uint16_t toPort) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = droppedMedia_.find(EndpointKey(LoopbackAddress(toPort)));
    return it == droppedMedia_.end() ? 0 : it->second;
}

void SignalServer::ForwardLocked(const std::string& bytes, const sockaddr_in& to) {
    // Comes before dropping and swapping, so a held datagram is not counted as seen until its
    // release.
    if (holdMedia_) {
        holding_.push_back({bytes, to});
        return;
    }
    ScriptedForwardLocked(bytes, to);
}

void SignalServer::ScriptedForwardLocked(const std::string& bytes, const sockaddr_in& to) {
    const uint64_t key = EndpointKey(to);
    // Counted for each destination on its own: with dropEvery_ at 3, the datagrams 3, 6 and 9 to
    // one endpoint are dropped, whatever the other side receives.
    const int seen = ++mediaSeen_[key];
    if (dropEvery_ > 0 && seen % dropEvery_ == 0) {
        ++droppedMedia_[key];
        return;
    }
    // The first datagram to an endpoint waits until a second one for it arrives, and the second is
    // sent before it: 1, 2, 3, 4 arrive as 2, 1, 4, 3. Dropped datagrams do not get this far, so
    // pairs form from those that remain.
    if (swapPairs_) {
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (SameEndpoint(it->to, to)) {
                // Moved out before erase destroys the element.
                Held first = std::move(*it);
                held_.erase(it);
                SendLocked(relayFd_, true, bytes, to);
                SendLocked(relayFd_, true, first.bytes, to);
                forwarded_ += 2;
                return;
            }
        }
        held_.push_back({bytes, to});
        return;
    }
    SendLocked(relayFd_, true, bytes, to);
    ++forwarded_;
}

void SignalServer::FlushHeldLocked() {
    for (const auto& h : held_) {
        SendLocked(relayFd_, true, h.bytes, h.to);
        ++forwarded_;
    }
    held_.clear();
}

std::vector<DatagramRecord> SignalServer::Datagrams() {
    std::lock_guard<std::mutex> g(lock_);
    return records_;
}

int SignalServer::Forwarded() {
    std::lock_guard<std::mutex> g(lock_);
    return forwarded_;
}

// The caller holds lock_. `script` is left untouched when the queue is empty.
bool SignalServer::TakeScript(std::deque<SignalScript>& queue, SignalScript* script) {
    if (queue.empty()) {
        return false;
    }
    *script = queue.front();
    queue.pop_front();
    return true;
}

void SignalServer::SendLocked(int fd, bool relay, const std::string& bytes, const sockaddr_in& to) {
    // Outgoing records carry the destination's port, incoming ones the sender's.
    records_.push_back({relay, false, ntohs(to.sin_port), bytes});
    ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void SignalServer::Run() {
    // Larger than the biggest UDP payload over IPv4, so no datagram is cut.
    char buffer[65536];
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) {
                return;
            }
        }
        pollfd p[3] = {{signalFd_, POLLIN, 0}, {relayFd_, POLLIN, 0}, {wake_.Fd(), POLLIN, 0}};
        if (::poll(p, 3, -1) <= 0) {
            continue;
        }
        if (p[2].revents) {
            // Without this the pipe would stay readable and poll would return at once on each
            // turn.
            wake_.Drain();
        }
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) {
                continue;
            }
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(p[i].fd, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
            // Zero is a valid empty datagram and goes on to be recorded; errors alone are skipped.
            if (n < 0) {
                continue;
            }
            std::string bytes(buffer, size_t(n));
            if (i == 0) {
                OnSignal(bytes, from);
            } else {
                OnRelay(bytes, from);
            }
        }
    }
}

void SignalServer::SetOnlineCheck(std::function<bool(const std::string& userId)> online) {
    // The check also runs under this lock. Once this method returns, the old check is neither
    // running nor able to start, so its owner may destroy what it captured.
    std::lock_guard<std::mutex> g(onlineLock_);
    online_ = std::move(online);
}

void SignalServer::OnSignal(const std::string& bytes, const sockaddr_in& from) {
    // Asked before the server's own lock: the check may take the messaging server's.
    bool targetOnline = true;
    {
        std::vector<std::string> fields = Strings(bytes);
        std::lock_guard<std::mutex> g(onlineLock_);
        // The fourth string is the user being called. A message without it skips the check and
        // counts as online.
        if (online_ && fields.size() > 3 && fields[0] == "call") {
            targetOnline = online_(fields[3]);
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    // Recorded before it is parsed, so malformed messages show up in Datagrams too.
    records_.push_back({false, true, ntohs(from.sin_port), bytes});
    std::vector<std::string> fields = Strings(bytes);
    if (bytes.size() < 4 || fields.empty()) {
        return;
    }
    SignalScript script;
    if (fields[0] == "call") {
        bool scripted = TakeScript(callScripts_, &script);
        // Refused and scripted calls use up a number as well, so names stay distinct but may have
        // gaps.
        std::string session = std::to_string(nextSession_++);
        session.insert(session.begin(), 's');
        std::string ip = "127.0.0.1";
        std::string port = std::to_string(relayPort_);
        if (scripted) {
            switch (script.kind) {
            case SignalFailure::Silence:
                return;
            case SignalFailure::Status:
                SendLocked(signalFd_, false, Word(script.status), from);
                return;
            case SignalFailure::Truncated: {
                std::string answer = Word(200) + Str(session) + Str(ip) + Str(port);
                // Keeps the status, the length of the session name and size / 2 + 1 of its
                // characters: for "s10" that is 8 bytes, ending after "s1". The address and the
                // port are gone for a name of any length.
                SendLocked(signalFd_, false, answer.substr(0, 4 + 2 + session.size() / 2 + 1),
                           from);
                return;
            }
            // This case and NoAddress send an empty string in place and go on to the normal 200
            // answer, while NoPort leaves its string out altogether.
            case SignalFailure::NoSession:
                session.clear();
                break;
            case SignalFailure::NoAddress:
                ip.clear();
                break;
            case SignalFailure::NoPort:
                SendLocked(signalFd_, false, Word(200) + Str(session) + Str(ip), from);
                return;
            }
        }
        if (!scripted) {
            const std::string caller = fields.size() > 2 ? fields[2] : std::string();
            const std::string target = fields.size() > 3 ? fields[3] : std::string();
            // Being offline is tested before being busy, so an offline user answers 401 even if an
            // open session still names them.
            if (!targetOnline) {
                SendLocked(signalFd_, false, Word(401), from);
                return;
            }
            // A user is busy as either party of an open session. This must run before the new
            // session is stored, or the target would be found in its own call.
            for (const auto& [id, open] : sessions_) {
                for (const std::string& user : open.users) {
                    if (!target.empty() && user == target) {
                        SendLocked(signalFd_, false, Word(404), from);
                        return;
                    }
                }
            }
            sessions_[session].users = {caller, target};
        } else {
            // Opens the session without users, so the relay can be joined but nobody counts as
            // busy because of it.
            sessions_[session];
        }
        SendLocked(signalFd_, false, Word(200) + Str(session) + Str(ip) + Str(port), from);
    } else if (fields[0] == "end") {
        // A scripted "end" leaves the session open, and its users stay busy.
        if (TakeScript(endScripts_, &script)) {
            if (script.kind == SignalFailure::Silence) {
                return;
            }
            SendLocked(signalFd_, false, Word(script.status), from);
            return;
        }
        if (fields.size() > 1) {
            // Erasing an unknown name does nothing, so ending a session twice is answered with 200
            // both times.
            sessions_.erase(fields[1]);
        }
        SendLocked(signalFd_, false, Word(200), from);
    }
}

void SignalServer::OnRelay(const std::string& bytes, const sockaddr_in& from) {
    std::lock_guard<std::mutex> g(lock_);
    records_.push_back({true, true, ntohs(from.sin_port), bytes});
    // A side of a session that both sides joined: forward to the other side.
    for (auto& [id, session] : sessions_) {
        // Tried before parsing: once both sides have joined, whatever they send is media, even if
        // it looks like a join, and it uses up no relay script.
        if (session.sides.size() == 2) {
            for (size_t i = 0; i < 2; ++i) {
                if (SameEndpoint(session.sides[i], from)) {
                    ForwardLocked(bytes, session.sides[1 - i]);
                    return;
                }
            }
        }
    }
    std::vector<std::string> fields = Strings(bytes);
    // A join names its session in the third string. Anything shorter stays in the records but gets
    // no answer.
    if (bytes.size() < 4 || fields.size() < 3) {
        return;
    }
    SignalScript script;
    // Answered without looking up the session, so the sender does not become a side of it.
    if (TakeScript(relayScripts_, &script)) {
        if (script.kind == SignalFailure::Silence) {
            return;
        }
        SendLocked(relayFd_, true, Word(script.status), from);
        return;
    }
    auto it = sessions_.find(fields[2]);
    if (it == sessions_.end()) {
        SendLocked(relayFd_, true, Word(404), from);
        return;
    }
    auto& sides = it->second.sides;
    bool known = false;
    for (auto& side : sides) {
        // A side that repeats its join before the other has arrived gets 200 again and does not
        // take the second place.
        known = known || SameEndpoint(side, from);
    }
    if (!known && sides.size() < 2) {
        sides.push_back(from);
    }
    SendLocked(relayFd_, true, Word(200), from);
}

} // namespace testbed
