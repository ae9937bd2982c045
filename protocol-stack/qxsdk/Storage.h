#pragma once

#include "QxHelpers.h"
#include "QxMutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CStorage;

// One received message for CStorage::SaveReceivedMessages (a pulled batch) or
// CStorage::SavePushedMessage: the fields it is saved with (texts borrowed for the
// call), whether it is kept, what tells it from another while the user's sync time is
// held, and on return its row id, whether it was heard during that hold (a pulled one) and
// whether the hold was on when it was saved (a pushed one).
struct ReceivedMessage {
    const char* targetId = nullptr;
    int32_t type = 0;
    const char* objectName = nullptr;
    const char* senderId = nullptr;
    const char* content = nullptr;
    int32_t direction = 1;
    int32_t counted = 0;
    int64_t sendTime = 0;
    bool keep = true;          // false: a message that is only heard, never stored
    std::string_view heardKey; // borrowed; empty: none given
    int64_t id = -1;    // the new row (0 for one not kept), or -1: already stored, or not saved
    bool heard = false; // heard during the hold of the sync time: neither stored nor handed on
    bool held = false;  // pushed while the sync time was held: it left it, remembered as heard
};

// One stored message as a page reads it: the fields a caller reads, without a
// JSON text in between. Texts keep their bytes as stored (an absent one reads "").
struct StoredMessage {
    int64_t id = 0;
    std::string content;
    std::string push;
    bool received = false; // message_direction: 1 for a message from another user
    int32_t readStatus = 0;
    int64_t receiveTime = 0;
    int64_t sendTime = 0;
    std::string objectName;
    int32_t sendStatus = 0;
    std::string senderId;
    int32_t category = 0;
    std::string extra;
};

// A prepared statement for one operation of the store. Statements are prepared
// once per connection and kept; a Statement borrows one, and at the end of its
// scope resets it (and unlocks the store mutex when it took it).
class Statement {
public:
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
    void bind_blob(int index, std::string_view bytes);
    int step();
    bool done() const { return result_ == 101; }
    std::string column_text(int column);
    int32_t column_int(int column);
    int64_t column_int64(int column);
    int column_count();
    // The bytes of a text column without copying (valid until the next step).
    const char* column_ptr(int column, int* length);

private:
    // Only the store makes statements: with takeLock clear the caller must
    // already hold the store mutex, which no code outside the store can do.
    friend class CStorage;
    Statement(CStorage& store, std::string_view sql, bool takeLock);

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
// Locking: one non-recursive mutex guards the handle and every operation. Every
// public operation takes it; the variants that run under a mutex already held
// are private to the store.
class CStorage {
public:
    static constexpr const char* kGroupListId = "2764D3FE-5E9F-43D1-A81E-8751EF3F352C";

    CStorage();
    ~CStorage();
    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // The store the client core uses: the process-wide instance, or the one a
    // test installed.
    static CStorage* GetInstance();
    // Installs a store for GetInstance to return (not owned; it must outlive
    // its use); null goes back to the process-wide instance.
    static void SetInstance(CStorage* store);
    // Test reset: removes an installed store and closes the process-wide
    // instance, forgetting its user and path, as if the process had just
    // started. Call it only while nothing else uses the store.
    static void ResetInstance();

    // --- the store object, sessions, sync time and users ---
    bool Open(const char* directory, const char* userId);
    bool IsOpen() const { return open_.load(); }
    int Reopen();
    // Finalizes every statement and closes the file.
    void Close();
    std::string GetVersion();
    bool TableExists(const char* name);
    bool Execute(const char* sql) { return Execute(sql, true); }
    // True when the interrupted sends were marked failed (false with no store).
    bool ResetSending();
    bool SaveSession(const char* session);
    bool SetSyncTime(int64_t time);
    bool GetSyncTime(int64_t& time);
    bool UserExists(const char* userId) { return UserExists(userId, true); }
    bool GetUserInfo(const char* userId, CUserInfo* info);
    bool SetUserInfo(const char* userId, const CUserInfo* info);
    std::string CurrentUserId();
    std::string Path();

    // --- messages ---
    int64_t SaveMessage(const char* targetId, int32_t type, const char* objectName,
                        const char* senderId, const char* content, const char* push,
                        int32_t direction, int32_t counted, int32_t sendStatus, int64_t receiveTime,
                        int64_t sendTime);
    // Saves a pulled batch as SaveMessage saves each received message (send status 30,
    // received now), then raises the sync time to syncTime, all in one transaction: either
    // every new message and the new sync time are stored, or none of it is (false, every
    // id -1). The sync time then never covers a message the store does not hold, and a batch
    // cut short by a crash or a failed write is pulled again whole. One commit for the batch
    // instead of one per message. The sync time only ever rises: 0 leaves it. A message not
    // kept is not stored (id 0).
    //
    // The batch is the open user's pull: stored, it ends the hold of her sync time, and the
    // messages she heard during the hold (told by their heard keys) are marked heard, neither
    // stored nor to be handed on again, whether or not the batch is saved: she may have
    // deleted one. A batch that is not saved leaves the hold as it was. Whether she is held is
    // read under the lock the save holds, so every message should bring its heard key.
    bool SaveReceivedMessages(std::vector<ReceivedMessage>& messages, int64_t syncTime);
    // Saves a message pushed to userId (when kept) and, unless her sync time is held, the sync
    // time it carries (0: none), in one transaction; false, with the id -1, when that fails or
    // her store is not the one open. While her sync time is held the push leaves it (held is
    // set) and is remembered as heard by its heard key instead: a message stored now in the
    // same transaction as its row, one not kept as RememberHeard remembers it. Whether she is
    // held is read under the lock the write holds, so a hold that begins or ends while the
    // push is on its way counts for it. A message not kept writes nothing else (id 0).
    bool SavePushedMessage(const std::string& userId, ReceivedMessage& message, int64_t syncTime);
    // Test hook: runs at the start of every SavePushedMessage and SaveReceivedMessages, before
    // the store's lock is taken; empty for none. Set it only while no other thread uses the
    // store.
    void SetReceivedProbe(std::function<void()> probe) { receivedProbe_ = std::move(probe); }

    // --- the hold of the sync time ---
    // After a pull whose answer the store did not keep, the server may count as delivered a
    // message the store never had: pushes then leave the user's sync time until a pull of
    // hers is stored, which starts before the message and before every push she heard
    // meanwhile. The hold and what she heard during it are kept in her own file, so that a
    // restart, a kill or another user of the process does not undo them. What could not be
    // written (the file held by another connection, or not there to be written) waits in
    // memory and goes with the next write of hers.
    //
    // How many heard messages a user's hold remembers; past that her oldest is forgotten (the
    // pull that ends the hold may bring it once more).
    static constexpr size_t kMaxHeardWhileHeld = 4096;
    // Holds the sync time of userId, whose file lies under directory (the open file when it
    // is hers, else her file through a handle of its own).
    void HoldSyncTime(const std::string& directory, const std::string& userId);
    // Remembers messages userId heard, by their heard keys, while her sync time is held;
    // nothing while it is not, or while her store is not the one open.
    void RememberHeard(const std::string& userId, const std::vector<std::string>& keys);
    bool MessageExists(int32_t direction, const char* content, int64_t sendTime,
                       const char* senderId) {
        return MessageExists(direction, content, sendTime, senderId, true);
    }
    bool GetPagedMessage(const char* targetId, int32_t type, int64_t beginId, int32_t count,
                         CDataBuffer* out);
    bool GetHistoryMessages(const char* targetId, int32_t type, const char* objectName,
                            int64_t beginId, int32_t count, CDataBuffer* out);
    // The same pages as rows: the messages below beginId (-1: the newest, which
    // also marks the conversation read), of one object name when one is given.
    // Nothing when the store cannot be read; a step that fails ends the rows
    // early, as it ends the JSON list.
    std::optional<std::vector<StoredMessage>> ReadMessages(const char* targetId, int32_t type,
                                                           const char* objectName, int64_t beginId,
                                                           int32_t count);
    bool DeleteMessages(const int64_t* ids, int32_t count);
    bool ClearMessages(const char* targetId, int32_t type);
    bool SetTextMessageExtra(int64_t id, const char* text);
    bool SetReadStatus(int64_t id, int32_t status);
    bool SetSendStatus(int64_t id, int32_t status);
    bool UpdateContent(int64_t id, const char* content);
    bool SetSendResult(int64_t id, int64_t sendTime);
    bool UpdateConversationMessages(const char* targetId, int32_t type, const char* sql) {
        return UpdateConversationMessages(targetId, type, sql, true);
    }

    // --- conversations, unread counts and drafts ---
    bool ConversationExists(const char* targetId, int32_t type) {
        return ConversationExists(targetId, type, true);
    }
    bool AddConversation(const char* targetId, int32_t type) {
        return AddConversation(targetId, type, true);
    }
    bool SetConversationTitle(const char* targetId, int32_t type, const char* title) {
        return SetConversationTitle(targetId, type, title, true);
    }
    bool GetConversationList(const int32_t* types, int32_t count, CDataBuffer* out);
    bool GetConversation(const char* targetId, int32_t type, CDataBuffer* out);
    bool RemoveConversation(const char* targetId, int32_t type) {
        return RemoveConversation(targetId, type, true);
    }
    bool ClearUnread(const char* targetId, int32_t type);
    bool SetIsTop(const char* targetId, int32_t type, int32_t top);
    int32_t GetTotalUnreadCount();
    int32_t GetUnreadCount(const char* targetId, int32_t type);
    int32_t GetCateUnreadCount(const int32_t* types, int32_t count);
    bool GetTextMessageDraft(const char* targetId, int32_t type, CDataBuffer* out);
    bool SetTextMessageDraft(const char* targetId, int32_t type, const char* text);
    bool SetGroupStatus(const char* targetId, int32_t type, int32_t code) {
        return SetGroupStatus(targetId, type, code, true);
    }
    bool ClearConversations(const int32_t* types, int32_t count) {
        return ClearConversations(types, count, true);
    }

    // --- groups, discussions and members ---
    bool GroupExists(const char* id, int32_t type) { return GroupExists(id, type, true); }
    bool SaveGroup(const char* id, int32_t type, const char* name) {
        return SaveGroup(id, type, name, true);
    }
    bool DeleteGroup(const char* id, int32_t type) { return DeleteGroup(id, type, true); }
    std::vector<std::string> GetGroupIds() { return GetGroupIds(true); }
    bool SyncGroups(const TargetEntry* entries, int32_t count);
    bool JoinGroups(const TargetEntry* entries, int32_t count);
    bool QuitGroups(const TargetEntry* entries, int32_t count);
    bool SetDiscussionInfo(const char* id, const CDiscussionInfo* info);
    bool GetDiscussionInfo(const char* id, CDiscussionInfo* out);
    bool RenameDiscussion(const char* id, const char* name);
    bool SetInviteStatus(const char* id, int32_t status);
    std::vector<std::string> GetMemberIds(const char* id, int32_t type) {
        return GetMemberIds(id, type, true);
    }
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

    // A write transaction for a scope, opened when none is open yet (the store
    // mutex held): several statements share one snapshot and one commit, and
    // what they write lands together or not at all. Rolled back unless Commit
    // succeeded.
    class Transaction {
    public:
        explicit Transaction(CStorage& s);
        ~Transaction();
        bool Commit();
        // True when no transaction was open and none could begin (the file is held by
        // another connection past the busy wait): what follows would commit statement by
        // statement.
        bool Failed() const { return failed_; }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        CStorage& s_;
        bool open_ = false;
        bool failed_ = false;
    };

    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };

    // The same operations for code of the store that may already hold the store
    // mutex (takeLock false). Private: no caller outside can hold that mutex.
    bool Execute(const char* sql, bool takeLock);
    bool UserExists(const char* userId, bool takeLock);
    bool MessageExists(int32_t direction, const char* content, int64_t sendTime,
                       const char* senderId, bool takeLock);
    bool UpdateConversationMessages(const char* targetId, int32_t type, const char* sql,
                                    bool takeLock);
    bool ConversationExists(const char* targetId, int32_t type, bool takeLock);
    bool AddConversation(const char* targetId, int32_t type, bool takeLock);
    bool SetConversationTitle(const char* targetId, int32_t type, const char* title, bool takeLock);
    bool RemoveConversation(const char* targetId, int32_t type, bool takeLock);
    bool SetGroupStatus(const char* targetId, int32_t type, int32_t code, bool takeLock);
    bool ClearConversations(const int32_t* types, int32_t count, bool takeLock);
    bool GroupExists(const char* id, int32_t type, bool takeLock);
    bool SaveGroup(const char* id, int32_t type, const char* name, bool takeLock);
    bool DeleteGroup(const char* id, int32_t type, bool takeLock);
    std::vector<std::string> GetGroupIds(bool takeLock);
    std::vector<std::string> GetMemberIds(const char* id, int32_t type, bool takeLock);

    static std::atomic<CStorage*> installed_;

    // Everything below runs with the store mutex held by the caller.
    sqlite3_stmt* Acquire(std::string_view sql, void*& entry, int& rc);
    void Release(sqlite3_stmt* stmt, void* entry);
    void CloseLocked();
    int ReopenLocked();
    bool PrepareSchemaLocked();
    bool ResetSendingLocked();
    bool ExecuteLocked(const char* sql);
    // A conversation row known to be missing, stamped now; title absent leaves it NULL.
    bool InsertConversationLocked(const char* targetId, int32_t type, const char* title);
    bool IsSending(int64_t id) const;
    // The open user's hold: read from her file at open (with what waited in memory for it),
    // written with what waits (the caller holds a transaction), ended by her stored pull.
    void LoadHoldLocked();
    bool WriteUnwrittenLocked();
    // Writes what waits in a transaction of its own; while the file is held by another
    // connection it keeps waiting, for the next write of a message.
    void WriteUnwrittenNowLocked();
    // Adds a heard key to what waits to be written (the oldest dropped past the bound).
    void QueueHeardLocked(std::string_view key);
    bool InsertHeardLocked(std::string_view key);
    bool HeardLocked(std::string_view key);
    // Notes whether the write that just failed found the file held by another connection.
    void NoteFailedWriteLocked();
    bool GetSyncTimeLocked(int64_t& time);
    // True when the time moved, false when the stored one is already as new, nothing when
    // the write failed.
    std::optional<bool> SetSyncTimeLocked(int64_t time);
    // SaveMessage's work inside a transaction the caller holds: the row id, or -1 for a
    // duplicate or a failed write (failed tells them apart).
    int64_t SaveMessageLocked(const char* targetId, int32_t type, const char* objectName,
                              const char* senderId, const char* content, const char* push,
                              int32_t direction, int32_t counted, int32_t sendStatus,
                              int64_t receiveTime, int64_t sendTime, bool& failed);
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
    // A hold, and heard keys (oldest first, at most kMaxHeardWhileHeld), not yet written.
    struct UnwrittenHold {
        bool held = false;
        std::deque<std::string> heard;
        bool empty() const { return !held && heard.empty(); }
    };
    bool held_ = false;       // the open user's sync time is held
    bool busy_ = false;       // the open file's last write found it held by another connection
    int lastError_ = 0;       // the code of the last statement step that failed
    UnwrittenHold unwritten_; // the open user's
    // By user: what waits for a file that is not open (moved in and out at close and open).
    std::map<std::string, UnwrittenHold> unwrittenOf_;
    // Looked up by the text as the caller has it: an operation that runs often finds its
    // statement without copying its text first.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements_;
    std::function<void()> receivedProbe_; // SetReceivedProbe's
};
