// The receiving side of the client core: server pushes, received messages, the
// message sync and the list of running chat-room pulls.
#include "CMd5.h"
#include "Commands.h"
#include "QexonClient.h"
#include "QxClock.h"
#include "QxLog.h"
#include "Storage.h"

#include <algorithm>
#include <cstring>

namespace sdk = com::qexon::sdk;

// --- server pushes ---

int QexonClient::HandlePublish(const char* topic, const uint8_t* payload, size_t length,
                               ICallback* callback) {
    const char* name = topic ? topic : "";
    QX_LOG("[%d] Method:%s\n", name);
    if (std::strcmp(name, "s_msg") == 0)
        HandleMessagePush(payload, length);
    else if (std::strcmp(name, "s_ntf") == 0)
        HandleNotice(payload, length);
    if (callback != nullptr)
        callback->Error(0, "");
    return 0;
}

void QexonClient::HandleMessagePush(const uint8_t* payload, size_t length) {
    sdk::DownStreamMessage message;
    if (length > static_cast<size_t>(INT32_MAX) ||
        !message.ParsePartialFromArray(payload, static_cast<int>(length))) {
        // A cut or garbled payload: storing what was read would keep a cut message.
        QX_LOG("[%d] s_msg dropped: payload is not a valid message (%zu bytes)\n", length);
        return;
    }
    if (!message.IsInitialized())
        QX_LOG("[%d] s_msg: required fields missing, using the fields read\n");
    const std::string user = ReceivingUser();
    if (user.empty()) {
        // Not connected (a push still reaching a channel being torn down): stored now, it
        // could not be heard, and the pull after the next connection would find it stored
        // and never hand it on. The server holds it for that pull, which brings it and hands
        // it on; until then no push moves the sync time past it.
        QX_LOG("[%d] s_msg left for the next pull: not connected\n");
        HoldSyncTime(UserId());
        return;
    }
    CMessageInfo info;
    SavePushed(message, user, &info);
    if (info.messageId != -1)
        HandOnStored(&info, 0, user);
}

void QexonClient::HandleNotice(const uint8_t* payload, size_t length) {
    sdk::NotifyMsg notice;
    if (length <= static_cast<size_t>(INT32_MAX))
        notice.ParsePartialFromArray(payload, static_cast<int>(length));
    if (notice.type() != 1) {
        StartChatPull(notice.time());
        return;
    }
    int64_t syncTime = 0;
    if (!Storage()->GetSyncTime(syncTime))
        syncTime = 0;
    QX_LOG("[%d] s_ntf NtfTime[%lld] SyncTime[%lld]\n", static_cast<long long>(notice.time()),
           static_cast<long long>(syncTime));
    if (notice.time() <= syncTime)
        return;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (syncing_) {
            // The next sync pulls everything since the stored time, so one
            // queued notice stands for all later ones until it runs: the list
            // holds at most one entry, with the newest time.
            if (pendingSyncTimes_.empty())
                pendingSyncTimes_.push_back(notice.time());
            else
                pendingSyncTimes_.back() = std::max(pendingSyncTimes_.back(), notice.time());
            return;
        }
    }
    StartSync(false);
}

void QexonClient::StartChatPull(int64_t time) {
    auto* pull = new CChatMessageCommand();
    pull->AttachClient(this);
    pull->SetArgs(new CChatMessageArgs(time, ChatRoomId().c_str(), 0));
    pull->Encode();
}

// --- received messages ---

std::string QexonClient::GetTargetId(const sdk::DownStreamMessage& message) {
    switch (message.type()) {
    case sdk::DISCUSSION:
    case sdk::GROUP:
    case sdk::CHATROOM:
        return message.channelid();
    default:
        return message.senderid();
    }
}

QexonClient::ReceivedFiling QexonClient::FileReceived(const sdk::DownStreamMessage& message) const {
    ReceivedFiling filing;
    filing.targetId = GetTargetId(message);
    if (auto bits = RegisteredBits(message.objectname())) {
        filing.persist = (*bits & 1) != 0;
        filing.count = (*bits & 2) != 0;
    } else {
        filing.persist = (message.flags() & 0x10) != 0;
        filing.count = (message.flags() & 0x20) != 0;
    }
    // The user's own chat-room message coming back.
    if (message.type() == sdk::CHATROOM && message.senderid() == UserId())
        filing.direction = 0;
    return filing;
}

QexonClient::ReceivedFiling QexonClient::FileReceivedInto(const sdk::DownStreamMessage& message,
                                                          CMessageInfo* info) const {
    ReceivedFiling filing = FileReceived(message);
    if (filing.targetId.empty()) {
        QX_LOG("[%d] received message without a target id dropped\n");
        info->messageId = -1;
        return filing;
    }
    info->direction = static_cast<uint8_t>(filing.direction);
    if (filing.direction == 0)
        info->sentStatus = 30;
    return filing;
}

void QexonClient::SaveReceivedMessage(const sdk::DownStreamMessage& message, CMessageInfo* info,
                                      bool fromBatch) {
    if (!fromBatch) {
        SavePushed(message, UserId(), info);
        return;
    }
    const ReceivedFiling filing = FileReceivedInto(message, info);
    if (filing.targetId.empty())
        return;
    int64_t id = 0;
    if (filing.persist)
        id = Storage()->SaveMessage(filing.targetId.c_str(), message.type(),
                                    message.objectname().c_str(), message.senderid().c_str(),
                                    message.content().c_str(), nullptr, filing.direction,
                                    filing.count ? 0 : 1, 30, 0, message.sendtime());
    FillMessageInfo(message, info, id);
}

void QexonClient::SavePushed(const sdk::DownStreamMessage& message, const std::string& userId,
                             CMessageInfo* info) {
    const ReceivedFiling filing = FileReceivedInto(message, info);
    if (filing.targetId.empty())
        return;
    CStorage* store = Storage();
    // A pushed message and the sync time it carries (flag 1) are stored together or not at
    // all: the sync time never moves past a message the store could not write. Nor past one
    // the core missed: after a pull whose answer, or a received message that, was not stored,
    // the push is stored without it until a later pull's answer is stored, and it is
    // remembered as heard (by its key) for that pull. Whether her sync time is held is the
    // store's to tell, under the lock of the write itself: a hold begun on another thread
    // while the push was on its way covers it. So every push brings its key: a digest of its
    // fields, worked out before the lock, which costs a text well under a hundredth of its
    // commit (store_bench: push_key_us against push_text_us).
    const std::string key = HeardKeyOf(message);
    ReceivedMessage row = RowOf(message, filing);
    row.heardKey = key;
    const bool flagged = (message.flags() & 1) != 0;
    const bool saved = store->SavePushedMessage(userId, row, flagged ? message.sendtime() : 0);
    if (saved && flagged && !row.held) {
        // Only a sync time the store took keeps the forced sync away.
        std::lock_guard<std::mutex> guard(stateLock_);
        MarkSyncActivityLocked();
    }
    if (!saved) {
        HoldSyncTime(userId);
        // Not kept, it is heard all the same, at the start of the hold.
        if (!filing.persist)
            store->RememberHeard(userId, {key});
    }
    FillMessageInfo(message, info, filing.persist ? row.id : 0);
}

ReceivedMessage QexonClient::RowOf(const sdk::DownStreamMessage& message,
                                   const ReceivedFiling& filing) {
    ReceivedMessage row;
    row.keep = filing.persist;
    row.targetId = filing.targetId.c_str();
    row.type = message.type();
    row.objectName = message.objectname().c_str();
    row.senderId = message.senderid().c_str();
    row.content = message.content().c_str();
    row.direction = filing.direction;
    row.counted = filing.count ? 0 : 1;
    row.sendTime = message.sendtime();
    return row;
}

bool QexonClient::SaveSyncBatch(const std::string& userId, const sdk::DownStreamMessages& batch,
                                std::vector<std::unique_ptr<CMessageInfo>>& infos) {
    // Each message is filed first; those to keep go to the store in one transaction
    // with the batch's sync time, and only what the store then holds (or what is not
    // kept at all) is handed on.
    std::vector<ReceivedFiling> filings;
    filings.reserve(static_cast<size_t>(batch.messages_size()));
    for (const auto& message : batch.messages())
        filings.push_back(FileReceived(message));
    // A pull that ends a hold of the user's sync time starts before the pushes she heard
    // meanwhile and brings them again: the store tells them by their keys, and they are
    // neither stored (she may have deleted one) nor heard a second time. Whether she is held
    // is the store's to tell, under the lock of the save, as for a push: every message brings
    // its key, so that a hold begun while the batch is on its way covers it too.
    CStorage* store = Storage();
    std::vector<std::string> keys(static_cast<size_t>(batch.messages_size()));
    // The messages with a conversation, in the batch's order, each with its place in the
    // batch. They borrow their texts from the batch, the filings and the keys, which stay put
    // from here on.
    std::vector<ReceivedMessage> messages;
    std::vector<int> places;
    messages.reserve(filings.size());
    places.reserve(filings.size());
    for (int i = 0; i < batch.messages_size(); ++i) {
        const auto& message = batch.messages(i);
        const size_t place = static_cast<size_t>(i);
        if (filings[place].targetId.empty()) {
            QX_LOG("[%d] received message without a target id dropped\n");
            continue;
        }
        keys[place] = HeardKeyOf(message);
        messages.push_back(RowOf(message, filings[place]));
        messages.back().heardKey = keys[place];
        places.push_back(i);
    }
    const bool stored = store->SaveReceivedMessages(messages, batch.synctime());
    if (!stored) {
        // What is not kept is handed on below all the same: heard during the hold the failure
        // begins, so that the pull that ends it does not bring it a second time.
        HoldSyncTime(userId);
        std::vector<std::string> heard;
        for (size_t m = 0; m < messages.size(); ++m)
            if (!messages[m].keep && !messages[m].heard)
                heard.push_back(HeardKeyOf(batch.messages(places[m])));
        if (!heard.empty())
            store->RememberHeard(userId, heard);
    }
    for (size_t m = 0; m < messages.size(); ++m) {
        const ReceivedMessage& row = messages[m];
        if (row.heard || (row.keep && row.id == -1))
            continue; // heard during the hold, already stored, or the batch was not saved
        const ReceivedFiling& filing = filings[static_cast<size_t>(places[m])];
        auto info = std::make_unique<CMessageInfo>();
        info->direction = static_cast<uint8_t>(filing.direction);
        if (filing.direction == 0)
            info->sentStatus = 30;
        FillMessageInfo(batch.messages(places[m]), info.get(), row.keep ? row.id : 0);
        infos.push_back(std::move(info));
    }
    return stored;
}

void QexonClient::NotePullEnded(const std::string& userId, bool stored) {
    std::string user, directory;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        // What came for nobody (the core between a logout or a new token and the next login)
        // came over the channel of the user it served last, which is still being torn down.
        user = userId.empty() ? lastUserId_ : userId;
        directory = StoreDirectoryLocked();
    }
    // A stored pull ended her hold in its own transaction.
    if (user.empty() || stored)
        return;
    Storage()->HoldSyncTime(directory, user);
    QX_LOG("[%d] pushes no longer move the sync time of %s\n", user.c_str());
}

void QexonClient::HoldSyncTime(const std::string& userId) {
    NotePullEnded(userId, false);
}

std::string QexonClient::HeardKeyOf(const sdk::DownStreamMessage& message) {
    // Each field with its length first, so that no two messages' fields run together alike.
    CMd5 digest;
    const auto number = [&digest](uint64_t value) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        digest.Update(bytes, sizeof bytes);
    };
    const auto text = [&](const std::string& value) {
        number(value.size());
        digest.Update(value);
    };
    number(static_cast<uint64_t>(message.type()));
    number(static_cast<uint64_t>(message.sendtime()));
    text(message.senderid());
    text(message.channelid());
    text(message.objectname());
    text(message.content());
    return std::string(reinterpret_cast<const char*>(digest.Digest()), 16);
}

std::string QexonClient::ReceivingUser() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return connected_ ? userId_ : std::string();
}

void QexonClient::FillMessageInfo(const sdk::DownStreamMessage& message, CMessageInfo* info,
                                  int64_t messageId) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (messageListener_ == nullptr)
            return;
    }
    info->objectName.SetString(message.objectname());
    info->messageId = messageId;
    info->conversationType = message.type();
    info->targetId.SetString(GetTargetId(message));
    info->content.SetData(message.content().data(), static_cast<int32_t>(std::min<size_t>(
                                                        message.content().size(), INT32_MAX - 1)));
    info->receivedStatus = 1;
    info->receivedTime = GetCurrentTimeMillis();
    info->senderId.SetString(message.senderid());
    info->sentStatus = 30;
    info->sentTime = message.sendtime();
}

void QexonClient::NotifyReceivedMessage(const CMessageInfo* info, int32_t left) {
    MessageListener* listener;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (!connected_ || messageListener_ == nullptr)
            return;
        listener = messageListener_;
    }
    Announce(listener, info, left);
}

void QexonClient::HandOnStored(const CMessageInfo* info, int32_t left, const std::string& userId) {
    MessageListener* listener;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (messageListener_ == nullptr || userId.empty() || userId_ != userId || ending_)
            return;
        listener = messageListener_;
    }
    Announce(listener, info, left);
}

void QexonClient::Announce(MessageListener* listener, const CMessageInfo* info, int32_t left) {
    QX_LOG("[%d] [RM]:targetId:[%s] categoryId:[%d] messageType:[%s] senderId:[%s] "
           "sendTime:[%lld] messageId:[%ld] Direction [%s]\n",
           info->targetId.ToString().c_str(), info->conversationType,
           info->objectName.ToString().c_str(), info->senderId.ToString().c_str(),
           static_cast<long long>(info->sentTime), static_cast<long>(info->messageId),
           info->direction == 1 ? "t" : "f");
    listener->OnReceived(info, left);
}

// --- sync ---

int64_t QexonClient::StartSync(bool force) {
    int64_t now;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (force)
            syncing_ = false; // a sync that never ended is abandoned
        MarkSyncActivityLocked();
        now = lastSyncActivityMs_;
        if (syncing_)
            return now;
        syncing_ = true;
    }
    auto* command = new CSyncMessageCommand();
    command->AttachClient(this);
    command->Encode();
    return now;
}

int64_t QexonClient::PopPendingSync() {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (pendingSyncTimes_.empty())
        return 0;
    int64_t time = pendingSyncTimes_.front();
    pendingSyncTimes_.pop_front();
    return time;
}

size_t QexonClient::PendingSyncCount() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pendingSyncTimes_.size();
}

void QexonClient::CheckPendingSync() {
    int64_t syncTime = 0;
    if (!Storage()->GetSyncTime(syncTime))
        syncTime = 0;
    for (;;) {
        int64_t time;
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            if (pendingSyncTimes_.empty())
                return;
            time = pendingSyncTimes_.front();
            pendingSyncTimes_.pop_front();
        }
        if (time != 0 && time > syncTime) {
            StartSync(false);
            return;
        }
    }
}

// --- chat-room pulls ---

void QexonClient::AddChatCommand(CChatMessageCommand* command) {
    QX_LOG("[%d] [XX]AddChatCommand::CChatMessageCommand:%p\n", static_cast<void*>(command));
    std::lock_guard<std::mutex> guard(stateLock_);
    chatCommands_.push_back(command);
}

void QexonClient::CancelChatCommand() {
    QX_LOG("[%d] [XX]Enter CancelChatCommand()\n");
    // Listed commands are alive: a pull leaves the list (under this lock)
    // before it deletes itself.
    std::lock_guard<std::mutex> guard(stateLock_);
    for (CChatMessageCommand* command : chatCommands_) {
        command->Cancel();
        QX_LOG("[%d] [XX]CancelChatCommand[0]::CChatMessageCommand:%p canceled\n",
               static_cast<void*>(command));
    }
    chatCommands_.clear();
}

void QexonClient::CancelChatCommand(CChatMessageCommand* command) {
    QX_LOG("[%d] [XX]Enter CancelChatCommand(cmd)\n");
    std::lock_guard<std::mutex> guard(stateLock_);
    auto it = std::find(chatCommands_.begin(), chatCommands_.end(), command);
    if (it == chatCommands_.end())
        return;
    chatCommands_.erase(it);
    QX_LOG("[%d] CancelChatCommand[1]::CChatMessageCommand:%p canceled\n",
           static_cast<void*>(command));
}

size_t QexonClient::ChatCommandCount() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return chatCommands_.size();
}
