// The store's groups, discussions, members and push blocking.
#include "Storage.h"

#include <cstring>
#include <set>
#include <sqlite3.h>

bool CStorage::GroupExists(const char* id, int32_t type, bool takeLock) {
    if (id == nullptr)
        return false;
    Statement st(
        *this, "SELECT group_id,category_id FROM QXT_GROUP WHERE group_id = ? AND category_id = ?",
        takeLock);
    st.bind_text(1, id);
    st.bind_int(2, type);
    return st.step() == SQLITE_ROW;
}

bool CStorage::SaveGroup(const char* id, int32_t type, const char* name, bool takeLock) {
    if (id == nullptr)
        return false;
    Guard g(*this, takeLock);
    if (db_ == nullptr)
        return false;
    bool exists = GroupExists(id, type, false);
    bool ok;
    {
        Statement st(*this,
                     exists ? "UPDATE QXT_GROUP SET group_name = ?,create_time = "
                              "cast(strftime('%s','now') as INTEGER)*1000 WHERE group_id = ? AND "
                              "category_id = ?"
                            : "INSERT INTO QXT_GROUP(group_name,group_id,category_id,create_time) "
                              "VALUES(?,?,?,cast(strftime('%s','now') as INTEGER)*1000)",
                     false);
        st.bind_text(1, name ? name : "");
        st.bind_text(2, id);
        st.bind_int(3, type);
        ok = st.step() == SQLITE_DONE;
    }
    SetConversationTitle(id, type, name, false);
    return ok;
}

bool CStorage::DeleteGroup(const char* id, int32_t type, bool takeLock) {
    if (id == nullptr)
        return false;
    Guard g(*this, takeLock);
    if (!GroupExists(id, type, false))
        return true;
    bool ok;
    {
        Statement st(*this, "DELETE FROM QXT_GROUP WHERE group_id = ? AND category_id = ? ", false);
        st.bind_text(1, id);
        st.bind_int(2, type);
        ok = st.step() == SQLITE_DONE;
    }
    RemoveConversation(id, type, false);
    return ok;
}

std::vector<std::string> CStorage::GetGroupIds(bool takeLock) {
    std::vector<std::string> ids;
    Statement st(*this, "SELECT group_id FROM QXT_GROUP", takeLock);
    while (st.step() == SQLITE_ROW)
        ids.push_back(st.column_text(0));
    return ids;
}

bool CStorage::SyncGroups(const TargetEntry* entries, int32_t count) {
    if (count < 0 || (entries == nullptr && count > 0))
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    std::vector<std::string> stored = GetGroupIds(false);
    for (int32_t i = 0; i < count; ++i) {
        const std::string id = entries[i].Id();
        for (auto it = stored.begin(); it != stored.end(); ++it)
            if (*it == id) {
                stored.erase(it);
                break;
            }
    }
    for (auto& id : stored)
        DeleteGroup(id.c_str(), 3, false);
    bool ok = true;
    for (int32_t i = 0; i < count; ++i)
        ok = SaveGroup(entries[i].Id().c_str(), 3, entries[i].Name().c_str(), false) && ok;
    return ok;
}

bool CStorage::JoinGroups(const TargetEntry* entries, int32_t count) {
    if (count < 0 || (entries == nullptr && count > 0))
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    bool ok = true;
    for (int32_t i = 0; i < count; ++i)
        ok = SaveGroup(entries[i].Id().c_str(), 3, entries[i].Name().c_str(), false) && ok;
    return ok;
}

bool CStorage::QuitGroups(const TargetEntry* entries, int32_t count) {
    if (count < 0 || (entries == nullptr && count > 0))
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const std::string id = entries[i].Id();
        DeleteGroup(id.c_str(), 3, false);
    }
    return true;
}

bool CStorage::SetDiscussionInfo(const char* id, const CDiscussionInfo* info) {
    if (id == nullptr || info == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    bool exists = GroupExists(id, 2, false);
    bool ok;
    {
        Statement st(*this,
                     exists
                         ? "UPDATE QXT_GROUP SET group_name = ?,admin_id = ?,member_ids = "
                           "?,invite_status = ?,create_time = cast(strftime('%s','now') as "
                           "INTEGER)*1000 WHERE group_id = ? AND category_id = ?"
                         : "INSERT INTO "
                           "QXT_GROUP(group_name,admin_id,member_ids,invite_status,group_id,"
                           "category_id,create_time) VALUES(?,?,?,?,?,?,cast(strftime('%s','now')"
                           " as INTEGER)*1000)",
                     false);
        st.bind_text(1, info->name.GetData());
        st.bind_text(2, info->creatorId.GetData());
        st.bind_text(3, info->memberIds.GetData());
        st.bind_int(4, info->inviteStatus);
        // The record names its row; the given id only when it carries none.
        st.bind_text(5, info->id.GetLength() > 0 ? info->id.GetData() : id);
        st.bind_int(6, 2);
        ok = st.step() == SQLITE_DONE;
    }
    SetConversationTitle(id, 2, info->name.GetData(), false);
    return ok;
}

bool CStorage::GetDiscussionInfo(const char* id, CDiscussionInfo* out) {
    if (id == nullptr || out == nullptr)
        return false;
    Statement st(*this,
                 "select group_name,member_ids,admin_id,category_id,invite_status,block_push from "
                 "QXT_GROUP where group_id = ? AND category_id = ?",
                 true);
    st.bind_text(1, id);
    st.bind_int(2, 2);
    bool found = false;
    while (st.step() == SQLITE_ROW) {
        found = true;
        out->id.SetString(id);
        out->name.SetString(st.column_text(0));
        out->memberIds.SetString(st.column_text(1));
        out->creatorId.SetString(st.column_text(2));
        out->conversationType = st.column_int(3);
        out->inviteStatus = st.column_int(4);
        out->blockPush = st.column_int(5);
    }
    return found;
}

bool CStorage::RenameDiscussion(const char* id, const char* name) {
    if (id == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    {
        Statement st(*this,
                     "UPDATE QXT_GROUP SET group_name = ? WHERE group_id = ? AND category_id=?",
                     false);
        st.bind_text(1, name);
        st.bind_text(2, id);
        st.bind_int(3, 2);
        if (st.step() != SQLITE_DONE)
            return false;
    }
    SetConversationTitle(id, 2, name, false);
    return true;
}

bool CStorage::SetInviteStatus(const char* id, int32_t status) {
    if (id == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    bool exists = GroupExists(id, 2, false);
    Statement st(*this,
                 exists ? "UPDATE QXT_GROUP SET invite_status = ? WHERE group_id = ? AND "
                          "category_id=?"
                        : "INSERT INTO QXT_GROUP(invite_status,group_id,category_id) VALUES(?,?,?)",
                 false);
    st.bind_int(1, status);
    st.bind_text(2, id);
    st.bind_int(3, 2);
    return st.step() == SQLITE_DONE;
}

std::vector<std::string> CStorage::GetMemberIds(const char* id, int32_t type, bool takeLock) {
    std::vector<std::string> ids;
    if (id == nullptr)
        return ids;
    Statement st(*this, "SELECT member_ids FROM QXT_GROUP WHERE group_id = ? AND category_id=?",
                 takeLock);
    st.bind_text(1, id);
    st.bind_int(2, type);
    std::string text;
    while (st.step() == SQLITE_ROW)
        text = st.column_text(0);
    if (st.done() && !text.empty())
        SplitString(text, ids, "\n");
    return ids;
}

bool CStorage::UpdateMembers(const char* id, const std::vector<std::string>& ids, bool add) {
    if (id == nullptr)
        return false;
    // Reading and writing the list under one lock: two changes cannot lose each
    // other's ids.
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    std::vector<std::string> members = GetMemberIds(id, 2, false);
    std::vector<std::string> result;
    if (add) {
        result = members;
        for (auto& m : ids) {
            bool held = false;
            for (auto& r : result)
                held = held || r == m;
            if (!held)
                result.push_back(m);
        }
    } else {
        std::set<std::string> sorted(members.begin(), members.end());
        for (auto& m : ids)
            sorted.erase(m);
        result.assign(sorted.begin(), sorted.end());
    }
    std::string joined;
    for (size_t i = 0; i < result.size(); ++i) {
        if (i)
            joined += '\n';
        joined += result[i];
    }
    Statement st(*this,
                 "UPDATE QXT_GROUP SET member_ids = ?,member_count=? WHERE group_id = ? AND "
                 "category_id=?",
                 false);
    if (!st.prepared())
        return false;
    st.bind_text(1, joined);
    st.bind_int(2, static_cast<int32_t>(result.size()));
    st.bind_text(3, id);
    st.bind_int(4, 2);
    return st.step() == SQLITE_DONE;
}

bool CStorage::AddDiscussionMembers(const char* id, const std::vector<std::string>& ids) {
    return UpdateMembers(id, ids, true);
}

bool CStorage::RemoveDiscussionMembers(const char* id, const std::vector<std::string>& ids) {
    return UpdateMembers(id, ids, false);
}

bool CStorage::GetBlockPush(const char* id, int32_t type, int32_t& flag) {
    if (id == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    bool user = type == 1 || type == 5;
    if (user ? !UserExists(id, false) : !GroupExists(id, type, false))
        return false;
    // A user's flag is always stored in the row of category 1, also for a
    // customer-service conversation.
    Statement st(*this,
                 user ? "SELECT block_push FROM QXT_USER WHERE category_id =? AND user_id = ?"
                      : "SELECT block_push FROM QXT_GROUP WHERE category_id =? AND group_id = ?",
                 false);
    st.bind_int(1, user ? 1 : type);
    st.bind_text(2, id);
    while (st.step() == SQLITE_ROW)
        flag = st.column_int(0);
    return st.done();
}

bool CStorage::SetBlockPush(const char* id, int32_t type, int32_t flag) {
    if (id == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    if (type == 1 || type == 5) {
        bool exists = UserExists(id, false);
        Statement st(*this,
                     exists ? "UPDATE QXT_USER SET block_push = ?,category_id = 1 WHERE user_id = ?"
                            : "INSERT INTO QXT_USER(block_push,category_id,user_id) VALUES(?,1,?)",
                     false);
        st.bind_int(1, flag);
        st.bind_text(2, id);
        return st.step() == SQLITE_DONE;
    }
    bool exists = GroupExists(id, type, false);
    Statement st(*this,
                 exists ? "UPDATE QXT_GROUP SET block_push = ? WHERE group_id = ? AND category_id=?"
                        : "INSERT INTO QXT_GROUP(block_push,group_id,category_id) VALUES(?,?,?)",
                 false);
    st.bind_int(1, flag);
    st.bind_text(2, id);
    st.bind_int(3, type);
    return st.step() == SQLITE_DONE;
}
