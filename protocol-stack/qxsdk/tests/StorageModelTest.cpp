// Thousands of random operations against the store and against a plain model
// of what the store should hold; every answer is compared.
#include "StoreFixture.h"

#include <map>
#include <optional>
#include <random>
#include <rapidjson/document.h>
#include <set>

namespace {

// What the store should hold for one message. The test fills it by position, so the order of the
// fields matters.
struct MMessage {
    std::string target;
    int32_t type;
    int32_t direction;
    int32_t read = 0;
    int32_t status;
    // True while the message adds to the unread counts. It is kept apart from read, since setting
    // the read status of one message leaves the counts as they are.
    bool counts;
    std::string content;
    int64_t sendTime;
    std::string sender;
};

// A conversation is held apart from its messages: it can outlast them, and they can outlast it.
struct MConversation {
    std::optional<std::string> draft; // none until one is saved
    int32_t top = 0;
};

using Key = std::pair<std::string, int32_t>;

// The maps are ordered by id, which the comparisons use to find the newest message of a
// conversation.
struct Model {
    std::map<int64_t, MMessage> messages;
    std::map<Key, MConversation> conversations;
    // Own messages saved since the last opening whose send result has not come yet. An id stays
    // here even after its message is deleted.
    std::set<int64_t> sending;

    // Target and type play no part: the same text, time and sender in another conversation is
    // still a duplicate. A deleted message no longer blocks a new one.
    bool Duplicate(int32_t dir, const std::string& content, int64_t t, const std::string& s) {
        for (auto& [id, m] : messages)
            if (m.direction == dir && m.content == content && m.sendTime == t && m.sender == s)
                return true;
        return false;
    }
    // try_emplace leaves an existing draft and pin alone. A message of type 3 also brings the
    // group list entry into being.
    void Touch(const Key& k) {
        conversations.try_emplace(k);
        if (k.second == 3)
            conversations.try_emplace(Key{CStorage::kGroupListId, 3});
    }
    int32_t Unread(const Key& k) const {
        int32_t n = 0;
        for (auto& [id, m] : messages)
            n += m.counts && m.target == k.first && m.type == k.second;
        return n;
    }
    // A stored status of 10 is reported as such only while the id awaits its result; otherwise it
    // reads as 20. The id must be in the model, as at() throws if it is not.
    int32_t Reported(int64_t id) const {
        const MMessage& m = messages.at(id);
        return m.status == 10 && !sending.count(id) ? 20 : m.status;
    }
    void ReadAll(const Key& k) {
        for (auto& [id, m] : messages)
            if (m.target == k.first && m.type == k.second) {
                m.counts = false;
                // Only 0 moves to 1; a message already at 2 keeps that value.
                if (m.read == 0)
                    m.read = 1;
            }
    }
};

class StorageModelTest : public StoreDir {
protected:
    // The base comes first because root and the user directory depend on it. A failed assertion
    // here keeps the test body from running.
    void SetUp() override {
        StoreDir::SetUp();
        MakeUserDir("me");
        ASSERT_TRUE(store.Open(root.c_str(), "me"));
    }

    void CompareCounts() {
        int32_t total = 0;
        std::map<int32_t, int32_t> byType;
        for (auto& [id, m] : model.messages)
            if (m.counts) {
                byType[m.type]++;
                // Types 4 and 5 stay out of the total but are still compared one by one below.
                if (m.type != 4 && m.type != 5)
                    total++;
            }
        ASSERT_EQ(store.GetTotalUnreadCount(), total);
        for (int32_t t : types) {
            ASSERT_EQ(store.GetCateUnreadCount(&t, 1), byType[t]) << t;
            for (auto& target : targets)
                ASSERT_EQ(store.GetUnreadCount(target.c_str(), t), model.Unread({target, t}));
        }
    }

    // Checks the whole list in both directions: each row must be expected, and each expected
    // conversation must have a row.
    void CompareList() {
        CDataBuffer out;
        bool any =
            store.GetConversationList(types.data(), static_cast<int32_t>(types.size()), &out);
        rapidjson::Document d;
        d.Parse(out.ToString().c_str());
        ASSERT_TRUE(d.IsObject());
        auto list = d["result"].GetArray();
        // The group list entry exists in the model but must not show up as a row, so it is left
        // out here.
        std::set<Key> expected;
        for (auto& [k, c] : model.conversations)
            if (k.first != CStorage::kGroupListId)
                expected.insert(k);
        ASSERT_EQ(any, !expected.empty());
        ASSERT_EQ(list.Size(), expected.size());
        // Together with the equal sizes, this set shows a conversation that is listed twice in
        // place of another.
        std::set<Key> seen;
        for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
            auto& c = list[i];
            Key k{c["target_id"].GetString(), c["conversation_category"].GetInt()};
            seen.insert(k);
            ASSERT_TRUE(expected.count(k)) << k.first;
            const MConversation& mc = model.conversations.at(k);
            ASSERT_EQ(c["is_top"].GetInt(), mc.top);
            ASSERT_EQ(c["draft_message"].GetString(), mc.draft.value_or(""));
            ASSERT_EQ(c["unread_count"].GetInt(), model.Unread(k));
            // Ids rise through the map, so the last match is the highest id, whatever its send
            // time. A conversation without messages must report -1.
            int64_t last = -1;
            for (auto& [id, m] : model.messages)
                if (m.target == k.first && m.type == k.second)
                    last = id;
            ASSERT_EQ(c["last_message_id"].GetInt64(), last);
            if (last != -1) {
                ASSERT_EQ(c["send_status"].GetInt(), model.Reported(last));
                ASSERT_EQ(c["send_time"].GetInt64(), model.messages[last].sendTime);
                ASSERT_EQ(c["content"].GetString(), model.messages[last].content);
            }
            if (i > 0) {
                // Order: pinned first, then newer first where the times differ
                // by more than SQLite's own one-second clock.
                auto& p = list[i - 1];
                ASSERT_GE(p["is_top"].GetInt(), c["is_top"].GetInt());
                // Received times lie on whole steps of 1000 ms, so two rows one step apart are not
                // compared; their order is checked from two steps on.
                if (p["is_top"].GetInt() == c["is_top"].GetInt() &&
                    std::llabs(p["send_time"].GetInt64() - c["send_time"].GetInt64()) > 1000) {
                    ASSERT_GT(p["send_time"].GetInt64(), c["send_time"].GetInt64());
                }
            }
        }
        ASSERT_EQ(seen, expected);
    }

    // A begin of -1 asks for the newest page; any other value takes only ids below it. An empty
    // page must still return true.
    void ComparePage(const Key& k, int64_t begin, int32_t count) {
        CDataBuffer out;
        ASSERT_TRUE(store.GetPagedMessage(k.first.c_str(), k.second, begin, count, &out));
        rapidjson::Document d;
        d.Parse(out.ToString().c_str());
        std::vector<int64_t> ids;
        // Walking backwards gives the newest first, the order the page must have.
        for (auto it = model.messages.rbegin(); it != model.messages.rend(); ++it)
            if (it->second.target == k.first && it->second.type == k.second &&
                (begin == -1 || it->first < begin) && ids.size() < static_cast<size_t>(count))
                ids.push_back(it->first);
        auto list = d["result"].GetArray();
        ASSERT_EQ(list.Size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            const MMessage& m = model.messages[ids[i]];
            ASSERT_EQ(list[i]["id"].GetInt64(), ids[i]);
            ASSERT_EQ(list[i]["read_status"].GetInt(), m.read);
            ASSERT_EQ(list[i]["send_status"].GetInt(), model.Reported(ids[i]));
            ASSERT_EQ(list[i]["content"].GetString(), m.content);
            ASSERT_EQ(list[i]["message_direction"].GetBool(), m.direction != 0);
        }
        // Only the newest page marks messages as read, and then the whole conversation, not just
        // the rows returned. This comes after the comparison because the page shows the read
        // status from before the call.
        if (begin == -1)
            model.ReadAll(k);
    }

    CStorage store;
    Model model;
    // The test draws indexes with pick(4) and pick(5), so those numbers must change along with the
    // sizes of these two lists.
    std::vector<std::string> targets{"ann", "bob", "cy", "dee"};
    std::vector<int32_t> types{1, 2, 3, 4, 5};
};

TEST_F(StorageModelTest, RandomOperationsAgreeWithTheModel) {
    // The fixed seed gives the same choices on each run, so a failing operation number can be
    // reached again.
    std::mt19937 rng(20161209);
    // Gives 0 to n - 1. n must be above zero, which is why the cases below check for an empty
    // model before picking from it.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int sentCounter = 0;
    const int kOps = 4000;
    for (int op = 0; op < kOps; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        Key k{targets[pick(4)], types[pick(5)]};
        switch (pick(14)) {
        case 0:
        case 1:
        case 2: { // a received message; a small pool of texts makes duplicates
            // Six texts, four senders and eight times make 192 combinations, while about 857 of
            // the 4000 operations land here, so repeats are frequent.
            std::string content = "c" + std::to_string(pick(6));
            std::string sender = targets[pick(4)];
            int64_t t = 1480000000000LL + 1000LL * pick(8);
            // A 1 here, drawn one time in three, means the message must not raise the unread
            // count; with 0 it does, except for type 4.
            int32_t counted = pick(3) == 0 ? 1 : 0;
            int64_t id = store.SaveMessage(k.first.c_str(), k.second, "QX:TxtMsg", sender.c_str(),
                                           content.c_str(), nullptr, 1, counted, 30, 0, t);
            // A refused duplicate does not touch the conversation either, so it cannot bring back
            // one that was removed.
            if (model.Duplicate(1, content, t, sender)) {
                ASSERT_EQ(id, -1);
            } else {
                ASSERT_GT(id, 0);
                model.messages[id] = {
                    k.first, k.second, 1, 0, 30, counted == 0 && k.second != 4, content, t, sender};
                model.Touch(k);
            }
            break;
        }
        case 3: { // a message of the user's own
            // The running number makes each text unique, so a message of the user's own is never
            // refused as a duplicate.
            std::string content = "s" + std::to_string(sentCounter++);
            int32_t status = pick(2) ? 10 : 20;
            int64_t before = GetCurrentTimeMillis();
            int64_t id = store.SaveMessage(k.first.c_str(), k.second, "QX:TxtMsg", "x",
                                           content.c_str(), "p", 0, 0, status, 0, 0);
            ASSERT_GT(id, 0);
            // The save passes a send time of 0 and the store fills in its own, so the exact value
            // is read from the file for later comparisons.
            int64_t stored = std::stoll(One(
                FileOf("me"), "SELECT send_time FROM QXT_MESSAGE WHERE id=" + std::to_string(id)));
            ASSERT_GE(stored, before);
            model.messages[id] = {k.first, k.second, 0, 0, status, false, content, stored, "me"};
            // Added for status 20 as well as 10, so a send result can also arrive for a message
            // already saved as failed.
            model.sending.insert(id);
            model.Touch(k);
            break;
        }
        case 4:
            ComparePage(k, -1, 1 + pick(25));
            break;
        case 5: {
            // Starts up to 39 ids below the newest one. A begin equal to the newest id leaves that
            // message out.
            int64_t begin = model.messages.empty() ? 5 : model.messages.rbegin()->first - pick(40);
            ComparePage(k, begin, 1 + pick(10));
            break;
        }
        case 6: { // mark one message read or listened to
            if (model.messages.empty())
                break;
            auto it = model.messages.begin();
            std::advance(it, pick(static_cast<int>(model.messages.size())));
            int32_t r = pick(3);
            ASSERT_TRUE(store.SetReadStatus(it->first, r));
            it->second.read = r;
            break;
        }
        case 7: { // delete a few ids, some unknown
            std::vector<int64_t> ids;
            // The ids drawn run from 1 to three past the newest, so some were never given out and
            // others are already deleted. Deleting must succeed for them too.
            int64_t top = model.messages.empty() ? 10 : model.messages.rbegin()->first + 3;
            for (int i = 0, n = 1 + pick(4); i < n; ++i)
                ids.push_back(1 + static_cast<int64_t>(rng() % static_cast<unsigned>(top)));
            ASSERT_TRUE(store.DeleteMessages(ids.data(), static_cast<int32_t>(ids.size())));
            for (int64_t id : ids)
                model.messages.erase(id);
            break;
        }
        case 8: { // draft
            std::string text = "d" + std::to_string(pick(100));
            // A draft is kept only for an existing conversation; setting one must not create it,
            // and reading one back fails in the same way.
            bool exists = model.conversations.count(k) > 0;
            ASSERT_EQ(store.SetTextMessageDraft(k.first.c_str(), k.second, text.c_str()), exists);
            if (exists)
                model.conversations[k].draft = text;
            CDataBuffer out;
            ASSERT_EQ(store.GetTextMessageDraft(k.first.c_str(), k.second, &out), exists);
            if (exists) {
                ASSERT_EQ(out.ToString(), text);
            }
            break;
        }
        case 9: { // pin or unpin
            int32_t top = pick(2);
            // Unlike the draft, pinning a missing conversation returns true, yet it must not
            // create one.
            ASSERT_TRUE(store.SetIsTop(k.first.c_str(), k.second, top));
            if (model.conversations.count(k))
                model.conversations[k].top = top;
            break;
        }
        case 10: { // clear: unread state, the conversation, or its messages
            int how = pick(3);
            if (how == 0) {
                ASSERT_TRUE(store.ClearUnread(k.first.c_str(), k.second));
                for (auto& [id, m] : model.messages)
                    if (m.target == k.first && m.type == k.second) {
                        m.counts = false;
                        if (m.read == 0)
                            m.read = 1;
                    }
            } else if (how == 1) {
                ASSERT_TRUE(store.RemoveConversation(k.first.c_str(), k.second));
                // The draft and the pin go with the conversation while its messages stay, no
                // longer unread. A later message starts the conversation afresh, without either.
                model.conversations.erase(k);
                for (auto& [id, m] : model.messages)
                    if (m.target == k.first && m.type == k.second) {
                        m.counts = false;
                        if (m.read == 0)
                            m.read = 1;
                    }
            } else {
                // The reverse of removal: the messages go and the conversation stays, with its
                // draft and pin.
                ASSERT_TRUE(store.ClearMessages(k.first.c_str(), k.second));
                std::erase_if(model.messages, [&](auto& e) {
                    return e.second.target == k.first && e.second.type == k.second;
                });
            }
            break;
        }
        case 11: { // a send result
            if (model.sending.empty())
                break;
            int64_t id = *model.sending.begin();
            // A time of 0 stands for a failed send and gives status 20; any other time gives 30
            // and replaces the send time.
            int64_t t = pick(2) ? 1490000000000LL + pick(1000) : 0;
            ASSERT_TRUE(store.SetSendResult(id, t));
            model.sending.erase(id);
            // The message may have been deleted while its result was pending; the store must still
            // accept the result, and nothing comes back.
            if (model.messages.count(id)) {
                model.messages[id].status = t ? 30 : 20;
                if (t)
                    model.messages[id].sendTime = t;
            }
            break;
        }
        case 12:
            CompareCounts();
            break;
        case 13:
            CompareList();
            break;
        }
        // An assertion in a helper leaves only that helper, so the loop has to stop here, or later
        // mismatches would bury the first.
        if (HasFatalFailure())
            return;
        // Happens after operations 299, 599 and so on up to 3899, which makes 13 reopenings in the
        // run.
        if (op % 300 == 299) {
            // Reopen: every open send reads as failed from now on.
            store.Close();
            ASSERT_TRUE(store.Open(root.c_str(), "me"));
            for (auto& [id, m] : model.messages)
                if (m.status == 10)
                    m.status = 20;
            // Results are drawn only from this set, so none arrives for a message saved before the
            // reopening.
            model.sending.clear();
        }
    }
    CompareCounts();
    CompareList();
    // Guards the test itself: had the deletions kept the store nearly empty, the comparisons would
    // have shown little.
    EXPECT_GT(model.messages.size(), 50u);
}

} // namespace
