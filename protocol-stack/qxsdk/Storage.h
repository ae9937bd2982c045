#pragma once

#include "QxHelpers.h"
#include "QxMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CStorage;

// A prepared statement for one operation of the store. Statements are prepared
// once per connection and kept; a Statement borrows one, and at the end of its
// scope resets it (and unlocks the store mutex when it took it).
class Statement {
public:
    Statement(CStorage& store, const std::string& sql, bool takeLock);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The result code of the last SQLite call: the prepare, then each step.
    int result() const { return result_; }
    bool prepared() const { return stmt_ != nullptr; }

    void bind_text(int index, const char* text); // NULL for an absent text
    void bind_text(int index, const std::string& text);
    void bind_int(int index, int32_t value);
    void bind_int64(int index, int64_t value);
    int step();
    bool done() const { return result_ == 101; }
    std::string column_text(int column);
    int32_t column_int(int column);
    int64_t column_int64(int column);
    int column_count();
    // The bytes of a text column without copying (valid until the next step).
    const char* column_ptr(int column, int* length);

private:
    CStorage& store_;
    sqlite3_stmt* stmt_ = nullptr;
    void* entry_ = nullptr; // the cache entry, null for a statement of its own
    int result_ = 0;
    bool locked_ = false;
};

// The client's local message store: one SQLite file per user, opened for the
// user who is logged in. One process-wide instance (GetInstance); the class can
// be instantiated as well, so several stores may stand side by side.
//
// Locking: one non-recursive mutex guards the handle and every operation. An
// operation with a take-lock flag may be called by code that already holds the
// mutex, with the flag clear.
class CStorage {
public:
    static constexpr const char* kGroupListId = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";

    CStorage();
    ~CStorage();
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    static CStorage* GetInstance();

    // --- the store object, sessions, sync time and users ---
    bool Open(const char* directory, const char* userId);
    bool IsOpen() const { return open_.load(); }
    int Reopen();
    // Finalizes every statement and closes the file.
    void Close();
    std::string GetVersion();
    bool TableExists(const char* name);
    bool Execute(const char* sql, bool takeLock);
    void ResetSending();
    bool SaveSession(const char* session);
    bool SetSyncTime(int64_t time);
    bool GetSyncTime(int64_t& time);
    bool UserExists(const char* userId, bool takeLock = true);
    bool GetUserInfo(const char* userId, CUserInfo* info);
    bool SetUserInfo(const char* userId, const CUserInfo* info);
    std::string CurrentUserId();
    std::string Path();

    // --- messages ---
    int64_t SaveMessage(const char* targetId, int32_t type, const char* objectName,
                        const char* senderId, const char* content, const char* push,
                        int32_t direction, int32_t counted, int32_t sendStatus, int64_t receiveTime,
                        int64_t sendTime);
    bool MessageExists(int32_t direction, const char* content, int64_t sendTime,
                       const char* senderId, bool takeLock = true);
    bool GetPagedMessage(const char* targetId, int32_t type, int64_t beginId, int32_t count,
                         CDataBuffer* out);
    bool GetHistoryMessages(const char* targetId, int32_t type, const char* objectName,
                            int64_t beginId, int32_t count, CDataBuffer* out);
    bool DeleteMessages(const int64_t* ids, int32_t count);
    bool ClearMessages(const char* targetId, int32_t type);
    bool SetTextMessageExtra(int64_t id, const char* text);
    bool SetReadStatus(int64_t id, int32_t status);
    bool SetSendStatus(int64_t id, int32_t status);
    bool UpdateContent(int64_t id, const char* content);
    bool SetSendResult(int64_t id, int64_t sendTime);
    bool UpdateConversationMessages(const char* targetId, int32_t type, const char* sql,
                                    bool takeLock);

    // --- conversations, unread counts and drafts ---
    bool ConversationExists(const char* targetId, int32_t type, bool takeLock = true);
    bool AddConversation(const char* targetId, int32_t type, bool takeLock = true);
    bool SetConversationTitle(const char* targetId, int32_t type, const char* title,
                              bool takeLock = true);
    bool GetConversationList(const int32_t* types, int32_t count, CDataBuffer* out);
    bool GetConversation(const char* targetId, int32_t type, CDataBuffer* out);
    bool RemoveConversation(const char* targetId, int32_t type, bool takeLock = true);
    bool ClearUnread(const char* targetId, int32_t type);
    bool SetIsTop(const char* targetId, int32_t type, int32_t top);
    int32_t GetTotalUnreadCount();
    int32_t GetUnreadCount(const char* targetId, int32_t type);
    int32_t GetCateUnreadCount(const int32_t* types, int32_t count);
    bool GetTextMessageDraft(const char* targetId, int32_t type, CDataBuffer* out);
    bool SetTextMessageDraft(const char* targetId, int32_t type, const char* text);
    bool SetGroupStatus(const char* targetId, int32_t type, int32_t code, bool takeLock = true);
    bool ClearConversations(const int32_t* types, int32_t count, bool takeLock = true);

    // --- groups, discussions and members ---
    bool GroupExists(const char* id, int32_t type, bool takeLock = true);
    bool SaveGroup(const char* id, int32_t type, const char* name, bool takeLock = true);
    bool DeleteGroup(const char* id, int32_t type, bool takeLock = true);
    std::vector<std::string> GetGroupIds(bool takeLock = true);
    bool SyncGroups(const TargetEntry* entries, int32_t count);
    bool JoinGroups(const TargetEntry* entries, int32_t count);
    bool QuitGroups(const TargetEntry* entries, int32_t count);
    bool SetDiscussionInfo(const char* id, const CDiscussionInfo* info);
    bool GetDiscussionInfo(const char* id, CDiscussionInfo* out);
    bool RenameDiscussion(const char* id, const char* name);
    bool SetInviteStatus(const char* id, int32_t status);
    std::vector<std::string> GetMemberIds(const char* id, int32_t type, bool takeLock = true);
    bool AddDiscussionMembers(const char* id, const std::vector<std::string>& ids);
    bool RemoveDiscussionMembers(const char* id, const std::vector<std::string>& ids);
    bool GetBlockPush(const char* id, int32_t type, int32_t& flag);
    bool SetBlockPush(const char* id, int32_t type, int32_t flag);

private:
    friend class Statement;
    using ConversationMap = std::map<std::pair<std::string, int32_t>, Conversation>;

    // Holds the store mutex for a scope when asked to.
    class Guard {
    public:
        Guard(CStorage& s, bool take) : s_(s), taken_(take) {
            if (take)
                s_.mutex_.Lock();
        }
        ~Guard() {
            if (taken_)
                s_.mutex_.Unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CStorage& s_;
        bool taken_;
    };

    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };

    // Everything below runs with the store mutex held by the caller.
    sqlite3_stmt* Acquire(const std::string& sql, void*& entry, int& rc);
    void Release(sqlite3_stmt* stmt, void* entry);
    void CloseLocked();
    int ReopenLocked();
    bool PrepareSchemaLocked();
    void ResetSendingLocked();
    bool ExecuteLocked(const char* sql);
    bool IsSending(int64_t id) const;
    bool GetSyncTimeLocked(int64_t& time);
    // Runs fn for each chunk of at most a bound-parameter-safe size, with the SQL
    // placeholder list for that chunk ("?,?,?"). Chunks are padded to a power of
    // two by repeating their last element so that few texts are prepared.
    static size_t ChunkSize(size_t remaining);
    static std::string Placeholders(size_t n);
    bool LoadConversationRows(Statement& st, ConversationMap& map);
    bool LoadSummaries(Statement& st, ConversationMap& map);
    void FillSummaryDetails(ConversationMap& map);
    void WriteConversations(const std::vector<Conversation>& list, bool withDirection,
                            bool withGroupStatus, CDataBuffer* out);
    bool WriteMessages(const char* targetId, int32_t type, const char* objectName, int64_t beginId,
                       int32_t count, CDataBuffer* out, bool log);
    bool SetMessageField(const char* sql, int64_t id, const char* text, const int32_t* number);
    bool UpdateMembers(const char* id, const std::vector<std::string>& ids, bool add);

    sqlite3* db_ = nullptr;
    std::atomic<bool> open_{false};
    std::string path_;
    std::string userId_;
    QxMutex mutex_;
    std::vector<int64_t> sending_;
    std::unordered_map<std::string, CachedStatement> statements_;
};
