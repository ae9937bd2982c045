// Groups (hash comparison and upload, join, quit) and chat rooms (join, quit).
#include "CMd5.h"
#include "CSMsg.pb.h"
#include "Commands.h"
#include "QexonClient.h"
#include "QxLog.h"
#include "Storage.h"

namespace sdk = com::qexon::sdk;

namespace {

std::string GroupInputBytes(const std::vector<TargetEntry>& groups) {
    sdk::GroupInput input;
    for (const auto& group : groups) {
        auto* info = input.add_groups();
        info->set_groupid(group.Id());
        info->set_groupname(group.Name());
    }
    return input.SerializeAsString();
}

// Takes plain values because callers have already deleted their command and may not read its
// members.
void Ack(PublishAckListener* listener, int status) {
    if (listener != nullptr)
        listener->OnAck(status);
}

} // namespace

// --- CSyncGroupCommand ---

std::string CSyncGroupCommand::GroupHash(const std::vector<TargetEntry>& groups) {
    // The ids are joined in list order without a separator, so {"g1", "g2"} hashes "g1g2". Order
    // changes the hash, while group names have no part in it.
    std::string ids;
    for (const auto& group : groups)
        ids += group.Id();
    return CMd5(ids).HexDigest();
}

void CSyncGroupCommand::SetArgs(CGroupArgs* args) {
    if (args == nullptr)
        return;
    groups_ = args->groups;
    listener_ = args->listener;
    delete args;
}

void CSyncGroupCommand::Encode() {
    // Phase 0 sends just the hash; the full list follows in phase 1 if Notify finds that the
    // hashes differ.
    if (phase_ == 0) {
        sdk::GroupHashInput input;
        input.set_userid(userId_);
        input.set_grouphash(GroupHash(groups_));
        Query("uGcmpr", std::string(), 0, Serialize(input));
    } else {
        Query("pGrps", std::string(), 0, GroupInputBytes(groups_));
    }
}

void CSyncGroupCommand::Decode() {
    if (phase_ != 0)
        return;
    sdk::GroupHashOutput output;
    ParsePayload(output);
    // Any result other than HASH_SAME counts as different and leads to the upload.
    hashSame_ = output.result() == sdk::HASH_SAME;
}

void CSyncGroupCommand::Notify() {
    // The return keeps the command alive for the second answer. With equal hashes it ends after
    // phase 0 with status 0 and the store untouched; SyncGroups runs after a successful upload.
    if (phase_ == 0 && status_ == 0 && !hashSame_) {
        phase_ = 1;
        Encode();
        return;
    }
    if (phase_ == 1 && status_ == 0)
        Store()->SyncGroups(groups_.data(), static_cast<int32_t>(groups_.size()));
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    Ack(listener, status);
}

// --- CJoinGroupCommand, CQuitGroupCommand ---

void CGroupChangeCommand::SetArgs(CGroupArgs* args) {
    if (args == nullptr)
        return;
    groups_ = args->groups;
    listener_ = args->listener;
    delete args;
}

void CGroupChangeCommand::Encode() {
    // The query names the last group as its target, while the body lists them all. An empty list
    // gives an empty target.
    std::string target = groups_.empty() ? std::string() : groups_.back().Id();
    Query(topic_, target, 0, GroupInputBytes(groups_));
}

void CGroupChangeCommand::Notify() {
    CStorage* store = Store();
    // A closed store is skipped, and the listener still receives the server's status.
    if (status_ == 0 && store->IsOpen()) {
        auto count = static_cast<int32_t>(groups_.size());
        if (join_)
            store->JoinGroups(groups_.data(), count);
        else
            store->QuitGroups(groups_.data(), count);
    }
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    Ack(listener, status);
}

// --- CJoinChatRoomCommand ---

void CJoinChatRoomCommand::SetArgs(CChatRoomArgs* args) {
    if (args == nullptr)
        return;
    roomId_ = args->roomId;
    conversationType_ = args->conversationType;
    messageCount_ = args->messageCount;
    listener_ = args->listener;
    delete args;
}

void CJoinChatRoomCommand::Encode() {
    // Whatever the store held of the room goes before the join is sent, whatever
    // its outcome: the pull after a join brings the room's messages again.
    CStorage* store = Store();
    store->RemoveConversation(roomId_.c_str(), 4);
    store->ClearMessages(roomId_.c_str(), 4);
    sdk::ChrmInput input;
    input.set_value(0);
    Query("joinChrm", roomId_, 0, Serialize(input));
}

void CJoinChatRoomCommand::Notify() {
    if (status_ == 0 && client_ != nullptr) {
        client_->SetChatRoomId(roomId_);
        // The cancel comes before the new pull is created, so it is aimed at earlier work. The
        // pull is a separate command that is not deleted here, and it copies what it needs of
        // roomId_ before this command goes away only if its arguments do so.
        client_->CancelChatCommand();
        auto* pull = new CChatMessageCommand();
        pull->AttachClient(client_);
        pull->SetArgs(new CChatMessageArgs(0, roomId_.c_str(), messageCount_));
        pull->Encode();
    }
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    Ack(listener, status);
}

// --- CQuitChatRoomCommand ---

void CQuitChatRoomCommand::SetArgs(CChatRoomArgs* args) {
    if (args == nullptr)
        return;
    roomId_ = args->roomId;
    conversationType_ = args->conversationType;
    listener_ = args->listener;
    delete args;
}

// Unlike a join, leaving does not touch the store until the server has answered with success.
void CQuitChatRoomCommand::Encode() {
    sdk::ChrmInput input;
    input.set_value(0);
    Query("exitChrm", roomId_, 0, Serialize(input));
}

void CQuitChatRoomCommand::Notify() {
    if (status_ == 0 && client_ != nullptr) {
        // The room last joined, which need not be the one named here.
        std::string current = client_->ChatRoomId();
        // The id is held in a local string because SetChatRoomId clears the client's value below,
        // after the store calls have used it.
        CStorage* store = Store();
        store->RemoveConversation(current.c_str(), 4);
        store->ClearMessages(current.c_str(), 4);
        client_->SetChatRoomId(std::string());
        client_->CancelChatCommand();
    }
    // Listener and status are copied out before the delete, so OnAck runs when this command no
    // longer exists.
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    Ack(listener, status);
}
