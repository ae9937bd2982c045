/*
 * Opens one user's SQLite storage file, works out which table layout it has and brings it up to a
 * wanted version one step at a time. Upgrade walks the version chain; for each step UpgradeTo
 * takes the table and copy statements from GetCreateTexts and GetCopyTexts, moves old tables aside
 * under a "_back" name, creates new ones, copies the rows and records the version. The handle is
 * either opened here or borrowed from a caller, and Close treats the two differently. UpgradeAll
 * and FindUserByToken reuse the same object for each user directory in turn, so SetPath must come
 * before Open and the path changes with every user.
 */
#include "Database.h"

#include "QxHelpers.h"
#include "QxLog.h"

#include <sqlite3.h>
#include <vector>

namespace {

// The current layout of every table.
const char* const kConversation =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT "
    "NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time "
    "INTEGER,top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 "
    "TEXT,PRIMARY KEY (target_id, category_id));";
// The columns after member_ids, apart from create_time, are absent from kGroupA, so rows copied
// from that layout get their defaults: invite_status 1, block_push 0, the texts NULL.
const char* const kGroup =
    "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT "
    "DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR "
    "(64),member_ids TEXT,member_names TEXT,portrait_urls TEXT,remark_names TEXT,invite_status "
    "INTEGER DEFAULT 1,block_push INTEGER DEFAULT 0,group_settings TEXT,create_time "
    "INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 "
    "INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* const kMember = "CREATE TABLE QXT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id "
                            "VARCHAR (64) NOT NULL,PRIMARY KEY (user_id, group_id));";
// AUTOINCREMENT keeps SQLite from handing out the id of a deleted message again. GetLayoutVersion
// uses extra_column1 to recognize this layout, so that column must stay.
const char* const kMessage =
    "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT "
    "NULL,category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT "
    "0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status "
    "SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024),extra_column1 INTEGER "
    "DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 "
    "TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* const kSession =
    "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT "
    "NULL,session_id VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id));";
const char* const kSync = "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER, "
                          "PRIMARY KEY (user_id));";
const char* const kUser =
    "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR "
    "(64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time "
    "INTEGER,block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT "
    "0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 "
    "TEXT,extra_column5 TEXT,extra_column6 TEXT);";
// The version is the primary key, so a new version would add a second row rather than replace the
// first; GetVersionRow therefore deletes before it inserts.
const char* const kVersion = "CREATE TABLE QXT_VERSION (database_version VARCHAR (64) PRIMARY KEY "
                             "NOT NULL,sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)";

// The layouts of "1.0100" (A) and "1.0200" (B) where they differ.
const char* const kConversationA =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT "
    "NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,PRIMARY KEY "
    "(target_id, category_id));";
// last_time and top_time are what this layout adds to A; GetLayoutVersion looks for last_time to
// tell the two apart.
const char* const kConversationB =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT "
    "NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time "
    "INTEGER,top_time INTEGER,PRIMARY KEY (target_id, category_id));";
// This layout also holds for "1.0200", whose step replaces the conversation table only.
const char* const kMessageA =
    "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT "
    "NULL,category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT "
    "0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status "
    "SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024));";
const char* const kGroupA =
    "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT "
    "DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR "
    "(64),member_ids TEXT,create_time INTEGER);";
const char* const kUserA =
    "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR "
    "(64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time "
    "INTEGER);";

// Both statement maps start with an empty text for each name here, so a step that leaves a table
// alone still has an entry for it. HasStoreTables also goes by this list.
const char* const kTables[] = {"QXT_CONVERSATION", "QXT_GROUP", "QXT_MEMBER", "QXT_MESSAGE",
                               "QXT_SESSION",      "QXT_SYNC",  "QXT_USER",   "QXT_VERSION"};

// Oldest to newest. Upgrade spells out the same succession in its own branches, so a new version
// has to be added in both places as well as in GetCreateTexts and GetCopyTexts.
const char* const kChain[] = {"1.0100", "1.0200", "1.0300", "1.1000"};

// Runs a query with at most one bound text and collects the first column.
bool QueryTexts(sqlite3* db, const char* sql, const char* param, std::vector<std::string>& out) {
    if (db == nullptr)
        return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        QX_LOG("[%d] %s\n", sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return false;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so param need not outlive the
    // call.
    if (param != nullptr)
        sqlite3_bind_text(stmt, 1, param, -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // A NULL column becomes an empty string, so the row still counts for callers that only
        // test whether something was found.
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    if (rc != SQLITE_DONE)
        QX_LOG("[%d] %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

} // namespace

// The caller keeps ownership of the handle: Close and the destructor only forget it. It has to
// stay open for as long as this object uses it.
CDatabase::CDatabase(sqlite3* borrowed) : db_(borrowed), open_(borrowed != nullptr) {
    borrowed_ = true;
}

CDatabase::~CDatabase() {
    Close();
}

// Only stores the path; a connection that is already open stays on its old file until the next
// Open. Directory "/data" and user "u1" give "/data/u1/storage". Without a directory the database
// lives in memory, so its content is gone once it is closed.
void CDatabase::SetPath(const char* directory, const char* userId) {
    userId_ = userId ? userId : "";
    if (directory == nullptr || *directory == '\0')
        path_ = ":memory:";
    else
        path_ = std::string(directory) + "/" + userId_ + "/storage";
}

int CDatabase::Open() {
    // Close has to run while borrowed_ still describes the old handle. Clearing the flag first
    // would close a connection that belongs to the caller.
    Close();
    borrowed_ = false;
    int rc = sqlite3_open(path_.c_str(), &db_);
    if (rc != SQLITE_OK) {
        QX_LOG("[%d] SQLITE:Can't open database: %s,error message:%s \n\n", path_.c_str(),
               db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        // sqlite3_open normally hands back a handle even when it fails, and that handle must be
        // closed too. It is null only when memory ran out, which is why the message above has a
        // second source.
        sqlite3_close(db_);
        db_ = nullptr;
        open_ = false;
        return rc;
    }
    // Another connection (the store) may be writing the same file.
    sqlite3_busy_timeout(db_, 5000);
    open_ = true;
    return rc;
}

// After this call the object has no handle, whatever the result; an error code only tells that the
// plain close did not succeed. Closing twice is harmless, since a null handle returns SQLITE_OK.
int CDatabase::Close() {
    if (db_ == nullptr) {
        open_ = false;
        return SQLITE_OK;
    }
    if (borrowed_) {
        db_ = nullptr;
        open_ = false;
        return SQLITE_OK;
    }
    int rc = sqlite3_close(db_);
    // sqlite3_close refuses while statements or other objects on the connection are still open. Up
    // to four more attempts follow, a second apart, so this call, and with it the destructor, can
    // block for about four seconds.
    for (int count = 0; rc != SQLITE_OK && count < 4; ++count) {
        QX_LOG("[%d] sqlite3_close():%d,count=%d\n\n", rc, count);
        SleepMilliseconds(1000);
        rc = sqlite3_close(db_);
    }
    if (rc != SQLITE_OK) {
        QX_LOG("[%d] SQLITE:Can't close database: %s,error message:[%d]:%s \n\n", path_.c_str(), rc,
               sqlite3_errmsg(db_));
        // Statements of this object are always finalized; whatever still holds
        // the handle is let go of with it.
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    open_ = false;
    return rc;
}

// Runs every statement in the text, separated by semicolons, and stops at the first that fails.
// Earlier ones keep their effect unless a surrounding transaction is rolled back, which matters
// for the two-part text of GetVersionRow.
bool CDatabase::Execute(const char* sql) {
    if (db_ == nullptr)
        return false;
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
        QX_LOG("[%d] %s\n", error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

bool CDatabase::TableExists(const std::string& name) {
    std::vector<std::string> rows;
    QueryTexts(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name = ?", name.c_str(),
               rows);
    return !rows.empty();
}

// Empty means that there is no version table or that it has no row. GetLayoutVersion then falls
// back to the columns.
std::string CDatabase::GetVersion() {
    if (!TableExists("QXT_VERSION"))
        return "";
    std::vector<std::string> rows;
    QueryTexts(db_, "SELECT database_version FROM QXT_VERSION", nullptr, rows);
    return rows.empty() ? std::string() : rows.back();
}

bool CDatabase::RenameTable(const std::string& name, const std::string& newName) {
    // Both names are this file's own table names, never outside text.
    return Execute(("ALTER TABLE " + name + " RENAME TO " + newName).c_str());
}

// Maps each original name to its set-aside table by cutting the five characters of "_back":
// "QXT_MESSAGE_back" is stored under "QXT_MESSAGE".
std::map<std::string, std::string> CDatabase::GetBackTables() {
    std::vector<std::string> rows;
    QueryTexts(db_, "SELECT name FROM sqlite_master where type='table' AND name like 'QXT_%_back'",
               nullptr, rows);
    std::map<std::string, std::string> out;
    for (auto& name : rows)
        if (name.size() > 5)
            out[name.substr(0, name.size() - 5)] = name;
    return out;
}

void CDatabase::DropBackTables() {
    // The names are collected in full before the first drop, because SQLite refuses to drop a
    // table while a SELECT on the same connection is still running.
    for (auto& [table, back] : GetBackTables()) {
        (void)table;
        // A name from sqlite_master, quoted as an identifier.
        std::string quoted = "\"";
        // A double quote inside the name is doubled, so it stays part of the identifier instead of
        // ending it.
        for (char c : back)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        Execute(("DROP TABLE " + quoted + "\"").c_str());
    }
}

// An empty text means that the step does not rebuild that table. With latest set the version is
// ignored and all eight tables come in their current form; otherwise only the tables whose layout
// changes in that step are filled, and "1.1000" fills none.
std::map<std::string, std::string> CDatabase::GetCreateTexts(const std::string& version,
                                                             bool latest) {
    std::map<std::string, std::string> out;
    for (const char* t : kTables)
        out[t] = "";
    if (latest || version == "1.0300") {
        out["QXT_CONVERSATION"] = kConversation;
        out["QXT_GROUP"] = kGroup;
        out["QXT_MESSAGE"] = kMessage;
        out["QXT_USER"] = kUser;
        if (latest) {
            out["QXT_MEMBER"] = kMember;
            out["QXT_SESSION"] = kSession;
            out["QXT_SYNC"] = kSync;
            out["QXT_VERSION"] = kVersion;
        }
    } else if (version == "1.0100") {
        out["QXT_CONVERSATION"] = kConversationA;
        out["QXT_GROUP"] = kGroupA;
        out["QXT_MEMBER"] = kMember;
        out["QXT_MESSAGE"] = kMessageA;
        out["QXT_SESSION"] = kSession;
        out["QXT_SYNC"] = kSync;
        out["QXT_USER"] = kUserA;
        out["QXT_VERSION"] = kVersion;
    } else if (version == "1.0200") {
        out["QXT_CONVERSATION"] = kConversationB;
    }
    return out;
}

std::map<std::string, std::string> CDatabase::GetCopyTexts(const std::string& version) {
    std::map<std::string, std::string> out;
    for (const char* t : kTables)
        out[t] = "";
    if (version == "1.0100") {
        out["QXT_CONVERSATION"] =
            "INSERT INTO QXT_CONVERSATION(target_id,category_id,conversation_title,draft_message,"
            "is_top) SELECT target_id,category_id,conversation_title,draft_message,is_top FROM "
            "QXT_CONVERSATION_back";
        // The id is copied along with the row, so a message keeps its number across the upgrade.
        out["QXT_MESSAGE"] =
            "INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,"
            "receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content) "
            "SELECT id,target_id,category_id,message_direction,read_status,receive_time,send_time,"
            "object_name,content,send_status,sender_user_id,extra_content FROM QXT_MESSAGE_back";
        // The key of the new table needs a category, and the old rows are read without one, so
        // each gets 1.
        out["QXT_SESSION"] = "INSERT INTO QXT_SESSION(target_id,category_id,session_id,session_"
                             "time) SELECT target_id,1 AS category_id,session_id,session_time "
                             "FROM QXT_SESSION_back";
        out["QXT_GROUP"] = "INSERT INTO QXT_GROUP(group_id,category_id,group_name,member_count,"
                           "admin_id,member_ids,create_time) SELECT group_id,category_id,group_"
                           "name,member_count,admin_id,member_ids,create_time FROM QXT_GROUP_back";
        out["QXT_MEMBER"] =
            "INSERT INTO QXT_MEMBER(user_id,group_id) SELECT user_id,group_id FROM QXT_MEMBER_back";
        out["QXT_SYNC"] = "INSERT INTO QXT_SYNC(user_id,sync_time) SELECT user_id,last_sync_time "
                          "FROM QXT_SYNC_back";
        out["QXT_USER"] = "INSERT INTO QXT_USER(user_id,user_name,category_id,portrait_url,"
                          "remark_name,update_time) SELECT user_id,user_name,buddy_category,"
                          "portrait_url,remark_name,update_time FROM QXT_USER_back";
    } else if (version == "1.0200" || version == "1.0300") {
        // strftime gives whole seconds, so 1700000000 is stored as 1700000000000 milliseconds. The
        // copied conversations all get the time of the step as last_time, and top_time, which is
        // not listed, stays NULL.
        out["QXT_CONVERSATION"] =
            "INSERT INTO QXT_CONVERSATION(target_id,category_id,conversation_title,draft_message,"
            "is_top,last_time) SELECT target_id,category_id,conversation_title,draft_message,"
            "is_top,cast(strftime('%s','now') as INTEGER)*1000 FROM QXT_CONVERSATION_back ";
        if (version == "1.0300") {
            out["QXT_MESSAGE"] =
                "INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,"
                "receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content) "
                "SELECT id,target_id,category_id,message_direction,read_status,receive_time,send_"
                "time,clazz_name,content,send_status,sender_id,extra_content FROM "
                "QXT_MESSAGE_back";
            out["QXT_GROUP"] =
                "INSERT INTO QXT_GROUP(group_id,category_id,group_name,member_count,admin_id,"
                "member_ids,create_time) SELECT group_id,category_id,group_name,member_count,"
                "admin_id,member_ids,create_time FROM QXT_GROUP_back";
            out["QXT_USER"] =
                "INSERT INTO QXT_USER(user_id,user_name,category_id,portrait_url,remark_name,"
                "update_time) SELECT user_id,user_name,category_id,portrait_url,remark_name,"
                "update_time FROM QXT_USER_back";
        }
    } else if (version == "1.1000") {
        // This step changes no layout; it empties the session table. FindUserByToken therefore
        // finds nothing in such a file until a new session row is written.
        out["QXT_SESSION"] = "DELETE FROM QXT_SESSION";
    }
    // IsKnownVersion also accepts the empty version, which must not be recorded, hence the second
    // test. An unknown version leaves all texts empty.
    if (IsKnownVersion(version) && !version.empty())
        out["QXT_VERSION"] = GetVersionRow(version);
    return out;
}

// The version goes into the SQL text without escaping, so pass only names from kChain. Deleting
// first leaves exactly one row for GetVersion to read.
std::string CDatabase::GetVersionRow(const std::string& version, bool latest) {
    std::string v = latest ? std::string(kLatestVersion) : version;
    std::string sdk = v == kLatestVersion ? "1200" : "0900";
    return "DELETE FROM QXT_VERSION;INSERT INTO QXT_VERSION(database_version,sdk_version,create_"
           "time) VALUES ('" +
           v + "','" + sdk + "',cast(strftime('%s','now') as INTEGER)*1000)";
}

// Empty counts as known because it stands for a file that is new or older than "1.0100", which
// Upgrade can start from.
bool CDatabase::IsKnownVersion(const std::string& version) {
    if (version.empty())
        return true;
    for (const char* v : kChain)
        if (version == v)
            return true;
    return false;
}

bool CDatabase::HasColumn(const std::string& table, const std::string& column) {
    if (db_ == nullptr)
        return false;
    // Table names here are this file's own constants.
    sqlite3_stmt* stmt = nullptr;
    // The statement is prepared but never stepped: the column names are known after preparing, so
    // no row is read. A missing table makes the prepare fail and the answer is false.
    std::string sql = "SELECT * FROM " + table + " LIMIT 0";
    bool found = false;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            if (column == sqlite3_column_name(stmt, i))
                found = true;
    }
    sqlite3_finalize(stmt);
    return found;
}

bool CDatabase::HasStoreTables() {
    for (const char* t : kTables)
        if (TableExists(t))
            return true;
    return false;
}

// The recorded version wins; the columns are examined only when there is none. The tests run from
// the newest layout to the oldest.
std::string CDatabase::GetLayoutVersion() {
    std::string version = GetVersion();
    if (!version.empty())
        return version;
    // No version row: tell the layout by its columns, so that such a file is
    // upgraded with its data instead of being taken for a new one.
    if (!TableExists("QXT_MESSAGE") || HasColumn("QXT_MESSAGE", "object_name"))
        return "";
    // A "1.1000" file without its version row also ends up here, since its tables are the same.
    // Upgrade then only repeats the last step, which clears the sessions and writes the row.
    if (HasColumn("QXT_MESSAGE", "extra_column1"))
        return "1.0300";
    if (HasColumn("QXT_CONVERSATION", "last_time"))
        return "1.0200";
    return "1.0100";
}

// Performs the single step that leads to the given version and expects the file to have the layout
// just before it. For "1.0200" only the conversation table has a create text: it is renamed to
// QXT_CONVERSATION_back, created anew with the two time columns, filled from the copy, and the old
// table is dropped.
bool CDatabase::UpgradeTo(const std::string& version) {
    auto creates = GetCreateTexts(version, false);
    auto copies = GetCopyTexts(version);
    // The whole step is one transaction: a failure leaves the file as it was,
    // with its version, and the next start tries the step again.
    if (!Execute("SAVEPOINT qx_upgrade"))
        return false;
    // ROLLBACK TO undoes the changes but leaves the savepoint open; without the RELEASE the
    // connection would stay inside the transaction.
    auto fail = [this] {
        Execute("ROLLBACK TO qx_upgrade");
        Execute("RELEASE qx_upgrade");
        return false;
    };
    for (auto& [table, create] : creates) {
        if (create.empty())
            continue;
        // A "_back" table that already exists is kept as the source of the rows, and the rename,
        // which would collide with its name, is skipped. The current table may then exist as well,
        // so a failing create is accepted below in that case.
        bool back = TableExists(table + "_back");
        // The version table stays in place in the first step: its row is rewritten rather than
        // copied, and a create that fails because the table exists is tolerated.
        bool skipRename = back || (version == "1.0100" && table == "QXT_VERSION");
        // A table that is not there has nothing to keep.
        if (!skipRename && TableExists(table) && !RenameTable(table, table + "_back"))
            return fail();
        if (!Execute(create.c_str()) && !back && table != "QXT_VERSION")
            return fail();
    }
    // A file that lost its version table gets one, so the step can record itself.
    if (!TableExists("QXT_VERSION") && !Execute(kVersion))
        return fail();
    for (auto& [table, copy] : copies) {
        if (copy.empty())
            continue;
        // A new file has no old tables, so copies that read from one are skipped. Texts that do
        // not name a "_back" table, such as the session delete and the version row, run
        // regardless.
        std::string source = table + "_back";
        if (copy.find(source) != std::string::npos && !TableExists(source))
            continue;
        if (!Execute(copy.c_str()))
            return fail();
    }
    DropBackTables();
    // When no outer transaction is open, this release is the commit and can itself fail, for
    // example on a locked file; the savepoint is then rolled back like after any other error.
    if (!Execute("RELEASE qx_upgrade"))
        return fail();
    return true;
}

// Steps lead only upward, so the target must be a later version in the chain. A file at "1.0200"
// with target "1.1000" passes through "1.0300". Each step is kept on its own, so a failure midway
// leaves the file at the last version reached; an unknown version returns false untouched.
bool CDatabase::Upgrade(const std::string& target) {
    std::string current = GetLayoutVersion();
    if (current == target)
        return true;
    while (current != target) {
        std::string next;
        if (current.empty())
            next = "1.0100";
        else if (current == "1.0100")
            next = "1.0200";
        else if (current == "1.0200")
            next = "1.0300";
        else if (current == "1.0300")
            next = "1.1000";
        else
            return false;
        if (!UpgradeTo(next))
            return false;
        // The version is read back from the file instead of assumed. If it did not move, the loop
        // would repeat the same step forever, so it gives up.
        std::string after = GetVersion();
        if (after == current)
            return false;
        current = after;
    }
    return GetVersion() == target;
}

// Returns false when the directory cannot be listed or an opened store fails to upgrade; the
// remaining users are still handled after a failure. A store that does not open is passed over
// without affecting the result. Afterwards the object is closed but keeps the last user's path.
bool CDatabase::UpgradeAll(const char* directory, const std::string& target) {
    std::vector<std::string> users;
    if (!ListUserDirectories(directory, users))
        return false;
    bool all = true;
    for (auto& user : users) {
        SetPath(directory, user.c_str());
        if (Open() != SQLITE_OK)
            continue;
        if (!Upgrade(target))
            all = false;
        Close();
    }
    return all;
}

// Opens the stores one after another and returns the first user whose session table holds the
// digest, or an empty string. The store is closed again before returning, so the caller has to
// open it itself; SetPath has already been left on the user found.
std::string CDatabase::FindUserByToken(const char* directory, const char* digest) {
    std::vector<std::string> users;
    if (!ListUserDirectories(directory, users))
        return "";
    for (auto& user : users) {
        SetPath(directory, user.c_str());
        if (Open() != SQLITE_OK)
            continue;
        bool found = SessionExists(digest);
        Close();
        if (found)
            return user;
    }
    return "";
}

// The digest is matched exactly as stored. The selected values are not used, only whether a row
// came back; a file without a session table gives false.
bool CDatabase::SessionExists(const char* digest) {
    if (digest == nullptr)
        return false;
    std::vector<std::string> rows;
    QueryTexts(db_, "SELECT * FROM QXT_SESSION WHERE session_id = ?", digest, rows);
    return !rows.empty();
}
