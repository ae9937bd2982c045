#pragma once

#include <map>
#include <string>

struct sqlite3;

// The store's file layouts and their upgrade. One object serves one task: it
// opens a user's file (or works on a handle it is lent), brings it to a version
// and closes it again.
class CDatabase {
public:
    static constexpr const char* kLatestVersion = "1.1000";

    CDatabase() = default;
    // Works on a handle owned by someone else; Close only lets go of it.
    explicit CDatabase(sqlite3* borrowed);
    virtual ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // ":memory:" for an absent or empty directory, else directory/user/storage.
    void SetPath(const char* directory, const char* userId);
    const std::string& Path() const { return path_; }
    int Open();
    int Close();
    bool IsOpen() const { return open_; }
    bool Execute(const char* sql);
    bool TableExists(const std::string& name);
    // The version row's text, "" without table or row.
    std::string GetVersion();
    bool RenameTable(const std::string& name, const std::string& newName);
    // "_back" tables keyed by the name of the table they were renamed from.
    std::map<std::string, std::string> GetBackTables();
    void DropBackTables();

    static std::map<std::string, std::string> GetCreateTexts(const std::string& version,
                                                             bool latest);
    static std::map<std::string, std::string> GetCopyTexts(const std::string& version);
    static std::string GetVersionRow(const std::string& version, bool latest = false);
    // True for the versions this code can bring to the latest one ("" included).
    static bool IsKnownVersion(const std::string& version);

    // The version a file reports, or, for a file without a version row, the
    // version whose layout its tables have ("" for the layout before "1.0100" and
    // for a file without tables).
    std::string GetLayoutVersion();
    bool HasStoreTables();

    bool UpgradeTo(const std::string& version);
    bool Upgrade(const std::string& target);
    bool UpgradeAll(const char* directory, const std::string& target);
    std::string FindUserByToken(const char* directory, const char* digest);
    bool SessionExists(const char* digest);

private:
    bool HasColumn(const std::string& table, const std::string& column);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string userId_;
    bool open_ = false;
    bool borrowed_ = false;
};
