/*
 * Runs one login and the traffic that follows it on a TCP connection. OnConnect sends CONNECT and
 * opens the way for callers; a publish or query then passes Refuse, takes an id, is entered in
 * waiting_ if it needs an acknowledgement, and goes out through SendPackage. OnRawData cuts the
 * incoming bytes into frames, and ProcessQmtpPackage matches acknowledgements to their entries.
 * Whoever takes an entry out of the table under tableLock_ answers it after releasing the lock, so
 * a callback can send again. The checks run by the channel thread end what stays unanswered.
 */
#include "QxSocket.h"

#include "CMd5.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "lookup/NavLookup.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

// The combined callbacks are called without a null test because SendQmtpQuery turns a null command
// away before it reaches Combine.
void CQmtpSendWaitting::Callme(const uint8_t* bytes, size_t length) {
    for (ICallback* c : combined_) {
        QX_CHANNEL_LOG("combine call me %p", static_cast<void*>(c));
        c->Callme(bytes, length);
    }
    if (target_) {
        target_->Callme(bytes, length);
    }
}

void CQmtpSendWaitting::Error(int code, const char* text) {
    for (ICallback* c : combined_) {
        QX_CHANNEL_LOG("combine error %p", static_cast<void*>(c));
        c->Error(code, text);
    }
    if (target_) {
        target_->Error(code, text);
    }
}

void CConnectCallbackProxy::Callme(const uint8_t* bytes, size_t length) {
    work_->ReportConnectUser(bytes, length);
}

// Code 0 counts as a result too: after a CONNACK with code 0 the counter is 1, so a later 2003 or
// 900 stops here. Nothing resets the counter, so one proxy passes on one result in its lifetime.
void CConnectCallbackProxy::Error(int code, const char* text) {
    if (errors_.fetch_add(1) == 0) {
        work_->ReportConnect(code, text);
    }
}

// The base class is initialised first, while handler still points to the object; the move into
// handlerKeep_ comes after it.
CQxSocket::CQxSocket(std::shared_ptr<SocketHandler> handler, CQmtpWork* work, int reconnected)
    : TcpSocket(*handler), handlerKeep_(std::move(handler)), work_(work), proxy_(work),
      reconnected_(reconnected) {}

CQxSocket::~CQxSocket() {
    // Unregisters itself; the handler is kept alive by this socket.
    handlerKeep_->Remove(this);
}

void CQxSocket::OnConnect() {
    QX_CHANNEL_LOG("Socket connected, all ready now");
    work_->ReportStatus(0, "all ready now.");
    std::map<uint16_t, std::unique_ptr<CQmtpSendWaitting>> dropped;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        dropped.swap(waiting_);
    }
    // Packets of an earlier attempt cannot be answered on this connection.
    for (auto& [id, entry] : dropped) {
        entry->Error(900, "ack timeout");
    }
    SendQmtpConnect();
    // Set after CONNECT has been sent, because Refuse lets callers through from here on and their
    // packets must not go ahead of the login. It does not wait for the CONNACK.
    ready_ = true;
}

void CQxSocket::SendQmtpConnect() {
    QX_CHANNEL_LOG("--- send connect");
    if (CloseAndDelete() || !IsConnected()) {
        QX_CHANNEL_LOG("IsConnected() return false, retry later.");
        return;
    }
    const std::string& will = work_->AppName().empty() ? std::string("CONNECT") : work_->AppName();
    CQmtpConnect packet(will, work_->DeviceId(), work_->AppKey(), work_->Token(), 2, 1);
    // Timed from before the send: the answer may arrive before SendBuf returns.
    int64_t sentMs = qx::NowMs();
    if (SendBuf(packet.Data(), packet.Size()) < 0) {
        proxy_.Error(901, "send fail");
        return;
    }
    // The time is stored before state 1 because CheckQmtpConnectState combines the two: state 1
    // with an old time would look like a timeout. A ping cannot overwrite the time during the
    // wait, as it needs state 2.
    lastSendMs_ = sentMs;
    connectState_ = 1;
    ignoringInput_ = false;
}

void CQxSocket::OnConnectFailed() {
    QX_CHANNEL_LOG("Socket OnConnectFailed");
    SetCloseAndDelete();
    proxy_.Error(2003, "server unavaliable");
    // The status goes past the proxy, so it is reported even when the proxy has already passed on
    // a result.
    work_->ReportStatus(2003, "connect failed.");
}

// The handler calls this when it drops the socket. Waiting callers are answered first; then the id
// counter returns to 0, so the next packet gets id 1, and an open ping is forgotten so that
// CheckPingResp does not act on it.
void CQxSocket::OnDelete() {
    QX_CHANNEL_LOG("Socket OnDelete()");
    EraseWaittingList();
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        messageId_ = 0;
    }
    pingAnswered_ = true;
    connectState_ = 0;
    ready_ = false;
}

// One read can bring half a frame or several. ring_ and pending_ outlive the call, so the loop
// handles the whole frames and a later read completes the rest.
void CQxSocket::OnRawData(const uint8_t* bytes, size_t length) {
    PrintBuff(bytes, length);
    ring_.Write(bytes, length);
    for (;;) {
        _tagQmtpFrame frame;
        CutResult r = ReadQmtpPackage(ring_, pending_, frame);
        if (r == CutResult::None) {
            return;
        }
        if (r == CutResult::Bad) {
            QX_CHANNEL_LOG("frame length out of bounds, close it");
            if (qx::ChannelLogging()) {
                fprintf(stderr, "qmtp: received frame length out of bounds, closing\n");
            }
            // After a bad length the start of the next frame is unknown, so the buffered bytes are
            // dropped and the connection is given up.
            ring_.Clear();
            pending_.reset();
            SetCloseAndDelete();
            return;
        }
        // After our own DISCONNECT frames are still cut out, which keeps the ring emptying, but
        // they are not processed.
        if (ignoringInput_) {
            continue;
        }
        ProcessQmtpPackage(frame);
        // A close mark alone does not end the loop: after a redirect the state is 2, and frames
        // already received are still handled. The loop stops early when the state is 0 as well.
        if (CloseAndDelete() && connectState_ == 0) {
            return;
        }
    }
}

namespace {
struct ConnackText {
    int code;
    const char* text;
};
// Indexed by CONNACK code minus 1: code 4 reads index 3, which is 2004. The order of the rows and
// the limit of 9 tested in ProcessQmtpPackage have to change together.
const ConnackText kConnackTexts[] = {
    {2001, "version is incorrect"},    {2002, "id reject"},
    {2003, "server unavaliable"},      {2004, "username or password error"},
    {2005, "not authorized"},          {2006, "request redirected"},
    {2007, "package name is invalid"}, {2008, "APP is blocked or deleted"},
    {2009, "current user is blocked"},
};
} // namespace

void CQxSocket::ProcessQmtpPackage(_tagQmtpFrame& frame) {
    // Changes the body in place, so it has to run once per frame and before a Read function looks
    // at the body.
    ScrambleBody(frame.body.data(), frame.body.size());
    switch (frame.type) {
    case QMTP_CONNACK: {
        QX_CHANNEL_LOG("connect ack");
        // Any CONNACK, even a short one or a refusal, ends the wait that CheckQmtpConnectState
        // watches; the branches below therefore report the result themselves.
        connectState_ = 2;
        auto connack = ReadConnack(frame.body);
        if (!connack) {
            QX_CHANNEL_LOG("short connect ack, close it");
            proxy_.Error(900, "ack timeout");
            SetCloseAndDelete();
            return;
        }
        if (connack->code == 0) {
            // The user id goes out through Callme before the closing Error(0), whose text is "0"
            // for a first login and "1" when reconnected_ is set.
            if (connack->userId) {
                QX_CHANNEL_LOG("userId is: %s", connack->userId->c_str());
                proxy_.Callme(reinterpret_cast<const uint8_t*>(connack->userId->data()),
                              connack->userId->size());
            }
            const char* text = reconnected_ ? "1" : "0";
            QX_CHANNEL_LOG("notify biz %s", text);
            proxy_.Error(0, text);
        } else if (connack->code <= 9) {
            const ConnackText& t = kConnackTexts[connack->code - 1];
            // A redirect is the one refusal that leaves the running state alone and closes the
            // socket from this side.
            if (connack->code == 6) {
                ClearNavCache();
                work_->SetRedirected();
                SetCloseAndDelete();
            } else {
                // A refusal is answered once. The server closes the connection, and the
                // channel does not log in again then: the same login would be refused again
                // (a wrong token, a blocked user), answered each time, and after five the
                // channel would give up as if the network were gone. A server saying it is
                // unavailable is not asked again at once either: the caller hears it and
                // chooses when to try again.
                work_->ClearRunning();
            }
            proxy_.Error(t.code, t.text);
        } else {
            // A code without meaning is a refusal like the known ones.
            work_->ClearRunning();
            // Code 12, for example, is reported as 2012, in line with the 2001 to 2009 of the
            // table.
            proxy_.Error(2000 + connack->code, "unknown connack code");
        }
        return;
    }
    case QMTP_PUBLISH: {
        auto p = ReadPublish(frame.body);
        if (!p) {
            QX_CHANNEL_LOG("short publish dropped");
            return;
        }
        const char* topic = p->topic ? p->topic->c_str() : "";
        const char* target = p->targetId ? p->targetId->c_str() : "";
        QX_CHANNEL_LOG("publish(Qos:%d), %s, %s, %d", frame.qos, topic, target, p->messageId);
        // The acknowledgement goes out before delivery, so the time the receiver takes does not
        // delay it, and an empty payload is acknowledged although it is not delivered.
        if (frame.qos != 0) {
            SendQmtpPublishAck(p->messageId);
        }
        if (!p->payload.empty()) {
            work_->DeliverPublish(topic, target, frame.qos, p->payload.data(), p->payload.size());
        }
        return;
    }
    case QMTP_PUBACK:
    case QMTP_QUERYACK: {
        bool query = frame.type == QMTP_QUERYACK;
        auto a = ReadAck(frame.body, query);
        if (!a) {
            QX_CHANNEL_LOG("short ack dropped");
            return;
        }
        QX_CHANNEL_LOG("%s ack, msgid(%d) statuscode(%d) time(%u)", query ? "query" : "publish",
                       a->messageId, a->status, a->serverTime);
        // Taking the entry out of the table keeps a repeated acknowledgement from answering the
        // caller twice: the second one finds no entry.
        auto entry = FindAndEraseWaittingPackage(a->messageId);
        if (!entry) {
            QX_CHANNEL_LOG("pPackage is null");
            return;
        }
        // Every acknowledgement passes here: to_chars, not a formatted print.
        char time[24];
        *std::to_chars(time, time + sizeof time - 1, a->serverTime).ptr = '\0';
        // A publish ends here: its answer is the acknowledged status, with the server time as
        // decimal text.
        if (!query) {
            entry->Error(a->status, time);
            return;
        }
        // The confirm is sent before the callbacks run, so a slow callback does not hold it back.
        if (frame.qos != 0) {
            SendQmtpQueryConfirm(a->messageId);
        }
        QX_CHANNEL_LOG("payload length %zu", a->payload.size());
        // A query is answered with its payload through Callme and then its status through Error.
        // Without a payload the caller gets 903 in place of the status.
        if (!a->payload.empty()) {
            entry->Callme(a->payload.data(), a->payload.size());
            entry->Error(a->status, time);
        } else {
            entry->Error(903, "no payload");
        }
        return;
    }
    case QMTP_PINGRESP:
        QX_CHANNEL_LOG("ping response");
        pingAnswered_ = true;
        return;
    case QMTP_DISCONNECT: {
        QX_CHANNEL_LOG("server disconnect");
        connectState_ = 0;
        auto reason = ReadDisconnect(frame.body);
        // Reason 2 is reported as 1002 and reason 1 as 1001; another value clears the running
        // state without a status report.
        if (reason == 2) {
            work_->ReportStatus(1002, "server disconnect exception");
        } else if (reason == 1) {
            work_->ReportStatus(1001, "server disconnect kick");
        }
        work_->ClearRunning();
        return;
    }
    default:
        QX_CHANNEL_LOG("----!!!---- unknown type %d ----!!!---", frame.type);
        return;
    }
}

// Returns true when the packet may not be sent, and has then already answered the callback with
// 3001, so the caller must just return. ready_ is part of the test because a network switch clears
// it while the old socket may still look connected.
bool CQxSocket::Refuse(const char* what, size_t size, ICallback* callback) {
    if (CloseAndDelete() || !IsConnected() || !ready_) {
        QX_CHANNEL_LOG("--- send %s (%zu bytes) (%d)", what, size, GetSocket());
        if (callback) {
            callback->Error(3001, "net unavaliable.");
        }
        return true;
    }
    return false;
}

void CQxSocket::SendQmtpPublish(const std::string& topic, const std::string& targetId, int qos,
                                int /*flag*/, const void* payload, size_t size,
                                ICallback* callback) {
    if (Refuse("publish", size, callback)) {
        return;
    }
    uint16_t id;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        // Several caller threads may number packets at once, hence the lock. The 16-bit counter
        // goes from 65535 to 0.
        id = ++messageId_;
    }
    QX_CHANNEL_LOG("--- send publish (%zu bytes) (%d), %d", size, GetSocket(), id);
    CQmtpPublish packet(id, payload, size, topic, targetId, qos, callback);
    // A failed send has been answered inside SendPackage, so the success answer must depend on its
    // result. With a qos above 0 the answer comes from the PUBACK, a timeout or the end of the
    // connection.
    if (SendPackage(packet, std::string(), false) >= 0 && qos == 0 && callback) {
        // The socket took it; a qos-0 PUBLISH has no acknowledgement to wait for.
        callback->Error(0, "0");
    }
}

void CQxSocket::SendQmtpQuery(const std::string& topic, const std::string& targetId, int qos,
                              int /*flag*/, const void* payload, size_t size, ICallback* command) {
    if (Refuse("query", size, command)) {
        return;
    }
    if (!command) {
        QX_CHANNEL_LOG("pC is null!!!!!!");
        return;
    }
    // Topic, target and payload make up the key, so queries that differ in qos alone still count
    // as identical. A PUBLISH is stored with an empty key, which no digest equals.
    CMd5 md5(topic);
    md5.Update(targetId);
    md5.Update(payload, size);
    std::string key = md5.HexDigest();
    uint16_t id;
    {
        // Looking up the key, combining, raising the id and storing the entry
        // happen under one hold, so two identical queries never both go out.
        std::lock_guard<std::mutex> guard(tableLock_);
        for (auto& [waitingId, entry] : waiting_) {
            if (entry->Key() == key) {
                QX_CHANNEL_LOG("last query not response!!!!");
                // The added callback shares the first query's answer and its deadline: joined 20 s
                // after the first was sent, it times out with it about 10 s later.
                entry->Combine(command);
                return;
            }
        }
        id = ++messageId_;
        StoreWaitingLocked(id, command, key);
    }
    QX_CHANNEL_LOG("--- send query (%zu bytes) (%d) %d", size, GetSocket(), id);
    CQmtpQuery packet(id, payload, size, topic, targetId, qos, command);
    SendPackage(packet, key, true);
}

// Sends the packet and returns 0, or -1 on failure. A query waits for an answer at any qos and a
// publish from qos 1 up; such a publish without a callback is not sent at all, since nobody could
// be answered.
int CQxSocket::SendPackage(CQmtpPackage& packet, const std::string& key, bool stored) {
    ICallback* callback = packet.GetCallback();
    bool wait = packet.Qos() != 0 || packet.Type() == QMTP_QUERY;
    uint16_t id = packet.MessageId();
    if (wait && !stored) {
        if (!callback) {
            QX_CHANNEL_LOG("pC is null!!!!!!");
            return -1;
        }
        // The entry must be in the table before the bytes leave, because the channel thread may
        // read the acknowledgement before SendBuf returns.
        std::lock_guard<std::mutex> guard(tableLock_);
        StoreWaitingLocked(id, callback, key);
    } else if (!wait) {
        QX_CHANNEL_LOG("not insert to map : %p", static_cast<void*>(&packet));
    }
    if (SendBuf(packet.Data(), packet.Size()) < 0) {
        std::unique_ptr<CQmtpSendWaitting> entry;
        if (wait) {
            std::lock_guard<std::mutex> guard(tableLock_);
            // The entry may be gone already if another thread took it out, for example through
            // EraseWaittingList. That thread then answers it, and this one answers only an entry
            // it finds itself.
            auto it = waiting_.find(id);
            if (it != waiting_.end()) {
                entry = std::move(it->second);
                waiting_.erase(it);
            }
        } else if (callback) {
            callback->Error(901, "send fail");
        }
        if (entry) {
            entry->Error(901, "send fail");
        }
        return -1;
    }
    return 0;
}

void CQxSocket::SendQmtpPublishAck(uint16_t messageId) {
    QX_CHANNEL_LOG("--- send publish ack");
    CQmtpPublishAck packet(messageId);
    SendBuf(packet.Data(), packet.Size());
}

void CQxSocket::SendQmtpQueryConfirm(uint16_t messageId) {
    QX_CHANNEL_LOG("send query confirm");
    CQmtpQueryConfirm packet(messageId);
    SendBuf(packet.Data(), packet.Size());
}

void CQxSocket::SendQmtpDisconnect(int reason) {
    QX_CHANNEL_LOG("disconnect to server");
    if (CloseAndDelete() || !IsConnected()) {
        return;
    }
    CQmtpDisconnect packet{static_cast<uint16_t>(reason)};
    SendBuf(packet.Data(), packet.Size());
    // Stays set until SendQmtpConnect sends the next login, so frames arriving meanwhile are
    // discarded by OnRawData.
    ignoringInput_ = true;
}

void CQxSocket::SendQmtpPing() {
    // A ping goes out only after a CONNACK has set state 2; in another state the call does
    // nothing.
    if (connectState_ != 2) {
        return;
    }
    lastSendMs_ = qx::NowMs();
    // The answer is timed from the oldest unanswered ping: pings go out every
    // 180 s, so restarting the clock with each would never let 300 s pass.
    if (pingAnswered_.exchange(false)) {
        pingSentMs_ = qx::NowMs();
    }
    if (SendBuf(kQmtpPingReq, sizeof kQmtpPingReq) != 0) {
        work_->ReportStatus(3006, "ping error.");
    }
}

// With an unanswered ping from 0 s the connection is closed at 300 s, even if a newer ping is 120
// s old. Closing makes GetSocket negative, so the next turn does not report again; the handler
// then notices the changed descriptor and calls OnDelete, which answers the waiting packets.
void CQxSocket::CheckPingResp() {
    if (!pingAnswered_ && qx::NowMs() - pingSentMs_ >= kPingAnswerMs && GetSocket() >= 0) {
        QX_CHANNEL_LOG("no ping response, close it");
        Close();
        work_->ReportStatus(3001, "ping no response.");
    }
}

void CQxSocket::CheckQmtpConnectState() {
    if (connectState_ == 1 && qx::NowMs() - lastSendMs_ >= kConnackTimeoutMs && GetSocket() >= 0) {
        QX_CHANNEL_LOG("timeout for waiting connect ack , close it");
        // The reason is reported before the close, so that 900 is the result the proxy lets
        // through. The state stays 1, but the descriptor test keeps the next turn from closing
        // again.
        proxy_.Error(900, "ack timeout");
        Close();
    }
}

void CQxSocket::ScanWaittingList() {
    std::vector<std::unique_ptr<CQmtpSendWaitting>> expired;
    int64_t now = qx::NowMs();
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        // Runs every turn of the channel thread: the table is walked only when
        // an entry may have expired or one was set aside.
        if (displaced_.empty() && now <= nextExpiryMs_) {
            return;
        }
        // Rebuilt as the minimum over the entries that remain. With none left it stays at
        // INT64_MAX, and the table is not walked until StoreWaitingLocked lowers it.
        nextExpiryMs_ = INT64_MAX;
        for (auto& entry : displaced_) {
            expired.push_back(std::move(entry));
        }
        displaced_.clear();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if (now - it->second->SendMs() > kAckTimeoutMs) {
                QX_CHANNEL_LOG("!error: waitting ack timeout!");
                expired.push_back(std::move(it->second));
                it = waiting_.erase(it);
            } else {
                nextExpiryMs_ = std::min(nextExpiryMs_, it->second->SendMs() + kAckTimeoutMs);
                ++it;
            }
        }
    }
    // The lock is released by now, so a callback that sends a new packet can take it.
    for (auto& entry : expired) {
        entry->Error(900, "ack timeout");
    }
}

// Both containers are swapped out under one hold, so a caller sending meanwhile writes to an empty
// table and a second call does not answer the same entries again.
void CQxSocket::EraseWaittingList() {
    QX_CHANNEL_LOG("EraseWaittingList");
    std::map<uint16_t, std::unique_ptr<CQmtpSendWaitting>> all;
    std::vector<std::unique_ptr<CQmtpSendWaitting>> displaced;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        all.swap(waiting_);
        displaced.swap(displaced_);
    }
    for (auto& entry : displaced) {
        entry->Error(900, "ack timeout");
    }
    for (auto& [id, entry] : all) {
        entry->Error(900, "ack timeout");
    }
}

// Call with tableLock_ held: waiting_, displaced_ and nextExpiryMs_ have to change together.
void CQxSocket::StoreWaitingLocked(uint16_t messageId, ICallback* callback,
                                   const std::string& key) {
    // Ids wrap after 65535: an entry still waiting under the same id can no
    // longer be told apart from the new one. It is set aside and answered 900
    // by the channel thread's next scan, instead of being freed unanswered.
    auto& slot = waiting_[messageId];
    if (slot) {
        displaced_.push_back(std::move(slot));
    }
    int64_t now = qx::NowMs();
    slot = std::make_unique<CQmtpSendWaitting>(now, callback, key);
    // Only ever lowered here, so that no entry can expire before the time ScanWaittingList
    // compares with.
    nextExpiryMs_ = std::min(nextExpiryMs_, now + kAckTimeoutMs);
}

// Hands the entry over to the caller, who then has to answer it; returns null for an id that is
// not waiting.
std::unique_ptr<CQmtpSendWaitting> CQxSocket::FindAndEraseWaittingPackage(uint16_t messageId) {
    std::lock_guard<std::mutex> guard(tableLock_);
    auto it = waiting_.find(messageId);
    if (it == waiting_.end()) {
        QX_CHANNEL_LOG("not found in map");
        return nullptr;
    }
    auto entry = std::move(it->second);
    waiting_.erase(it);
    return entry;
}

// Cases 101, 105 and 107 act; the other events are just logged. The callback is used by 105 alone.
void CQxSocket::NotifyEnvironmentChange(int event, const char* text, ICallback* callback) {
    switch (event) {
    case 101:
        QX_CHANNEL_LOG("Environment: switch network, %s", text ? text : "-");
        // Callers are refused with 3001 from now until the next OnConnect; the socket itself is
        // not closed here.
        ready_ = false;
        break;
    case 102:
        QX_CHANNEL_LOG("Environment: enter background");
        break;
    case 103:
        QX_CHANNEL_LOG("Environment: enter foreground");
        break;
    case 104:
        QX_CHANNEL_LOG("Environment: screen locked");
        break;
    case 105:
        QX_CHANNEL_LOG("Environment: heartbeat for android");
        SendQmtpPing();
        if (callback) {
            // Reported as soon as the ping call returns: it neither waits for the response nor
            // tells whether the state allowed a ping.
            callback->Error(0, "ping request complete.");
        }
        break;
    case 106:
        QX_CHANNEL_LOG("Environment: screen unlocked");
        break;
    case 107:
        QX_CHANNEL_LOG("Environment: enter background delay timeout");
        SendQmtpDisconnect(2);
        break;
    default:
        break;
    }
}
