// Discussions, groups, chat rooms, the blacklist and user information.
#include "QXIMClient.h"
#include "QXListenerBridges.h"
#include "QxSdk.h"

namespace {

// Both limits count UTF-16 units, not bytes or characters: an emoji outside the basic plane takes
// two, so ten of them fill a new discussion's name.
constexpr size_t kCreatedNameUnits = 20;
constexpr size_t kRenamedNameUnits = 40;
// What the entry points answer for arguments they cannot take.
constexpr int64_t kBadArguments = 10002;

// Every id into its entry, the whole list: an id that does not fit is refused
// (a cut id would name someone else), never shortened.
std::optional<std::vector<TargetEntry>> entriesOf(const std::vector<std::string>& ids) {
    // Sized up front so that entry i always belongs to id i and the core can take the whole list
    // as one array.
    std::vector<TargetEntry> entries(ids.size());
    // One empty or unfit id drops the entire list: with three ids and a bad second one, the first
    // entry is already filled but nothing is returned.
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i].empty() || !entries[i].Set(ids[i].c_str(), ""))
            return std::nullopt;
    return entries;
}

// Runs the block at once on the caller's thread, before the refused method returns. The test is
// needed because calling an empty std::function throws.
void refuse(const QXErrorBlock& error) {
    if (error)
        error(kBadArguments);
}

} // namespace

void QXIMClient::refreshDiscussionFromServer(const std::string& discussionId,
                                             QXDiscussionBlock completion, QXErrorBlock error) {
    // The 1 asks for a refresh, the value getDiscussion passes when its refresh flag was set. No
    // delegate or user object is involved, so those two listener slots stay empty.
    GetDiscussionInfo(
        discussionId.c_str(), QXConversationTypeDiscussion, 1,
        new QXDiscussionInfoListener(nullptr, {}, std::move(completion), std::move(error)));
}

void QXIMClient::createDiscussion(const std::string& name, const std::vector<std::string>& ids,
                                  QXDiscussionBlock completion, QXErrorBlock error) {
    // An empty name or list ends the call silently. Only ids that do not fit an entry reach the
    // error block, with 10002.
    if (name.empty() || ids.empty())
        return;
    auto entries = entriesOf(ids);
    if (!entries)
        return refuse(error);
    // The shortened name needs a variable of its own, since the core is given a pointer into it. A
    // name of 25 plain letters is sent as its first 20.
    std::string cut = cutToUtf16Units(name, kCreatedNameUnits);
    // One listener class serves both forms of this method: here the blocks are filled in and the
    // delegate is null, in the overload below it is the other way round.
    CreateInviteDiscussion(
        cut.c_str(), entries->data(), static_cast<int32_t>(entries->size()),
        new QXCreateDiscussionListener(nullptr, std::move(completion), std::move(error), {}));
}

void QXIMClient::createDiscussion(const std::string& name, const std::vector<std::string>& ids,
                                  std::shared_ptr<QXCreateDiscussionDelegate> delegate,
                                  std::any object) {
    if (name.empty() || ids.empty())
        return;
    auto entries = entriesOf(ids);
    if (!entries) {
        // The refusal goes to the delegate directly because refuse() knows only blocks. The code
        // is the same, the call is just as immediate, and the user object is not handed back.
        if (delegate)
            delegate->responseCreateDiscussionError(kBadArguments);
        return;
    }
    std::string cut = cutToUtf16Units(name, kCreatedNameUnits);
    CreateInviteDiscussion(
        cut.c_str(), entries->data(), static_cast<int32_t>(entries->size()),
        new QXCreateDiscussionListener(std::move(delegate), nullptr, nullptr, std::move(object)));
}

void QXIMClient::addMemberToDiscussion(const std::string& discussionId,
                                       const std::vector<std::string>& ids,
                                       QXDiscussionBlock completion, QXErrorBlock error) {
    if (discussionId.empty() || ids.empty())
        return;
    // Ids are checked as in createDiscussion: either all of them are invited or the request is
    // refused before the core is called.
    auto entries = entriesOf(ids);
    if (!entries)
        return refuse(error);
    // The listener gets the discussion id as well, and no operation word; quitDiscussion is the
    // one caller that passes a word.
    InviteMemberToDiscussion(
        discussionId.c_str(), entries->data(), static_cast<int32_t>(entries->size()),
        new QXOperateDiscussionListener(std::nullopt, discussionId, std::move(completion),
                                        std::move(error)));
}

void QXIMClient::removeMemberFromDiscussion(const std::string& discussionId,
                                            const std::string& userId, QXDiscussionBlock completion,
                                            QXErrorBlock error) {
    if (discussionId.empty() || userId.empty())
        return;
    // A single user id travels as plain text, not as a TargetEntry, so there is no fitting test
    // and no refusal here.
    RemoveMemberFromDiscussion(discussionId.c_str(), userId.c_str(),
                               new QXOperateDiscussionListener(std::nullopt, discussionId,
                                                               std::move(completion),
                                                               std::move(error)));
}

void QXIMClient::quitDiscussion(const std::string& discussionId, QXDiscussionBlock completion,
                                QXErrorBlock error) {
    if (discussionId.empty())
        return;
    // The word "quit" is what sets this request apart from adding and removing members, which use
    // the same listener class.
    QuitDiscussion(discussionId.c_str(),
                   new QXOperateDiscussionListener(std::string("quit"), discussionId,
                                                   std::move(completion), std::move(error)));
}

void QXIMClient::getDiscussion(const std::string& discussionId,
                               std::shared_ptr<QXGetDiscussionDelegate> delegate, std::any object) {
    // Returning before the flag is taken matters: a call with an empty id must not use up a
    // refresh that a later, valid call should make.
    if (discussionId.empty())
        return;
    // Taken before the fetch: a notice that sets the flag while it runs asks for the next.
    bool refresh = takeRefreshDiscussion();
    GetDiscussionInfo(
        discussionId.c_str(), QXConversationTypeDiscussion, refresh ? 1 : 0,
        new QXDiscussionInfoListener(std::move(delegate), std::move(object), nullptr, nullptr));
}

void QXIMClient::getDiscussion(const std::string& discussionId, QXDiscussionBlock completion,
                               QXErrorBlock error) {
    if (discussionId.empty())
        return;
    // This form always passes 0 and leaves the refresh flag alone, so a pending refresh stays for
    // the delegate form.
    GetDiscussionInfo(
        discussionId.c_str(), QXConversationTypeDiscussion, 0,
        new QXDiscussionInfoListener(nullptr, {}, std::move(completion), std::move(error)));
}

void QXIMClient::setDiscussionName(const std::string& discussionId,
                                   const std::optional<std::string>& name,
                                   QXCompletionBlock completion, QXErrorBlock error) {
    if (discussionId.empty())
        return;
    // Keeps a missing name apart from an empty one: the first reaches the core as a null pointer,
    // the second as "". A name of 45 units is cut to 40.
    std::optional<std::string> cut;
    if (name)
        cut = cutToUtf16Units(*name, kRenamedNameUnits);
    RenameDiscussion(discussionId.c_str(), cut ? cut->c_str() : nullptr,
                     new QXOperationAckListener(std::move(completion), std::move(error)));
}

void QXIMClient::setDiscussionInviteStatus(const std::string& discussionId, bool isOpen,
                                           QXCompletionBlock completion, QXErrorBlock error) {
    if (discussionId.empty())
        return;
    // The core's value is the reverse of the parameter: open invitations are sent as 0, closed
    // ones as 1. The listener takes the discussion id along with the blocks.
    SetInviteStatus(
        discussionId.c_str(), isOpen ? 0 : 1,
        new QXSetInviteStatusListener(std::move(completion), std::move(error), discussionId));
}

void QXIMClient::syncGroups(const std::vector<QXGroup>& groups, QXCompletionBlock completion,
                            QXErrorBlock error) {
    if (groups.empty())
        return;
    // Id and name must both fit their entry. The first group that fails refuses the whole sync, so
    // the core never gets a partial list that would look complete.
    std::vector<TargetEntry> entries(groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].groupId.empty() ||
            !entries[i].Set(groups[i].groupId.c_str(), groups[i].groupName.c_str()))
            return refuse(error);
    SyncGroups(entries.data(), static_cast<int32_t>(entries.size()),
               new QXGroupOperationListener(std::move(completion), std::move(error)));
}

void QXIMClient::joinGroup(const std::string& groupId, const std::optional<std::string>& groupName,
                           QXCompletionBlock completion, QXErrorBlock error) {
    if (groupId.empty())
        return;
    TargetEntry entry;
    // A missing group name is stored as "", so it cannot be told from an empty one. A name that
    // does not fit refuses the join just as an id does.
    if (!entry.Set(groupId.c_str(), groupName ? groupName->c_str() : ""))
        return refuse(error);
    JoinGroup(&entry, new QXGroupOperationListener(std::move(completion), std::move(error)));
}

void QXIMClient::quitGroup(const std::string& groupId, QXCompletionBlock completion,
                           QXErrorBlock error) {
    if (groupId.empty())
        return;
    TargetEntry entry;
    // Only the id matters for leaving, so the entry's name stays empty.
    if (!entry.Set(groupId.c_str(), ""))
        return refuse(error);
    QuitGroup(&entry, new QXGroupOperationListener(std::move(completion), std::move(error)));
}

void QXIMClient::joinChatRoom(const std::string& chatRoomId, int32_t messageCount,
                              QXCompletionBlock completion, QXErrorBlock error) {
    // Zero messages is a valid request; a negative count is dropped without calling either block.
    if (chatRoomId.empty() || messageCount < 0)
        return;
    JoinChatRoom(chatRoomId.c_str(), QXConversationTypeChatroom, messageCount,
                 new QXChatRoomOperationListener(std::move(completion), std::move(error)));
}

void QXIMClient::quitChatRoom(const std::string& chatRoomId, QXCompletionBlock completion,
                              QXErrorBlock error) {
    if (chatRoomId.empty())
        return;
    // The room's stored messages are cleared before the request goes out, and the result is
    // ignored. A failed clear does not stop the quit, and a failed quit does not bring the
    // messages back.
    clearMessages(QXConversationTypeChatroom, chatRoomId);
    QuitChatRoom(chatRoomId.c_str(), QXConversationTypeChatroom,
                 new QXChatRoomOperationListener(std::move(completion), std::move(error)));
}

// The leading :: below picks the core's global function; without it the name would resolve to this
// method. The other blacklist methods need it for the same reason.
void QXIMClient::addToBlacklist(const std::string& userId, QXCompletionBlock completion,
                                QXErrorBlock error) {
    if (userId.empty())
        return;
    ::addToBlacklist(userId.c_str(),
                     new QXBlackListOperationListener(std::move(completion), std::move(error)));
}

void QXIMClient::removeFromBlacklist(const std::string& userId, QXCompletionBlock completion,
                                     QXErrorBlock error) {
    if (userId.empty())
        return;
    ::removeFromBlacklist(
        userId.c_str(), new QXBlackListOperationListener(std::move(completion), std::move(error)));
}

void QXIMClient::getBlacklistStatus(const std::string& userId,
                                    std::function<void(int32_t)> completion, QXErrorBlock error) {
    if (userId.empty())
        return;
    ::getBlacklistStatus(userId.c_str(),
                         new QXBlackListStatusListener(std::move(completion), std::move(error)));
}

// There is no argument to check, so the request always goes out. The completion takes an optional
// list and must handle its absence.
void QXIMClient::getBlacklist(
    std::function<void(std::optional<std::vector<std::string>>)> completion, QXErrorBlock error) {
    ::getBlacklist(new QXBlacklistInfoListener(std::move(completion), std::move(error)));
}

void QXIMClient::getUserInfo(const std::string& userId, QXUserInfoBlock completion,
                             QXErrorBlock error) {
    if (userId.empty())
        return;
    // As with discussions, one listener class serves both forms of getUserInfo: blocks here,
    // delegate and user object in the overload below.
    GetUserInfo(userId.c_str(),
                new QXUserInfoOutputListener(nullptr, {}, std::move(completion), std::move(error)),
                0);
}

void QXIMClient::getUserInfo(const std::string& userId,
                             std::shared_ptr<QXGetUserInfoDelegate> delegate, std::any object) {
    if (userId.empty())
        return;
    GetUserInfo(
        userId.c_str(),
        new QXUserInfoOutputListener(std::move(delegate), std::move(object), nullptr, nullptr), 0);
}
