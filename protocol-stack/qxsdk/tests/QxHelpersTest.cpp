/*
 * Pins down the exact results of the small helpers and value types that the client builds on: name
 * tables, file keys, string splitting and replacing, ordering of list entries, an owning byte
 * buffer, folders and time. Most tests stand alone and pass literal inputs, often as a table of
 * rows whose failures are labelled by SCOPED_TRACE. The folder tests share a fixture that gives
 * each of them a new temporary directory. The clock is state of the whole process, so the test
 * that replaces it has to put the real one back before it ends.
 */
#include "QxHelpers.h"

#include "QxClock.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

// The tables differ in length: at 5 the MIME type and media name have already fallen back to their
// defaults, while the category still has a name of its own. Zero, negative and larger numbers get
// "text/plain", "image" and "private".
TEST(NameTables, EveryEntry) {
    struct Row {
        int32_t n;
        const char *mime, *media, *category;
    } rows[] = {
        {1, "image/jpeg", "image", "private"},   {2, "audio/amr", "video", "discussion"},
        {3, "video/3gpp", "audio", "group"},     {4, "text/plain", "file", "chatroom"},
        {5, "text/plain", "image", "reception"}, {6, "text/plain", "image", "private"},
        {0, "text/plain", "image", "private"},   {-7, "text/plain", "image", "private"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_STREQ(GetMimeType(r.n), r.mime);
        EXPECT_STREQ(GetMediaTypeName(r.n), r.media);
        EXPECT_STREQ(GetCategoryName(r.n), r.category);
    }
}

TEST(MakeFileKey, DateFromLocalCalendar) {
    // Noon of 9 January 2016 in local time.
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 116 and 0 mean January 2016. With tm_isdst at
    // -1, mktime works out daylight saving itself, and noon keeps the date clear of midnight.
    t.tm_year = 116;
    t.tm_mon = 0;
    t.tm_mday = 9;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    time_t secs = mktime(&t);
    std::string key = MakeFileKey(1, secs);
    std::string prefix = "image/jpeg/QX-2016-01-09_";
    ASSERT_EQ(key.compare(0, prefix.size(), prefix), 0) << key;
    std::string rest = key.substr(prefix.size());
    // What follows the date is a random number from 0 to 887, an underscore and the time in
    // seconds.
    size_t sep = rest.find('_');
    ASSERT_NE(sep, std::string::npos);
    int random = std::stoi(rest.substr(0, sep));
    EXPECT_GE(random, 0);
    EXPECT_LT(random, 888);
    EXPECT_EQ(rest.substr(sep + 1), std::to_string(secs));
}

// The time is fixed, so only the random part can make keys differ. Fifty equal draws out of 888
// values are too unlikely to disturb the test.
TEST(MakeFileKey, RandomPartVaries) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i)
        keys.insert(MakeFileKey(2, 1452340800));
    EXPECT_GT(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->rfind("audio/amr/QX-", 0), 0u);
}

// Empty pieces are dropped, wherever they stand, and the order of the rest is kept. In the last
// row a single leading colon disappears although the separator is "::", so a separator character
// also counts on its own.
TEST(SplitString, Cases) {
    struct Case {
        std::string text, sep;
        std::vector<std::string> pieces;
    } cases[] = {
        {"\na\n\nb", "\n", {"a", "b"}}, {"", "\n", {}},         {"\n\n\n", "\n", {}},
        {"c\na", "\n", {"c", "a"}},     {"one", "\n", {"one"}}, {"a::b::", "::", {"a", "b"}},
        {":a::b", "::", {"a", "b"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> out;
        EXPECT_EQ(SplitString(c.text, out, c.sep), 0);
        EXPECT_EQ(out, c.pieces);
    }
}

TEST(ReplaceAll, Cases) {
    std::string q = "SELECT name FROM sqlite_master WHERE type='table' AND name = '#TABLE_NAME#'";
    ReplaceAll(q, "#TABLE_NAME#", "QXT_USER");
    EXPECT_EQ(q, "SELECT name FROM sqlite_master WHERE type='table' AND name = 'QXT_USER'");
    std::string s = "aXbXc";
    ReplaceAll(s, "X", "XX"); // a replacement holding the search text is not replaced again
    EXPECT_EQ(s, "aXXbXXc");
    std::string e = "abc";
    // An empty search text would match at every position, so the text has to come back unchanged.
    ReplaceAll(e, "", "z");
    EXPECT_EQ(e, "abc");
}

TEST(TargetEntry, OrderAndLimits) {
    TargetEntry a, b, c;
    ASSERT_TRUE(a.Set("g1", "one"));
    ASSERT_TRUE(b.Set("g1", "other name"));
    ASSERT_TRUE(c.Set("g2", nullptr));
    // Entries are ordered by id alone: a and b share "g1" and count as equal despite their
    // different names. A null name is stored as an empty string.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    EXPECT_STREQ(c.name, "");
    // An id that does not fit is refused, not cut; the entry keeps its old text.
    EXPECT_TRUE(a.Set(std::string(63, 'x').c_str(), "n"));
    EXPECT_FALSE(a.Set(std::string(64, 'y').c_str(), "n"));
    EXPECT_EQ(std::string(a.id), std::string(63, 'x'));
    // A name that is too long makes the whole call fail. The longest accepted are 63 characters
    // for an id and 255 for a name.
    EXPECT_FALSE(a.Set("id", std::string(256, 'n').c_str()));
    EXPECT_TRUE(a.Set("id", std::string(255, 'n').c_str()));
}

TEST(ConversationOrder, PinnedThenNewest) {
    Conversation pinnedOld, fresh, empty;
    pinnedOld.isTop = 1;
    pinnedOld.lastMessageId = 5;
    pinnedOld.sendTime = 100;
    fresh.lastMessageId = 9;
    fresh.sendTime = 500;
    fresh.lastTime = 1; // not used while the conversation has a message
    empty.lastTime = 300;
    // Being pinned outweighs time, so 100 comes before 500. Among the others the newer goes first,
    // and a conversation without a message is placed by lastTime, here 300 against the sendTime of
    // 500.
    EXPECT_TRUE(pinnedOld < fresh);
    EXPECT_TRUE(fresh < empty);
    EXPECT_FALSE(empty < fresh);
    Conversation same = empty;
    // Equal conversations must not be less than each other in either direction, as std::sort
    // requires of its comparison.
    EXPECT_FALSE(same < empty);
    EXPECT_FALSE(empty < same);
}

TEST(CDataBuffer, OwnsATerminatedCopy) {
    CDataBuffer b;
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetLength(), 0);
    b.SetString("abc");
    ASSERT_NE(b.GetData(), nullptr);
    EXPECT_EQ(b.GetLength(), 3);
    // The terminator lies behind the counted bytes: the length is 3, but index 3 may still be
    // read.
    EXPECT_EQ(b.GetData()[3], '\0');
    b.SetString(static_cast<const char*>(nullptr)); // absent text: unchanged
    EXPECT_EQ(b.ToString(), "abc");
    // A zero in the middle shows that SetData goes by the given length and not by the first
    // terminator. A negative length is refused and leaves the old content.
    const char bytes[] = {'x', '\0', 'y'};
    EXPECT_TRUE(b.SetData(bytes, 3));
    EXPECT_EQ(b.ToString(), std::string(bytes, 3));
    EXPECT_FALSE(b.SetData(bytes, -1));
    EXPECT_EQ(b.GetLength(), 3);
}

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = std::filesystem::temp_directory_path() / "qxhelpers-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

TEST_F(DirectoryTest, CreatesOnlyComponentsFollowedBySlash) {
    // The part after the last slash is taken for a file name and not created, so a caller can pass
    // a file's full path to prepare its parent folders.
    EXPECT_TRUE(CreateDirectory((root + "/x/y/z").c_str(), 0777));
    EXPECT_TRUE(fs::is_directory(root + "/x/y"));
    EXPECT_FALSE(fs::exists(root + "/x/y/z"));
    EXPECT_TRUE(CreateDirectory((root + "/x/y/z/").c_str(), 0777));
    EXPECT_TRUE(fs::is_directory(root + "/x/y/z"));
    EXPECT_TRUE(DirectoryExists((root + "/x/y/z").c_str()));
    EXPECT_FALSE(CreateDirectory(nullptr, 0777));
    // A component that is a file cannot hold a directory.
    std::ofstream(root + "/file") << "x";
    EXPECT_FALSE(CreateDirectory((root + "/file/sub/").c_str(), 0777));
    EXPECT_TRUE(FileExists((root + "/file").c_str()));
    EXPECT_FALSE(FileExists((root + "/none").c_str()));
}

TEST_F(DirectoryTest, ListsUserDirectoriesWithAStore) {
    fs::create_directories(root + "/alice");
    fs::create_directories(root + "/bob");
    fs::create_directories(root + "/carol");
    std::ofstream(root + "/alice/storage") << "";
    // A folder counts as a user's only if it holds an entry named "storage". Bob has just another
    // file and carol nothing, so alice alone is listed.
    std::ofstream(root + "/bob/other") << "";
    std::ofstream(root + "/storage") << ""; // a file, not a user directory
    std::vector<std::string> users;
    EXPECT_TRUE(ListUserDirectories(root.c_str(), users));
    EXPECT_EQ(users, std::vector<std::string>{"alice"});
    std::vector<std::string> none;
    EXPECT_FALSE(ListUserDirectories((root + "/missing").c_str(), none));
}

// The helpers read the stack's clock: a test clock decides the time stamps and
// absorbs the pauses, so long waits cost no real time.
TEST(Time, HelpersRunOnTheStackClock) {
    qx::ManualClock clock;
    clock.SetWallMs(1'234'567'890'123);
    // The process now points at a local object, so it must be reset before this function returns.
    // The checks in between are non-fatal and cannot leave early.
    qx::SetClock(&clock);
    EXPECT_EQ(GetCurrentTimeMillis(), 1'234'567'890'123);
    int64_t steady = clock.SteadyMs();
    SleepMilliseconds(180'000);
    EXPECT_EQ(clock.SteadyMs() - steady, 180'000);
    // The pause moves the wall time along with the steady time: 1,234,567,890,123 plus 180,000 ms.
    EXPECT_EQ(GetCurrentTimeMillis(), 1'234'568'070'123);
    SleepMilliseconds(-5); // no pause, and the clock does not go back
    EXPECT_EQ(clock.SteadyMs() - steady, 180'000);
    std::string key = MakeFileKey(1);
    // The key holds whole seconds, so the last 123 ms are cut off.
    EXPECT_EQ(key.substr(key.rfind('_')), "_1234568070");
    qx::SetClock(nullptr);
    // The limit lies above the test clock's last value, so passing it shows that the real clock is
    // back.
    EXPECT_GT(GetCurrentTimeMillis(), 1'450'000'000'000LL);
}

TEST(Time, ClockAndSleep) {
    int64_t a = GetCurrentTimeMillis();
    SleepMilliseconds(2);
    int64_t b = GetCurrentTimeMillis();
    EXPECT_GE(b, a);
    EXPECT_GT(a, 1450000000000LL);
}
