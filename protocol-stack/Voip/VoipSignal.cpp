/*
 * Runs voice call signalling over UDP, one thread per request, and finds the signalling server
 * with an HTTP POST. StartVoip, AcceptVoip and EndVoip copy their arguments into a record and hand
 * it to a thread, which then owns the record and its callback. A call gets a session and a relay
 * from the server, then sends a second packet to that relay; accept and end send one packet and
 * wait for one status. Relay address, ports and current socket are shared under g_stateLock, and
 * an end request uses what an earlier call or accept stored there.
 */
#include "VoipSignal.h"

#include "QmtpWork.h"
#include "QxEnv.h"
#include "Updown.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Longest reply kept from one receive; the system drops the rest of a longer datagram, and the
// next receive does not return it.
constexpr size_t kMaxDatagram = 1024;
constexpr size_t kMaxHttpReply = 64 * 1024;

// Applies to sockets opened after a change, as it is read when a socket is set up. It bounds a
// single send or receive, not a whole request.
std::atomic<int> g_timeoutMs{30000};

// One request's UDP socket. The descriptor is closed exactly once, when the
// last holder lets go: the request that opened it, and the signalling state
// while it is the current socket. An end request never closes a descriptor it
// does not own; it stops the current socket (a pending receive on it returns)
// and drops the state's hold.
class VoipSocket {
public:
    explicit VoipSocket(int fd) : fd_(fd) {}
    ~VoipSocket() { ::close(fd_); }
    VoipSocket(const VoipSocket&) = delete;
    VoipSocket& operator=(const VoipSocket&) = delete;
    int fd() const { return fd_; }
    void Stop() {
        // Set before the shutdown, so that a receive woken by it already finds the flag and
        // reports a cancelled request rather than an empty datagram.
        stopped_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }
    bool Stopped() const { return stopped_.load(); }

private:
    const int fd_;
    std::atomic<bool> stopped_{false};
};
using SocketPtr = std::shared_ptr<VoipSocket>;

// Guards the signalling state below.
std::mutex g_stateLock;
// The mirror holds the bare descriptor number for State() and owns nothing. Change g_current
// through SetCurrentLocked, or follow up with it, so that the two stay equal.
voip::SignalSnapshot g_state; // its currentSocket mirrors g_current
SocketPtr g_current;

// What a finished request does with its socket.
enum class Keep { Socket, Nothing };

// Holds copies because the caller's pointers may be gone by the time the thread reads them.
// Deleting the record deletes the callback too.
struct CallRecord {
    std::string appKey, token, userId, target;
    int localPort = 0;
    std::unique_ptr<IVoipCallback> callback;
};

// Serves both accept and end; the flag picks the packet and what becomes of the sockets. For an
// end, the remote and local ports come from the shared state instead of from the caller.
struct AcceptEndRecord {
    bool end = false;
    std::string appKey, sessionId, remoteIp, target;
    int remotePort = 0;
    int localPort = 0;
    int controlPort = 0;
    std::unique_ptr<IVoipCallback> callback;
};

std::string Text(const char* text) {
    return text ? text : "";
}

std::string SystemText(int error) {
    // An error of 0 would read as success in the text, so it is reported as EIO.
    return strerror(error != 0 ? error : EIO);
}

// The call signalling's lines are the stack's diagnostic lines: written only while the
// channel log is on, like every other line of the stack.
void PrintHex(char mark, const char* bytes, size_t length) {
    // Checked first so that no hex text is built while the log is off.
    if (!qx::ChannelLogging()) {
        return;
    }
    std::string line(40, mark);
    std::string hex;
    char two[4];
    for (size_t i = 0; i < length; ++i) {
        // The step through uint8_t keeps a negative char from being widened with its sign: byte
        // 200 prints as "C8 ", not as "FFFFFFC8 ". Two digits, the blank and the closing zero fill
        // the four chars.
        snprintf(two, sizeof two, "%02X ", unsigned(uint8_t(bytes[i])));
        hex += two;
    }
    QX_CHANNEL_LOG("%s", line.c_str());
    QX_CHANNEL_LOG("%s", hex.c_str());
    QX_CHANNEL_LOG("%s", line.c_str());
}

// The caller must hold g_stateLock. A caller replacing a socket should keep its own reference
// first, otherwise the last hold may go here and the descriptor is closed under the lock.
void SetCurrentLocked(SocketPtr socket) {
    g_current = std::move(socket);
    g_state.currentSocket = g_current ? g_current->fd() : -1;
}

// A request lets go of its socket: the state lets go too when it was the
// current one. The descriptor closes when the last holder is gone.
void Release(SocketPtr& socket) {
    if (!socket) {
        return;
    }
    // Declared outside the locked block so that it is destroyed after the lock is dropped; a close
    // caused by it then does not hold up other requests.
    SocketPtr replaced;
    {
        std::lock_guard<std::mutex> g(g_stateLock);
        // Compares the objects, not the descriptor numbers. If a newer call has already taken the
        // place of this socket, the newer one stays current.
        if (g_current == socket) {
            replaced.swap(g_current);
            // The swap has already emptied g_current; this call brings the mirrored descriptor to
            // -1.
            SetCurrentLocked(nullptr);
        }
    }
    socket.reset();
}

// The end of a call: the current socket is stopped and let go of; a request
// still waiting on it wakes and lets go of it itself.
void EndCurrentSocket() {
    SocketPtr current;
    {
        std::lock_guard<std::mutex> g(g_stateLock);
        // Taking the socket out under the lock means that of two ends at the same time just one
        // gets it, and the other finds null and does nothing. The reference taken keeps the
        // descriptor open during Stop().
        current.swap(g_current);
        SetCurrentLocked(nullptr);
    }
    if (current) {
        current->Stop();
    }
}

// A UDP socket bound to the local port with the request time-outs; reports
// -2 or -3 itself and answers null then. A call's or accept's socket becomes
// the current socket at once, so that an end can stop it while it waits.
SocketPtr OpenBound(int localPort, bool current, IVoipCallback* cb) {
    QX_CHANNEL_LOG("voip: create socket");
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        // Saved at once, because logging and later calls may overwrite errno before the callback
        // gets the text.
        int error = errno;
        QX_CHANNEL_LOG("create sokcet fail.(%s)", strerror(error));
        cb->OnError(voipcode::kNoSocket, SystemText(error).c_str());
        return nullptr;
    }
    auto socket = std::make_shared<VoipSocket>(fd);
    SocketPtr replaced;
    if (current) {
        std::lock_guard<std::mutex> g(g_stateLock);
        // The copy keeps the earlier call's socket alive past the lock, so that it can be stopped
        // below. A request still waiting on it wakes up and reports its own failure.
        replaced = g_current;
        SetCurrentLocked(socket);
    }
    if (replaced) {
        replaced->Stop(); // nobody can reach it any more
    }
    int ms = g_timeoutMs.load();
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    QX_CHANNEL_LOG("voip: bind to local port %d", localPort);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(uint16_t(localPort));
    // The range test comes before bind because the cast to uint16_t wraps: 65537 would otherwise
    // bind port 1. An out-of-range port skips bind, so errno says nothing about it and EINVAL is
    // used instead.
    if (localPort < 0 || localPort > 65535 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int error = localPort < 0 || localPort > 65535 ? EINVAL : errno;
        QX_CHANNEL_LOG("bind eror: %s", strerror(error));
        // Before the callback, so that a failed socket is no longer the current one when the
        // caller hears of it.
        Release(socket);
        cb->OnError(voipcode::kNoBind, SystemText(error).c_str());
        return nullptr;
    }
    return socket;
}

bool SendTo(const VoipSocket& socket, const std::string& host, int port, const std::string& bytes,
            int* error) {
    QX_CHANNEL_LOG("voip: send to remote %s:%d", host.c_str(), port);
    // Catches an end that came between making the socket current and this send. The request then
    // stops here instead of sending a packet for a call that is over.
    if (socket.Stopped()) {
        *error = ECANCELED;
        return false;
    }
    in_addr address{};
    if (!qx::Resolve(host, &address) || port <= 0 || port > 65535) {
        *error = EDESTADDRREQ;
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(uint16_t(port));
    // A datagram goes out whole or not at all, so a short count is treated as a failure, not as a
    // reason to send the rest. The error is set on each failing path, because the callers turn it
    // into the callback's text.
    ssize_t n = ::sendto(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n != ssize_t(bytes.size())) {
        *error = n < 0 ? errno : EMSGSIZE;
        QX_CHANNEL_LOG("sokcet sendto fail(%ld).(%s)", long(n), strerror(*error));
        return false;
    }
    return true;
}

bool Receive(const VoipSocket& socket, std::string* datagram, int* error) {
    QX_CHANNEL_LOG("voip: receive from remote");
    char buffer[kMaxDatagram];
    for (;;) {
        ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, 0, nullptr, nullptr);
        // A signal interrupted the wait, not the network; the receive starts again with a fresh
        // time-out.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A shutdown can end the wait with 0 bytes, which looks just like an empty datagram. The
        // flag tells them apart, and the request then fails with ECANCELED.
        if (n >= 0 && socket.Stopped()) {
            n = -1; // an end request stopped the call while it waited
            errno = ECANCELED;
        }
        if (n < 0) {
            *error = errno;
            QX_CHANNEL_LOG("sokcet recvfrom fail(%ld).(%s)", long(n), strerror(*error));
            return false;
        }
        datagram->assign(buffer, size_t(n));
        return true;
    }
}

// The signalling server from the navigation reply: false on any failure.
bool LookupSignalServer(const CallRecord& r, std::string* host, int* port) {
    CHeaderList headers;
    headers.Add("appId", r.appKey);
    std::string reply;
    // The token goes in the form body and is URL-encoded, so that characters such as & or = in it
    // cannot split the field.
    if (!VoipHttpPost(DefaultNavUrl(), "token=" + UrlEncode(r.token), headers, &reply)) {
        return false;
    }
    CSimpleHttpResponse response(reply);
    if (response.Status() != 200 || !response.Body() || response.Truncated()) {
        return false;
    }
    XmlDocument doc;
    const std::string& body = *response.Body();
    if (XmlParse(doc, body.data(), body.size()) == 0) {
        return false;
    }
    XmlNode* navi = XmlFindChild(&doc.root, "navi", 1);
    XmlNode* server = XmlFindChild(navi, "voipServer", 1);
    // An absent element and an empty one count alike as a failed lookup, so the host cannot be
    // taken from a reply that names no server.
    if (!server || !server->text || server->text->empty()) {
        return false;
    }
    std::string text = *server->text;
    // The text is a host with an optional port: "voice:7000" gives host "voice" and port 7000.
    // Without a colon the port keeps the caller's value, which CallThread has preset from the
    // shared state. On a false return the host may already be written and must not be used.
    size_t colon = text.find(':');
    *host = text.substr(0, colon);
    if (colon != std::string::npos) {
        int value = 0;
        if (!voip::ParseRelayPort(text.substr(colon + 1), &value)) {
            return false;
        }
        *port = value;
    }
    return !host->empty();
}

// Reports a request's result and settles its socket: kept as the current
// socket for the media, or let go of (closed once nobody holds it).
// An end request also ends the call's socket, before anyone hears of it.
void Finish(IVoipCallback* cb, SocketPtr& socket, Keep keep, int code, const char* text,
            bool endsCall = false) {
    if (keep == Keep::Nothing) {
        Release(socket);
    }
    // Drops just this thread's hold. With Keep::Socket the state's hold remains and the descriptor
    // stays open; if an end has already taken the socket out of the state, this may be the last
    // hold and closes it.
    socket.reset();
    if (endsCall) {
        EndCurrentSocket();
    }
    cb->OnError(code, text);
}

void* CallThread(void* arg) {
    // Takes over the record released by StartVoip, so each return below frees the record and the
    // callback. The raw cb pointer is valid until then.
    std::unique_ptr<CallRecord> r(static_cast<CallRecord*>(arg));
    IVoipCallback* cb = r->callback.get();
    std::string host;
    int signalPort;
    {
        std::lock_guard<std::mutex> g(g_stateLock);
        host = g_state.serverHost;
        signalPort = g_state.signalPort;
    }
    // The server is looked up while none is known; a found host is reused by later calls until
    // ResetState. The lock is not held during the lookup, since that can block for several
    // time-outs. Two first calls may therefore both look it up, and the later result stays.
    if (host.empty()) {
        if (!LookupSignalServer(*r, &host, &signalPort)) {
            QX_CHANNEL_LOG("GetNav fail.");
            cb->OnError(voipcode::kNoLookup, "GetNav fail");
            return nullptr;
        }
        std::lock_guard<std::mutex> g(g_stateLock);
        g_state.serverHost = host;
        g_state.signalPort = signalPort;
    }
    SocketPtr socket = OpenBound(r->localPort, true, cb);
    // OpenBound has already reported the failure; another report here would call the callback
    // twice.
    if (!socket) {
        return nullptr;
    }
    int error = 0;
    // A zero word, then the command and three texts, each with a two-byte length. The order is the
    // wire format, so moving a line changes the packet.
    std::string call = voip::PacketWriter()
                           .Word(0)
                           .Str("call")
                           .Str(r->appKey)
                           .Str(r->userId)
                           .Str(r->target)
                           .Data();
    if (!SendTo(*socket, host, signalPort, call, &error)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kSendFailed, SystemText(error).c_str());
        return nullptr;
    }
    std::string datagram;
    if (!Receive(*socket, &datagram, &error)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kNoReply, SystemText(error).c_str());
        return nullptr;
    }
    PrintHex('H', datagram.data(), datagram.size());
    voip::CallAnswer answer;
    // False here means that the reply is shorter than its four-byte status. Missing texts are not
    // noticed until the check after the status.
    if (!voip::ReadCallAnswer(datagram.data(), datagram.size(), &answer)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kNoReply, "bad reply");
        return nullptr;
    }
    QX_CHANNEL_LOG("status code is: %d", int(answer.status));
    if (answer.status != 200) {
        Finish(cb, socket, Keep::Nothing, int(answer.status), "fail");
        return nullptr;
    }
    int relayPort = 0;
    in_addr relayAddress{};
    // Checked before anything is stored, so a later end request does not take a relay from a
    // broken answer. The resolved address itself is not used; SendTo resolves the name again.
    if (!answer.sessionId || !answer.relayIp || !answer.relayPort ||
        !voip::ParseRelayPort(*answer.relayPort, &relayPort) ||
        !qx::Resolve(*answer.relayIp, &relayAddress)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kNoReply, "bad reply");
        return nullptr;
    }
    const std::string& session = *answer.sessionId;
    const std::string& relayIp = *answer.relayIp;
    QX_CHANNEL_LOG("voip sessionId is: %s, ip is: %s, port is: %s", session.c_str(),
                   relayIp.c_str(), answer.relayPort->c_str());
    {
        std::lock_guard<std::mutex> g(g_stateLock);
        // Stored before the relay has answered, so that an end request made during the wait
        // already knows where to send its packet.
        g_state.relayIp = relayIp;
        g_state.relayPort = relayPort;
    }
    // Goes out on the same socket as the call packet, so the relay sees the same local port.
    // Unlike that packet it carries no command text.
    std::string relay =
        voip::PacketWriter().Word(0).Str(r->appKey).Str(r->userId).Str(session).Data();
    if (!SendTo(*socket, relayIp, relayPort, relay, &error)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kSendFailed, SystemText(error).c_str());
        return nullptr;
    }
    // From here on the buffer holds the relay's answer; the session and the address stay usable
    // because ReadCallAnswer copied them into strings.
    datagram.clear();
    if (!Receive(*socket, &datagram, &error)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kNoReply, SystemText(error).c_str());
        return nullptr;
    }
    PrintHex('Y', datagram.data(), datagram.size());
    voip::PacketReader reader(datagram.data(), datagram.size());
    uint32_t status = 0;
    if (!reader.Word(&status)) {
        Finish(cb, socket, Keep::Nothing, voipcode::kNoReply, "bad reply");
        return nullptr;
    }
    if (status != 200) {
        QX_CHANNEL_LOG("voip connect status code error: %d", int(status));
        Finish(cb, socket, Keep::Nothing, int(status), "status code wrong");
        return nullptr;
    }
    // Four fields joined by bars: session S1, relay address R, relay port 7000 and signalling port
    // 8000 give "S1|R|7000|8000". The relay port is the text as received, the last field the
    // number used for the call packet.
    std::string data =
        session + "|" + relayIp + "|" + *answer.relayPort + "|" + std::to_string(signalPort);
    QX_CHANNEL_LOG("callme data: %s", data.c_str());
    socket.reset(); // the state keeps it as the current socket, for the media
    cb->OnData(data.data(), int(data.size()));
    return nullptr;
}

void* AcceptEndThread(void* arg) {
    std::unique_ptr<AcceptEndRecord> r(static_cast<AcceptEndRecord*>(arg));
    IVoipCallback* cb = r->callback.get();
    // An end's socket is not made current. If it were, OpenBound would stop the call's socket
    // right away, before the end packet was sent.
    SocketPtr socket = OpenBound(r->localPort, !r->end, cb);
    // An end request lets go of its own socket and ends the call's on every
    // outcome; an accept keeps its socket once the relay answered.
    const Keep answered = r->end ? Keep::Nothing : Keep::Socket;
    // Passes the end flag along on each outcome, so that no path of an end request can leave out
    // closing the call's socket.
    auto finish = [&](Keep keep, int code, const char* text) {
        Finish(cb, socket, keep, code, text, r->end);
    };
    if (!socket) {
        // Finish is not reached without a socket, so the call is ended here; otherwise the call's
        // socket would stay open after a failed bind.
        if (r->end) {
            EndCurrentSocket();
        }
        return nullptr;
    }
    std::string packet;
    if (r->end) {
        int relayPort;
        {
            std::lock_guard<std::mutex> g(g_stateLock);
            relayPort = g_state.relayPort;
        }
        // The relay port travels as decimal text inside the packet, while the packet itself is
        // sent to the signalling port. With relay port 7000 and signalling port 8000, it goes to
        // 8000 and contains "7000".
        packet = voip::PacketWriter()
                     .Word(0)
                     .Str("end")
                     .Str(r->sessionId)
                     .Str(std::to_string(relayPort))
                     .Data();
    } else {
        // Same layout as the call's packet to the relay, but with the target in the place of the
        // user id.
        packet =
            voip::PacketWriter().Word(0).Str(r->appKey).Str(r->target).Str(r->sessionId).Data();
    }
    int error = 0;
    if (!SendTo(*socket, r->remoteIp, r->remotePort, packet, &error)) {
        finish(Keep::Nothing, voipcode::kSendFailed, SystemText(error).c_str());
        return nullptr;
    }
    std::string datagram;
    if (!Receive(*socket, &datagram, &error)) {
        finish(Keep::Nothing, voipcode::kNoReply, SystemText(error).c_str());
        return nullptr;
    }
    PrintHex('Y', datagram.data(), datagram.size());
    voip::PacketReader reader(datagram.data(), datagram.size());
    uint32_t status = 0;
    // Four bytes are enough for an answer; whatever follows the status is ignored.
    if (!reader.Word(&status)) {
        finish(Keep::Nothing, voipcode::kNoReply, "bad reply");
        return nullptr;
    }
    QX_CHANNEL_LOG("status code is: %d", int(status));
    // An accepted call keeps its socket for the media, whatever the status.
    finish(answered, int(status), "status code");
    return nullptr;
}

} // namespace

void StartVoip(const char* appKey, const char* token, const char* userId, const char* target,
               int localPort, IVoipCallback* callback) {
    QX_CHANNEL_LOG("start voip : %s, %s, %s, %s, %d", Text(appKey).c_str(), qx::Secret(Text(token)),
                   Text(userId).c_str(), Text(target).c_str(), localPort);
    auto r = std::make_unique<CallRecord>();
    r->appKey = Text(appKey);
    r->token = Text(token);
    r->userId = Text(userId);
    r->target = Text(target);
    r->localPort = localPort;
    r->callback.reset(callback);
    {
        // Recorded on the caller's thread before the request starts, so that an end made right
        // after this returns already derives its port from this call.
        std::lock_guard<std::mutex> g(g_stateLock);
        g_state.localPort = localPort;
    }
    // On failure the record still belongs to r, so the callback can be told and is deleted on
    // return.
    if (!StartThread(&CallThread, r.get())) {
        if (r->callback) {
            r->callback->OnError(voipcode::kNoSocket, "could not create thread");
        }
        return;
    }
    // The thread owns the record now and may already have deleted it. release() just forgets the
    // pointer; r must not be followed after a successful start.
    r.release();
}

void AcceptVoip(const char* appKey, const char* sessionId, const char* target, const char* relayIp,
                int relayPort, int localPort, int controlPort, IVoipCallback* callback) {
    QX_CHANNEL_LOG("accept voip : %s, %s, %s, %s, %d, %d, %d", Text(appKey).c_str(),
                   Text(sessionId).c_str(), Text(target).c_str(), Text(relayIp).c_str(), relayPort,
                   localPort, controlPort);
    auto r = std::make_unique<AcceptEndRecord>();
    r->appKey = Text(appKey);
    r->sessionId = Text(sessionId);
    r->target = Text(target);
    r->remoteIp = Text(relayIp);
    r->remotePort = relayPort;
    r->localPort = localPort;
    r->controlPort = controlPort;
    r->callback.reset(callback);
    {
        // Stores what EndVoip will need: the relay address, the control port as the port to send
        // to, and the relay port to name in the packet. One hold of the lock keeps the four values
        // from being read half changed.
        std::lock_guard<std::mutex> g(g_stateLock);
        g_state.localPort = localPort;
        g_state.signalPort = controlPort;
        g_state.relayPort = relayPort;
        g_state.relayIp = r->remoteIp;
    }
    if (!StartThread(&AcceptEndThread, r.get())) {
        if (r->callback) {
            r->callback->OnError(voipcode::kNoSocket, "could not create thread");
        }
        return;
    }
    r.release();
}

void EndVoip(const char* appKey, const char* sessionId, const char* target,
             IVoipCallback* callback) {
    auto r = std::make_unique<AcceptEndRecord>();
    r->end = true;
    r->appKey = Text(appKey);
    r->sessionId = Text(sessionId);
    r->target = Text(target);
    {
        std::lock_guard<std::mutex> g(g_stateLock);
        r->remoteIp = g_state.relayIp;
        r->remotePort = g_state.signalPort;
        // The call's socket can still be open on the local port while the end request runs, so the
        // end binds ten higher: 40000 gives 40010.
        r->localPort = g_state.localPort + 10;
        r->controlPort = g_state.signalPort;
    }
    QX_CHANNEL_LOG("end voip : %s, %s, %s, %s, %d, %d, %d", r->appKey.c_str(), r->sessionId.c_str(),
                   r->target.c_str(), r->remoteIp.c_str(), r->remotePort, r->localPort,
                   r->controlPort);
    r->callback.reset(callback);
    if (!StartThread(&AcceptEndThread, r.get())) {
        // The call ends locally even if no thread can tell the relay; a receive waiting on the
        // socket wakes up.
        EndCurrentSocket();
        if (r->callback) {
            r->callback->OnError(voipcode::kNoSocket, "could not create thread");
        }
        return;
    }
    r.release();
}

bool VoipHttpPost(const std::string& url, const std::string& body, CHeaderList& headers,
                  std::string* response) {
    std::string u = url;
    if (u.compare(0, 7, "http://") == 0) {
        u = u.substr(7);
    }
    size_t slash = u.find('/');
    // Taken without its slash, since the request line adds one: "host:81/a/b" gives "a/b". With no
    // slash the path is empty and the whole text is the host part.
    std::string path = slash == std::string::npos ? std::string() : u.substr(slash + 1);
    std::string host;
    int port = 80;
    ParseHostPort(u.substr(0, slash), &host, &port);
    if (host.empty() || port <= 0 || port > 65535) {
        return false;
    }
    in_addr address{};
    if (!qx::Resolve(host, &address)) {
        QX_CHANNEL_LOG("gethostbyname return null, %s", host.c_str());
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        QX_CHANNEL_LOG("create socket fail, %s", strerror(errno));
        return false;
    }
    int ms = g_timeoutMs.load();
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    sa.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        QX_CHANNEL_LOG("connect failed, %s", strerror(errno));
        ::close(fd);
        return false;
    }
    std::string request = "POST /" + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nConnection: keep-alive\r\nAccept: text/html, text/xml, */*;\r\n"
                          "User-Agent: Qexon.VOIP\r\nContent-Length: " +
                          std::to_string(body.size()) +
                          "\r\nContent-type: application/x-www-form-urlencoded\r\n";
    std::string name, value;
    for (int more = headers.First(&name, &value); more; more = headers.Next(&name, &value)) {
        request += name + ": " + value + "\r\n";
    }
    request += "\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
        // A stream may take just part of the data, so the loop goes on from the bytes already
        // sent. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end
        // the process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        sent += size_t(n);
    }
    // The reply is read until its length is satisfied or the peer closes
    // (the connection is kept alive by the server, so the length decides).
    std::string reply;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A close, a time-out and an error all end the reading here. What has arrived so far is
        // still checked below, so a true result does not promise a complete body.
        if (n <= 0) {
            break;
        }
        // Fills up to the cap and no further. The subtraction cannot wrap, because the loop ends
        // as soon as the cap is reached.
        reply.append(chunk, std::min(size_t(n), kMaxHttpReply - reply.size()));
        if (reply.size() >= kMaxHttpReply) {
            break;
        }
        size_t end = reply.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The headers are parsed up to and including the blank line. If that starts at 100,
            // the body starts at 104, and a Content-Length of 50 is met once 154 bytes are in.
            CSimpleHttpResponse head(reply.substr(0, end + 4));
            const std::string* length = head.Headers().Find("Content-Length");
            if (reply.size() - end - 4 >= size_t(length ? atoll(length->c_str()) : 0)) {
                break;
            }
        }
    }
    ::close(fd);
    if (reply.compare(0, 5, "HTTP/") != 0) {
        QX_CHANNEL_LOG("Parse error: response formats incorrect!");
        return false;
    }
    if (reply.find("\r\n\r\n") == std::string::npos) {
        QX_CHANNEL_LOG("Parse error: not found CLRFs!");
        return false;
    }
    *response = std::move(reply);
    return true;
}

namespace voip {

PacketWriter& PacketWriter::Word(uint32_t value) {
    // Highest byte first, whatever the machine's own order: 200 is written as 00 00 00 C8.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out_ += char((value >> shift) & 0xff);
    }
    return *this;
}

PacketWriter& PacketWriter::Str(const std::string& text) {
    // The length field has two bytes, so longer text is cut to 65535 bytes; the written length
    // then still matches the bytes that follow. "call" becomes 00 04 and its four letters.
    size_t length = std::min<size_t>(text.size(), 0xffff);
    out_ += char((length >> 8) & 0xff);
    out_ += char(length & 0xff);
    out_.append(text.data(), length);
    return *this;
}

bool PacketReader::Word(uint32_t* value) {
    // Too few bytes left: the value and the position stay as they were.
    if (length_ - at_ < 4 || at_ > length_) {
        return false;
    }
    // Read as unsigned bytes, since a plain char of 80 or above in hex may be negative and would
    // spoil the higher bits.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes_ + at_);
    *value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    at_ += 4;
    return true;
}

std::optional<std::string> PacketReader::Str() {
    if (at_ + 2 > length_) {
        if (at_ < length_) {
            overrun_ = true; // a single byte cannot hold a length
        }
        at_ = length_;
        return std::nullopt;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(bytes_ + at_);
    size_t n = (size_t(b[0]) << 8) | b[1];
    at_ += 2;
    // The length claims more than is left, as in 00 05 followed by two bytes. Moving to the end
    // makes later texts come back absent instead of being read from the middle of this one.
    if (n > length_ - at_) {
        overrun_ = true;
        at_ = length_;
        return std::nullopt;
    }
    std::string text(bytes_ + at_, n);
    at_ += n;
    // An empty text is reported as absent but is not an overrun; its two length bytes are
    // consumed, so the next text is read from the right place.
    if (n == 0) {
        return std::nullopt;
    }
    return text;
}

bool ReadCallAnswer(const char* bytes, size_t length, CallAnswer* answer) {
    PacketReader reader(bytes, length);
    CallAnswer out;
    if (!reader.Word(&out.status)) {
        return false;
    }
    // The texts are read for status 200 alone and in wire order. Absent ones do not make this
    // return false, so the caller must test them before use.
    if (out.status == 200) {
        out.sessionId = reader.Str();
        out.relayIp = reader.Str();
        out.relayPort = reader.Str();
    }
    *answer = out;
    return true;
}

bool ParseRelayPort(const std::string& text, int* port) {
    // Five digits at most keeps atoi far from overflow, and the digit test rules out signs and
    // blanks. "65535" passes, while "65536", "0" and "+80" fail and leave the port untouched.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int value = atoi(text.c_str());
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

SignalSnapshot State() {
    // Returns a copy made under the lock. The descriptor in it may be closed by the time the
    // caller looks at it.
    std::lock_guard<std::mutex> g(g_stateLock);
    return g_state;
}

void SetTimeoutMs(int ms) {
    // Zero or less goes back to 30 seconds, because a zero time-out on a socket means waiting
    // without limit.
    g_timeoutMs.store(ms > 0 ? ms : 30000);
}

void ResetState() {
    // Must come before the lock is taken: EndCurrentSocket locks the same non-recursive mutex. It
    // also empties g_current, so the fresh snapshot does not lose track of an open socket.
    EndCurrentSocket();
    std::lock_guard<std::mutex> g(g_stateLock);
    g_state = SignalSnapshot();
}

} // namespace voip
