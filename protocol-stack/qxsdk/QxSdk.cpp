/*
 * Flat entry points that check their arguments and pass the call to one of two shared objects, the
 * QexonClient or the CStorage. Calls that touch only local data need an open store and report
 * through their return value; calls that may need the server need a client and answer through a
 * listener. InitClient has to succeed before the client calls have any effect. A refused listener
 * call either deletes the listener unheard or answers it with an error, after which the listener
 * deletes itself. Creation and reset of the client share one lock, which the other entry points do
 * not take.
 */
#include "QxSdk.h"

#include "Command.h"
#include "QmtpWork.h"
#include "QxEnv.h"
#include "QxLog.h"
#include "Storage.h"
#include "Updown.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

std::mutex g_initLock; // serialises the creation and reset of the client

// Looked up afresh in each entry point, since the instance may be absent before InitClient or
// after QxResetClient. The pointer is not protected against a reset that runs at the same time.
QexonClient* Client() {
    return QexonClient::Instance();
}

// Folds "not open" into null, so callers need a single test before they touch the store.
CStorage* OpenStore() {
    CStorage* store = CStorage::GetInstance();
    return store->IsOpen() ? store : nullptr;
}

// Passing null to printf for %s is undefined, so log arguments that may be absent go through here.
const char* Show(const char* text) {
    return text ? text : "(null)";
}

// Stricter than a null test: an empty text counts as missing too.
bool Present(const char* text) {
    return text != nullptr && *text != '\0';
}

} // namespace

// --- connection and set-up ---

QexonClient* InitClient(const char* appKey, const char* appName, const char* deviceId,
                        const char* localPath, const char* databaseRoot) {
    // Held until the client is fully initialised, so two threads calling at once cannot both
    // create one; the second finds the first one's client.
    std::lock_guard<std::mutex> guard(g_initLock);
    // An existing client is returned before the arguments are looked at, so a repeated call
    // changes no settings, and even null arguments succeed then.
    if (QexonClient* client = Client())
        return client;
    if (!appKey || !appName || !deviceId || !localPath || !databaseRoot)
        return nullptr;
    // Both paths must exist beforehand; they are not created here, and null tells the caller that
    // no client was made.
    if (!DirectoryExists(databaseRoot) || !DirectoryExists(localPath))
        return nullptr;
    QX_LOG("[%d] CC-Biz:Call InitClient(): localPath:[%s] deviceId:[%s] appid:[%s] "
           "appName:[%s]\n\n",
           localPath, deviceId, appKey, appName);
    auto* client = new QexonClient();
    client->Init(appKey, appName, deviceId, localPath, databaseRoot);
    return client;
}

// Stops the client first, then the channels, then the file transfers, and returns true only if the
// last two both report success. The client object itself stays; QxResetClient is what deletes it.
bool ShutdownClient(int64_t realTimeoutMs) {
    QX_LOG("[%d] CC-Biz:Call ShutdownClient()\n\n");
    // The steady clock is used because a change of the calendar time must not stretch or shrink
    // the remaining wait.
    const auto start = std::chrono::steady_clock::now();
    if (QexonClient* client = Client())
        client->Shutdown();
    const bool channels = QmtpShutdown(2, realTimeoutMs);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    // Transfers get what is left of the time: with 3000 ms given and 1200 spent they get 1800, and
    // with 3500 spent they get 0 instead of a negative wait. The call stands on its own line so
    // that transfers are ended even when the channels did not finish.
    const bool transfers = updown::EndTransfers(std::max<int64_t>(0, realTimeoutMs - spent));
    return channels && transfers;
}

// Deletes the client, so no other entry point may still be using it: they take no lock and may
// hold the pointer. InitClient can build a new client afterwards.
void QxResetClient() {
    std::lock_guard<std::mutex> guard(g_initLock);
    QexonClient* client = Client();
    // The shared pointer is cleared before the delete, so a lookup made during the destructor
    // finds null and not a dying object.
    QexonClient::SetInstance(nullptr);
    delete client;
}

// Without a client or an id the call does nothing; the id is not remembered for a client created
// later.
void SetDeviceId(const char* deviceId) {
    if (QexonClient* client = Client(); client && deviceId)
        client->SetDeviceId(deviceId);
}

// Takes over the listener. Without a token it is deleted unheard, without a client it is answered
// with code 10000, and otherwise the client has it from here on.
void connectTo(const char* token, ConnectAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call connectTo(): token:[%s] \n\n", qx::Secret(token));
    if (listener == nullptr)
        return;
    if (token == nullptr) {
        delete listener; // refused: freed unheard
        return;
    }
    QexonClient* client = Client();
    if (client == nullptr) {
        // No delete follows, because a one-shot listener frees itself after its answer; a second
        // delete would free it twice.
        listener->OnResponse(10000, nullptr);
        return;
    }
    client->Connect(token, listener);
}

void disconnect(int code) {
    QX_LOG("[%d] CC-Biz:Call disconnect()\n\n");
    if (QexonClient* client = Client())
        client->Disconnect(code);
}

// Null is ignored, so it cannot be used to remove a listener. A call made before InitClient is
// dropped, and the object then stays with the caller.
void SetMessageListener(MessageListener* listener) {
    QX_LOG("[%d] CC-Biz:Call SetMessageListener()\n\n");
    if (QexonClient* client = Client(); client && listener)
        client->SetMessageListener(listener);
}

// The same terms as for SetMessageListener: a client must exist, and null leaves the current
// listener in place.
void SetExceptionListener(ExceptionListener* listener) {
    QX_LOG("[%d] CC-Biz:Call SetExceptionListener()\n\n");
    if (QexonClient* client = Client(); client && listener)
        client->SetExceptionListener(listener);
}

// Returns 0 when there is no client or no name; otherwise the client's own result is passed on
// unchanged.
int RegisterMessageType(const char* objectName, int32_t bits) {
    QX_LOG("[%d] CC-Biz:Call RegisterMessageType() objName[%s] operateBits[%d]\n\n",
           Show(objectName), bits);
    QexonClient* client = Client();
    if (client == nullptr || objectName == nullptr)
        return 0;
    return client->RegisterMessageType(objectName, bits);
}

// The arguments go on unchecked, including a null text or listener. With no client the listener is
// neither called nor deleted.
void EnvironmentChangeNotify(int32_t code, const char* text, int32_t length,
                             EnvironmentChangeNotifyListener* listener) {
    QX_LOG("[%d] CC-Biz:Call EnvironmentChangeNotify() Environment changed (%d)!\n", code);
    if (QexonClient* client = Client())
        client->EnvironmentChangeNotify(code, text, length, listener);
}

// Any of the texts may arrive as null at the client, as nothing is checked here; without a client
// the values are lost.
void UpdateDeviceInfo(const char* manufacturer, const char* model, const char* osVersion,
                      const char* network, const char* carrier) {
    if (QexonClient* client = Client())
        client->SetDevInfo(manufacturer, model, osVersion, network, carrier);
}

// --- messages ---

int64_t SaveMessage(const char* targetId, int32_t category, const char* objectName,
                    const char* senderId, const char* content, const char* pushText) {
    // The unbraced if and else work because QX_LOG expands to a single do-while statement. The
    // branch for this type prints the same line without the content.
    if (objectName != nullptr && std::string(objectName) == "QX:ImgMsg")
        QX_LOG("[%d] CC-Biz:Call SaveMessage() targetId[%s] category[%d] clazzName[%s] "
               "sender_id[%s]\n\n",
               Show(targetId), category, Show(objectName), Show(senderId));
    else
        QX_LOG("[%d] CC-Biz:Call SaveMessage() targetId[%s] category[%d] clazzName[%s] "
               "sender_id[%s] content[%s]\n\n",
               Show(targetId), category, Show(objectName), Show(senderId), Show(content));
    CStorage* store = OpenStore();
    if (targetId == nullptr || store == nullptr)
        return -1;
    QexonClient* client = Client();
    // The status reflects the connection at this moment: 10 when a client exists and is connected,
    // 20 in any other case, including no client at all.
    int32_t sendStatus = client != nullptr && client->IsConnected() ? 10 : 20;
    // A null object name is turned into "", while sender, content and push text are handed on as
    // they came, null included.
    return store->SaveMessage(targetId, category, objectName ? objectName : "", senderId, content,
                              pushText, 0, 1, sendStatus, 0, 0);
}

void SendMessage(const char* targetId, int32_t category, int32_t transferType,
                 const char* objectName, const char* content, const char* pushText,
                 int64_t messageId, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call SendMessage(): TargetId:[%s] categoryId:[%d] transferType:[%d] "
           "clazzname:[%s] messageId:[%ld] \n\n",
           Show(targetId), category, transferType, Show(objectName), static_cast<long>(messageId));
    QexonClient* client = Client();
    // A null listener is let through here, unlike in the discussion calls, so a caller may send
    // without asking for an answer. Push text may be null as well. Deleting a null listener has no
    // effect.
    if (client == nullptr || !targetId || !objectName || !content) {
        delete listener;
        return;
    }
    client->SendMessage(targetId, category, transferType, objectName, content, pushText, messageId,
                        listener);
}

// Result 1 means the store filled the request. 0 stands for a missing argument, a closed store and
// a failure in the store alike, so the caller cannot tell them apart. beginId and count are judged
// by the store.
int GetPagedMessage(const char* targetId, int32_t category, int64_t beginId, int32_t count,
                    CDataBuffer* out) {
    QX_LOG("[%d] CC-Biz:Call GetPagedMessage() targetId[%s] beginId[%ld] count[%d] "
           "categoryId[%d] \n\n",
           Show(targetId), static_cast<long>(beginId), count, category);
    CStorage* store = OpenStore();
    if (!targetId || !store || !out)
        return 0;
    return store->GetPagedMessage(targetId, category, beginId, count, out) ? 1 : 0;
}

// Differs from GetPagedMessage by the object name, which may be null here and is left to the store
// to interpret.
int GetHistoryMessages(const char* targetId, int32_t category, const char* objectName,
                       int64_t beginId, int32_t count, CDataBuffer* out) {
    QX_LOG("[%d] CC-Biz:Call GetHistoryMessages() targetId[%s] beginId[%ld] count[%d] "
           "categoryId[%d] \n\n",
           Show(targetId), static_cast<long>(beginId), count, category);
    CStorage* store = OpenStore();
    if (!targetId || !store || !out)
        return 0;
    return store->GetHistoryMessages(targetId, category, objectName, beginId, count, out) ? 1 : 0;
}

// The array must hold at least count ids, as its real size cannot be checked. An empty request
// returns 0, as a refusal does.
int DeleteMessage(const int64_t* messageIds, int32_t count) {
    QX_LOG("[%d] CC-Biz:Call DeleteMessage() %d\n\n", count);
    CStorage* store = OpenStore();
    if (!messageIds || count <= 0 || !store)
        return 0;
    return store->DeleteMessages(messageIds, count) ? 1 : 0;
}

int SetTextMessageExtra(int64_t messageId, const char* extra) {
    QX_LOG("[%d] CC-Biz:Call SetTextMessageExtra() messageId[%ld] extraMessage[%s]\n\n",
           static_cast<long>(messageId), Show(extra));
    CStorage* store = OpenStore();
    // Ids of 0 and -1 mark messages without a new row of their own (see CMessageInfo::messageId),
    // so only positive ids reach the store. The other calls that change one message by its id use
    // the same test.
    if (messageId <= 0 || !store)
        return 0;
    return store->SetTextMessageExtra(messageId, extra) ? 1 : 0;
}

// The status value is not checked here, so a result of 1 says that the store accepted it, not that
// it was in a known range.
int SetReadStatus(int64_t messageId, int32_t status) {
    QX_LOG("[%d] CC-Biz:Call SetReadStatus() messageId[%ld] readStatus[%d]\n\n",
           static_cast<long>(messageId), status);
    CStorage* store = OpenStore();
    if (messageId <= 0 || !store)
        return 0;
    return store->SetReadStatus(messageId, status) ? 1 : 0;
}

// Changes the stored status only; no client is involved, so this works without a connection as
// long as the store is open.
int SetSendStatus(int64_t messageId, int32_t status) {
    QX_LOG("[%d] CC-Biz:Call SetSendStatus() messageId[%ld] sendStatus[%d]\n\n",
           static_cast<long>(messageId), status);
    CStorage* store = OpenStore();
    if (messageId <= 0 || !store)
        return 0;
    return store->SetSendStatus(messageId, status) ? 1 : 0;
}

// A null content is not refused here but passed to the store, so the meaning of a missing text is
// settled there.
int UpdateContent(int64_t messageId, const char* content) {
    QX_LOG("[%d] CC-Biz:Call UpdateContent() messageId:[%ld] content [%s]!\n",
           static_cast<long>(messageId), Show(content));
    CStorage* store = OpenStore();
    if (messageId <= 0 || !store)
        return 0;
    return store->UpdateContent(messageId, content) ? 1 : 0;
}

// --- conversations, unread counts and drafts ---

int GetConversationList(const int32_t* types, int32_t count, CDataBuffer* out) {
    QX_LOG("[%d] CC-Biz:Call GetConversationList()\n\n");
    CStorage* store = OpenStore();
    if (!types || count == 0 || !store || !out)
        return 0;
    return store->GetConversationList(types, count, out) ? 1 : 0;
}

// Target and category together pick the conversation, so the same id under another category is a
// different request.
int GetConversation(const char* targetId, int32_t category, CDataBuffer* out) {
    QX_LOG("[%d] CC-Biz:Call GetConversation() targetId:[%s] categoryId =[%d]\n\n", Show(targetId),
           category);
    CStorage* store = OpenStore();
    if (!targetId || !store || !out)
        return 0;
    return store->GetConversation(targetId, category, out) ? 1 : 0;
}

// Returns 1 only when the store confirms; a null target or closed store gives 0 before anything is
// changed.
int RemoveConversation(const char* targetId, int32_t category) {
    QX_LOG("[%d] CC-Biz:Call RemoveConversation() targetId[%s] category[%d] \n\n", Show(targetId),
           category);
    CStorage* store = OpenStore();
    if (!targetId || !store)
        return 0;
    return store->RemoveConversation(targetId, category) ? 1 : 0;
}

// Acts on one conversation; the counts from GetTotalUnreadCount and GetCateUnreadCount are asked
// from the store at each call, so nothing here needs refreshing.
int ClearUnread(const char* targetId, int32_t category) {
    QX_LOG("[%d] CC-Biz:Call ClearUnread() targetId[%s] category[%d]\n\n", Show(targetId),
           category);
    CStorage* store = OpenStore();
    if (!targetId || !store)
        return 0;
    return store->ClearUnread(targetId, category) ? 1 : 0;
}

int SetIsTop(const char* targetId, int32_t category, bool top) {
    QX_LOG("[%d] CC-Biz:Call SetIsTop() targetId[%s] category[%d] bTop[%s]\n\n", Show(targetId),
           category, top ? "TRUE" : "FALSE");
    CStorage* store = OpenStore();
    if (!targetId || !store)
        return 0;
    // The flag becomes 1 or 0, the integer form that Conversation::isTop also has.
    return store->SetIsTop(targetId, category, top ? 1 : 0) ? 1 : 0;
}

// Needs at least one type; an empty list returns 0 and does not mean "all types".
int ClearConversations(const int32_t* types, int32_t count) {
    CStorage* store = OpenStore();
    if (!store || !types || count <= 0)
        return 0;
    return store->ClearConversations(types, count) ? 1 : 0;
}

int32_t GetTotalUnreadCount() {
    QX_LOG("[%d] CC-Biz:Call GetTotalUnreadCount()\n\n");
    CStorage* store = OpenStore();
    // -1 tells a closed store from 0 unread messages, so a caller should test for it before adding
    // or showing the number.
    return store ? store->GetTotalUnreadCount() : -1;
}

int32_t GetUnreadCount(const char* targetId, int32_t category) {
    QX_LOG("[%d] CC-Biz:Call GetUnreadCount() targetId[%s] category[%d]\n\n", Show(targetId),
           category);
    CStorage* store = OpenStore();
    if (!targetId || !store)
        return -1;
    return store->GetUnreadCount(targetId, category);
}

// Refusals return 0 here, not -1 as in the two counts above, so a closed store looks the same as
// nothing unread.
int32_t GetCateUnreadCount(const int32_t* types, int32_t count) {
    QX_LOG("[%d] CC-Biz:Call GetCateUnreadCount()\n\n");
    CStorage* store = OpenStore();
    if (!types || count <= 0 || !store)
        return 0;
    return store->GetCateUnreadCount(types, count);
}

// The draft is written to out by the store; when this returns 0, check the store and arguments
// before treating it as "no draft".
int GetTextMessageDraft(const char* targetId, int32_t category, CDataBuffer* out) {
    QX_LOG("[%d] CC-Biz:Call GetTextMessageDraft() targetId[%s] categoryId[%d]\n\n", Show(targetId),
           category);
    CStorage* store = OpenStore();
    if (!targetId || !store || !out)
        return 0;
    return store->GetTextMessageDraft(targetId, category, out) ? 1 : 0;
}

// A null draft is let through to the store; only the target and an open store are required here.
int SetTextMessageDraft(const char* targetId, int32_t category, const char* draft) {
    QX_LOG("[%d] CC-Biz:Call SetTextMessageDraft() targetId[%s] categoryId[%d] "
           "draftMessage[%s]\n\n",
           Show(targetId), category, Show(draft));
    CStorage* store = OpenStore();
    if (!targetId || !store)
        return 0;
    return store->SetTextMessageDraft(targetId, category, draft) ? 1 : 0;
}

// Takes the target and category of one conversation, whereas DeleteMessage picks messages by their
// ids.
int ClearMessages(const char* targetId, int32_t category) {
    QX_LOG("[%d] CC-Biz:Call ClearMessages() targetId[%s] categoryId[%d]\n\n", Show(targetId),
           category);
    CStorage* store = OpenStore();
    if (!targetId || !store)
        return 0;
    return store->ClearMessages(targetId, category) ? 1 : 0;
}

// --- discussions, users, blacklist and push notifications ---

void CreateInviteDiscussion(const char* name, const TargetEntry* userIds, int32_t count,
                            CreateDiscussionListener* listener) {
    QX_LOG("[%d] CC-Biz:Call CreateInviteDiscussion(): discussionName:%s \n\n", Show(name));
    QexonClient* client = Client();
    // Count and array are checked together: count 0 with a null array is accepted, count 2 with a
    // null array is refused. The caller learns nothing of a refusal, because the listener is
    // deleted without an answer.
    if (!client || !name || !listener || count < 0 || (count > 0 && !userIds)) {
        delete listener;
        return;
    }
    client->CreateInviteDiscussion(name, userIds, count, listener);
}

void InviteMemberToDiscussion(const char* discussionId, const TargetEntry* userIds, int32_t count,
                              PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call InviteMemberToDiscussion(): discussionId:%s \n\n", Show(discussionId));
    QexonClient* client = Client();
    // The same test as for creating a discussion, so an invitation with no users passes on to the
    // client.
    if (!client || !discussionId || !listener || count < 0 || (count > 0 && !userIds)) {
        delete listener;
        return;
    }
    client->InviteMemberToDiscussion(discussionId, userIds, count, listener);
}

void QuitDiscussion(const char* discussionId, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call QuitDiscussion(): discussionId:%s\n\n", Show(discussionId));
    QexonClient* client = Client();
    // The listener is required here: a null one drops the whole request, and the delete is then
    // harmless.
    if (!client || !discussionId || !listener) {
        delete listener;
        return;
    }
    client->QuitDiscussion(discussionId, listener);
}

// Names a single member by plain id, while inviting takes an array of entries.
void RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call RemoveMemberFromDiscussion(): discussionId:%s userId:%s\n\n",
           Show(discussionId), Show(userId));
    QexonClient* client = Client();
    if (!client || !discussionId || !userId || !listener) {
        delete listener;
        return;
    }
    client->RemoveMemberFromDiscussion(discussionId, userId, listener);
}

// fetchRemote is passed through as it is; whether the answer comes from the store or the server is
// decided in the client.
void GetDiscussionInfo(const char* discussionId, int32_t category, int32_t fetchRemote,
                       DiscussionInfoListener* listener) {
    QX_LOG("[%d] CC-Biz:Call GetDiscussionInfo(): discussionId:%s\n\n", Show(discussionId));
    QexonClient* client = Client();
    if (!client || !discussionId || !listener) {
        delete listener;
        return;
    }
    client->GetDiscussionInfo(discussionId, category, fetchRemote, listener);
}

void RenameDiscussion(const char* discussionId, const char* name, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call RenameDiscussion(): discussionId:%s discussionName:%s \n\n",
           Show(discussionId), Show(name));
    QexonClient* client = Client();
    // A null name is refused, but an empty one goes on to the client.
    if (!client || !discussionId || !name || !listener) {
        delete listener;
        return;
    }
    client->RenameDiscussion(discussionId, name, listener);
}

// The status is not range-checked here; CDiscussionInfo::inviteStatus lists 0 as open and 1 as
// closed.
void SetInviteStatus(const char* discussionId, int32_t status, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call SetInviteStatus(): discussionId:%s,inviteStatus:%d \n\n",
           Show(discussionId), status);
    QexonClient* client = Client();
    if (!client || !discussionId || !listener) {
        delete listener;
        return;
    }
    client->SetInviteStatus(discussionId, status, listener);
}

void GetUserInfo(const char* userId, UserInfoListener* listener, int32_t fetchRemote) {
    QX_LOG("[%d] CC-Biz:Call GetUserInfo() userId[%s] fetchRemote[%s]\n\n", Show(userId),
           fetchRemote ? "true" : "false");
    QexonClient* client = Client();
    // This test comes first because the error answer below needs a listener that exists.
    if (!client || !listener) {
        delete listener;
        return;
    }
    if (userId == nullptr) {
        // A missing id is reported, not dropped, and the answer arrives on the calling thread
        // before this function returns. The listener frees itself afterwards, so it must not be
        // deleted here. An empty id is passed on.
        listener->OnError(qxcode::kParameterError);
        return;
    }
    client->GetUserInfo(userId, fetchRemote, listener);
}

// A missing client, id or listener ends the call silently; a caller that waits for OnAck has to
// make sure of all three first.
void addToBlacklist(const char* userId, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call addToBlacklist(): targetId:%s\n\n", Show(userId));
    QexonClient* client = Client();
    if (!client || !userId || !listener) {
        delete listener;
        return;
    }
    client->AddToBlacklist(userId, listener);
}

void removeFromBlacklist(const char* userId, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call removeFromBlacklist(): targetId:%s\n\n", Show(userId));
    QexonClient* client = Client();
    if (!client || !userId || !listener) {
        delete listener;
        return;
    }
    client->RemoveFromBlacklist(userId, listener);
}

// The answer comes through a BizAckListener, which carries a value beside the status, so the
// outcome of the request and the user's state stay apart.
void getBlacklistStatus(const char* userId, BizAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call getBlacklistStatus(): targetId:%s\n\n", Show(userId));
    QexonClient* client = Client();
    if (!client || !userId || !listener) {
        delete listener;
        return;
    }
    client->GetBlacklistStatus(userId, listener);
}

// An empty blacklist is answered with a null text (see BlacklistInfoListener), so the listener has
// to allow for it.
void getBlacklist(BlacklistInfoListener* listener) {
    QX_LOG("[%d] CC-Biz:Call getBlacklist()\n\n");
    QexonClient* client = Client();
    if (!client || !listener) {
        delete listener;
        return;
    }
    client->GetBlacklist(listener);
}

void BlockGroup(const char* targetId, int32_t category, bool block, BizAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call BlockGroup(): targetId:%s categoryId:%d block:%s\n\n", Show(targetId),
           category, block ? "true" : "false");
    QexonClient* client = Client();
    if (!client || !targetId || !listener) {
        delete listener;
        return;
    }
    // Blocking and unblocking share one client call and differ only in the 1 or 0 passed here.
    client->BlockPush(targetId, category, block ? 1 : 0, listener);
}

void GetBlockPush(const char* targetId, int32_t category, int32_t value, BizAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call GetBlockPush(): targetId:%s categoryId:%d\n\n", Show(targetId),
           category);
    QexonClient* client = Client();
    if (!client || !listener) {
        delete listener;
        return;
    }
    // An empty target counts as missing here and is answered with an error, whereas BlockGroup
    // tests for null alone and drops the call.
    if (!Present(targetId)) {
        listener->OnAck(qxcode::kParameterError, 0);
        return;
    }
    client->GetBlockPush(targetId, category, value, listener);
}

// --- chat media ---

void SendFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const void* data,
                     int64_t length, ImageListener* listener) {
    QX_LOG("[%d] CC-Biz:Call SendFileWithUrl() targetId[%s] categoryId[%d] nType[%d]  nl[%ld]\n\n",
           Show(targetId), category, mediaType, long(length));
    QexonClient* client = Client();
    if (!client || !listener) {
        delete listener;
        return;
    }
    // Bad data is reported through OnComplete, which also ends the listener's life; a missing
    // client is not reported, as the listener was deleted above. A length of 0 is an error, so an
    // empty file cannot be sent.
    if (!Present(targetId) || data == nullptr || length <= 0) {
        listener->OnComplete(qxcode::kParameterError, "Parameter error!");
        return;
    }
    client->SendFile(targetId, category, mediaType, data, length, listener);
}

void DownFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const char* url,
                     ImageListener* listener) {
    QX_LOG("[%d] CC-Biz:Call DownFileWithUrl() targetId[%s] categoryId[%d] nType[%d] pszUrl[%s]\n",
           Show(targetId), category, mediaType, Show(url));
    QexonClient* client = Client();
    if (!client || !listener) {
        delete listener;
        return;
    }
    // Both the address and the target must be non-empty; the target is needed although the address
    // alone names the file.
    if (!Present(url) || !Present(targetId)) {
        listener->OnComplete(qxcode::kParameterError, "Parameter error!");
        return;
    }
    client->DownFile(targetId, category, mediaType, url, listener);
}

// --- groups and chat rooms ---

void SyncGroups(const TargetEntry* entries, int32_t count, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call SyncGroups(): count:%d\n", count);
    QexonClient* client = Client();
    // An empty list is a list: the user belongs to no group.
    if (!client || !listener || count < 0 || (count > 0 && !entries)) {
        delete listener;
        return;
    }
    client->SyncGroups(entries, count, listener);
}

void JoinGroup(const TargetEntry* entry, PublishAckListener* listener) {
    // Id and Name stop at the end of their arrays, so an entry without a terminator can still be
    // printed. The temporary strings live until the printf call is over, and are not built at all
    // while logging is off.
    QX_LOG("[%d] CC-Biz:Call JoinGroup(): gid:%s gname:%s\n",
           entry ? entry->Id().c_str() : "(null)", entry ? entry->Name().c_str() : "(null)");
    QexonClient* client = Client();
    if (!client || !entry || !listener) {
        delete listener;
        return;
    }
    // The client works on a local copy, not on the caller's entry. The copy ends with this
    // function, so the client must take what it needs before it returns.
    TargetEntry copy = *entry;
    client->JoinGroup(&copy, listener);
}

void QuitGroup(const TargetEntry* entry, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call QuitGroup(): gid:%s gname:%s\n",
           entry ? entry->Id().c_str() : "(null)", entry ? entry->Name().c_str() : "(null)");
    QexonClient* client = Client();
    if (!client || !entry || !listener) {
        delete listener;
        return;
    }
    // As in JoinGroup, the pointer handed on is valid only during the call.
    TargetEntry copy = *entry;
    client->QuitGroup(&copy, listener);
}

// messageCount goes to the client unchecked, so zero and negative values are dealt with there.
void JoinChatRoom(const char* roomId, int32_t category, int32_t messageCount,
                  PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call JoinChatRoom(): targetId:%s messageCount:%d\n", Show(roomId),
           messageCount);
    QexonClient* client = Client();
    if (!client || !roomId || !listener) {
        delete listener;
        return;
    }
    client->JoinChatRoom(roomId, category, messageCount, listener);
}

void QuitChatRoom(const char* roomId, int32_t category, PublishAckListener* listener) {
    QX_LOG("[%d] CC-Biz:Call QuitChatRoom(): targetId:%s\n", Show(roomId));
    QexonClient* client = Client();
    // As with joining, a refused call deletes the listener without an answer; category is not
    // examined here.
    if (!client || !roomId || !listener) {
        delete listener;
        return;
    }
    client->QuitChatRoom(roomId, category, listener);
}
