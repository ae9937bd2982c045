/*
 * Plays the messaging service on a loopback TCP port: it cuts the bytes of its clients into
 * frames, answers logins, publishes and queries from state held in memory, and pushes messages to
 * the recipients' connections. One thread polls the sockets and leads each frame through ReadFrom
 * and Handle to the handler of its kind, while the public operations change the same state from
 * other threads; lock_ guards it, and methods ending in Locked expect it held. Scripted failures
 * are queued by topic and taken before the normal handling. A connection is ended by marking it
 * closing, and SweepLocked closes and removes it once nobody holds a reference to it. Deliveries
 * are collected in observed_ and shown to the observer with the lock released.
 */
#include "MessagingServer.h"

#include "CMd5.h"
#include "FakeLookupServer.h"
#include "LoopbackSockets.h"
#include "PbWire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {
namespace {

// The loop variable is unsigned so that the bytes of UTF-8 text, 0x80 and up, pass through
// unchanged; as signed chars they would be negative and fall into the control character branch.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (ch < 0x20) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", ch);
                out += buf;
            } else {
                out += char(ch);
            }
        }
    }
    return out + "\"";
}

// The separator goes before every item but the first: "a" and "b" give "a,b", one item stands
// alone and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i ? separator : "") + items[i];
    }
    return out;
}

// Whole frames of the unused types 8 to 11 with made-up bodies.
const std::vector<uint8_t> kGarbage = {0x80, 0x81, 0x01, 0xFF, 0x9F, 0x9E, 0x01,
                                       0x00, 0xB5, 0xB7, 0x02, 0x12, 0x34};

// Conversation type of a publish topic; 0 for a topic that is no message topic.
int PublishType(const std::string& topic) {
    // A topic is one of these prefixes and one closing letter: "ppMsgP" gives 1, while "ppMsg" and
    // "ppMsgX" give 0. The length is compared first, so topic[5] exists when it is read. No topic
    // gives 6, so that case of Route is reached through Send alone.
    static const std::pair<const char*, int> kPrefixes[] = {
        {"ppMsg", 1}, {"pdMsg", 2}, {"pgMsg", 3}, {"pcMsg", 5}};
    if (topic == "chatMsg") {
        return 4;
    }
    for (auto& [prefix, type] : kPrefixes) {
        if (topic.size() == 6 && topic.compare(0, 5, prefix) == 0 &&
            (topic[5] == 'P' || topic[5] == 'N' || topic[5] == 'S')) {
            return type;
        }
    }
    return 0;
}

} // namespace

// The text is escaped on the way in: TextContent("hi") gives {"content":"hi"}.
std::string TextContent(const std::string& text) {
    return "{\"content\":" + JsonString(text) + "}";
}

// The type goes out as a bare number and the two strings are escaped: 3, "u1" and "New" give
// {"type":3,"operator":"u1","extension":"New"}.
std::string DiscussionNoticeContent(int type, const std::string& operatorId,
                                    const std::string& extension) {
    return "{\"type\":" + std::to_string(type) + ",\"operator\":" + JsonString(operatorId) +
           ",\"extension\":" + JsonString(extension) + "}";
}

// The order matters: the lookup XML needs the port that ListenOnLoopback fills in, and the thread
// starts last because Run uses the pipe and the listening socket at once.
MessagingServer::MessagingServer() : lookup_(std::make_unique<FakeLookupServer>()) {
    if (pipe(wake_) == 0) {
        // Run reads this end until nothing is left, which would hang on a blocking pipe. The write
        // end must not block either, as Wake is called with lock_ held.
        fcntl(wake_[0], F_SETFL, O_NONBLOCK);
        fcntl(wake_[1], F_SETFL, O_NONBLOCK);
    }
    listenFd_ = ListenOnLoopback(&port_, 64);
    if (listenFd_ >= 0) {
        // A client may be gone between poll and accept; a blocking accept would then hold up the
        // server thread, which has lock_ at that moment.
        fcntl(listenFd_, F_SETFL, O_NONBLOCK);
    }
    lookup_->SetXml(FakeLookupServer::NaviXml(QmtpAddress()));
    thread_ = std::thread([this] { Run(); });
}

// stop_ is set under the lock, so Run sees it before its next poll or is woken out of the present
// one. The lock is given back before the join because Run needs it to get to its check, and the
// descriptors are closed after the join because Run polls them until then.
MessagingServer::~MessagingServer() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
        Wake();
    }
    thread_.join();
    for (auto& c : conns_) {
        ::close(c->fd);
    }
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listenFd_);
}

std::string MessagingServer::QmtpAddress() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string MessagingServer::LookupUrl() const {
    return lookup_->Url();
}

std::vector<std::string> MessagingServer::LookupRequests() {
    return lookup_->Requests();
}

// Connections stay open and new ones are still accepted, but nothing is handled or written until
// Restart. Answers held back as late are dropped, so they cannot come out after it.
void MessagingServer::Stop() {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
    late_.clear();
}

// Returns once the server thread has run RefuseLocked, so a connect made afterwards is refused. It
// must not be called from an observer running on the server thread: that thread would wait for
// itself.
void MessagingServer::Refuse() {
    std::unique_lock<std::mutex> g(lock_);
    if (refusing_) {
        return;
    }
    for (auto& c : conns_) {
        // The server thread closes these in the sweep of the same pass that gives up the listening
        // socket.
        c->closing = true;
    }
    late_.clear();
    // The listening socket goes on the server thread, once its poll has let go of it: a
    // socket still polled stays listening, and its port cannot be bound again meanwhile.
    refuseAsked_ = true;
    Wake();
    // The wait gives up lock_, which the server thread needs to do the work. stop_ is part of the
    // condition because a thread that has left its loop would not clear refuseAsked_ any more.
    refused_.wait(g, [this] { return !refuseAsked_ || stop_; });
}

// Runs on the server thread between two polls, with lock_ held.
void MessagingServer::RefuseLocked() {
    // Clearing the flag and notifying before the work is done is in order: the waiting Refuse
    // cannot go on until lock_ is released, and by then the new socket is in place.
    refuseAsked_ = false;
    refused_.notify_all();
    // A socket bound to the port and never listened on refuses every connect, and keeps the
    // port from anyone else until Restart listens on it again.
    ::close(listenFd_);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Connections just closed may linger on this port in the TCP stack, and without the option
    // they could make the bind fail.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = LoopbackAddress(port_);
    if (listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(listenFd_);
        // Restart looks for this value and leaves refusing_ set when there is no socket to listen
        // on.
        listenFd_ = -1;
    }
    refusing_ = true;
}

// After Stop alone, clearing stopped_ is enough: the connections that stayed open are served
// again. After Refuse the bound socket has to listen once more, and refusing_ stays set if that
// fails.
void MessagingServer::Restart() {
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = false;
    if (refusing_ && listenFd_ >= 0 && ::listen(listenFd_, 64) == 0) {
        // The socket made by RefuseLocked is a fresh one and still blocking.
        fcntl(listenFd_, F_SETFL, O_NONBLOCK);
        refusing_ = false;
        // The thread may be in a poll that leaves the listening socket out; waking it makes it
        // build the list anew.
        Wake();
    }
}

// Follows Stop and Restart alone: a server that refuses connects still counts as answering unless
// it was stopped too.
bool MessagingServer::Answering() {
    std::lock_guard<std::mutex> g(lock_);
    return !stopped_;
}

void MessagingServer::Wake() {
    char b = 1;
    // The result does not matter: when the pipe is full, the bytes already in it wake the poll
    // just as well.
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
}

uint32_t MessagingServer::NowSeconds() const {
    return uint32_t(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

// Gives each message its time in milliseconds. Clock times are strictly rising, even for two
// messages in one millisecond or after the clock was set back.
int64_t MessagingServer::NextSendTime() {
    if (fixedSendTime_ != 0) {
        // A message sent later never sorts before the seeds, even on a clock that has not
        // reached their times yet.
        lastSendTime_ = std::max(lastSendTime_, fixedSendTime_);
        // Seeded times count up by one: after SetFixedSendTime(5000) three messages get 5000, 5001
        // and 5002. Setting 0 goes back to the clock.
        return fixedSendTime_++;
    }
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // With 1000 given out last, a clock at 1000 or at 990 yields 1001, and a clock at 1500 yields
    // 1500.
    lastSendTime_ = std::max(now, lastSendTime_ + 1);
    return lastSendTime_;
}

// Creates an empty record at the first mention of an id. From then on users_.count finds it, which
// is what Route asks before it accepts a system message.
MessagingServer::User& MessagingServer::UserLocked(const std::string& id) {
    return users_[id];
}

// ---- the server thread ----

void MessagingServer::Run() {
    for (;;) {
        // The descriptors are copied under the lock and polled without it, so the public
        // operations can work while the thread waits. A connection accepted in this pass joins the
        // list in the next one.
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) {
                return;
            }
            fds.push_back({wake_[0], POLLIN, 0});
            // poll passes over a negative descriptor and reports no event for it, which keeps a
            // refused port out of the wait.
            fds.push_back({refusing_ ? -1 : listenFd_, POLLIN, 0});
            for (auto& c : conns_) {
                fds.push_back({c->fd, POLLIN, 0});
            }
        }
        ::poll(fds.data(), fds.size(), -1);
        std::unique_lock<std::mutex> g(lock_);
        // Done before the events are looked at: refusing_ is then set, so an event of the old
        // listening socket does not lead to an accept on the new one.
        if (refuseAsked_) {
            RefuseLocked();
        }
        for (auto& p : fds) {
            if (!p.revents) {
                continue;
            }
            if (p.fd == wake_[0]) {
                // All waiting bytes are taken at once, so many calls of Wake cost one pass.
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            } else if (p.fd == listenFd_ && !refusing_) {
                Accept();
            } else {
                // The list holds plain descriptors, so the connection is looked up again; a Send
                // on another thread may have swept it since the poll.
                for (auto& c : conns_) {
                    if (c->fd == p.fd && !c->closing) {
                        ReadFrom(*c);
                        break;
                    }
                }
            }
        }
        // Sweeping waits until the events are done, because the handlers work on references into
        // conns_.
        SweepLocked();
        FlushObserver(g);
    }
}

// Takes one connection for each pass. Others still waiting make the next poll return at once.
void MessagingServer::Accept() {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    int one = 1;
    // Small frames go out at once instead of being gathered by the TCP stack.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    // The id tells connections apart for the whole run, where the system hands out descriptor
    // numbers again. Frame records and late answers refer to it.
    c->id = ++accepted_;
    conns_.push_back(std::move(c));
}

// Appends what has arrived to c.in and handles the whole frames in it. A frame may come in several
// pieces and one read may bring several frames, so the rest stays in the buffer for the next call.
void MessagingServer::ReadFrom(Conn& c) {
    uint8_t buf[65536];
    // The connection sockets are blocking and the thread holds lock_ here, so the read must not
    // wait for bytes.
    ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // 0 means the client has closed its side; a negative result other than the two above is a
        // broken connection.
        c.closing = true;
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    // A frame may end the connection, as DISCONNECT does; the frames behind it are then neither
    // recorded nor handled.
    while (!c.closing) {
        qmtp::Frame f;
        qmtp::Cut cut = qmtp::TakeFrame(c.in, qmtp::Direction::FromClient, f);
        if (cut == qmtp::Cut::NeedMore) {
            return;
        }
        if (cut == qmtp::Cut::Broken) {
            c.closing = true; // no way to find the next frame
            return;
        }
        // Recorded before it is handled, so the record has the user known up to then: the first
        // CONNECT of a connection is kept with an empty user id.
        frames_.push_back({{c.id, c.userId, true, std::move(f)}});
        // The deque keeps the record in place while Handle records more.
        const qmtp::Frame& kept = frames_.back().record.frame;
        if (!stopped_) {
            Handle(c, kept); // a stopped server reads what comes and drops it
        }
    }
}

// Erasing frees the Conn, so no caller may hold a reference to one across this call. After an
// erase the next connection has moved to index i, which is why i does not advance.
void MessagingServer::SweepLocked() {
    for (size_t i = 0; i < conns_.size();) {
        if (conns_[i]->closing) {
            ::close(conns_[i]->fd);
            conns_.erase(conns_.begin() + long(i));
        } else {
            ++i;
        }
    }
}

namespace {
// Set while this thread runs the observer: a Send() from inside it leaves its own
// deliveries to the loop that is already flushing, so the observer never nests.
thread_local bool inObserver = false;
} // namespace

// Expects g locked and returns with it locked, but releases it around the observer, which may
// therefore call the public operations. State read before this call may have changed after it.
void MessagingServer::FlushObserver(std::unique_lock<std::mutex>& g) {
    if (inObserver) {
        return;
    }
    // Goes round again for deliveries that the observer itself caused with Send, or that another
    // thread added meanwhile.
    while (!observed_.empty()) {
        auto batch = std::move(observed_);
        // A container that was moved from is valid but of unspecified content, so it is emptied
        // explicitly.
        observed_.clear();
        // The call uses a copy, so SetDeliveryObserver can replace the member while this one runs.
        auto observer = observer_;
        if (!observer) {
            // Without an observer the batch is dropped; one set later does not see earlier
            // deliveries.
            return;
        }
        // Counted before the lock is released, so SetDeliveryObserver can tell that a call is
        // under way and wait for it.
        ++observerCalls_;
        g.unlock();
        inObserver = true;
        for (auto& d : batch) {
            observer(d);
        }
        inObserver = false;
        g.lock();
        if (--observerCalls_ == 0) {
            observerIdle_.notify_all();
        }
    }
}

// Records a frame and sends it. To a connection that is closing, or on a stopped server, it does
// neither. A frame is recorded before the send, so the record stays even when the send fails.
void MessagingServer::WriteLocked(Conn& c, const std::vector<uint8_t>& bytes) {
    if (c.closing || stopped_) {
        return;
    }
    KeptFrame& kept = frames_.emplace_back();
    kept.record.connection = c.id;
    kept.record.userId = c.userId;
    kept.record.inbound = false;
    kept.record.frame.bytes = bytes;
    // Just the bytes are kept here; DecodedLocked takes them apart when somebody asks for the
    // frames.
    kept.decoded = false;
    for (size_t sent = 0; sent < bytes.size();) {
        // send may take a part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
        // into an error result, where SIGPIPE would end the whole process.
        ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            c.closing = true;
            Wake();
            return;
        }
        sent += size_t(n);
    }
}

// Lingering switched on with zero seconds makes the later close drop unsent data and send a TCP
// reset, so the client sees a broken connection and not an orderly end.
void MessagingServer::ResetLocked(Conn& c) {
    linger l{1, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    c.closing = true;
    Wake();
}

// Ends the sending side in order: bytes already written, such as a refusal or a DISCONNECT, go out
// ahead of the end of the stream.
void MessagingServer::CloseLocked(Conn& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.closing = true;
    Wake();
}

// Sends the answer as the script asks. A late one is put aside under the connection's id until
// ReleaseLate, and its connection does not count as in step before that.
void MessagingServer::AnswerLocked(Conn& c, std::vector<uint8_t> reply,
                                   const ScriptedFailure* script, bool pullAnswer) {
    if (script && script->kind == Failure::Late) {
        late_.push_back({c.id, std::move(reply), pullAnswer});
        return;
    }
    WriteLocked(c, reply);
    if (script && script->kind == Failure::Twice) {
        WriteLocked(c, reply);
    }
    // The answer holds the inbox up to now, and every later message reaches this
    // connection as a push, in order.
    if (pullAnswer) {
        c.inStep = true;
    }
}

// Handles one frame of a client with lock_ held. A script is used up by one publish or query of
// its topic, in the order the scripts were added; requests before a login use up none.
void MessagingServer::Handle(Conn& c, const qmtp::Frame& f) {
    switch (f.type) {
    case qmtp::kConnect:
        HandleConnect(c, f);
        return;
    case qmtp::kPingReq:
        WriteLocked(c, qmtp::PingResp());
        return;
    case qmtp::kDisconnect:
        c.closing = true;
        return;
    case qmtp::kPublish:
    case qmtp::kQuery:
        break;
    default:
        return; // PUBACK and QUERYCONFIRM of a client are only recorded
    }
    if (c.userId.empty()) {
        return; // nothing is served before a login
    }
    std::optional<ScriptedFailure> script;
    auto it = scripts_.find(f.topic);
    if (it != scripts_.end() && !it->second.empty()) {
        script = it->second.front();
        it->second.pop_front();
    }
    bool query = f.type == qmtp::kQuery;
    if (script) {
        switch (script->kind) {
        case Failure::Silence:
            // This kind and the others that return here skip the handler, so the request changes
            // no state and routes no message.
            return;
        case Failure::Reset:
            ResetLocked(c);
            return;
        case Failure::Garbage:
            // Whole frames of the unused types 8 to 11 with made-up bodies.
            WriteLocked(
                c, {0x80, 0x81, 0x01, 0xFF, 0x9F, 0x9E, 0x01, 0x00, 0xB5, 0xB7, 0x02, 0x12, 0x34});
            return;
        case Failure::Status:
            if (query) {
                WriteLocked(c, qmtp::QueryAck(f.messageId, NowSeconds(), script->status,
                                              payload::StatusOnly()));
            } else if (f.qos) {
                // Here too a publish with qos 0 goes without an acknowledgement.
                WriteLocked(c, qmtp::Puback(f.messageId, NowSeconds(), script->status));
            }
            return;
        case Failure::Payload:
            // A publish has no payload in its acknowledgement, so it gets a plain success although
            // nothing was routed.
            WriteLocked(c, query ? qmtp::QueryAck(f.messageId, NowSeconds(), 0, script->payload)
                                 : qmtp::Puback(f.messageId, NowSeconds(), 0));
            return;
        case Failure::NoPayload:
            WriteLocked(c, query ? qmtp::QueryAck(f.messageId, NowSeconds(), script->status, "")
                                 : qmtp::Puback(f.messageId, NowSeconds(), script->status));
            return;
        case Failure::Late:
        case Failure::Twice:
            // These two go through the normal handler with all its effects; the script changes
            // just how the answer is sent.
            break;
        }
    }
    const ScriptedFailure* s = script ? &*script : nullptr;
    if (query) {
        Answer a = HandleQuery(c, f);
        // A pull that succeeded brings the connection in step with the inbox, so later pushes may
        // carry the sync time. A pull with an undecodable payload leaves that as it was.
        AnswerLocked(c, qmtp::QueryAck(f.messageId, NowSeconds(), a.status, a.payload), s,
                     f.topic == "pullMsg" && a.status == 0);
    } else {
        Answer a = HandlePublish(c, f);
        if (f.qos) {
            // A routed message is acknowledged with its own send time.
            bool routed = a.status == 0 || a.status == kStatusBlacklisted;
            // The acknowledgement counts in seconds, the send time in milliseconds: 1700000000123
            // goes out as 1700000000. For a blacklisted sender Route has drawn a time just for
            // this.
            uint32_t time = routed ? uint32_t(lastSendTime_ / 1000) : NowSeconds();
            AnswerLocked(c, qmtp::Puback(f.messageId, time, a.status), s);
        }
    }
}

// Scripts for a login are queued under the name "CONNECT". The password of the frame is the token
// that decides which user the connection belongs to.
void MessagingServer::HandleConnect(Conn& c, const qmtp::Frame& f) {
    std::optional<ScriptedFailure> script;
    auto it = scripts_.find("CONNECT");
    if (it != scripts_.end() && !it->second.empty()) {
        script = it->second.front();
        it->second.pop_front();
        switch (script->kind) {
        case Failure::Silence:
            return;
        case Failure::Reset:
            ResetLocked(c);
            return;
        case Failure::Garbage:
            WriteLocked(c, kGarbage);
            return;
        case Failure::Status:
        case Failure::NoPayload:
        case Failure::Payload:
            // A script with status 0 is no refusal, and the login goes on as usual.
            if (script->status != 0) {
                WriteLocked(c, qmtp::Connack(script->status, ""));
                CloseLocked(c);
                return;
            }
            break;
        case Failure::Late:
        case Failure::Twice:
            break;
        }
    }
    auto token = tokens_.find(f.password);
    if (f.password.empty() || token == tokens_.end()) {
        WriteLocked(c, qmtp::Connack(4, ""));
        CloseLocked(c); // a refused login is closed by the server
        return;
    }
    const std::string& userId = token->second;
    // One user has one live connection: the earlier ones are told with a DISCONNECT and closed. c
    // itself is left out, so a second CONNECT on the same connection does not end it. They are
    // marked and not removed, which keeps this loop and c valid.
    for (auto& other : conns_) {
        if (other.get() != &c && other->userId == userId && !other->closing) {
            WriteLocked(*other, qmtp::Disconnect(1));
            CloseLocked(*other);
        }
    }
    c.userId = userId;
    UserLocked(userId);
    // Runs with lock_ held, so the log must not call an operation that takes it.
    if (loginLog_)
        loginLog_(userId);
    // The user is already logged in here: with a late answer, messages can reach the connection
    // before its CONNACK.
    AnswerLocked(c, qmtp::Connack(0, userId), script ? &*script : nullptr);
}

// The sender is the user of the connection and is not read from the payload. An unknown topic is
// refused before the payload is decoded.
MessagingServer::Answer MessagingServer::HandlePublish(Conn& c, const qmtp::Frame& f) {
    int type = PublishType(f.topic);
    if (!type) {
        return {kStatusNotFound, {}};
    }
    auto m = payload::DecodeUpStreamMessage(f.payload);
    if (!m.ok) {
        return {kStatusBadRequest, {}};
    }
    return Route(c.userId, type, f.targetId, m.value);
}

// Common to a client's publish and to Send: picks the recipients by conversation type, then
// delivers one message with one send time to all of them. A refusal returns before anything is
// stored.
MessagingServer::Answer MessagingServer::Route(const std::string& sender, int type,
                                               const std::string& target,
                                               const payload::UpStream& m) {
    payload::Down d;
    d.senderId = sender;
    d.type = type;
    d.objectName = m.objectName;
    d.content = m.content;
    // Bit 1 of the persistent flag becomes 0x10 and bit 2 becomes 0x20, so 3 gives 0x30 and 0
    // gives 0.
    d.flags = (m.persistentFlag & 1 ? 0x10 : 0) | (m.persistentFlag & 2 ? 0x20 : 0);
    std::vector<std::string> recipients;
    switch (type) {
    case 1:
    case 5:
        // count comes first so that the question does not create a record for an unknown target.
        if (users_.count(target) && users_[target].blacklist.count(sender)) {
            NextSendTime(); // the acknowledgement still carries a server time
            return {kStatusBlacklisted, {}};
        }
        // The target need not be known: Deliver creates the record, and the message waits in its
        // inbox.
        recipients.push_back(target);
        break;
    case 2: {
        auto it = discussions_.find(target);
        if (it == discussions_.end()) {
            return {kStatusNotFound, {}};
        }
        auto& members = it->second.members;
        if (std::find(members.begin(), members.end(), sender) == members.end()) {
            return {kStatusRefused, {}};
        }
        // The channel id is set for discussions, groups and rooms; it stays unset for types 1, 5
        // and 6.
        d.channelId = target;
        recipients = members;
        break;
    }
    case 3:
        d.channelId = target;
        // Membership is kept with each user, so the recipients are found by going through all of
        // them. A group nobody is in has no recipients, and the send still succeeds.
        for (auto& [id, user] : users_) {
            for (auto& g : user.groups) {
                if (g.first == target) {
                    recipients.push_back(id);
                    break;
                }
            }
        }
        break;
    case 4: {
        // An unknown room is created empty here and then refuses the sender, who is no member of
        // it.
        auto& room = rooms_[target];
        if (!room.members.count(sender)) {
            return {kStatusRefused, {}};
        }
        d.channelId = target;
        d.sendTime = NextSendTime();
        room.log.push_back(d);
        for (auto& member : room.members) {
            // Members, the sender included, get a notice with the message's time and not the
            // message; they fetch it with "chrmPull". Room messages go to the room's log, past the
            // inboxes and the observer.
            PublishLocked(member, "s_ntf", target, payload::NotifyMsg(2, d.sendTime));
        }
        return {0, {}};
    }
    case 6:
        // A system conversation: the service's own accounts ("kuvo", "system") write to one
        // user, whose conversation is named after the sender; no blacklist applies to them.
        if (!users_.count(target)) {
            return {kStatusNotFound, {}};
        }
        recipients.push_back(target);
        break;
    default:
        return {kStatusNotFound, {}};
    }
    d.sendTime = NextSendTime();
    for (auto& r : recipients) {
        // The sender learns of the message from its acknowledgement. A message to oneself
        // therefore succeeds and is delivered to nobody.
        if (r != sender) {
            Deliver(r, target, d);
        }
    }
    return {0, {}};
}

// Stores the message, queues it for the observer and pushes it to the recipient's open
// connections. m is a copy because its flags change below. The caller has to see to FlushObserver,
// or the observer hears of it later.
void MessagingServer::Deliver(const std::string& recipient, const std::string& target,
                              payload::Down m) {
    // Stored whether or not the recipient is connected or the server stopped; a later "pullMsg"
    // finds it.
    UserLocked(recipient).inbox.push_back(m);
    observed_.push_back({recipient, target, m});
    const std::string plain = payload::DownStreamMessage(m);
    // Bit 1 marks a push that carries the sync time. It is set after the message was stored and
    // queued, so the inbox and the observer see the flags without it.
    m.flags |= 1;
    const std::string carryingSyncTime = payload::DownStreamMessage(m);
    for (auto& c : conns_) {
        if (c->userId != recipient || c->closing) {
            continue;
        }
        // The push carries the sync time only to a connection that holds every earlier
        // message of the inbox: the client moves its sync time to this message and never
        // pulls what lies before it again. A push a stopped server drops leaves a gap.
        if (stopped_) {
            c->inStep = false;
        }
        PublishToLocked(*c, "s_msg", m.senderId, c->inStep ? carryingSyncTime : plain);
    }
}

// Nothing is kept for a user without a connection: the push is then lost.
void MessagingServer::PublishLocked(const std::string& userId, const std::string& topic,
                                    const std::string& targetId, const std::string& bytes) {
    for (auto& c : conns_) {
        if (c->userId == userId && !c->closing) {
            PublishToLocked(*c, topic, targetId, bytes);
        }
    }
}

void MessagingServer::PublishToLocked(Conn& c, const std::string& topic,
                                      const std::string& targetId, const std::string& bytes) {
    // Each connection numbers its own pushes.
    WriteLocked(c, qmtp::ServerPublish(topic, targetId, ++c.nextMessageId, bytes, 1, NowSeconds()));
}

// Sends a notice about a change to everyone in recipients but the operator, who has the answer to
// the query. The set is a copy so that the operator can be erased, and it lets each user appear
// once. Callers pass the members from before the change when someone who has just left must hear
// of it.
void MessagingServer::DiscussionNotice(const DiscussionState& d, const std::string& operatorId,
                                       int type, const std::string& extension,
                                       std::set<std::string> recipients) {
    payload::Down m;
    m.senderId = operatorId;
    m.type = 2;
    m.channelId = d.id;
    m.objectName = "QX:DizNtf";
    m.content = DiscussionNoticeContent(type, operatorId, extension);
    m.flags = 0x10; // stored, never counted as unread
    m.sendTime = NextSendTime();
    recipients.erase(operatorId);
    for (auto& r : recipients) {
        Deliver(r, d.id, m);
    }
}

// Answers one query of a logged-in user, chosen by its topic; an unknown topic gets
// kStatusNotFound. Payloads are decoded before the query changes anything, so a bad one leaves
// users, rooms and discussions as they were.
MessagingServer::Answer MessagingServer::HandleQuery(Conn& c, const qmtp::Frame& f) {
    const std::string& me = c.userId;
    const std::string& topic = f.topic;
    const std::string& target = f.targetId;
    const Answer bad{kStatusBadRequest, payload::StatusOnly()};
    const Answer ok{0, payload::StatusOnly()};
    User& user = UserLocked(me);

    if (topic == "pullMsg") {
        auto since = payload::DecodeSyncRequestMsg(f.payload);
        if (!since.ok) {
            return bad;
        }
        std::vector<payload::Down> out;
        int64_t newest = since.value;
        for (auto& m : user.inbox) {
            // Strictly later: the client already holds the message at its sync time. With a sync
            // time of 100 and inbox times 90, 100 and 150, one message goes out and the new sync
            // time is 150.
            if (m.sendTime > since.value) {
                out.push_back(m);
                if (pullDuplicates_) {
                    out.push_back(m);
                }
            }
            // Starts from the client's own sync time, so an empty inbox does not move that back.
            newest = std::max(newest, m.sendTime);
        }
        // Extra messages are added after newest is settled, so their times do not move the
        // client's sync time.
        out.insert(out.end(), pullExtra_.begin(), pullExtra_.end());
        return {0, payload::DownStreamMessages(out, newest)};
    }
    if (topic == "chrmPull") {
        auto pull = payload::DecodeChrmPullMsg(f.payload);
        if (!pull.ok) {
            return bad;
        }
        auto& log = rooms_[target].log;
        auto [time, count] = pull.value;
        std::vector<payload::Down> out;
        // Time 0 asks for the latest messages: with 10 in the log and a count of 3 the last three
        // go out in order. A negative count is taken as 0, and one beyond the log gives the whole
        // log.
        if (time == 0) {
            size_t n = std::min(log.size(), size_t(std::max(count, 0)));
            out.assign(log.end() - long(n), log.end());
        } else {
            for (auto& m : log) {
                // Includes the given time, since a room notice carries the time of the very
                // message it announces. The count plays no part here.
                if (m.sendTime >= time) {
                    out.push_back(m);
                }
            }
        }
        return {0, payload::DownStreamMessages(out, log.empty() ? 0 : log.back().sendTime)};
    }
    if (topic == "joinChrm" || topic == "exitChrm") {
        if (!payload::DecodeRequiredInt(f.payload).ok || target.empty()) {
            return bad;
        }
        if (topic == "joinChrm") {
            // The first join creates the room, and joining twice changes nothing.
            rooms_[target].members.insert(me);
        } else {
            rooms_[target].members.erase(me);
        }
        return ok;
    }
    if (topic == "uGcmpr") {
        auto in = payload::DecodeGroupHashInput(f.payload);
        if (!in.ok) {
            return bad;
        }
        // A copy is sorted so that the order of joining does not matter: groups "g2" and "g1" hash
        // as "g1g2". The answer is 0 when the client's hash is the same and 1 when its list
        // differs. The comparison is of text, so the hex digits must match in case too.
        auto groups = user.groups;
        std::sort(groups.begin(), groups.end());
        std::string ids;
        for (auto& g : groups) {
            ids += g.first;
        }
        return {0, payload::GroupHashOutput(CMd5(ids).HexDigest() == in.value.groupHash ? 0 : 1)};
    }
    if (topic == "pGrps" || topic == "joinGrp" || topic == "exitGrp") {
        auto in = payload::DecodeGroupInput(f.payload);
        if (!in.ok) {
            return bad;
        }
        if (topic == "pGrps") {
            // This topic replaces the whole list; the loop below then changes nothing for it.
            user.groups = in.value;
        }
        for (auto& g : in.value) {
            auto& groups = user.groups;
            auto same = [&](const payload::Group& x) { return x.first == g.first; };
            if (topic == "exitGrp") {
                // Leaving a group the user is not in changes nothing, and joining adds a group
                // just when its id is not in the list yet.
                groups.erase(std::remove_if(groups.begin(), groups.end(), same), groups.end());
            } else if (topic == "joinGrp" && std::none_of(groups.begin(), groups.end(), same)) {
                groups.push_back(g);
            }
        }
        return {0, topic == "pGrps" ? payload::StatusOnly() : payload::GroupHashOutput(0)};
    }
    if (topic == "crDiz") {
        auto name = payload::DecodeCreateDiscussionInput(f.payload);
        if (!name.ok) {
            return bad;
        }
        // The creator is admin and sole member, and invitations are open to all members (0).
        // CreateDiscussion draws from the same counter, so the ids of both do not collide.
        DiscussionState d{"diz" + std::to_string(nextDiscussion_++), name.value, me, {me}, 0};
        discussions_[d.id] = d;
        return {0, payload::CreateDiscussionOutput(d.id)};
    }
    if (topic == "invtDiz" || topic == "quitDiz" || topic == "evctDiz" || topic == "rename" ||
        topic == "pdOpen" || topic == "dizInf") {
        // These six share two checks: the discussion must exist, else kStatusNotFound, and the
        // asking user must be a member, else kStatusRefused.
        auto it = discussions_.find(target);
        if (it == discussions_.end()) {
            return {kStatusNotFound, payload::StatusOnly()};
        }
        DiscussionState& d = it->second;
        auto& members = d.members;
        bool member = std::find(members.begin(), members.end(), me) != members.end();
        if (!member) {
            return {kStatusRefused, payload::StatusOnly()};
        }
        // The members before the change, so that an evicted user still gets the notice about it.
        std::set<std::string> before(members.begin(), members.end());
        if (topic == "dizInf") {
            if (!payload::DecodeRequiredInt(f.payload).ok) {
                return bad;
            }
            return {0, payload::ChannelInfoOutput(2, d.id, d.name, d.adminId, d.members,
                                                  d.inviteStatus)};
        }
        if (topic == "invtDiz") {
            auto ids = payload::DecodeChannelInvitationInput(f.payload);
            if (!ids.ok) {
                return bad;
            }
            // With invite status 1 the admin alone may invite.
            if (d.inviteStatus == 1 && me != d.adminId) {
                return {kStatusRefused, payload::StatusOnly()};
            }
            std::vector<std::string> added;
            for (auto& id : ids.value) {
                // Ids are added at once, so a name given twice in one request is found the second
                // time and added once.
                if (!id.empty() && std::find(members.begin(), members.end(), id) == members.end()) {
                    members.push_back(id);
                    added.push_back(id);
                }
            }
            if (!added.empty()) {
                // The recipients are taken after the change, so the newcomers get the notice too.
                // Inviting just people who are members already succeeds without one.
                DiscussionNotice(d, me, 1, Join(added, ","), {members.begin(), members.end()});
            }
            return ok;
        }
        if (topic == "quitDiz") {
            if (!payload::DecodeRequiredInt(f.payload).ok) {
                return bad;
            }
            members.erase(std::remove(members.begin(), members.end(), me), members.end());
            // The user who quits is the operator here and gets the query answer instead of a
            // notice.
            DiscussionNotice(d, me, 2, "", {members.begin(), members.end()});
            return ok;
        }
        if (topic == "evctDiz") {
            auto who = payload::DecodeRequiredString(f.payload);
            if (!who.ok) {
                return bad;
            }
            if (me != d.adminId) {
                return {kStatusRefused, payload::StatusOnly()};
            }
            // Checked after the admin rule, so a member who is not admin is refused whoever the
            // name is.
            if (!before.count(who.value)) {
                return {kStatusNotFound, payload::StatusOnly()};
            }
            members.erase(std::remove(members.begin(), members.end(), who.value), members.end());
            DiscussionNotice(d, me, 4, who.value, before);
            return ok;
        }
        if (topic == "rename") {
            auto name = payload::DecodeRequiredString(f.payload);
            if (!name.ok) {
                return bad;
            }
            d.name = name.value;
            DiscussionNotice(d, me, 3, d.name, before);
            return ok;
        }
        auto status = payload::DecodeRequiredInt(f.payload); // pdOpen
        if (!status.ok) {
            return bad;
        }
        if (me != d.adminId) {
            return {kStatusRefused, payload::StatusOnly()};
        }
        // The number is stored as sent; the invitation check above compares it with 1 and treats
        // others as open.
        d.inviteStatus = status.value;
        DiscussionNotice(d, me, 5, std::to_string(status.value), before);
        return ok;
    }
    if (topic == "addBlack" || topic == "rmBlack" || topic == "blackStat") {
        auto who = payload::DecodeRequiredString(f.payload);
        if (!who.ok) {
            return bad;
        }
        if (topic == "addBlack") {
            user.blacklist.insert(who.value);
        } else if (topic == "rmBlack") {
            user.blacklist.erase(who.value);
        } else {
            // The status itself is the reply: 1 when the user is on the list, 0 when not.
            return {uint16_t(user.blacklist.count(who.value) ? 1 : 0), payload::StatusOnly()};
        }
        return ok;
    }
    if (topic == "getBlack") {
        if (!payload::DecodeRequiredInt(f.payload).ok) {
            return bad;
        }
        return {0, payload::QueryBlackListOutput({user.blacklist.begin(), user.blacklist.end()})};
    }
    // Each topic stands for a kind of conversation and an action: 1 blocks, 0 unblocks, 2 asks.
    static const std::map<std::string, std::pair<char, int>> kPush = {
        {"blkPPush", {'P', 1}}, {"unblkPPush", {'P', 0}}, {"qryPPush", {'P', 2}},
        {"blkDPush", {'D', 1}}, {"unblkDPush", {'D', 0}}, {"qryDPush", {'D', 2}}};
    if (auto push = kPush.find(topic); push != kPush.end()) {
        auto conversation = payload::DecodeRequiredString(f.payload);
        if (!conversation.ok) {
            return bad;
        }
        // Kind and id make one key, such as "P:u2", so a user and a discussion with the same id
        // stay apart. PushBlocked builds the same key, and both must change together.
        std::string key = std::string(1, push->second.first) + ":" + conversation.value;
        switch (push->second.second) {
        case 1:
            user.pushBlocked.insert(key);
            return ok;
        case 0:
            user.pushBlocked.erase(key);
            return ok;
        default:
            return {uint16_t(user.pushBlocked.count(key) ? 1 : 0), payload::StatusOnly()};
        }
    }
    if (topic == "qnTkn" || topic == "qnUrl") {
        pb::Parsed input = pb::Parse(f.payload);
        int64_t type = input.Int(1);
        // "qnTkn" needs a type from 1 to 3 in field 1; "qnUrl" needs that and a key that is not
        // empty in field 2.
        if (!input.ok || !input.Has(1) || type < 1 || type > 3 ||
            (topic == "qnUrl" && (!input.Has(2) || input.Str(2).empty()))) {
            return bad;
        }
        // Both functions must have been set with SetMediaService, whichever of the two is asked
        // for.
        if (!issueUploadToken_ || !downloadUrlOf_) {
            return {kStatusNotFound, payload::StatusOnly()};
        }
        pb::Writer out;
        if (topic == "qnTkn") {
            out.Int(1, 0).Bytes(2, issueUploadToken_());
        } else {
            out.Bytes(1, downloadUrlOf_(input.Str(2)));
        }
        return {0, out.Data()};
    }
    if (topic == "userInf") {
        if (!payload::DecodeRequiredInt(f.payload).ok) {
            return bad;
        }
        auto it = users_.find(target);
        // A user known just from a token or a message has a record without a name and counts as
        // not found; AddUser gives the name.
        if (it == users_.end() || it->second.name.empty()) {
            return {kStatusNotFound, payload::StatusOnly()};
        }
        return {0, payload::GetUserInfoOutput(target, it->second.name, it->second.portrait)};
    }
    return {kStatusNotFound, payload::StatusOnly()};
}

// ---- the public operations ----

void MessagingServer::SetMediaService(std::function<std::string()> issueToken,
                                      std::function<std::string(const std::string& key)> urlOf) {
    // Both functions are later called on the server thread with lock_ held, so they must not call
    // operations here that take it.
    std::lock_guard<std::mutex> g(lock_);
    issueUploadToken_ = std::move(issueToken);
    downloadUrlOf_ = std::move(urlOf);
}

void MessagingServer::SetLookupServers(const std::string& upload, const std::string& voip) {
    // The whole XML is replaced, so an address set by an earlier call is gone unless it is given
    // again; the messaging address stays the same.
    lookup_->SetXml(FakeLookupServer::NaviXml(QmtpAddress(), upload, voip));
}

// For a user already known this changes name and portrait and keeps inbox, groups and blacklist.
void MessagingServer::AddUser(const std::string& id, const std::string& name,
                              const std::string& portrait) {
    std::lock_guard<std::mutex> g(lock_);
    User& u = UserLocked(id);
    u.name = name;
    u.portrait = portrait;
}

// A token registered again moves to the new user, and one user may have several tokens.
// Connections already logged in keep their user.
void MessagingServer::RegisterToken(const std::string& token, const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    tokens_[token] = userId;
    UserLocked(userId);
}

std::string MessagingServer::IssueToken(const std::string& userId) {
    static const char kDigits[] = "0123456789abcdef";
    std::random_device random;
    std::string token;
    for (int i = 0; i < 32; ++i) {
        token += kDigits[random() % 16];
    }
    // RegisterToken takes lock_ itself, so this method must not hold it.
    RegisterToken(token, userId);
    return token;
}

// Online means logged in on a connection that is not about to close; it holds for a stopped server
// too, as Stop leaves connections open.
bool MessagingServer::Online(const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    return std::any_of(conns_.begin(), conns_.end(),
                       [&](auto& c) { return c->userId == userId && !c->closing; });
}

void MessagingServer::SetGroups(const std::string& userId,
                                const std::vector<payload::Group>& groups) {
    std::lock_guard<std::mutex> g(lock_);
    UserLocked(userId).groups = groups;
}

// Sets up a discussion without any notice to its members. The admin is a member from the start,
// and repeated names are added once.
std::string MessagingServer::CreateDiscussion(const std::string& adminId, const std::string& name,
                                              const std::vector<std::string>& members,
                                              int inviteStatus) {
    std::lock_guard<std::mutex> g(lock_);
    DiscussionState d{
        "diz" + std::to_string(nextDiscussion_++), name, adminId, {adminId}, inviteStatus};
    for (auto& m : members) {
        if (std::find(d.members.begin(), d.members.end(), m) == d.members.end()) {
            d.members.push_back(m);
        }
    }
    discussions_[d.id] = d;
    return d.id;
}

void MessagingServer::AddToBlacklist(const std::string& owner, const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    UserLocked(owner).blacklist.insert(userId);
}

void MessagingServer::JoinRoom(const std::string& roomId, const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    rooms_[roomId].members.insert(userId);
}

// Routes a message as if senderId had published it, with the same checks; the sender needs no
// connection. The observer runs on the calling thread before this returns, except when the call
// comes from inside the observer, whose loop then takes the new deliveries.
uint16_t MessagingServer::Send(const std::string& senderId, int type, const std::string& targetId,
                               const std::string& objectName, const std::string& content,
                               int persistentFlag) {
    std::unique_lock<std::mutex> g(lock_);
    Answer a = Route(senderId, type, targetId, {persistentFlag, objectName, content, ""});
    // A push that failed has marked its connection closing.
    SweepLocked();
    FlushObserver(g);
    return a.status;
}

void MessagingServer::SetFixedSendTime(int64_t ms) {
    std::lock_guard<std::mutex> g(lock_);
    fixedSendTime_ = ms;
}

// Failures of one topic are used in the order they were added, one for each request; a login uses
// the name "CONNECT".
void MessagingServer::Script(const std::string& topic, ScriptedFailure failure) {
    std::lock_guard<std::mutex> g(lock_);
    scripts_[topic].push_back(std::move(failure));
}

// Sends the late answers in the order they were held back. One whose connection has closed since
// is dropped, and a new connection of the same user does not get it.
void MessagingServer::ReleaseLate() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& held : late_) {
        for (auto& c : conns_) {
            if (c->id != held.connection || c->closing) {
                continue;
            }
            WriteLocked(*c, held.bytes);
            // A held pull answer counts as it goes out, as an answered one does: whether the
            // client still waited for it, the server cannot tell.
            if (held.pullAnswer && !stopped_) {
                c->inStep = true;
            }
        }
    }
    late_.clear();
}

void MessagingServer::SetPullDuplicates(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    pullDuplicates_ = on;
}

void MessagingServer::SetPullExtra(std::vector<payload::Down> extra) {
    std::lock_guard<std::mutex> g(lock_);
    pullExtra_ = std::move(extra);
}

void MessagingServer::PushNotice(const std::string& userId, int type, std::optional<int64_t> time) {
    PushRaw(userId, "s_ntf", payload::NotifyMsg(type, time));
}

// The message goes to open connections alone: it is not put in the inbox, so a later pull does not
// bring it, and the observer does not see it.
void MessagingServer::PushMessage(const std::string& userId, const payload::Down& message) {
    PushRaw(userId, "s_msg", payload::DownStreamMessage(message));
}

void MessagingServer::PushRaw(const std::string& userId, const std::string& topic,
                              const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    // The user's own id serves as the target id of the push. The connection's in-step mark is left
    // as it is.
    PublishLocked(userId, topic, userId, bytes);
}

// The client reads the reason from the DISCONNECT, and then the end of the stream follows. The
// login stays valid, so the user may connect again.
void MessagingServer::Kick(const std::string& userId, uint16_t reason) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& c : conns_) {
        if (c->userId == userId && !c->closing) {
            WriteLocked(*c, qmtp::Disconnect(reason));
            CloseLocked(*c);
        }
    }
}

void MessagingServer::SetLoginLog(std::function<void(const std::string& userId)> log) {
    // The log is called from the server thread under lock_ and must not call back into operations
    // that take it.
    std::lock_guard<std::mutex> g(lock_);
    loginLog_ = std::move(log);
}

// Once this returns, the former observer is not running and is not called again, so what it refers
// to may go away. From inside an observer there is no waiting, because the call under way is the
// caller's own.
void MessagingServer::SetDeliveryObserver(std::function<void(const Delivery&)> observer) {
    std::unique_lock<std::mutex> g(lock_);
    observer_ = std::move(observer);
    if (!inObserver) {
        observerIdle_.wait(g, [this] { return observerCalls_ == 0; });
    }
}

// Turns the bytes kept by WriteLocked into a frame at the first look and keeps the result for
// later ones.
const FrameRecord& MessagingServer::DecodedLocked(KeptFrame& kept) {
    if (!kept.decoded) {
        kept.record.frame = qmtp::Decode(kept.record.frame.bytes, qmtp::Direction::FromServer);
        kept.decoded = true;
    }
    return kept.record;
}

std::vector<FrameRecord> MessagingServer::Frames() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<FrameRecord> out;
    out.reserve(frames_.size());
    for (auto& kept : frames_) {
        out.push_back(DecodedLocked(kept));
    }
    return out;
}

std::vector<FrameRecord> MessagingServer::Frames(uint8_t type, bool inbound) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<FrameRecord> out;
    for (auto& kept : frames_) {
        // Direction is compared first, so a search among received frames does not decode those the
        // server sent.
        if (kept.record.inbound != inbound) {
            continue;
        }
        const FrameRecord& r = DecodedLocked(kept);
        if (r.frame.type == type) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<payload::Down> MessagingServer::Inbox(const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    // find and not [], here and in the readers below, so that asking about an unknown id does not
    // create a record.
    auto it = users_.find(userId);
    return it == users_.end() ? std::vector<payload::Down>{} : it->second.inbox;
}

std::vector<payload::Down> MessagingServer::RoomLog(const std::string& roomId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = rooms_.find(roomId);
    return it == rooms_.end() ? std::vector<payload::Down>{} : it->second.log;
}

std::set<std::string> MessagingServer::RoomMembers(const std::string& roomId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = rooms_.find(roomId);
    return it == rooms_.end() ? std::set<std::string>{} : it->second.members;
}

std::vector<payload::Group> MessagingServer::Groups(const std::string& userId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = users_.find(userId);
    return it == users_.end() ? std::vector<payload::Group>{} : it->second.groups;
}

std::optional<DiscussionState> MessagingServer::Discussion(const std::string& id) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = discussions_.find(id);
    if (it == discussions_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::set<std::string> MessagingServer::Blacklist(const std::string& owner) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = users_.find(owner);
    return it == users_.end() ? std::set<std::string>{} : it->second.blacklist;
}

bool MessagingServer::PushBlocked(const std::string& userId, char kind,
                                  const std::string& targetId) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = users_.find(userId);
    // Puts the key together as the push queries do: 'D' and "diz1" give "D:diz1".
    return it != users_.end() &&
           it->second.pushBlocked.count(std::string(1, kind) + ":" + targetId) != 0;
}

// Counts connections before their login too.
int MessagingServer::OpenConnections() {
    std::lock_guard<std::mutex> g(lock_);
    return int(std::count_if(conns_.begin(), conns_.end(), [](auto& c) { return !c->closing; }));
}

// done runs without lock_, so it may call the operations of this class.
bool MessagingServer::WaitFor(const std::function<bool()>& done, int realMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the time is up, so a condition met during the last sleep counts, and a
    // wait of 0 ms still checks once.
    return done();
}

} // namespace testbed
