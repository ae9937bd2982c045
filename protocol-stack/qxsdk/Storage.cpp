// The store object: statements, opening and closing, sessions, sync time, users.
#include "Storage.h"

#include "Database.h"
#include "QxLog.h"
#include "QxPrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The store holds the user's messages: its file and the write-ahead log and
// shared-memory files beside it are readable by the user alone. SQLite gives
// the -wal and -shm files the mode of the main file, so the main file is made
// (or brought back to) 0600 before SQLite opens it.
bool MakeStoreFilePrivate(const std::string& path) {
    int fd = qx::OpenPrivateFile(path, O_RDWR);
    if (fd < 0)
        return false;
    close(fd);
    bool ok = true;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = path + suffix;
        if (!qx::MakePrivate(side) && access(side.c_str(), F_OK) == 0)
            ok = false;
    }
    return ok;
}

// The hold of a user's sync time and the messages she heard during it: tables of the store
// alone, which readers of the versioned layout never look at, created where missing in files of
// every version. hold_time is when the hold began; id orders what was heard, oldest first.
constexpr const char* kHoldTables =
    "CREATE TABLE IF NOT EXISTS QXT_SYNC_HOLD(user_id VARCHAR(64) NOT NULL,hold_time INTEGER,"
    "PRIMARY KEY (user_id));"
    "CREATE TABLE IF NOT EXISTS QXT_SYNC_HEARD(id INTEGER PRIMARY KEY,user_id VARCHAR(64) NOT "
    "NULL,message_key BLOB NOT NULL,UNIQUE (user_id,message_key));";
constexpr const char* kHoldSql =
    "INSERT OR IGNORE INTO QXT_SYNC_HOLD(user_id,hold_time) VALUES (?,?)";

bool IsBusy(int code) {
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// Holds userId's sync time in her file under directory through a handle of its own (her file
// is not the one open). True when written, and when she has no file: nothing of hers is
// stored, and her first pull starts from nothing.
bool WriteHoldToFile(const std::string& directory, const std::string& userId) {
    if (directory.empty())
        return false; // an in-memory store: nothing to write to
    if (userId == "." || userId == ".." || userId.find('/') != std::string::npos)
        return true; // never a store's user
    const std::string path = directory + "/" + userId + "/storage";
    if (access(path.c_str(), F_OK) != 0)
        return true;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        QX_LOG("[%d] SQLITE:Can't open database: %s\n\n", path.c_str());
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    bool written = sqlite3_exec(db, kHoldTables, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    written = written && sqlite3_prepare_v2(db, kHoldSql, -1, &st, nullptr) == SQLITE_OK;
    if (written) {
        sqlite3_bind_text(st, 1, userId.data(), static_cast<int>(userId.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, GetCurrentTimeMillis());
        written = sqlite3_step(st) == SQLITE_DONE;
    }
    if (!written)
        QX_LOG("[%d] %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return written;
}

} // namespace

// --- Statement ---

Statement::Statement(CStorage& store, std::string_view sql, bool takeLock) : store_(store) {
    if (takeLock) {
        store_.mutex_.Lock();
        locked_ = true;
    }
    if (store_.db_ == nullptr) {
        // Nothing is open (before any connect, or after a failed switch).
        result_ = SQLITE_MISUSE;
        return;
    }
    stmt_ = store_.Acquire(sql, entry_, result_);
    if (stmt_ == nullptr)
        QX_LOG("[%d] prepare error:%s\n\n", sqlite3_errmsg(store_.db_));
}

Statement::~Statement() {
    if (stmt_ != nullptr)
        store_.Release(stmt_, entry_);
    if (locked_)
        store_.mutex_.Unlock();
}

void Statement::bind_text(int index, const char* text) {
    if (stmt_ == nullptr)
        return;
    if (text == nullptr)
        sqlite3_bind_null(stmt_, index);
    else
        sqlite3_bind_text(stmt_, index, text, -1, SQLITE_TRANSIENT);
}

void Statement::bind_text(int index, const std::string& text) {
    if (stmt_ != nullptr)
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
}

void Statement::bind_int(int index, int32_t value) {
    if (stmt_ != nullptr)
        sqlite3_bind_int(stmt_, index, value);
}

void Statement::bind_int64(int index, int64_t value) {
    if (stmt_ != nullptr)
        sqlite3_bind_int64(stmt_, index, value);
}

void Statement::bind_blob(int index, std::string_view bytes) {
    if (stmt_ != nullptr)
        sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
}

int Statement::step() {
    if (stmt_ == nullptr)
        return result_ == SQLITE_OK ? SQLITE_MISUSE : result_;
    result_ = sqlite3_step(stmt_);
    if (result_ != SQLITE_ROW && result_ != SQLITE_DONE) {
        QX_LOG("[%d] Statement::step():%s\n", sqlite3_errmsg(store_.db_));
        store_.lastError_ = result_;
    }
    return result_;
}

std::string Statement::column_text(int column) {
    int length = 0;
    const char* p = column_ptr(column, &length);
    return p ? std::string(p, static_cast<size_t>(length)) : std::string();
}

const char* Statement::column_ptr(int column, int* length) {
    *length = 0;
    if (stmt_ == nullptr)
        return nullptr;
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr)
        return nullptr;
    *length = sqlite3_column_bytes(stmt_, column);
    return reinterpret_cast<const char*>(text);
}

int32_t Statement::column_int(int column) {
    return stmt_ ? sqlite3_column_int(stmt_, column) : 0;
}

int64_t Statement::column_int64(int column) {
    return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

int Statement::column_count() {
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

// --- statement cache ---

sqlite3_stmt* CStorage::Acquire(std::string_view sql, void*& entry, int& rc) {
    entry = nullptr;
    auto it = statements_.find(sql);
    if (it != statements_.end() && !it->second.inUse) {
        it->second.inUse = true;
        entry = &it->second;
        rc = SQLITE_OK;
        return it->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || stmt == nullptr) {
        sqlite3_finalize(stmt);
        if (rc == SQLITE_OK)
            rc = SQLITE_MISUSE; // an empty text
        return nullptr;
    }
    // When the same text is already running further up the stack, this scope
    // gets a statement of its own, finalized at its end.
    if (it == statements_.end())
        entry = &statements_.emplace(std::string(sql), CachedStatement{stmt, true}).first->second;
    return stmt;
}

void CStorage::Release(sqlite3_stmt* stmt, void* entry) {
    if (entry == nullptr) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    static_cast<CachedStatement*>(entry)->inUse = false;
}

CStorage::Transaction::Transaction(CStorage& s) : s_(s) {
    s_.lastError_ = 0;
    if (s_.db_ != nullptr && sqlite3_get_autocommit(s_.db_) != 0) {
        open_ = Statement(s_, "BEGIN IMMEDIATE", false).step() == SQLITE_DONE;
        failed_ = !open_;
    }
}

CStorage::Transaction::~Transaction() {
    if (open_)
        Statement(s_, "ROLLBACK", false).step();
}

bool CStorage::Transaction::Commit() {
    if (!open_)
        return true; // each statement committed itself, or an outer transaction will
    if (Statement(s_, "COMMIT", false).step() != SQLITE_DONE)
        return false; // the destructor rolls back
    open_ = false;
    return true;
}

// --- the store object ---

CStorage::CStorage() = default;

CStorage::~CStorage() {
    mutex_.Lock();
    CloseLocked();
    mutex_.Unlock();
}

std::atomic<CStorage*> CStorage::installed_{nullptr};

namespace {
CStorage& ProcessStore() {
    static CStorage instance;
    return instance;
}
} // namespace

CStorage* CStorage::GetInstance() {
    CStorage* store = installed_.load();
    return store ? store : &ProcessStore();
}

void CStorage::SetInstance(CStorage* store) {
    installed_.store(store);
}

void CStorage::ResetInstance() {
    installed_.store(nullptr);
    CStorage& store = ProcessStore();
    Guard g(store, true);
    store.CloseLocked();
    store.userId_.clear();
    store.path_.clear();
    store.sending_.clear();
    store.unwrittenOf_.clear();
}

std::string CStorage::CurrentUserId() {
    Guard g(*this, true);
    return userId_;
}

std::string CStorage::Path() {
    Guard g(*this, true);
    return path_;
}

void CStorage::CloseLocked() {
    // What waits to be written goes with the user to her next open.
    if (!unwritten_.empty()) {
        UnwrittenHold& waiting = unwrittenOf_[userId_];
        waiting.held = waiting.held || unwritten_.held;
        for (auto& key : unwritten_.heard)
            waiting.heard.push_back(std::move(key));
        while (waiting.heard.size() > kMaxHeardWhileHeld)
            waiting.heard.pop_front();
    }
    unwritten_ = UnwrittenHold();
    held_ = false;
    busy_ = false;
    for (auto& [sql, cached] : statements_)
        sqlite3_finalize(cached.stmt);
    statements_.clear();
    if (db_ != nullptr) {
        int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK) {
            QX_LOG("[%d] SQLITE:Can't close database: %s,error [%d] message:%s \n\n", path_.c_str(),
                   rc, sqlite3_errmsg(db_));
            // Every statement of this store is finalized above; the handle is let
            // go of so that it can never serve another user's operations.
            sqlite3_close_v2(db_);
        }
    }
    db_ = nullptr;
    open_ = false;
}

void CStorage::Close() {
    Guard g(*this, true);
    CloseLocked();
}

int CStorage::Reopen() {
    Guard g(*this, true);
    const int rc = ReopenLocked();
    if (rc == SQLITE_OK)
        LoadHoldLocked();
    return rc;
}

int CStorage::ReopenLocked() {
    CloseLocked();
    if (path_.empty())
        return SQLITE_MISUSE;
    if (path_ != ":memory:" && !MakeStoreFilePrivate(path_)) {
        QX_LOG("[%d] SQLITE:Can't make the database private: %s\n\n", path_.c_str());
        return SQLITE_CANTOPEN;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path_.c_str(), &db);
    if (rc != SQLITE_OK) {
        QX_LOG("[%d] SQLITE:Can't open database: %s,error message:%s \n\n", path_.c_str(),
               db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return rc;
    }
    db_ = db;
    open_ = true;
    sqlite3_busy_timeout(db_, 5000);
    // Write-ahead log with normal syncing: a commit is one append, and a crash of
    // the process loses nothing that was committed. The main file keeps the
    // layout that every reader of this store understands.
    ExecuteLocked("PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;");
    ExecuteLocked("PRAGMA temp_store = MEMORY;PRAGMA cache_size = 2000;VACUUM;");
    return SQLITE_OK;
}

bool CStorage::ExecuteLocked(const char* sql) {
    if (db_ == nullptr || sql == nullptr)
        return false;
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
        QX_LOG("[%d] %s\n", error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

bool CStorage::Execute(const char* sql, bool takeLock) {
    Guard g(*this, takeLock);
    return ExecuteLocked(sql);
}

bool CStorage::PrepareSchemaLocked() {
    CDatabase schema(db_);
    std::string version = schema.GetVersion();
    if (version.empty() && !schema.HasStoreTables()) {
        // A new file: every table and the version row, all or nothing.
        std::string sql = "BEGIN;";
        for (auto& [table, create] : CDatabase::GetCreateTexts(CDatabase::kLatestVersion, true)) {
            (void)table;
            sql += create;
            if (sql.back() != ';')
                sql += ';';
        }
        sql += CDatabase::GetVersionRow(CDatabase::kLatestVersion, true) + ";COMMIT;";
        if (!ExecuteLocked(sql.c_str())) {
            ExecuteLocked("ROLLBACK;");
            return false;
        }
    } else if (version != CDatabase::kLatestVersion && CDatabase::IsKnownVersion(version)) {
        // An older file (or one whose version row is missing) keeps its data.
        if (!schema.Upgrade(CDatabase::kLatestVersion))
            return false;
    }
    // Lookups the store makes on every save, page read and unread count; the
    // last two let reading the newest page mark the conversation read without
    // walking all its messages. Plain indexes, which every reader accepts.
    ExecuteLocked("CREATE INDEX IF NOT EXISTS QXI_MESSAGE_CONVERSATION ON "
                  "QXT_MESSAGE(target_id,category_id);"
                  "CREATE INDEX IF NOT EXISTS QXI_MESSAGE_SENT ON QXT_MESSAGE(send_time,sender_id);"
                  "CREATE INDEX IF NOT EXISTS QXI_MESSAGE_UNREAD ON "
                  "QXT_MESSAGE(target_id,category_id,extra_column1);"
                  "CREATE INDEX IF NOT EXISTS QXI_MESSAGE_READ ON "
                  "QXT_MESSAGE(target_id,category_id,read_status);"
                  // Only the messages that still count: the total and per-kind
                  // unread counts read these rows and no others.
                  "CREATE INDEX IF NOT EXISTS QXI_MESSAGE_COUNTING ON "
                  "QXT_MESSAGE(category_id,target_id) WHERE extra_column1 = 0;");
    ExecuteLocked(kHoldTables);
    return true;
}

bool CStorage::Open(const char* directory, const char* userId) {
    Guard g(*this, true);
    std::string user = userId ? userId : "";
    if (db_ != nullptr && !userId_.empty() && userId_ == user)
        return true;
    bool onDisk = directory != nullptr && *directory != '\0';
    // A user id names a directory: it may not climb out of the store's root.
    if (onDisk &&
        (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos)) {
        CloseLocked();
        return false;
    }
    // The previous user's file is closed before anything else, so a failure
    // below leaves the store closed rather than open on someone else's data.
    CloseLocked();
    userId_ = user;
    path_ = onDisk ? std::string(directory) + "/" + user + "/storage" : ":memory:";
    QX_LOG("[%d] SQLITE:db path:%s\n\n", path_.c_str());
    if (onDisk) {
        // The user's folder (and a missing root) is the user's alone.
        std::string folder = std::string(directory) + "/" + user;
        if (!qx::MakePrivateFolder(folder)) {
            QX_LOG("[%d] SQLITE:Can't create the user's folder: %s\n\n", folder.c_str());
            path_.clear();
            return false;
        }
    }
    if (ReopenLocked() != SQLITE_OK)
        return false;
    if (!PrepareSchemaLocked()) {
        CloseLocked();
        return false;
    }
    QX_LOG("[%d] SQLITE:latestVersion:%s\n\n", CDatabase::kLatestVersion);
    ResetSendingLocked();
    LoadHoldLocked();
    return true;
}

std::string CStorage::GetVersion() {
    Guard g(*this, true);
    if (db_ == nullptr)
        return "";
    CDatabase schema(db_);
    return schema.GetVersion();
}

bool CStorage::TableExists(const char* name) {
    if (name == nullptr)
        return false;
    Statement st(*this, "SELECT name FROM sqlite_master WHERE type='table' AND name = ?", true);
    st.bind_text(1, name);
    return st.step() == SQLITE_ROW;
}

bool CStorage::ResetSendingLocked() {
    bool done = ExecuteLocked("UPDATE QXT_MESSAGE SET send_status=20 WHERE send_status=10");
    sending_.clear();
    return done;
}

bool CStorage::ResetSending() {
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    return ResetSendingLocked();
}

bool CStorage::IsSending(int64_t id) const {
    for (int64_t s : sending_)
        if (s == id)
            return true;
    return false;
}

bool CStorage::SaveSession(const char* session) {
    Statement st(*this,
                 "REPLACE INTO QXT_SESSION(target_id,category_id,session_id,session_time) "
                 "VALUES(?,?,?,?)",
                 true);
    st.bind_text(1, userId_);
    st.bind_int(2, 1);
    st.bind_text(3, session);
    st.bind_int64(4, GetCurrentTimeMillis());
    return st.step() == SQLITE_DONE;
}

bool CStorage::GetSyncTimeLocked(int64_t& time) {
    if (db_ == nullptr) {
        time = 0;
        return true;
    }
    Statement st(*this, "SELECT sync_time FROM QXT_SYNC WHERE user_id = ?", false);
    st.bind_text(1, userId_);
    if (st.step() != SQLITE_ROW)
        return false;
    time = st.column_int64(0);
    return true;
}

bool CStorage::GetSyncTime(int64_t& time) {
    Guard g(*this, true);
    return GetSyncTimeLocked(time);
}

bool CStorage::SetSyncTime(int64_t time) {
    // Read and write under one lock, so the stored time only ever grows.
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    return SetSyncTimeLocked(time).value_or(false);
}

std::optional<bool> CStorage::SetSyncTimeLocked(int64_t time) {
    int64_t stored = 0;
    GetSyncTimeLocked(stored);
    if (stored >= time)
        return false;
    Statement st(*this, "REPLACE INTO QXT_SYNC(user_id,sync_time) VALUES (?,?)", false);
    st.bind_text(1, userId_);
    st.bind_int64(2, time);
    if (st.step() != SQLITE_DONE)
        return std::nullopt;
    return true;
}

bool CStorage::UserExists(const char* userId, bool takeLock) {
    if (userId == nullptr)
        return false;
    Statement st(*this, "SELECT user_id,category_id FROM QXT_USER WHERE user_id = ?", takeLock);
    st.bind_text(1, userId);
    return st.step() == SQLITE_ROW;
}

bool CStorage::GetUserInfo(const char* userId, CUserInfo* info) {
    if (userId == nullptr || info == nullptr)
        return false;
    Statement st(*this,
                 "SELECT user_name,portrait_url,remark_name,update_time,block_push FROM QXT_USER "
                 "WHERE user_id = ? ",
                 true);
    st.bind_text(1, userId);
    while (st.step() == SQLITE_ROW) {
        info->userId.SetString(userId);
        info->name.SetString(st.column_text(0));
        info->portraitUrl.SetString(st.column_text(1));
        info->blockPush = st.column_int(4);
    }
    return st.done();
}

bool CStorage::SetUserInfo(const char* userId, const CUserInfo* info) {
    if (userId == nullptr || info == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    bool exists = UserExists(userId, false);
    Statement st(*this,
                 exists ? "UPDATE QXT_USER SET  user_name = ? ,portrait_url = ?  WHERE user_id = ? "
                        : "INSERT INTO QXT_USER(user_name,portrait_url,user_id) VALUES (?,?,?)",
                 false);
    st.bind_text(1, info->name.GetData());
    st.bind_text(2, info->portraitUrl.GetData());
    // The record names the row it describes; the given id only when it has none.
    st.bind_text(3, info->userId.GetLength() > 0 ? info->userId.GetData() : userId);
    bool ok = st.step() == SQLITE_DONE;
    if (ConversationExists(userId, 1, false)) {
        const char* name = info->name.GetData();
        SetConversationTitle(userId, 1, name ? name : "", false);
    }
    return ok;
}

// --- the hold of the sync time ---

void CStorage::LoadHoldLocked() {
    {
        Statement st(*this, "SELECT 1 FROM QXT_SYNC_HOLD WHERE user_id = ?", false);
        st.bind_text(1, userId_);
        held_ = st.step() == SQLITE_ROW;
    }
    const auto waiting = unwrittenOf_.find(userId_);
    if (waiting == unwrittenOf_.end())
        return;
    unwritten_ = std::move(waiting->second);
    unwrittenOf_.erase(waiting);
    held_ = true;
    WriteUnwrittenNowLocked();
}

void CStorage::HoldSyncTime(const std::string& directory, const std::string& userId) {
    if (userId.empty())
        return;
    {
        Guard g(*this, true);
        if (db_ != nullptr && userId == userId_) {
            if (held_)
                return;
            held_ = true;
            unwritten_.held = true;
            if (!busy_)
                WriteUnwrittenNowLocked();
            return;
        }
    }
    // Not under the store mutex: her file may be held by another connection for a while. An
    // open of her file meanwhile reads the hold or is told of it below.
    const bool written = WriteHoldToFile(directory, userId);
    Guard g(*this, true);
    if (db_ != nullptr && userId == userId_) {
        held_ = true;
        unwritten_.held = unwritten_.held || !written;
    } else if (!written) {
        unwrittenOf_[userId].held = true;
    }
}

void CStorage::RememberHeard(const std::string& userId, const std::vector<std::string>& keys) {
    Guard g(*this, true);
    if (db_ == nullptr || !held_ || keys.empty() || userId != userId_)
        return;
    for (const auto& key : keys)
        QueueHeardLocked(key);
    if (!busy_)
        WriteUnwrittenNowLocked();
}

void CStorage::QueueHeardLocked(std::string_view key) {
    unwritten_.heard.emplace_back(key);
    if (unwritten_.heard.size() > kMaxHeardWhileHeld)
        unwritten_.heard.pop_front();
}

bool CStorage::WriteUnwrittenLocked() {
    if (unwritten_.held) {
        Statement st(*this, kHoldSql, false);
        st.bind_text(1, userId_);
        st.bind_int64(2, GetCurrentTimeMillis());
        if (st.step() != SQLITE_DONE)
            return false;
    }
    for (const auto& key : unwritten_.heard)
        if (!InsertHeardLocked(key))
            return false;
    return true;
}

void CStorage::WriteUnwrittenNowLocked() {
    if (unwritten_.empty())
        return;
    Transaction transaction(*this);
    if (transaction.Failed() || !WriteUnwrittenLocked() || !transaction.Commit()) {
        NoteFailedWriteLocked();
        return;
    }
    unwritten_ = UnwrittenHold();
    busy_ = false;
}

bool CStorage::InsertHeardLocked(std::string_view key) {
    int64_t id;
    {
        Statement st(
            *this, "INSERT OR IGNORE INTO QXT_SYNC_HEARD(user_id,message_key) VALUES (?,?)", false);
        st.bind_text(1, userId_);
        st.bind_blob(2, key);
        if (st.step() != SQLITE_DONE)
            return false;
        if (sqlite3_changes(db_) == 0)
            return true; // remembered already
        id = sqlite3_last_insert_rowid(db_);
    }
    // Her rows are numbered one after the other: those more than the bound before the newest
    // are her oldest.
    if (id <= static_cast<int64_t>(kMaxHeardWhileHeld))
        return true;
    Statement st(*this, "DELETE FROM QXT_SYNC_HEARD WHERE id <= ? AND user_id = ?", false);
    st.bind_int64(1, id - static_cast<int64_t>(kMaxHeardWhileHeld));
    st.bind_text(2, userId_);
    return st.step() == SQLITE_DONE;
}

bool CStorage::HeardLocked(std::string_view key) {
    for (const auto& waiting : unwritten_.heard)
        if (waiting == key)
            return true;
    Statement st(*this, "SELECT 1 FROM QXT_SYNC_HEARD WHERE user_id = ? AND message_key = ?",
                 false);
    st.bind_text(1, userId_);
    st.bind_blob(2, key);
    return st.step() == SQLITE_ROW;
}

void CStorage::NoteFailedWriteLocked() {
    busy_ = IsBusy(lastError_);
}
