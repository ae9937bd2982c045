// Publishing a message, the message sync and the chat-room pull.
#include "CSMsg.pb.h"
#include "Commands.h"
#include "QexonClient.h"
#include "QxLog.h"
#include "Storage.h"

#include <memory>

namespace sdk = com::qexon::sdk;

namespace {

using InfoList = std::vector<std::unique_ptr<CMessageInfo>>;

// Hands a stored batch on (handOn(info, left)), spaced, each with the count still
// to come. keepGoing is asked before each message.
template <typename KeepGoing, typename HandOn>
void DeliverBatch(const InfoList& infos, KeepGoing keepGoing, HandOn handOn) {
    const int32_t n = static_cast<int32_t>(infos.size());
    for (int32_t i = 0; i < n; ++i) {
        if (!keepGoing())
            break;
        handOn(infos[static_cast<size_t>(i)].get(), n - 1 - i);
        int spacing = QexonClient::DeliverySpacingMs();
        if (spacing > 0)
            SleepMilliseconds(spacing);
    }
}

} // namespace

// --- CMessageCommand ---

void CMessageCommand::SetArgs(CMessageArgs* args) {
    if (args == nullptr)
        return;
    targetId_ = args->targetId;
    conversationType_ = args->conversationType;
    topic_ = args->topic;
    qos_ = args->qos;
    objectName_ = args->objectName;
    content_ = args->content;
    pushText_ = args->pushText;
    messageId_ = args->messageId;
    persistentFlag_ = args->persistentFlag;
    listener_ = args->listener;
    delete args;
}

void CMessageCommand::Encode() {
    sdk::UpStreamMessage message;
    message.set_persistentflag(persistentFlag_);
    message.set_objectname(objectName_);
    message.set_content(content_);
    message.set_pushcontent(pushText_);
    Publish(topic_, targetId_, qos_, Serialize(message));
}

void CMessageCommand::Notify() {
    int64_t sendTime = 0;
    if (status_ == 0 || status_ == 405)
        sendTime = serverTime_ != 0 ? serverTime_ : GetCurrentTimeMillis();
    CStorage* store = Store();
    if (messageId_ > 0 && store->IsOpen())
        store->SetSendResult(messageId_, sendTime);
    if (status_ == 406 || status_ == 407)
        store->SetGroupStatus(targetId_.c_str(), conversationType_, status_);
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    if (listener != nullptr)
        listener->OnAck(status);
}

// --- CSyncMessageCommand ---

void CSyncMessageCommand::Encode() {
    int64_t syncTime = 0;
    if (!Store()->GetSyncTime(syncTime))
        syncTime = 0;
    QX_LOG("[%d] Pull syncTime[%lld] \n", static_cast<long long>(syncTime));
    sdk::SyncRequestMsg request;
    request.set_synctime(syncTime);
    request.set_flag2(false);
    Query("pullMsg", std::string(), 0, Serialize(request));
}

void CSyncMessageCommand::Decode() {
    sdk::DownStreamMessages batch;
    const bool parsed = ParsePayload(batch);
    QX_LOG("[%d] syncTime[%lld] DownStreamMessages size %d\n",
           static_cast<long long>(batch.synctime()), batch.messages_size());
    if (client_ == nullptr) {
        Store()->SetSyncTime(batch.synctime());
        return;
    }
    // The batch and its sync time are stored together or not at all: a crash or a
    // failed write pulls the batch again instead of losing it. Nothing of it is stored
    // while it could not be heard (not connected, or the core now serves another user
    // than the one it was pulled for): the next pull brings it again and hands it on. A
    // garbled answer is not stored either, as a garbled push is not.
    InfoList infos;
    const std::string user = client_->ReceivingUser();
    bool stored = false;
    if (!parsed)
        QX_LOG("[%d] pulled batch left: not a valid answer\n");
    else if (user.empty() || user != userId_)
        QX_LOG("[%d] pulled batch left for the next pull: not connected\n");
    else
        stored = client_->SaveSyncBatch(userId_, batch, infos);
    // Unstored, it holds the sync time of the user it was pulled for, whoever the core
    // serves now.
    client_->NotePullEnded(userId_, stored);
    // Once messaging ends (the process's exit), the rest of the batch stays in the store
    // unheard: the exit waits for no batch, and nothing reaches the app after its end.
    QexonClient* client = client_;
    DeliverBatch(
        infos, [client] { return !client->Ending(); },
        [client, &user](const CMessageInfo* info, int32_t left) {
            client->HandOnStored(info, left, user);
        });
    client_->ClearSyncing();
}

void CSyncMessageCommand::Notify() {
    QexonClient* client = client_;
    const bool failed = status_ != 0;
    const std::string user = userId_;
    delete this;
    if (client == nullptr)
        return;
    // A failed pull ends the sync as well, leaving the stored sync time as it was:
    // were it still marked running, every notice until the next forced sync would
    // only be queued, and the one queued meanwhile would be dropped below. Its answer
    // may yet have gone out (one that came after the time-out), and the server then
    // counts what it held as delivered: pushes stop moving her sync time.
    if (failed) {
        client->NotePullEnded(user, false);
        client->ClearSyncing();
    }
    client->CheckPendingSync();
}

// --- CChatMessageCommand ---

void CChatMessageCommand::SetArgs(CChatMessageArgs* args) {
    if (args == nullptr)
        return;
    startTime_ = args->startTime;
    roomId_ = args->roomId;
    messageCount_ = args->messageCount;
    delete args;
}

void CChatMessageCommand::Cancel() {
    QX_LOG("[%d] CChatMessageCommand:%p canceled\n", static_cast<void*>(this));
    canceled_ = true;
}

void CChatMessageCommand::Encode() {
    QX_LOG("[%d] CChatMessageCommand:%p Encode\n", static_cast<void*>(this));
    std::string room;
    if (client_ != nullptr) {
        client_->AddChatCommand(this);
        room = client_->ChatRoomId();
    }
    sdk::ChrmPullMsg request;
    request.set_time(startTime_);
    request.set_count(messageCount_);
    QX_LOG("[%d] Send chrmPull time:%lld count:%d\n", static_cast<long long>(startTime_),
           messageCount_);
    Query("chrmPull", room, 0, Serialize(request));
}

void CChatMessageCommand::Decode() {
    QX_LOG("[%d] CChatMessageCommand:%p Decode\n", static_cast<void*>(this));
    if (client_ == nullptr)
        return;
    const std::string room = client_->ChatRoomId();
    if (room.empty() || canceled_)
        return;
    // The batch is stored under the client's batch lock, so two pulls never
    // interleave their rows; it is delivered after unlocking, so a listener
    // that calls back into the core cannot deadlock.
    InfoList infos;
    client_->BatchLock().Lock();
    sdk::DownStreamMessages batch;
    ParsePayload(batch);
    QX_LOG("[%d] chrmPull DownStreamMessages result:%d\n", batch.messages_size());
    for (int i = 0; i < batch.messages_size() && !canceled_; ++i) {
        const auto& element = batch.messages(i);
        QX_LOG("[%d] DownStreamMessages[%d] time:%lld\n", i,
               static_cast<long long>(element.sendtime()));
        auto info = std::make_unique<CMessageInfo>();
        client_->SaveReceivedMessage(element, info.get(), true);
        if (info->messageId != -1)
            infos.push_back(std::move(info));
    }
    client_->BatchLock().Unlock();
    QexonClient* client = client_;
    DeliverBatch(
        infos, [this, client, &room] { return !canceled_ && client->ChatRoomId() == room; },
        [client](const CMessageInfo* info, int32_t left) {
            client->NotifyReceivedMessage(info, left);
        });
}

void CChatMessageCommand::Notify() {
    QexonClient* client = client_;
    if (client != nullptr)
        client->CancelChatCommand(this);
    delete this;
}
