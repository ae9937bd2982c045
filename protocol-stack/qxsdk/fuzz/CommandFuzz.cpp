// Server answers and pushes into the client core: the first byte picks the
// topic, the second the answer's status, the rest is the payload. Every
// command's decode and notify steps run against an in-memory store; the two
// server pushes go through the core's publish handler.
#include "CSMsg.pb.h"
#include "Command.h"
#include "Commands.h"
#include "QexonClient.h"
#include "Storage.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Answers the next send with the fuzzed answer, and every other send (a later
// phase, a pull a notice starts) with a time-out, inside the call.
class OneShotTransport : public ICommandTransport {
public:
    // Both callback methods run before Send returns, so a command that sends again from its
    // callback re-enters this method on the same stack.
    void Send(bool, CQmtpWork*, const char*, const char*, int, const void*, size_t,
              ICallback* callback) override {
        if (answer_) {
            // The answer is copied out and cleared before any callback runs. A nested Send then
            // finds nothing and takes the time-out branch; otherwise the same answer would be
            // replayed to each later phase.
            Answer a = *answer_;
            answer_.reset();
            // An empty payload skips the data callback, so the command gets the status alone.
            if (!a.payload.empty())
                callback->Callme(reinterpret_cast<const uint8_t*>(a.payload.data()),
                                 a.payload.size());
            // Error reports the final status in every case, code 0 included, and comes after the
            // data.
            callback->Error(a.code, "1700000000");
        } else {
            callback->Error(900, "ack timeout");
        }
    }
    struct Answer {
        int code;
        std::string payload;
    };
    std::optional<Answer> answer_;
};

class Sink : public MessageListener {
public:
    void OnReceived(const CMessageInfo* info, int32_t left) override {
        // The volatile store keeps the compiler from dropping the conversion, so the content
        // really is read.
        volatile size_t n = info->content.ToString().size() + size_t(left);
        (void)n;
    }
};

// One-shot listeners that free themselves, as the facade's do.
class Ack : public PublishAckListener {
public:
    // The object must come from new and get one callback at most, since a second would run on
    // freed memory.
    void OnAck(int32_t) override { delete this; }
};
class Biz : public BizAckListener {
public:
    void OnAck(int32_t, int32_t) override { delete this; }
};
class User : public UserInfoListener {
public:
    // Either callback ends the object's life, so the two are alternatives and must not both
    // arrive.
    void OnResponse(const char*, const char*, const char*) override { delete this; }
    void OnError(int32_t) override { delete this; }
};
class Info : public DiscussionInfoListener {
public:
    void OnResponse(const CDiscussionInfo*) override { delete this; }
    void OnError(int32_t) override { delete this; }
};
class Created : public CreateDiscussionListener {
public:
    void OnResponse(const char*) override { delete this; }
    void OnError(int32_t) override { delete this; }
};
class List : public BlacklistInfoListener {
public:
    void OnResponse(const char*) override { delete this; }
    void OnError(int32_t) override { delete this; }
};

struct World {
    OneShotTransport transport;
    Sink sink;
    CStorage store;
    QexonClient client;
    int runs = 0;

    World() {
        SetCommandTransport(&transport);
        CStorage::SetInstance(&store);
        QexonClient::SetDeliverySpacingMs(0);
        client.Configure("app", "fuzz", "dev", "", "");
        Reopen();
        client.SetMessageListener(&sink);
        client.SetConnected(true);
    }
    void Reopen() {
        // Closing first discards the in-memory rows, and the open that follows starts an empty
        // store for the same user.
        store.Close();
        store.Open("", "me"); // in memory
    }
};

World& TheWorld() {
    // The world is never destroyed, so the registered transport and store pointers stay valid
    // until the process ends. Its state also carries over from one input to the next.
    static World* world = new World();
    return *world;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two selector bytes are required; an input of exactly two gives an empty payload.
    if (size < 2)
        return 0;
    World& w = TheWorld();
    if (++w.runs % 2000 == 0)
        w.Reopen(); // keeps the store small
    QexonClient& c = w.client;
    static const int kCodes[] = {0, 0, 0, 1, 2, 405, 406, 900, 903, 3001};
    // For example, a second byte of 13 gives index 3 and code 1. Cases 9 and 12 derive their type
    // from this same byte: in case 12, 7 gives code 900 with type 3.
    int code = kCodes[data[1] % 10];
    std::string payload(reinterpret_cast<const char*>(data + 2), size - 2);
    w.transport.answer_ = OneShotTransport::Answer{code, payload};
    TargetEntry entries[2];
    entries[0].Set("g2", "B");
    entries[1].Set("g1", "A");
    switch (data[0] % 14) {
    case 0:
        // Here the bytes are the push itself, so a command the handler starts gets the time-out
        // and not the same bytes as its answer.
        w.transport.answer_.reset();
        c.HandlePublish("s_msg", data + 2, size - 2, nullptr);
        break;
    case 1:
        w.transport.answer_.reset();
        c.SetChatRoomId("r1");
        c.HandlePublish("s_ntf", data + 2, size - 2, nullptr);
        break;
    case 2:
        c.StartSync(true);
        break;
    case 3: {
        c.SetChatRoomId("r1");
        auto* pull = new CChatMessageCommand();
        pull->AttachClient(&c);
        pull->SetArgs(new CChatMessageArgs(0, "r1", 5));
        pull->Encode();
        break;
    }
    case 4:
        c.SyncGroups(entries, 2, new Ack());
        break;
    case 5:
        c.GetDiscussionInfo("d1", 2, 1, new Info());
        break;
    case 6:
        c.CreateInviteDiscussion("x", entries, 2, new Created());
        break;
    case 7:
        c.GetUserInfo("u1", 1, new User());
        break;
    case 8:
        c.GetBlacklist(new List());
        break;
    case 9:
        c.GetBlockPush("u1", 1 + data[1] % 3, 1, new Biz());
        break;
    case 10:
        c.GetBlacklistStatus("u1", new Biz());
        break;
    case 11:
        c.JoinChatRoom("r1", 4, 3, new Ack());
        break;
    case 12:
        // The payload serves twice, as the content sent and as the answer; read as a C string, the
        // content ends at the first zero byte.
        c.SendMessage("u1", 1 + data[1] % 5, 3, "QX:TxtMsg", payload.c_str(), "", 0, new Ack());
        break;
    case 13:
        c.JoinGroup(&entries[0], new Ack());
        break;
    }
    // Drops an answer that no command took, so it cannot reach a send made before the next input
    // sets its own.
    w.transport.answer_.reset();
    return 0;
}
