// Discussions: information, creation with invitation, and the changes that
// answer a status only.
#include "CSMsg.pb.h"
#include "Commands.h"
#include "QexonClient.h"
#include "QxLog.h"
#include "Storage.h"

namespace sdk = com::qexon::sdk;

namespace {

// Encode and Decode refill the same info object, so values left from an earlier lookup have to go
// first. A field that is not reset here would carry over into the next answer.
void ClearInfo(CDiscussionInfo& info) {
    info.id.Clear();
    info.name.Clear();
    info.creatorId.Clear();
    info.memberIds.Clear();
    info.conversationType = 0;
    info.inviteStatus = 0;
    info.blockPush = 0;
}

// Member ids are stored and reported in this form, newline-separated with none at the end: {"a",
// "b"} gives "a\nb", an empty list gives "".
std::string Join(const std::vector<std::string>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i != 0)
            text += "\n";
        text += ids[i];
    }
    return text;
}

} // namespace

// --- CDiscussionInfoCommand ---

void CDiscussionInfoCommand::SetArgs(CDiscussionInfoArgs* args) {
    if (args == nullptr)
        return;
    // An empty id falls back to the command's own user id, so userId_ has to be set before this
    // call. The args object belongs to the command from here on and is deleted below.
    discussionId_ = args->discussionId.empty() ? userId_ : args->discussionId;
    conversationType_ = args->conversationType;
    fetchRemote_ = args->fetchRemote != 0 ? 1 : 0;
    listener_ = args->listener;
    delete args;
}

void CDiscussionInfoCommand::Encode() {
    found_ = 0;
    ClearInfo(info_);
    // A local answer needs a stored row with both id and name, and a listener to hand it to.
    // Anything less, such as a row without a name, is cleared and goes on to the query.
    if (fetchRemote_ == 0) {
        if (Store()->GetDiscussionInfo(discussionId_.c_str(), &info_) && info_.id.GetLength() > 0 &&
            info_.name.GetLength() > 0 && listener_ != nullptr) {
            found_ = 1;
            status_ = 0;
            Notify(); // answers on the caller's thread and ends the command
            return;
        }
        ClearInfo(info_);
    }
    sdk::ChannelInfoInput input;
    input.set_value(0);
    Query("dizInf", discussionId_, 0, Serialize(input));
}

void CDiscussionInfoCommand::Decode() {
    sdk::ChannelInfoOutput output;
    ParsePayload(output);
    ClearInfo(info_);
    info_.id.SetString(output.channelid());
    info_.name.SetString(output.channelname());
    info_.creatorId.SetString(output.adminid());
    info_.memberIds.SetString(
        Join(std::vector<std::string>(output.memberids().begin(), output.memberids().end())));
    info_.conversationType = output.type();
    info_.inviteStatus = output.invitestatus();
    // An answer without a channel id has no key to be stored under; the listener still gets it.
    if (!output.channelid().empty())
        Store()->SetDiscussionInfo(output.channelid().c_str(), &info_);
}

void CDiscussionInfoCommand::Notify() {
    if (listener_ != nullptr) {
        if (status_ == 0) {
            listener_->OnResponse(&info_);
        } else {
            if (status_ == 406 || status_ == 407)
                Store()->SetGroupStatus(discussionId_.c_str(), 2, status_);
            listener_->OnError(status_);
        }
    }
    // info_ is a member, so the pointer given to OnResponse dies here and a listener must copy
    // what it keeps.
    delete this;
}

// --- CCreateInviteDiscussionCommand ---

void CCreateInviteDiscussionCommand::SetArgs(CCreateInviteDiscussionArgs* args) {
    if (args == nullptr)
        return;
    name_ = args->name;
    userIds_ = args->userIds;
    listener_ = args->listener;
    phase_ = 0;
    idReceived_ = false;
    delete args;
}

void CCreateInviteDiscussionCommand::Encode() {
    // Runs once per phase: phase 0 creates the discussion by name, phase 1 invites the users into
    // the id Decode took from the first answer.
    if (phase_ == 0) {
        sdk::CreateDiscussionInput input;
        input.set_discussionname(name_);
        Query("crDiz", std::string(), 0, Serialize(input));
    } else {
        sdk::ChannelInvitationInput input;
        for (const auto& id : userIds_)
            input.add_userids(id);
        Query("invtDiz", newId_, 0, Serialize(input));
    }
}

void CCreateInviteDiscussionCommand::Decode() {
    // The invitation counts by its status alone. Parsing its answer here would overwrite newId_,
    // which Notify still needs.
    if (phase_ != 0)
        return;
    sdk::CreateDiscussionOutput output;
    ParsePayload(output);
    newId_ = output.discussionid();
    idReceived_ = true;
}

void CCreateInviteDiscussionCommand::Notify() {
    // The first answer moves the command on instead of ending it: Encode sends the invitation, and
    // the return keeps the object alive until Notify runs again in phase 1. Without a parsed
    // creation answer the code falls through to the listener.
    if (phase_ == 0 && idReceived_) {
        phase_ = 1;
        Encode();
        return;
    }
    if (phase_ == 1 && status_ == 0) {
        // The row is built from the arguments, creator first: user "u1" inviting "u2" and "u3" is
        // stored as "u1\nu2\nu3". A failed invitation stores nothing.
        std::vector<std::string> members{userId_};
        members.insert(members.end(), userIds_.begin(), userIds_.end());
        CDiscussionInfo info;
        info.id.SetString(newId_);
        info.name.SetString(name_);
        info.conversationType = 2;
        info.creatorId.SetString(userId_);
        info.memberIds.SetString(Join(members));
        info.inviteStatus = 0;
        QX_LOG("[%d] discussionId:%s\n", newId_.c_str());
        Store()->SetDiscussionInfo(newId_.c_str(), &info);
    }
    // Everything the callback needs is taken out first, because no member may be read after the
    // delete. The id text lives until this function returns.
    CreateDiscussionListener* listener = listener_;
    int status = status_;
    std::string id = std::move(newId_);
    delete this;
    if (listener == nullptr)
        return;
    if (status == 0)
        listener->OnResponse(id.c_str());
    else
        listener->OnError(status);
}

// --- the status-only discussion changes ---

void CDiscussionChangeCommand::Notify() {
    // Shared ending of the changes below. The store is changed on status 0 alone and before OnAck,
    // so a refused change leaves the local data as it was.
    if (status_ == 0)
        ApplyToStore();
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    if (listener != nullptr)
        listener->OnAck(status);
}

void CInviteMemberDiscussionCommand::SetArgs(CInviteMemberDiscussionArgs* args) {
    if (args == nullptr)
        return;
    discussionId_ = args->discussionId;
    userIds_ = args->userIds;
    listener_ = args->listener;
    delete args;
}

void CInviteMemberDiscussionCommand::Encode() {
    sdk::ChannelInvitationInput input;
    for (const auto& id : userIds_)
        input.add_userids(id);
    Query("invtDiz", discussionId_, 0, Serialize(input));
}

void CInviteMemberDiscussionCommand::ApplyToStore() {
    Store()->AddDiscussionMembers(discussionId_.c_str(), userIds_);
}

void CQuitDiscussionCommand::SetArgs(CQuitDiscussionArgs* args) {
    if (args == nullptr)
        return;
    discussionId_ = args->discussionId;
    listener_ = args->listener;
    delete args;
}

void CQuitDiscussionCommand::Encode() {
    sdk::LeaveChannelInput input;
    input.set_value(0);
    Query("quitDiz", discussionId_, 0, Serialize(input));
}

void CQuitDiscussionCommand::ApplyToStore() {
    // The type 2 here matches the conversation type that CCreateInviteDiscussionCommand stores for
    // a new discussion.
    Store()->RemoveConversation(discussionId_.c_str(), 2);
}

void CRenameDiscussionCommand::SetArgs(CRenameDiscussionArgs* args) {
    if (args == nullptr)
        return;
    discussionId_ = args->discussionId;
    name_ = args->name;
    listener_ = args->listener;
    delete args;
}

void CRenameDiscussionCommand::Encode() {
    sdk::RenameChannelInput input;
    input.set_channelname(name_);
    Query("rename", discussionId_, 1, Serialize(input));
}

void CRenameDiscussionCommand::ApplyToStore() {
    Store()->RenameDiscussion(discussionId_.c_str(), name_.c_str());
}

void CRemoveMemberDiscussionCommand::SetArgs(CRemoveMemberDiscussionArgs* args) {
    if (args == nullptr)
        return;
    discussionId_ = args->discussionId;
    memberId_ = args->userId;
    listener_ = args->listener;
    delete args;
}

void CRemoveMemberDiscussionCommand::Encode() {
    sdk::ChannelEvictionInput input;
    input.set_userid(memberId_);
    Query("evctDiz", discussionId_, 1, Serialize(input));
}

void CRemoveMemberDiscussionCommand::ApplyToStore() {
    // The store call takes a list, so the one removed member is wrapped in braces.
    Store()->RemoveDiscussionMembers(discussionId_.c_str(), {memberId_});
}

void CInviteStatusDiscussionCommand::SetArgs(CInviteStatusDiscussionArgs* args) {
    if (args == nullptr)
        return;
    discussionId_ = args->discussionId;
    inviteStatus_ = args->inviteStatus;
    listener_ = args->listener;
    delete args;
}

void CInviteStatusDiscussionCommand::Encode() {
    sdk::ModifyPermissionInput input;
    input.set_invitestatus(inviteStatus_);
    Query("pdOpen", discussionId_, 1, Serialize(input));
}

void CInviteStatusDiscussionCommand::ApplyToStore() {
    // Stores the same value that Encode sent; nothing is read back from the answer.
    Store()->SetInviteStatus(discussionId_.c_str(), inviteStatus_);
}
