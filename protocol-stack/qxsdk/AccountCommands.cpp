// Blacklist, push blocking and user information.
#include "CSMsg.pb.h"
#include "Commands.h"
#include "QexonClient.h"
#include "QxLog.h"
#include "Storage.h"

namespace sdk = com::qexon::sdk;

// --- CAddBlacklistCommand, CRemoveBlacklistCommand ---

void CBlacklistChangeCommand::SetArgs(CBlacklistArgs* args) {
    // A null record is ignored and the fields stay as constructed.
    if (args == nullptr)
        return;
    otherUserId_ = args->userId;
    listener_ = args->listener;
    delete args;
}

void CBlacklistChangeCommand::Encode() {
    std::string bytes;
    if (add_) {
        sdk::Add2BlackListInput input;
        input.set_userid(otherUserId_);
        bytes = Serialize(input);
    } else {
        sdk::RemoveFromBlackListInput input;
        input.set_userid(otherUserId_);
        bytes = Serialize(input);
    }
    // The request is addressed to the user's own id; the other user travels only in the serialized
    // input. Nothing may follow this call, because the answer can delete the command before it
    // returns.
    Query(add_ ? "addBlack" : "rmBlack", userId_, 1, bytes);
}

// Listener and status are copied out before the delete, so the listener runs when the command is
// already gone and nothing here reads a freed field.
void CBlacklistChangeCommand::Notify() {
    PublishAckListener* listener = listener_;
    int status = status_;
    delete this;
    if (listener != nullptr)
        listener->OnAck(status);
}

// --- CBlacklistStatusCommand ---

void CBlacklistStatusCommand::SetArgs(CBlacklistArgsEx* args) {
    if (args == nullptr)
        return;
    otherUserId_ = args->userId;
    listener_ = args->listener;
    delete args;
}

void CBlacklistStatusCommand::Encode() {
    sdk::BlackListStatusInput input;
    input.set_userid(otherUserId_);
    Query("blackStat", userId_, 1, Serialize(input));
}

void CBlacklistStatusCommand::Notify() {
    // The server answers the question with its status: 1 listed, 0 not.
    int status = status_;
    // Status 1 becomes OnAck(0, 101) and status 0 becomes OnAck(0, 0); any other status is passed
    // on unchanged with value 0.
    int value = 0;
    if (status == 1) {
        status = 0;
        value = 101;
    }
    BizAckListener* listener = listener_;
    delete this;
    if (listener != nullptr)
        listener->OnAck(status, value);
}

// --- CBlacklistInfoCommand ---

void CBlacklistInfoCommand::SetArgs(CBlacklistInfoArgs* args) {
    if (args == nullptr)
        return;
    listener_ = args->listener;
    delete args;
}

void CBlacklistInfoCommand::Encode() {
    sdk::QueryBlackListInput input;
    input.set_value(0);
    Query("getBlack", userId_, 1, Serialize(input));
}

// Joins the ids with line feeds, without a trailing one. The first empty id ends the list: "u1",
// "u2", "", "u3" gives "u1\nu2".
void CBlacklistInfoCommand::Decode() {
    result_.clear();
    sdk::QueryBlackListOutput output;
    ParsePayload(output);
    for (const auto& id : output.userids()) {
        if (id.empty())
            break;
        if (!result_.empty())
            result_ += "\n";
        result_ += id;
    }
}

void CBlacklistInfoCommand::Notify() {
    BlacklistInfoListener* listener = listener_;
    int status = status_;
    std::string result = std::move(result_);
    delete this;
    if (listener == nullptr)
        return;
    // An empty list is reported as null, not as an empty string. The text belongs to this
    // function, so the pointer is good only during the call.
    if (status == 0)
        listener->OnResponse(result.empty() ? nullptr : result.c_str());
    else
        listener->OnError(status);
}

// --- CBlockPushCommand ---

const char* CBlockPushCommand::TopicOf(int32_t index) {
    // The order must match the index computed by CBlockPushArgs: block and unblock for types 1, 5,
    // 6, then for types 2, 3, then the two queries.
    static const char* const kTopics[] = {"blkPPush",   "unblkPPush", "blkDPush",
                                          "unblkDPush", "qryPPush",   "qryDPush"};
    return index >= 0 && index < 6 ? kTopics[index] : "";
}

void CBlockPushCommand::SetArgs(CBlockPushArgs* args) {
    if (args == nullptr)
        return;
    index_ = args->index;
    targetId_ = args->targetId;
    conversationType_ = args->conversationType;
    fetchRemote_ = args->fetchRemote;
    listener_ = args->listener;
    topic_ = TopicOf(index_);
    delete args;
}

// The common end of every path. It deletes the command, so a caller must return without touching a
// member afterwards.
void CBlockPushCommand::Finish(int32_t status, int32_t value) {
    BizAckListener* listener = listener_;
    delete this;
    if (listener != nullptr)
        listener->OnAck(status, value);
}

void CBlockPushCommand::Encode() {
    if (index_ < 0) {
        // No topic serves this conversation type.
        Finish(qxcode::kParameterError, 0);
        return;
    }
    // This branch does not look at index_: a block or unblock must carry a nonzero fetchRemote to
    // be sure of reaching the server.
    if (fetchRemote_ == 0) {
        // Type 1 without a target means the user's own setting. The id filled in here also serves
        // the server query when the store has no answer.
        if (targetId_.empty() && conversationType_ == 1)
            targetId_ = userId_;
        // 0 stands for no remembered state and leads to the server. A stored kNotBlocked is
        // reported to the listener as 0, the same value the server path gives.
        int32_t stored = 0;
        if (Store()->GetBlockPush(targetId_.c_str(), conversationType_, stored) &&
            listener_ != nullptr && stored != 0) {
            // Answered from the store, on the caller's thread.
            Finish(0, stored == kNotBlocked ? 0 : stored);
            return;
        }
        fetchRemote_ = 1;
    }
    sdk::BlockPushInput input;
    input.set_targetid(targetId_);
    Query(topic_, userId_, 0, Serialize(input));
}

// Brings the store in line with the server's answer before the listener hears of it. Block and
// unblock change the store only on status 0; otherwise the old state stays and the status is
// passed on.
void CBlockPushCommand::Notify() {
    CStorage* store = Store();
    int32_t status = status_;
    int32_t value = 0;
    switch (index_) {
    case 0:
    case 2:
        if (status == 0) {
            store->SetBlockPush(targetId_.c_str(), conversationType_, kBlocked);
            value = kBlocked;
        }
        break;
    case 1:
    case 3:
        if (status == 0)
            store->SetBlockPush(targetId_.c_str(), conversationType_, kNotBlocked);
        break;
    default:
        // A state query: the server's status is the state. A query that never
        // got an answer says nothing about the state and leaves the store.
        if (qxcode::IsChannelFailure(status))
            break;
        if (status == 1) {
            store->SetBlockPush(targetId_.c_str(), conversationType_, kBlocked);
            value = kBlocked;
        } else {
            // Any server status other than 1 counts as not blocked.
            store->SetBlockPush(targetId_.c_str(), conversationType_, kNotBlocked);
        }
        // The status has been turned into a value by now, so a server status of 1 reaches the
        // listener as OnAck(0, kBlocked).
        status = 0;
        break;
    }
    Finish(status, value);
}

// --- CUserInfoCommand ---

void CUserInfoCommand::SetArgs(CUserInfoArgs* args) {
    if (args == nullptr)
        return;
    // An empty id means the user's own profile. userId_ is filled by AttachClient, which therefore
    // has to run before SetArgs.
    targetUserId_ = args->userId.empty() ? userId_ : args->userId;
    fetchRemote_ = args->fetchRemote != 0 ? 1 : 0;
    listener_ = args->listener;
    delete args;
}

// Answers from the store when it holds a profile with both an id and a name; a missing portrait
// does not matter. Without a listener the local answer would be pointless, so the request goes to
// the server and Decode refreshes the store.
void CUserInfoCommand::Encode() {
    found_ = 0;
    infoUserId_.clear();
    infoName_.clear();
    infoPortrait_.clear();
    if (fetchRemote_ == 0) {
        CUserInfo info;
        if (Store()->GetUserInfo(targetUserId_.c_str(), &info) && info.userId.GetLength() > 0 &&
            info.name.GetLength() > 0 && listener_ != nullptr) {
            found_ = 1;
            status_ = 0;
            infoUserId_ = info.userId.ToString();
            infoName_ = info.name.ToString();
            infoPortrait_ = info.portraitUrl.ToString();
            Notify(); // answers on the caller's thread and ends the command
            return;
        }
    }
    sdk::GetUserInfoInput input;
    input.set_value(1);
    // Unlike the blacklist requests, this one is addressed to the user asked about, since the
    // input carries only a fixed value.
    Query("userInf", targetUserId_, 0, Serialize(input));
}

// Fills the fields Notify reports and stores the profile, so that a later command with fetchRemote
// 0 can be answered locally.
void CUserInfoCommand::Decode() {
    sdk::GetUserInfoOutput output;
    ParsePayload(output);
    infoUserId_ = output.userid();
    infoName_ = output.username();
    infoPortrait_ = output.portraituri();
    if (infoUserId_.empty())
        return; // nothing to key a stored profile by
    CUserInfo info;
    info.userId.SetString(infoUserId_);
    info.name.SetString(infoName_);
    info.portraitUrl.SetString(infoPortrait_);
    Store()->SetUserInfo(infoUserId_.c_str(), &info);
}

// Serves both the local and the server answer. The strings are moved into locals first, since the
// listener gets pointers into them after the command is deleted.
void CUserInfoCommand::Notify() {
    UserInfoListener* listener = listener_;
    int status = status_;
    std::string id = std::move(infoUserId_);
    std::string name = std::move(infoName_);
    std::string portrait = std::move(infoPortrait_);
    delete this;
    if (listener == nullptr)
        return;
    if (status == 0)
        listener->OnResponse(id.c_str(), name.c_str(), portrait.c_str());
    else
        listener->OnError(status);
}
