// The store's conversations: rows, the list and one conversation as JSON text,
// unread counts, drafts and clearing.
#include "QxLog.h"
#include "Storage.h"

#include <algorithm>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <set>
#include <sqlite3.h>

namespace {

const char* const kSummaryColumns =
    "SELECT target_id,'' AS content,IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(MAX(id),-1),"
    "IFNULL(message_direction,0),category_id,IFNULL(read_status,1),IFNULL(send_status,30),IFNULL("
    "SUM(CASE extra_column1 WHEN 0 THEN 1 ELSE 0 END),0) AS unread_count, "
    "IFNULL(receive_time,0),IFNULL(send_time,0),IFNULL(extra_column4,'') FROM QXT_MESSAGE ";

// Calls fn(placeholders, first, size) for each chunk of a list of n values.
template <typename Fn> void ForEachChunk(size_t n, Fn fn, size_t (*chunkSize)(size_t)) {
    for (size_t done = 0; done < n;) {
        size_t size = chunkSize(n - done);
        fn(done, size);
        done += std::min(size, n - done);
    }
}

} // namespace

bool CStorage::ConversationExists(const char* targetId, int32_t type, bool takeLock) {
    if (targetId == nullptr)
        return false;
    Statement st(*this,
                 "SELECT target_id,category_id FROM QXT_CONVERSATION WHERE target_id = ? AND "
                 "category_id = ?",
                 takeLock);
    st.bind_text(1, targetId);
    st.bind_int(2, type);
    return st.step() == SQLITE_ROW;
}

bool CStorage::AddConversation(const char* targetId, int32_t type, bool takeLock) {
    if (targetId == nullptr)
        return false;
    Guard g(*this, takeLock);
    if (ConversationExists(targetId, type, false))
        return true;
    return InsertConversationLocked(targetId, type, nullptr);
}

bool CStorage::InsertConversationLocked(const char* targetId, int32_t type, const char* title) {
    Statement st(*this,
                 "INSERT INTO QXT_CONVERSATION(target_id,category_id,last_time,conversation_title) "
                 "VALUES(?,?,?,?)",
                 false);
    st.bind_text(1, targetId);
    st.bind_int(2, type);
    st.bind_int64(3, GetCurrentTimeMillis());
    st.bind_text(4, title);
    return st.step() == SQLITE_DONE;
}

bool CStorage::SetConversationTitle(const char* targetId, int32_t type, const char* title,
                                    bool takeLock) {
    if (targetId == nullptr)
        return false;
    Guard g(*this, takeLock);
    bool exists = ConversationExists(targetId, type, false);
    Statement st(*this,
                 exists ? "UPDATE QXT_CONVERSATION SET conversation_title = ? WHERE target_id = ? "
                          "AND category_id = ?"
                        : "INSERT INTO "
                          "QXT_CONVERSATION(conversation_title,target_id,category_id,last_time) "
                          "VALUES(?,?,?,cast(strftime('%s','now') as INTEGER)*1000)",
                 false);
    st.bind_text(1, title);
    st.bind_text(2, targetId);
    st.bind_int(3, type);
    return st.step() == SQLITE_DONE;
}

bool CStorage::LoadConversationRows(Statement& st, ConversationMap& map) {
    bool withStatus = st.column_count() > 6;
    while (st.step() == SQLITE_ROW) {
        Conversation c;
        c.targetId = st.column_text(0);
        c.title = st.column_text(1);
        c.draft = st.column_text(2);
        c.type = st.column_int(3);
        c.isTop = st.column_int(4);
        c.lastTime = st.column_int64(5);
        c.groupStatus = withStatus ? st.column_int(6) : 0;
        map[{c.targetId, c.type}] = std::move(c);
    }
    if (!st.done()) {
        QX_LOG("[%d] sqlite3_step Error:%s\n", db_ ? sqlite3_errmsg(db_) : "");
        return false;
    }
    return true;
}

bool CStorage::LoadSummaries(Statement& st, ConversationMap& map) {
    while (st.step() == SQLITE_ROW) {
        auto it = map.find({st.column_text(0), st.column_int(6)});
        if (it == map.end())
            continue; // messages without a conversation row
        Conversation& c = it->second;
        c.content = st.column_text(1);
        c.objectName = st.column_text(2);
        c.senderUserId = st.column_text(3);
        c.lastMessageId = st.column_int64(4);
        c.direction = st.column_int(5);
        c.type = st.column_int(6);
        c.readStatus = st.column_int(7);
        c.sendStatus = st.column_int(8);
        c.unreadCount = st.column_int(9);
        c.receiveTime = st.column_int64(10);
        c.sendTime = st.column_int64(11);
        c.push = st.column_text(12);
    }
    return st.done();
}

void CStorage::FillSummaryDetails(ConversationMap& map) {
    // Every lookup takes its ids as bound parameters, so no id, whatever it
    // holds, can change the statement.
    std::set<std::string> senders, users, groups;
    std::set<int64_t> messageIds;
    for (auto& [key, c] : map) {
        if (c.lastMessageId != -1) {
            if (!c.senderUserId.empty())
                senders.insert(c.senderUserId);
            messageIds.insert(c.lastMessageId);
        }
        if (c.type == 1)
            users.insert(c.targetId);
        if (c.type == 2 || c.type == 3)
            groups.insert(c.targetId);
    }
    auto lookup = [&](const std::set<std::string>& values, const std::string& head, auto apply) {
        std::vector<std::string> list(values.begin(), values.end());
        ForEachChunk(
            list.size(),
            [&](size_t first, size_t size) {
                Statement st(*this, head + Placeholders(size) + ")", false);
                for (size_t i = 0; i < size; ++i)
                    st.bind_text(static_cast<int>(i + 1),
                                 list[std::min(first + i, list.size() - 1)]);
                while (st.step() == SQLITE_ROW)
                    apply(st);
            },
            &CStorage::ChunkSize);
    };
    if (!senders.empty())
        lookup(senders,
               "SELECT user_id,ifnull(user_name,''), IFNULL(portrait_url,'') FROM QXT_USER WHERE "
               "user_id IN(",
               [&](Statement& st) {
                   std::string id = st.column_text(0);
                   for (auto& [key, c] : map)
                       if (c.senderUserId == id) {
                           c.senderUserName = st.column_text(1);
                           c.senderPortrait = st.column_text(2);
                       }
               });
    if (!users.empty())
        lookup(users, "SELECT user_id,block_push FROM QXT_USER WHERE user_id IN(",
               [&](Statement& st) {
                   std::string id = st.column_text(0);
                   int32_t flag = st.column_int(1);
                   for (auto& [key, c] : map)
                       if (c.targetId == id)
                           c.blockPush = flag == 1 ? 0 : flag;
               });
    if (!groups.empty())
        lookup(groups, "SELECT group_id,category_id,block_push FROM QXT_GROUP WHERE group_id IN(",
               [&](Statement& st) {
                   std::string id = st.column_text(0);
                   int32_t type = st.column_int(1);
                   int32_t flag = st.column_int(2);
                   for (auto& [key, c] : map)
                       if (c.targetId == id && c.type == type)
                           c.blockPush = flag == 1 ? 0 : flag;
               });
    if (!messageIds.empty()) {
        std::vector<int64_t> list(messageIds.begin(), messageIds.end());
        std::map<int64_t, Conversation*> byId;
        for (auto& [key, c] : map)
            if (c.lastMessageId != -1)
                byId[c.lastMessageId] = &c;
        ForEachChunk(
            list.size(),
            [&](size_t first, size_t size) {
                Statement st(*this,
                             "SELECT id, IFNULL(content,'') FROM QXT_MESSAGE WHERE id IN(" +
                                 Placeholders(size) + ")",
                             false);
                for (size_t i = 0; i < size; ++i)
                    st.bind_int64(static_cast<int>(i + 1),
                                  list[std::min(first + i, list.size() - 1)]);
                while (st.step() == SQLITE_ROW) {
                    auto it = byId.find(st.column_int64(0));
                    if (it != byId.end())
                        it->second->content = st.column_text(1);
                }
            },
            &CStorage::ChunkSize);
    }
}

void CStorage::WriteConversations(const std::vector<Conversation>& list, bool withDirection,
                                  bool withGroupStatus, CDataBuffer* out) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    auto str = [&w](const std::string& s) {
        w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    };
    w.StartObject();
    w.Key("result");
    w.StartArray();
    for (const Conversation& c : list) {
        int32_t status = c.sendStatus == 10 && !IsSending(c.lastMessageId) ? 20 : c.sendStatus;
        w.StartObject();
        w.Key("target_id");
        str(c.targetId);
        w.Key("last_message_id");
        w.Int64(c.lastMessageId);
        w.Key("conversation_title");
        str(c.title);
        w.Key("unread_count");
        w.Int(c.unreadCount);
        w.Key("conversation_category");
        w.Int(c.type);
        w.Key("is_top");
        w.Int(c.isTop);
        w.Key("content");
        str(c.content);
        w.Key("push");
        str(c.push);
        if (withDirection) {
            w.Key("message_direction");
            w.Int(c.direction);
        }
        w.Key("read_status");
        w.Int(c.readStatus);
        w.Key("receive_time");
        w.Int64(c.receiveTime);
        w.Key("send_time");
        w.Int64(c.lastMessageId == -1 ? c.lastTime : c.sendTime);
        w.Key("object_name");
        str(c.objectName);
        w.Key("send_status");
        w.Int(status);
        w.Key("sender_user_id");
        str(c.senderUserId);
        w.Key("sender_user_name");
        str(c.senderUserName);
        w.Key("draft_message");
        str(c.draft);
        w.Key("sender_user_portrait");
        str(c.senderPortrait);
        w.Key("block_push");
        w.Int(c.blockPush);
        w.Key("group_status");
        w.Int(withGroupStatus ? c.groupStatus : 0);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    out->SetData(sb.GetString(), static_cast<int32_t>(sb.GetSize()));
}

bool CStorage::GetConversationList(const int32_t* types, int32_t count, CDataBuffer* out) {
    if (types == nullptr || count <= 0 || out == nullptr)
        return false;
    // One lock from the first statement to the JSON text: a list never mixes the
    // states of two writers.
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    std::vector<int32_t> list(types, types + count);
    ConversationMap map;
    bool ok = true;
    auto bindTypes = [&](Statement& st, size_t first, size_t size) {
        for (size_t i = 0; i < size; ++i)
            st.bind_int(static_cast<int>(i + 1), list[std::min(first + i, list.size() - 1)]);
    };
    ForEachChunk(
        list.size(),
        [&](size_t first, size_t size) {
            Statement st(*this,
                         "SELECT target_id,conversation_title, "
                         "IFNULL(draft_message,''),category_id,IFNULL(is_top,0),IFNULL(last_time,"
                         "cast(strftime('%s','now') as INTEGER)*1000),extra_column1 FROM "
                         "QXT_CONVERSATION WHERE category_id IN(" +
                             Placeholders(size) + ") ORDER BY IFNULL(is_top,0) DESC",
                         false);
            bindTypes(st, first, size);
            ok = ok && st.prepared() && LoadConversationRows(st, map);
        },
        &CStorage::ChunkSize);
    ForEachChunk(
        list.size(),
        [&](size_t first, size_t size) {
            Statement st(*this,
                         std::string(kSummaryColumns) + "WHERE category_id IN(" +
                             Placeholders(size) + ")GROUP BY target_id,category_id",
                         false);
            bindTypes(st, first, size);
            ok = ok && st.prepared() && LoadSummaries(st, map);
        },
        &CStorage::ChunkSize);
    if (!ok)
        return false;
    map.erase({kGroupListId, 3});
    FillSummaryDetails(map);
    std::vector<Conversation> sorted;
    sorted.reserve(map.size());
    for (auto& [key, c] : map)
        sorted.push_back(std::move(c));
    std::stable_sort(sorted.begin(), sorted.end());
    QX_LOG("[%d] Json result:%d records\n\n", static_cast<int>(sorted.size()));
    WriteConversations(sorted, false, true, out);
    return !sorted.empty();
}

bool CStorage::GetConversation(const char* targetId, int32_t type, CDataBuffer* out) {
    if (targetId == nullptr || out == nullptr)
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    ConversationMap map;
    {
        Statement st(*this,
                     "SELECT target_id,conversation_title, "
                     "IFNULL(draft_message,''),category_id,IFNULL(is_top,0),IFNULL(last_time,cast("
                     "strftime('%s','now') as INTEGER)*1000) FROM QXT_CONVERSATION WHERE "
                     "target_id=? AND category_id = ?",
                     false);
        st.bind_text(1, targetId);
        st.bind_int(2, type);
        if (!st.prepared() || !LoadConversationRows(st, map))
            return false;
    }
    {
        Statement st(
            *this, std::string(kSummaryColumns) + "WHERE target_id = ? AND category_id = ?", false);
        st.bind_text(1, targetId);
        st.bind_int(2, type);
        if (!st.prepared() || !LoadSummaries(st, map))
            return false;
    }
    FillSummaryDetails(map);
    std::vector<Conversation> list;
    for (auto& [key, c] : map)
        list.push_back(std::move(c));
    WriteConversations(list, true, false, out);
    return !list.empty();
}

bool CStorage::RemoveConversation(const char* targetId, int32_t type, bool takeLock) {
    Guard g(*this, takeLock);
    if (db_ == nullptr || targetId == nullptr)
        return false;
    UpdateConversationMessages(targetId, type,
                               "DELETE FROM QXT_CONVERSATION WHERE target_id = ? AND category_id "
                               "= ?",
                               false);
    UpdateConversationMessages(targetId, type,
                               "UPDATE QXT_MESSAGE SET extra_column1 = 1,read_status=1 WHERE "
                               "target_id = ? AND category_id=? AND read_status = 0",
                               false);
    // Messages already read or listened to may still count: none of a removed
    // conversation's messages is left counting.
    return UpdateConversationMessages(targetId, type,
                                      "UPDATE QXT_MESSAGE SET extra_column1 = 1 WHERE target_id = "
                                      "? AND category_id=? AND extra_column1 = 0",
                                      false);
}

bool CStorage::ClearUnread(const char* targetId, int32_t type) {
    Guard g(*this, true);
    if (db_ == nullptr || targetId == nullptr)
        return false;
    // Every message that still counts stops counting, whatever its read status
    // (one marked read on its own still counts until its conversation is cleared).
    // Only 0 counts, so "= 0" finds every row that matters through an index: the
    // work follows the unread messages, not the conversation's length.
    UpdateConversationMessages(targetId, type,
                               "UPDATE QXT_MESSAGE SET extra_column1 = 1 WHERE target_id = ? AND "
                               "category_id=? AND extra_column1 = 0 AND read_status <> 0",
                               false);
    return UpdateConversationMessages(targetId, type,
                                      "UPDATE QXT_MESSAGE SET extra_column1 = 1,read_status=1 "
                                      "WHERE target_id = ? AND category_id=? AND read_status = 0",
                                      false);
}

bool CStorage::SetIsTop(const char* targetId, int32_t type, int32_t top) {
    Statement st(*this,
                 "UPDATE QXT_CONVERSATION SET is_top=?,last_time = CAST(strftime('%s','now') AS "
                 "INTEGER)*1000  WHERE target_id = ? AND category_id=?",
                 true);
    st.bind_int(1, top);
    st.bind_text(2, targetId);
    st.bind_int(3, type);
    return st.step() == SQLITE_DONE;
}

int32_t CStorage::GetTotalUnreadCount() {
    // Every category is stored from a 32-bit integer: saying so lets the planner
    // search the index of the counting messages instead of walking every message.
    Statement st(*this,
                 "SELECT COUNT(*) FROM QXT_MESSAGE WHERE extra_column1 = 0 AND category_id "
                 "BETWEEN -2147483648 AND 2147483647 AND category_id NOT IN (4,5)",
                 true);
    int32_t n = 0;
    while (st.step() == SQLITE_ROW)
        n = st.column_int(0);
    return st.done() ? n : 0;
}

int32_t CStorage::GetUnreadCount(const char* targetId, int32_t type) {
    Statement st(*this,
                 "SELECT COUNT(*) FROM QXT_MESSAGE WHERE extra_column1 = 0 AND target_id=? AND "
                 "category_id = ?",
                 true);
    st.bind_text(1, targetId);
    st.bind_int(2, type);
    int32_t n = 0;
    while (st.step() == SQLITE_ROW)
        n = st.column_int(0);
    return st.done() ? n : 0;
}

int32_t CStorage::GetCateUnreadCount(const int32_t* types, int32_t count) {
    if (types == nullptr || count <= 0)
        return 0;
    Guard g(*this, true);
    if (db_ == nullptr)
        return 0;
    // Repeated types count once, as in an IN list, also across chunks.
    std::set<int32_t> unique(types, types + count);
    std::vector<int32_t> list(unique.begin(), unique.end());
    int32_t total = 0;
    bool ok = true;
    ForEachChunk(
        list.size(),
        [&](size_t first, size_t size) {
            Statement st(*this,
                         "select count(*) from QXT_MESSAGE WHERE extra_column1 = 0 AND "
                         "category_id IN(" +
                             Placeholders(size) + ")",
                         false);
            for (size_t i = 0; i < size; ++i)
                st.bind_int(static_cast<int>(i + 1), list[std::min(first + i, list.size() - 1)]);
            int32_t n = 0;
            while (st.step() == SQLITE_ROW)
                n = st.column_int(0);
            ok = ok && st.done();
            total += n;
        },
        &CStorage::ChunkSize);
    return ok ? total : 0;
}

bool CStorage::GetTextMessageDraft(const char* targetId, int32_t type, CDataBuffer* out) {
    if (out == nullptr)
        return false;
    Statement st(*this,
                 "SELECT draft_message FROM QXT_CONVERSATION WHERE target_id = ? AND category_id "
                 "=? ",
                 true);
    st.bind_text(1, targetId);
    st.bind_int(2, type);
    if (st.step() != SQLITE_ROW)
        return false;
    out->SetString(st.column_text(0));
    return true;
}

bool CStorage::SetTextMessageDraft(const char* targetId, int32_t type, const char* text) {
    Statement st(*this,
                 "UPDATE QXT_CONVERSATION SET draft_message=? WHERE target_id = ? AND category_id "
                 "= ?",
                 true);
    st.bind_text(1, text);
    st.bind_text(2, targetId);
    st.bind_int(3, type);
    // A conversation without a row keeps no draft, and says so.
    return st.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool CStorage::SetGroupStatus(const char* targetId, int32_t type, int32_t code, bool takeLock) {
    Guard g(*this, takeLock);
    if (!ConversationExists(targetId, type, false))
        return false;
    Statement st(*this,
                 "UPDATE QXT_CONVERSATION SET extra_column1 = ? WHERE target_id = ? AND "
                 "category_id = ?",
                 false);
    st.bind_int(1, code);
    st.bind_text(2, targetId);
    st.bind_int(3, type);
    return st.step() == SQLITE_DONE;
}

bool CStorage::ClearConversations(const int32_t* types, int32_t count, bool takeLock) {
    if (types == nullptr || count <= 0)
        return false;
    Guard g(*this, takeLock);
    if (db_ == nullptr)
        return false;
    std::vector<int32_t> list(types, types + count);
    ExecuteLocked("SAVEPOINT qx_clear");
    bool ok = true;
    for (const char* head : {"DELETE FROM QXT_CONVERSATION WHERE category_id IN (",
                             "DELETE FROM QXT_MESSAGE WHERE category_id IN ("}) {
        ForEachChunk(
            list.size(),
            [&](size_t first, size_t size) {
                if (!ok)
                    return;
                Statement st(*this, std::string(head) + Placeholders(size) + ")", false);
                for (size_t i = 0; i < size; ++i)
                    st.bind_int(static_cast<int>(i + 1),
                                list[std::min(first + i, list.size() - 1)]);
                ok = st.step() == SQLITE_DONE;
            },
            &CStorage::ChunkSize);
    }
    if (!ok)
        ExecuteLocked("ROLLBACK TO qx_clear");
    ExecuteLocked("RELEASE qx_clear");
    return ok;
}
