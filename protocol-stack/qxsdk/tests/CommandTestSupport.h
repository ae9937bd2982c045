// A fake channel for the commands (records each send and answers it as the
// server would, at once or later), listeners that record their one call, and a
// client core with a store of its own in a fresh directory.
#pragma once

#include "Command.h"
#include "QexonClient.h"
#include "SchemaVectors.h"
#include "StoreFixture.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Polls a condition for up to realMs of real time.
inline bool Eventually(const std::function<bool()>& done, int realMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct SentRequest {
    bool query = false;
    std::string topic;
    std::string target;
    int qos = 0;
    std::string bytes;
    ICallback* callback = nullptr;
};

struct Answer {
    int code = 0;
    std::string text = "0";
    std::optional<std::string> payload; // handed to Callme when present
};

// Records sends. A responder, when set, may answer a send inside the call (as
// the channel does for 100, 3001, 901 and qos 0); otherwise the send waits
// until the test answers it.
class FakeTransport : public ICommandTransport {
public:
    using Responder = std::function<std::optional<Answer>(const SentRequest&)>;

    FakeTransport() { SetCommandTransport(this); }
    ~FakeTransport() override { SetCommandTransport(nullptr); }

    void Send(bool query, CQmtpWork*, const char* topic, const char* targetId, int qos,
              const void* bytes, size_t size, ICallback* callback) override {
        SentRequest sent{
            query,   topic, targetId, qos, std::string(static_cast<const char*>(bytes), size),
            callback};
        std::optional<Answer> now;
        {
            std::lock_guard<std::mutex> guard(lock_);
            log_.push_back(sent);
            if (responder_)
                now = responder_(sent);
            if (!now)
                waiting_.push_back(sent);
        }
        if (now)
            Deliver(callback, *now);
    }

    void SetResponder(Responder responder) {
        std::lock_guard<std::mutex> guard(lock_);
        responder_ = std::move(responder);
    }
    // Answers the oldest waiting send.
    void AnswerNext(const Answer& answer) {
        SentRequest sent;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ASSERT_FALSE(waiting_.empty()) << "no send waits for an answer";
            sent = waiting_.front();
            waiting_.pop_front();
        }
        Deliver(sent.callback, answer);
    }
    // Answers the oldest waiting send on a topic.
    void AnswerTopic(const std::string& topic, const Answer& answer) {
        SentRequest sent;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const SentRequest& s) { return s.topic == topic; });
            ASSERT_NE(it, waiting_.end()) << "no " << topic << " waits for an answer";
            sent = *it;
            waiting_.erase(it);
        }
        Deliver(sent.callback, answer);
    }
    // Ends every waiting send as a torn-down channel would, so no command
    // outlives the test.
    void Drain() {
        for (int round = 0; round < 100 && WaitingCount() > 0; ++round)
            AnswerNext(Answer{100, "channel was freed!", {}});
    }
    size_t WaitingCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return waiting_.size();
    }
    std::vector<SentRequest> Log() {
        std::lock_guard<std::mutex> guard(lock_);
        return log_;
    }
    std::vector<std::string> Topics() {
        std::vector<std::string> topics;
        for (const auto& s : Log())
            topics.push_back(s.topic);
        return topics;
    }

    static void Deliver(ICallback* callback, const Answer& answer) {
        if (answer.payload)
            callback->Callme(reinterpret_cast<const uint8_t*>(answer.payload->data()),
                             answer.payload->size());
        callback->Error(answer.code, answer.text.c_str());
    }

private:
    std::mutex lock_;
    Responder responder_;
    std::vector<SentRequest> log_;
    std::deque<SentRequest> waiting_;
};

inline Answer Ok(std::string payload = std::string(1, '\0')) {
    return Answer{0, "0", std::move(payload)};
}
inline Answer Status(int code) {
    return Answer{code, "0", std::string(1, '\0')};
}

// Every listener call, in order, as text ("ack 0", "biz 0 100", ...).
struct Calls {
    std::mutex lock;
    std::vector<std::string> list;
    void Add(std::string call) {
        std::lock_guard<std::mutex> guard(lock);
        list.push_back(std::move(call));
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> guard(lock);
        return list;
    }
};
using CallsPtr = std::shared_ptr<Calls>;

// One-shot listeners: record the call and delete themselves, as the facade's
// do; a second call would be a use after free.
class AckRecorder : public PublishAckListener {
public:
    explicit AckRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnAck(int32_t status) override {
        calls_->Add("ack " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

class BizRecorder : public BizAckListener {
public:
    explicit BizRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnAck(int32_t status, int32_t value) override {
        calls_->Add("biz " + std::to_string(status) + " " + std::to_string(value));
        delete this;
    }

private:
    CallsPtr calls_;
};

class UserRecorder : public UserInfoListener {
public:
    explicit UserRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnResponse(const char* id, const char* name, const char* portrait) override {
        calls_->Add(std::string("user ") + id + "|" + name + "|" + portrait);
        delete this;
    }
    void OnError(int32_t status) override {
        calls_->Add("error " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

class DiscussionRecorder : public DiscussionInfoListener {
public:
    explicit DiscussionRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnResponse(const CDiscussionInfo* info) override {
        std::string members = info->memberIds.ToString();
        for (auto& c : members)
            if (c == '\n')
                c = ',';
        calls_->Add("info " + info->id.ToString() + "|" + info->name.ToString() + "|" +
                    info->creatorId.ToString() + "|" + members + "|" +
                    std::to_string(info->inviteStatus));
        delete this;
    }
    void OnError(int32_t status) override {
        calls_->Add("error " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

class CreateRecorder : public CreateDiscussionListener {
public:
    explicit CreateRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnResponse(const char* id) override {
        calls_->Add(std::string("created ") + id);
        delete this;
    }
    void OnError(int32_t status) override {
        calls_->Add("error " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

class BlacklistRecorder : public BlacklistInfoListener {
public:
    explicit BlacklistRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnResponse(const char* ids) override {
        std::string text = ids ? ids : "(null)";
        for (auto& c : text)
            if (c == '\n')
                c = ',';
        calls_->Add("list " + text);
        delete this;
    }
    void OnError(int32_t status) override {
        calls_->Add("error " + std::to_string(status));
        delete this;
    }

private:
    CallsPtr calls_;
};

// The receive listener lives on; it records target, object name, id and left.
class MessageRecorder : public MessageListener {
public:
    explicit MessageRecorder(CallsPtr calls) : calls_(std::move(calls)) {}
    void OnReceived(const CMessageInfo* info, int32_t left) override {
        calls_->Add("msg " + info->targetId.ToString() + " " + info->content.ToString() + " id=" +
                    (info->messageId > 0 ? std::string("row") : std::to_string(info->messageId)) +
                    " dir=" + std::to_string(info->direction) + " left=" + std::to_string(left));
    }

private:
    CallsPtr calls_;
};

// A client core with a store of its own, opened for user "me" in a fresh
// directory, and a fake channel.
class ClientFixture : public StoreDir {
protected:
    void SetUp() override {
        StoreDir::SetUp();
        client = std::make_unique<QexonClient>();
        client->Configure("app", "com.example.app", "device", root.c_str(), root.c_str());
        CStorage::SetInstance(&store);
        ASSERT_TRUE(client->SetUserId("me"));
        calls = std::make_shared<Calls>();
        QexonClient::SetDeliverySpacingMs(0);
    }
    void TearDown() override {
        transport.Drain();
        client.reset();
        CStorage::SetInstance(nullptr);
        store.Close();
        StoreDir::TearDown();
    }
    std::string StoreFile() const { return root + "/app/me/storage"; }
    std::string Sql(const std::string& sql) { return One(StoreFile(), sql); }
    int64_t SyncTime() {
        int64_t t = 0;
        store.GetSyncTime(t);
        return t;
    }

    FakeTransport transport;
    CStorage store;
    std::unique_ptr<QexonClient> client;
    CallsPtr calls;
};

// One delivered message as the server writes it (channel set when not empty).
inline com::qexon::sdk::DownStreamMessage
Down(const std::string& sender, int type, const std::string& channel, const std::string& content,
     int64_t sendTime, int64_t flags, const std::string& objectName = "QX:TxtMsg") {
    com::qexon::sdk::DownStreamMessage m;
    m.set_senderid(sender);
    m.set_type(static_cast<com::qexon::sdk::ChannelType>(type));
    if (!channel.empty())
        m.set_channelid(channel);
    m.set_objectname(objectName);
    m.set_content(content);
    m.set_sendtime(sendTime);
    m.set_flags(flags);
    return m;
}

inline std::string Batch(const std::vector<com::qexon::sdk::DownStreamMessage>& messages,
                         int64_t syncTime) {
    com::qexon::sdk::DownStreamMessages batch;
    for (const auto& m : messages)
        *batch.add_messages() = m;
    batch.set_synctime(syncTime);
    return batch.SerializeAsString();
}
