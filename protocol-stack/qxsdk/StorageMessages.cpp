// The store's messages: saving with the duplicate check, pages as JSON text or rows,
// deleting, single-field updates and settling a send.
#include "QxLog.h"
#include "Storage.h"

#include <algorithm>
#include <cinttypes>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

namespace {

const char* const kPagedSql =
    "SELECT id,content,target_id,message_direction,read_status,receive_time,send_time,clazz_name,"
    "send_status,sender_id,category_id,ifnull(extra_content,''),ifnull(extra_column4,'') FROM "
    "QXT_MESSAGE WHERE target_id=? AND category_id=? AND id < ? ORDER BY id DESC  Limit ?;";
const char* const kHistorySql =
    "SELECT id,content,target_id,message_direction,read_status,receive_time,send_time,clazz_name,"
    "send_status,sender_id,category_id,ifnull(extra_content,''),ifnull(extra_column4,'') FROM "
    "QXT_MESSAGE WHERE target_id=? AND category_id=? AND id < ? AND clazz_name IN (?) ORDER BY id "
    "DESC  Limit ?;";

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteColumn(JsonWriter& w, Statement& st, int column) {
    int length = 0;
    const char* p = st.column_ptr(column, &length);
    w.String(p ? p : "", static_cast<rapidjson::SizeType>(length));
}

} // namespace

size_t CStorage::ChunkSize(size_t remaining) {
    // Far below SQLite's limit on bound parameters (999 in the oldest builds).
    constexpr size_t kMax = 512;
    size_t n = 1;
    while (n < remaining && n < kMax)
        n *= 2;
    return n;
}

std::string CStorage::Placeholders(size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ',';
        s += '?';
    }
    return s;
}

bool CStorage::MessageExists(int32_t direction, const char* content, int64_t sendTime,
                             const char* senderId, bool takeLock) {
    if (content != nullptr) {
        Statement st(*this,
                     "SELECT id FROM QXT_MESSAGE WHERE content = ? AND send_time = ? AND "
                     "sender_id = ? AND message_direction = ?",
                     takeLock);
        st.bind_text(1, content);
        st.bind_int64(2, sendTime);
        st.bind_text(3, senderId);
        st.bind_int(4, direction);
        return st.step() == SQLITE_ROW;
    }
    Statement st(*this,
                 "SELECT id FROM QXT_MESSAGE WHERE content ISNULL AND send_time = ? AND sender_id "
                 "= ? AND message_direction = ?",
                 takeLock);
    st.bind_int64(1, sendTime);
    st.bind_text(2, senderId);
    st.bind_int(3, direction);
    return st.step() == SQLITE_ROW;
}

int64_t CStorage::SaveMessage(const char* targetId, int32_t type, const char* objectName,
                              const char* senderId, const char* content, const char* push,
                              int32_t direction, int32_t counted, int32_t sendStatus,
                              int64_t receiveTime, int64_t sendTime) {
    // The duplicate check and the insert run under one lock: two threads that
    // save the same message store it once. They and the conversation's row are
    // one transaction: one snapshot and one commit, not one per statement.
    Guard g(*this, true);
    if (db_ == nullptr || targetId == nullptr)
        return -1;
    Transaction transaction(*this);
    bool failed = false;
    int64_t id = SaveMessageLocked(targetId, type, objectName, senderId, content, push, direction,
                                   counted, sendStatus, receiveTime, sendTime, failed);
    if (!transaction.Commit())
        return -1;
    // Only the user's own messages can be waiting for a send result.
    if (id > 0 && direction == 0)
        sending_.push_back(id);
    return id;
}

int64_t CStorage::SaveMessageLocked(const char* targetId, int32_t type, const char* objectName,
                                    const char* senderId, const char* content, const char* push,
                                    int32_t direction, int32_t counted, int32_t sendStatus,
                                    int64_t receiveTime, int64_t sendTime, bool& failed) {
    failed = false;
    int64_t now = GetCurrentTimeMillis();
    // A message the user sends now is stamped here; one that came from the server (a
    // received one, or the user's own chat-room message coming back) carries the
    // server's time.
    const bool sendingNow = direction == 0 && sendTime == 0;
    if (sendTime == 0)
        sendTime = now;
    if (receiveTime == 0)
        receiveTime = now;
    if (type == 4)
        QX_LOG("[%d] [SM] time:%" PRId64 " content:%s\n", sendTime, content ? content : "");
    int32_t storedCounted = direction != 0 ? counted : 1;
    if (type == 4)
        storedCounted = 1;

    std::string sender = direction != 0 ? std::string(senderId ? senderId : "") : userId_;
    const char* storedSender = direction != 0 && senderId == nullptr ? nullptr : sender.c_str();
    // The duplicate rule is for what the server delivers again. What the user sends is
    // always stored: two equal texts sent within one millisecond are two messages.
    if (!sendingNow && MessageExists(direction, content, sendTime, storedSender, false))
        return -1;
    int64_t id = -1;
    {
        Statement st(*this,
                     "INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                     "message_direction,read_status,send_status,receive_time,send_time,extra_"
                     "column1,extra_column4) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                     false);
        if (!st.prepared()) {
            failed = true;
            return -1;
        }
        st.bind_text(1, targetId);
        st.bind_int(2, type);
        st.bind_text(3, objectName);
        st.bind_text(4, storedSender);
        st.bind_text(5, content);
        st.bind_int(6, direction);
        st.bind_int(7, 0);
        st.bind_int(8, sendStatus);
        st.bind_int64(9, receiveTime);
        st.bind_int64(10, sendTime);
        st.bind_int(11, storedCounted);
        st.bind_text(12, push);
        if (st.step() == SQLITE_DONE)
            id = sqlite3_last_insert_rowid(db_);
        else
            failed = true;
    }
    // One lookup of each conversation row: a missing one is inserted whole.
    if (!ConversationExists(targetId, type, false))
        InsertConversationLocked(targetId, type, nullptr);
    if (type == 3 && !ConversationExists(kGroupListId, 3, false))
        InsertConversationLocked(kGroupListId, 3, "我的群组");
    return id;
}

bool CStorage::SaveReceivedMessages(std::vector<ReceivedMessage>& messages, int64_t syncTime) {
    if (receivedProbe_)
        receivedProbe_();
    Guard g(*this, true);
    // Every id reads -1 unless the whole batch and its sync time are stored.
    for (auto& m : messages) {
        m.id = -1;
        m.heard = false;
    }
    if (db_ == nullptr)
        return false;
    const auto refuse = [this, &messages] {
        NoteFailedWriteLocked();
        for (auto& m : messages)
            m.id = -1;
        return false;
    };
    // Read before the write begins, so that what she heard is known even when the write
    // cannot be.
    if (held_)
        for (auto& m : messages)
            m.heard = !m.heardKey.empty() && HeardLocked(m.heardKey);
    // Without a transaction (the store held by another connection past the busy wait)
    // the rows before a failing one would stay, stored but never handed on.
    Transaction transaction(*this);
    if (transaction.Failed())
        return refuse();
    for (auto& m : messages) {
        if (m.heard || !m.keep) {
            m.id = m.heard ? -1 : 0;
            continue;
        }
        bool failed = m.targetId == nullptr;
        if (!failed)
            m.id = SaveMessageLocked(m.targetId, m.type, m.objectName, m.senderId, m.content,
                                     nullptr, m.direction, m.counted, 30, 0, m.sendTime, failed);
        // A message that could not be written takes the whole batch back with it: the
        // sync time stays before it, and the next sync pulls the batch again.
        if (failed)
            return refuse();
    }
    if (!SetSyncTimeLocked(syncTime).has_value())
        return refuse();
    // Her stored pull starts before everything she heard during the hold: the hold ends,
    // with what it remembers.
    {
        Statement st(*this, "DELETE FROM QXT_SYNC_HOLD WHERE user_id = ?", false);
        st.bind_text(1, userId_);
        if (st.step() != SQLITE_DONE)
            return refuse();
    }
    {
        Statement st(*this, "DELETE FROM QXT_SYNC_HEARD WHERE user_id = ?", false);
        st.bind_text(1, userId_);
        if (st.step() != SQLITE_DONE)
            return refuse();
    }
    if (!transaction.Commit())
        return refuse();
    held_ = false;
    busy_ = false;
    unwritten_ = UnwrittenHold();
    for (const auto& m : messages)
        if (m.id > 0 && m.direction == 0)
            sending_.push_back(m.id);
    return true;
}

bool CStorage::SavePushedMessage(const std::string& userId, ReceivedMessage& message,
                                 int64_t syncTime) {
    if (receivedProbe_)
        receivedProbe_();
    // Her hold is read under the lock the write holds, never before it: a hold that begins on
    // another thread while the push is on its way (a pull left unkept) must find the push
    // remembered as heard and its sync time left, and one that ends meanwhile must let the
    // push's sync time move.
    Guard g(*this, true);
    message.id = -1;
    message.heard = false;
    message.held = false;
    // Another user's push (the store switched users while it was on its way) stays out of
    // this user's file and off her sync time.
    if (db_ == nullptr || userId.empty() || userId != userId_)
        return false;
    message.held = held_;
    const bool remember = held_ && !message.heardKey.empty();
    if (!message.keep && (held_ || syncTime == 0)) {
        // Nothing of it is stored, and no sync time moves: at most its key, which waits in
        // memory while the file is held by another connection, so that no push waits twice
        // for that lock.
        if (remember) {
            QueueHeardLocked(message.heardKey);
            if (!busy_)
                WriteUnwrittenNowLocked();
        }
        message.id = 0;
        return true;
    }
    Transaction transaction(*this);
    // What waited of her hold goes first, with the message.
    bool failed = transaction.Failed() || !WriteUnwrittenLocked();
    int64_t id = 0;
    if (!failed && message.keep) {
        failed = message.targetId == nullptr;
        if (!failed)
            id = SaveMessageLocked(message.targetId, message.type, message.objectName,
                                   message.senderId, message.content, nullptr, message.direction,
                                   message.counted, 30, 0, message.sendTime, failed);
    }
    if (!failed) {
        if (!held_)
            failed = !SetSyncTimeLocked(syncTime).has_value();
        else if (remember && id > 0)
            failed = !InsertHeardLocked(message.heardKey); // heard, and not brought again
    }
    if (failed || !transaction.Commit()) {
        NoteFailedWriteLocked();
        return false;
    }
    busy_ = false;
    unwritten_ = UnwrittenHold();
    message.id = id;
    if (id > 0 && message.direction == 0)
        sending_.push_back(id);
    return true;
}

bool CStorage::WriteMessages(const char* targetId, int32_t type, const char* objectName,
                             int64_t beginId, int32_t count, CDataBuffer* out, bool log) {
    Guard g(*this, true);
    if (db_ == nullptr || out == nullptr)
        return false;
    if (log)
        QX_LOG("[%d] Enter GetPagedMessage:%" PRId64 "\n", GetCurrentTimeMillis());
    bool ok;
    {
        Statement st(*this, objectName ? kHistorySql : kPagedSql, false);
        if (!st.prepared())
            return false;
        int index = 1;
        st.bind_text(index++, targetId);
        st.bind_int(index++, type);
        // -1 asks for the newest page: every id is below the largest one.
        st.bind_int64(index++, beginId == -1 ? INT64_MAX : beginId);
        if (objectName)
            st.bind_text(index++, objectName);
        st.bind_int(index++, count);

        rapidjson::StringBuffer sb;
        JsonWriter w(sb);
        w.StartObject();
        w.Key("result");
        w.StartArray();
        while (st.step() == SQLITE_ROW) {
            int64_t id = st.column_int64(0);
            int32_t stored = st.column_int(8);
            int32_t status = stored == 10 && !IsSending(id) ? 20 : stored;
            if (log)
                QX_LOG("[%d] messageId:%" PRId64 " oldStatus:%d returnStatus:%d\n", id, stored,
                       status);
            w.StartObject();
            w.Key("id");
            w.Int64(id);
            w.Key("content");
            WriteColumn(w, st, 1);
            w.Key("push");
            WriteColumn(w, st, 12);
            w.Key("target_id");
            w.String(targetId ? targetId : "");
            w.Key("message_direction");
            w.Bool(st.column_int(3) != 0);
            w.Key("read_status");
            w.Int(st.column_int(4));
            w.Key("receive_time");
            w.Uint64(static_cast<uint64_t>(st.column_int64(5)));
            w.Key("send_time");
            w.Uint64(static_cast<uint64_t>(st.column_int64(6)));
            w.Key("object_name");
            WriteColumn(w, st, 7);
            w.Key("send_status");
            w.Int(status);
            w.Key("sender_user_id");
            WriteColumn(w, st, 9);
            w.Key("conversation_category");
            w.Int(st.column_int(10));
            w.Key("extra");
            WriteColumn(w, st, 11);
            w.EndObject();
        }
        ok = st.done();
        w.EndArray();
        w.EndObject();
        out->SetData(sb.GetString(), static_cast<int32_t>(sb.GetSize()));
        if (log)
            QX_LOG("[%d] Json:%s\n", sb.GetString());
    }
    if (beginId == -1) {
        // Reading the newest page reads the whole conversation.
        UpdateConversationMessages(targetId, type,
                                   "UPDATE QXT_MESSAGE SET extra_column1 = 1  WHERE target_id =? "
                                   "AND category_id=? AND  extra_column1 < 1 ",
                                   false);
        ok = UpdateConversationMessages(targetId, type,
                                        "UPDATE QXT_MESSAGE SET read_status =1  WHERE target_id "
                                        "=? AND category_id=? AND read_status < 1 ",
                                        false);
    }
    if (log)
        QX_LOG("[%d] Leave GetPagedMessage:%" PRId64 "\n", GetCurrentTimeMillis());
    return ok;
}

std::optional<std::vector<StoredMessage>> CStorage::ReadMessages(const char* targetId, int32_t type,
                                                                 const char* objectName,
                                                                 int64_t beginId, int32_t count) {
    // The newest page marks the conversation read under the same hold of the lock
    // as it reads, so a message saved in between is not marked unseen; any other
    // page holds the lock for its statement only.
    const bool newest = beginId == -1;
    Guard g(*this, newest);
    std::optional<std::vector<StoredMessage>> rows;
    {
        Statement st(*this, objectName ? kHistorySql : kPagedSql, !newest);
        if (!st.prepared())
            return std::nullopt;
        int index = 1;
        st.bind_text(index++, targetId);
        st.bind_int(index++, type);
        st.bind_int64(index++, newest ? INT64_MAX : beginId);
        if (objectName)
            st.bind_text(index++, objectName);
        st.bind_int(index++, count);
        rows.emplace();
        rows->reserve(static_cast<size_t>(std::clamp(count, 0, 64)));
        auto text = [&st](int column, std::string& to) {
            int length = 0;
            const char* p = st.column_ptr(column, &length);
            if (p)
                to.assign(p, static_cast<size_t>(length));
        };
        while (st.step() == SQLITE_ROW) {
            StoredMessage& m = rows->emplace_back();
            m.id = st.column_int64(0);
            text(1, m.content);
            text(12, m.push);
            m.received = st.column_int(3) != 0;
            m.readStatus = st.column_int(4);
            m.receiveTime = st.column_int64(5);
            m.sendTime = st.column_int64(6);
            text(7, m.objectName);
            const int32_t stored = st.column_int(8);
            m.sendStatus = stored == 10 && !IsSending(m.id) ? 20 : stored;
            text(9, m.senderId);
            m.category = st.column_int(10);
            text(11, m.extra);
        }
    }
    if (newest) {
        UpdateConversationMessages(targetId, type,
                                   "UPDATE QXT_MESSAGE SET extra_column1 = 1  WHERE target_id =? "
                                   "AND category_id=? AND  extra_column1 < 1 ",
                                   false);
        UpdateConversationMessages(targetId, type,
                                   "UPDATE QXT_MESSAGE SET read_status =1  WHERE target_id "
                                   "=? AND category_id=? AND read_status < 1 ",
                                   false);
    }
    return rows;
}

bool CStorage::GetPagedMessage(const char* targetId, int32_t type, int64_t beginId, int32_t count,
                               CDataBuffer* out) {
    return WriteMessages(targetId, type, nullptr, beginId, count, out, true);
}

bool CStorage::GetHistoryMessages(const char* targetId, int32_t type, const char* objectName,
                                  int64_t beginId, int32_t count, CDataBuffer* out) {
    if (objectName == nullptr)
        return false;
    return WriteMessages(targetId, type, objectName, beginId, count, out, false);
}

bool CStorage::UpdateConversationMessages(const char* targetId, int32_t type, const char* sql,
                                          bool takeLock) {
    Statement st(*this, sql ? sql : "", takeLock);
    st.bind_text(1, targetId);
    st.bind_int(2, type);
    return st.step() == SQLITE_DONE;
}

bool CStorage::DeleteMessages(const int64_t* ids, int32_t count) {
    if (count < 0 || (ids == nullptr && count > 0))
        return false;
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    if (count == 0)
        return true;
    // Long lists go in chunks of bound ids, all in one transaction.
    ExecuteLocked("SAVEPOINT qx_delete");
    bool ok = true;
    for (size_t done = 0, n = static_cast<size_t>(count); ok && done < n;) {
        size_t size = ChunkSize(n - done);
        Statement st(*this, "DELETE FROM QXT_MESSAGE WHERE id in (" + Placeholders(size) + ")",
                     false);
        for (size_t i = 0; i < size; ++i)
            st.bind_int64(static_cast<int>(i + 1), ids[std::min(done + i, n - 1)]);
        ok = st.step() == SQLITE_DONE;
        done += std::min(size, n - done);
    }
    if (!ok)
        ExecuteLocked("ROLLBACK TO qx_delete");
    ExecuteLocked("RELEASE qx_delete");
    return ok;
}

bool CStorage::ClearMessages(const char* targetId, int32_t type) {
    return UpdateConversationMessages(
        targetId, type, "DELETE FROM QXT_MESSAGE WHERE target_id=? AND category_id = ?", true);
}

bool CStorage::SetMessageField(const char* sql, int64_t id, const char* text,
                               const int32_t* number) {
    Statement st(*this, sql, true);
    if (number)
        st.bind_int(1, *number);
    else
        st.bind_text(1, text);
    st.bind_int64(2, id);
    return st.step() == SQLITE_DONE;
}

bool CStorage::SetTextMessageExtra(int64_t id, const char* text) {
    return SetMessageField("UPDATE QXT_MESSAGE SET extra_content=? WHERE id = ?", id, text,
                           nullptr);
}

bool CStorage::SetReadStatus(int64_t id, int32_t status) {
    return SetMessageField("UPDATE QXT_MESSAGE SET read_status=? WHERE id = ?", id, nullptr,
                           &status);
}

bool CStorage::SetSendStatus(int64_t id, int32_t status) {
    return SetMessageField("UPDATE QXT_MESSAGE SET send_status=? WHERE id = ?", id, nullptr,
                           &status);
}

bool CStorage::UpdateContent(int64_t id, const char* content) {
    return SetMessageField("UPDATE QXT_MESSAGE SET content = ? WHERE id = ?", id, content, nullptr);
}

bool CStorage::SetSendResult(int64_t id, int64_t sendTime) {
    Guard g(*this, true);
    if (db_ == nullptr)
        return false;
    auto it = std::find(sending_.begin(), sending_.end(), id);
    if (it != sending_.end())
        sending_.erase(it);
    if (sendTime != 0) {
        Statement st(*this, "UPDATE QXT_MESSAGE SET send_time=?,send_status = 30 WHERE id = ?",
                     false);
        st.bind_int64(1, sendTime);
        st.bind_int64(2, id);
        return st.step() == SQLITE_DONE;
    }
    Statement st(*this, "UPDATE QXT_MESSAGE SET send_status = 20 WHERE id = ?", false);
    st.bind_int64(1, id);
    return st.step() == SQLITE_DONE;
}
