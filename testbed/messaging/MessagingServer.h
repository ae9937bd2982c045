// The testbed's messaging server on 127.0.0.1, shared by the tests and `make run`:
// the server lookup (an HTTP POST answered with the QMTP address) and a QMTP server
// that logs users in by token, routes messages between them in memory and answers
// every query topic from real state. Frames are decoded on the testbed's own codec
// (testbed/qmtp/QmtpCodec.h). Tests script failures per topic, push notices and
// messages on demand, and read back every frame and the server's state.
//
// Threads: one server thread reads and answers; every public operation may be
// called from any thread. The delivery observer runs on the calling thread (the
// server thread for routed frames) with no lock of the server held.
#pragma once

#include "Payloads.h"
#include "QmtpCodec.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

class FakeLookupServer;

// Statuses of this server besides 0.
constexpr uint16_t kStatusBadRequest = 400; // the payload does not parse or lacks a field
constexpr uint16_t kStatusRefused = 403;    // not a member, invitations closed, not the creator
constexpr uint16_t kStatusNotFound = 404;   // unknown user, discussion or topic
constexpr uint16_t kStatusBlacklisted = 405;

// What a scripted answer does in place of the real one. Every kind but Late and Twice
// skips the real handling: nothing changes on the server.
enum class Failure {
    Status,    // answer `status` (a QUERYACK with a one-field payload, or a PUBACK)
    Payload,   // answer status 0 with `payload` as the QUERYACK's payload
    NoPayload, // a QUERYACK with `status` and no payload at all
    Silence,   // no answer
    Late,      // handle it, hold the answer until ReleaseLate()
    Twice,     // handle it, send the answer twice
    Garbage,   // send bytes that are no frame of any type in place of the answer
    Reset,     // reset the connection (RST) instead of answering
};

struct ScriptedFailure {
    Failure kind = Failure::Status;
    uint16_t status = 0;
    std::string payload;
};

struct FrameRecord {
    int connection = 0; // 1 for the first accepted connection
    std::string userId; // empty before the login
    bool inbound = true;
    qmtp::Frame frame;
};

struct DiscussionState {
    std::string id, name, adminId;
    std::vector<std::string> members; // in the order they joined
    int inviteStatus = 0;             // 1: only the creator invites
};

struct Delivery {
    std::string recipient;
    std::string targetId; // the conversation's target as the sender addressed it
    payload::Down message;
};

// Sandbox and test helpers: the content of a text message and of a discussion notice.
std::string TextContent(const std::string& text);
std::string DiscussionNoticeContent(int type, const std::string& operatorId,
                                    const std::string& extension);

class MessagingServer {
public:
    MessagingServer();
    ~MessagingServer();
    MessagingServer(const MessagingServer&) = delete;
    MessagingServer& operator=(const MessagingServer&) = delete;

    uint16_t QmtpPort() const { return port_; }
    std::string QmtpAddress() const; // "127.0.0.1:<port>"
    std::string LookupUrl() const;   // "http://127.0.0.1:<port>/navi.xml"
    std::vector<std::string> LookupRequests();

    // Stops the QMTP service as a hung server process looks to its clients: connections
    // stay open and new ones are taken, but every frame that comes in is dropped unanswered
    // and nothing goes out (no acknowledgement, no push, no ping answer); answers held by
    // Late are lost. Messages sent meanwhile through Send() still reach their inboxes.
    // Restart serves again: frames dropped while stopped stay unanswered, new ones are
    // handled, so a client that kept its connection carries on where it was.
    void Stop();
    // The QMTP service as a server process that is gone or restarting looks: every connection
    // closes and new ones are refused; the port stays this server's (bound, not listened on).
    // Restart serves on it again.
    void Refuse();
    void Restart();
    bool Answering();

    // Users and tokens. AddUser inserts or updates.
    void AddUser(const std::string& id, const std::string& name, const std::string& portrait);
    void RegisterToken(const std::string& token, const std::string& userId);
    std::string IssueToken(const std::string& userId); // a fresh random token
    bool Online(const std::string& userId);

    // State set up directly, without frames or notices.
    void SetGroups(const std::string& userId, const std::vector<payload::Group>& groups);
    // inviteStatus 1: only the creator invites.
    std::string CreateDiscussion(const std::string& adminId, const std::string& name,
                                 const std::vector<std::string>& members, int inviteStatus = 0);
    void AddToBlacklist(const std::string& owner, const std::string& userId);
    void JoinRoom(const std::string& roomId, const std::string& userId);

    // Routes a message as if `senderId` had published it to `targetId` with the
    // conversation type; answers the PUBACK status it would get. Type 6 (a system
    // conversation, which no client publishes to) goes from a service account such as
    // "system" to the user `targetId`, who sees it under the sender's id; 404 for a user
    // the server does not know.
    uint16_t Send(const std::string& senderId, int type, const std::string& targetId,
                  const std::string& objectName, const std::string& content, int persistentFlag);
    // Until cleared (0), messages get send times counting up from `ms` instead of the
    // clock's: seeds sent this way look the same on every run, so a client that keeps its
    // store between runs recognises them. Messages sent afterwards carry the clock's time,
    // or a time just after the newest seed while the clock is still before it.
    void SetFixedSendTime(int64_t ms);

    // Scripting. Failures queue per topic, one used per frame of that topic. For
    // "CONNECT" (the login) a non-zero status is the CONNACK code, and Late and Twice
    // log the user in and hold or double the CONNACK. A "pullMsg" answer held by Late puts
    // the connection in step (its pushes carry the sync time) when it is released.
    void Script(const std::string& topic, ScriptedFailure failure);
    void ReleaseLate();
    // "pullMsg" answers: each message twice, and extra elements appended as they are.
    void SetPullDuplicates(bool on);
    void SetPullExtra(std::vector<payload::Down> extra);
    // Pushes to every live connection of the user.
    void PushNotice(const std::string& userId, int type, std::optional<int64_t> time);
    void PushMessage(const std::string& userId, const payload::Down& message);
    void PushRaw(const std::string& userId, const std::string& topic,
                 const std::string& payloadBytes);
    void Kick(const std::string& userId, uint16_t reason);
    // Called for every message delivered into an inbox. When it returns (outside an
    // observer call), the previous observer runs no more.
    void SetDeliveryObserver(std::function<void(const Delivery&)> observer);
    // Called with the user id of every accepted login, on the server's thread and under its
    // lock: it must not call back into the server. Set it before clients connect.
    void SetLoginLog(std::function<void(const std::string& userId)> log);

    // Chat media: "qnTkn" answers a token from `issueToken`, "qnUrl" the address
    // `urlOf` gives for the key. Without them both answer 404.
    void SetMediaService(std::function<std::string()> issueToken,
                         std::function<std::string(const std::string& key)> urlOf);
    // The upload and call-signalling servers the lookup reply names ("host:port").
    void SetLookupServers(const std::string& upload, const std::string& voip);

    // Observation.
    std::vector<FrameRecord> Frames();
    std::vector<FrameRecord> Frames(uint8_t type, bool inbound = true);
    std::vector<payload::Down> Inbox(const std::string& userId);
    std::vector<payload::Down> RoomLog(const std::string& roomId);
    std::set<std::string> RoomMembers(const std::string& roomId);
    std::vector<payload::Group> Groups(const std::string& userId);
    std::optional<DiscussionState> Discussion(const std::string& id);
    std::set<std::string> Blacklist(const std::string& owner);
    bool PushBlocked(const std::string& userId, char kind, const std::string& targetId);
    int OpenConnections();
    bool WaitFor(const std::function<bool()>& done, int realMs = 5000);

private:
    struct Conn {
        int fd = -1;
        int id = 0;
        std::string userId;
        std::vector<uint8_t> in;
        uint16_t nextMessageId = 0;
        bool closing = false;
        // A "pullMsg" answer went out and no push was lost since: the connection holds every
        // message of the inbox, and its pushes carry the sync time (flag 1).
        bool inStep = false;
    };
    struct User {
        std::string name, portrait;
        std::vector<payload::Down> inbox;
        std::vector<payload::Group> groups;
        std::set<std::string> blacklist;
        std::set<std::string> pushBlocked; // "P:<target>" or "D:<target>"
    };
    struct Room {
        std::set<std::string> members;
        std::vector<payload::Down> log;
    };
    struct Answer {
        uint16_t status = 0;
        std::string payload; // a QUERYACK always carries at least StatusOnly()
    };

    void Run();
    void Accept();
    void ReadFrom(Conn& c);
    void Handle(Conn& c, const qmtp::Frame& f);
    void HandleConnect(Conn& c, const qmtp::Frame& f);
    Answer HandlePublish(Conn& c, const qmtp::Frame& f);
    Answer HandleQuery(Conn& c, const qmtp::Frame& f);
    Answer Route(const std::string& sender, int type, const std::string& target,
                 const payload::UpStream& m);
    void Deliver(const std::string& recipient, const std::string& target, payload::Down m);
    void DiscussionNotice(const DiscussionState& d, const std::string& operatorId, int type,
                          const std::string& extension, std::set<std::string> recipients);
    int64_t NextSendTime();
    uint32_t NowSeconds() const;
    User& UserLocked(const std::string& id);
    void WriteLocked(Conn& c, const std::vector<uint8_t>& bytes);
    void PublishLocked(const std::string& userId, const std::string& topic,
                       const std::string& targetId, const std::string& payloadBytes);
    void PublishToLocked(Conn& c, const std::string& topic, const std::string& targetId,
                         const std::string& payloadBytes);
    // Writes an answer, or holds it for ReleaseLate. pullAnswer: an answered "pullMsg", which
    // puts the connection in step once it is written.
    void AnswerLocked(Conn& c, std::vector<uint8_t> reply, const ScriptedFailure* script,
                      bool pullAnswer = false);
    void ResetLocked(Conn& c);
    void CloseLocked(Conn& c);
    void SweepLocked();
    // On the server thread, out of its poll: the listening socket becomes a refusing one.
    void RefuseLocked();
    void FlushObserver(std::unique_lock<std::mutex>& g);
    void Wake();

    std::mutex lock_; // guards everything below but the thread and the lookup
    std::unique_ptr<FakeLookupServer> lookup_;
    std::vector<std::unique_ptr<Conn>> conns_;
    int listenFd_ = -1;
    bool stopped_ = false;  // Stop() until Restart(): read and dropped, nothing written
    bool refusing_ = false; // Refuse() until Restart(): listenFd_ is bound, not listening
    bool refuseAsked_ = false;
    std::condition_variable refused_;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    bool stop_ = false;
    int accepted_ = 0;
    std::map<std::string, std::string> tokens_; // token to user id
    std::map<std::string, User> users_;
    std::map<std::string, DiscussionState> discussions_;
    std::map<std::string, Room> rooms_;
    int nextDiscussion_ = 1;
    int64_t lastSendTime_ = 0;
    int64_t fixedSendTime_ = 0; // the next fixed send time, 0 for the clock
    std::map<std::string, std::deque<ScriptedFailure>> scripts_;
    struct HeldAnswer {
        int connection = 0;
        std::vector<uint8_t> bytes;
        bool pullAnswer = false;
    };
    std::vector<HeldAnswer> late_;
    bool pullDuplicates_ = false;
    std::vector<payload::Down> pullExtra_;
    // Every frame read and written. A frame written is kept as its bytes and decoded when a
    // test first asks for it: decoding each on the way out cost every timed run an
    // allocation storm in the server's thread for records nobody reads.
    struct KeptFrame {
        FrameRecord record;
        bool decoded = true;
    };
    std::deque<KeptFrame> frames_; // a deque: records are never copied to grow
    const FrameRecord& DecodedLocked(KeptFrame& kept);
    std::function<void(const Delivery&)> observer_;
    std::function<void(const std::string&)> loginLog_;
    std::function<std::string()> issueUploadToken_;
    std::function<std::string(const std::string&)> downloadUrlOf_;
    std::vector<Delivery> observed_; // waiting for the observer, outside the lock
    int observerCalls_ = 0;          // flushes running the observer now
    std::condition_variable observerIdle_;
    std::thread thread_;
};

} // namespace testbed
