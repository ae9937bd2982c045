#pragma once

#include "Storage.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

// A fresh directory per test, and a second connection for looking at the file
// the way any other reader would.
class StoreDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = std::filesystem::temp_directory_path() / "qxstore-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string FileOf(const std::string& user) const { return root + "/" + user + "/storage"; }
    void MakeUserDir(const std::string& user) const {
        std::filesystem::create_directories(root + "/" + user);
    }

    std::string root;
};

// Runs SQL on a file through a connection of its own; returns the rows, each
// row's columns joined by "|" ("NULL" for NULL).
inline std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    const char* tail = sql.c_str();
    while (*tail) {
        if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
            break;
        }
        if (st == nullptr)
            break;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i)
                    row += "|";
                const unsigned char* t = sqlite3_column_text(st, i);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            rows.push_back(row);
        }
        if (rc != SQLITE_DONE)
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_finalize(st);
        st = nullptr;
    }
    sqlite3_close(db);
    return rows;
}

inline std::string One(const std::string& path, const std::string& sql) {
    auto rows = Rows(path, sql);
    return rows.empty() ? std::string("<none>") : rows.front();
}
