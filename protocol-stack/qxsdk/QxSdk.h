// The flat entry points of the client core: plain functions with C-compatible
// arguments, the whole interface towards the client facade. Each logs its call
// ("[line] CC-Biz:Call ..." while the debug log is on), checks its arguments
// and then runs a store operation, builds a command, or changes the core.
//
// Listeners handed in are one-shot (except the receive, exception and
// environment listeners): an entry point that refuses its call frees the
// listener without calling it, so the caller never frees one it handed over.
// Without a client, command entry points do nothing; connectTo alone answers
// (10000). Answers come on the channel thread, or inside the call when the
// store or a check answers.
#pragma once

#include "QexonClient.h"
#include "QxHelpers.h"
#include "QxListeners.h"

#include <cstdint>

// --- connection and set-up ---
QexonClient* InitClient(const char* appKey, const char* appName, const char* deviceId,
                        const char* localPath, const char* databaseRoot);
void SetDeviceId(const char* deviceId);
void connectTo(const char* token, ConnectAckListener* listener);
void disconnect(int code);
void SetMessageListener(MessageListener* listener);
void SetExceptionListener(ExceptionListener* listener);
int RegisterMessageType(const char* objectName, int32_t bits);
void EnvironmentChangeNotify(int32_t code, const char* text, int32_t length,
                             EnvironmentChangeNotifyListener* listener);
void UpdateDeviceInfo(const char* manufacturer, const char* model, const char* osVersion,
                      const char* network, const char* carrier);

// --- messages ---
int64_t SaveMessage(const char* targetId, int32_t category, const char* objectName,
                    const char* senderId, const char* content, const char* pushText);
void SendMessage(const char* targetId, int32_t category, int32_t transferType,
                 const char* objectName, const char* content, const char* pushText,
                 int64_t messageId, PublishAckListener* listener);
int GetPagedMessage(const char* targetId, int32_t category, int64_t beginId, int32_t count,
                    CDataBuffer* out);
int GetHistoryMessages(const char* targetId, int32_t category, const char* objectName,
                       int64_t beginId, int32_t count, CDataBuffer* out);
int DeleteMessage(const int64_t* messageIds, int32_t count);
int SetTextMessageExtra(int64_t messageId, const char* extra);
int SetReadStatus(int64_t messageId, int32_t status);
int SetSendStatus(int64_t messageId, int32_t status);
int UpdateContent(int64_t messageId, const char* content);

// --- conversations, unread counts and drafts ---
int GetConversationList(const int32_t* types, int32_t count, CDataBuffer* out);
int GetConversation(const char* targetId, int32_t category, CDataBuffer* out);
int RemoveConversation(const char* targetId, int32_t category);
int ClearUnread(const char* targetId, int32_t category);
int SetIsTop(const char* targetId, int32_t category, bool top);
int ClearConversations(const int32_t* types, int32_t count);
int32_t GetTotalUnreadCount();
int32_t GetUnreadCount(const char* targetId, int32_t category);
int32_t GetCateUnreadCount(const int32_t* types, int32_t count);
int GetTextMessageDraft(const char* targetId, int32_t category, CDataBuffer* out);
int SetTextMessageDraft(const char* targetId, int32_t category, const char* draft);
int ClearMessages(const char* targetId, int32_t category);

// --- discussions, users, blacklist and push notifications ---
void CreateInviteDiscussion(const char* name, const TargetEntry* userIds, int32_t count,
                            CreateDiscussionListener* listener);
void InviteMemberToDiscussion(const char* discussionId, const TargetEntry* userIds, int32_t count,
                              PublishAckListener* listener);
void QuitDiscussion(const char* discussionId, PublishAckListener* listener);
void RemoveMemberFromDiscussion(const char* discussionId, const char* userId,
                                PublishAckListener* listener);
void GetDiscussionInfo(const char* discussionId, int32_t category, int32_t fetchRemote,
                       DiscussionInfoListener* listener);
void RenameDiscussion(const char* discussionId, const char* name, PublishAckListener* listener);
void SetInviteStatus(const char* discussionId, int32_t status, PublishAckListener* listener);
void GetUserInfo(const char* userId, UserInfoListener* listener, int32_t fetchRemote);
void addToBlacklist(const char* userId, PublishAckListener* listener);
void removeFromBlacklist(const char* userId, PublishAckListener* listener);
void getBlacklistStatus(const char* userId, BizAckListener* listener);
void getBlacklist(BlacklistInfoListener* listener);
void BlockGroup(const char* targetId, int32_t category, bool block, BizAckListener* listener);
void GetBlockPush(const char* targetId, int32_t category, int32_t value, BizAckListener* listener);

// --- chat media ---
// Uploads media bytes (type 1 image, 2 audio, 3 video): the listener gets the
// download address. Without target, data or length: OnComplete(10002, ...).
void SendFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const void* data,
                     int64_t length, ImageListener* listener);
// Fetches a media address into the user's media cache: the listener gets the
// local file's path. Without URL or target: OnComplete(10002, ...).
void DownFileWithUrl(const char* targetId, int32_t category, int32_t mediaType, const char* url,
                     ImageListener* listener);

// --- groups and chat rooms ---
void SyncGroups(const TargetEntry* entries, int32_t count, PublishAckListener* listener);
void JoinGroup(const TargetEntry* entry, PublishAckListener* listener);
void QuitGroup(const TargetEntry* entry, PublishAckListener* listener);
void JoinChatRoom(const char* roomId, int32_t category, int32_t messageCount,
                  PublishAckListener* listener);
void QuitChatRoom(const char* roomId, int32_t category, PublishAckListener* listener);

// The end of messaging, for the process's exit: the core ends (QexonClient::Shutdown), then
// the channel and teardown threads and the transfers' threads; waits for them up to
// realTimeoutMs of real time. True when they have all ended: no listener is called after.
bool ShutdownClient(int64_t realTimeoutMs);

// Test support: stops the client thread and frees the process-wide client, as
// if InitClient had never run. Call it only after the channel is gone
// (QmtpShutdown), while no command is in flight.
void QxResetClient();
