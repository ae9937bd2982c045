/*
 * Writes store files in older table layouts with raw SQL, lets CDatabase or CStorage upgrade them,
 * and reads the result back through separate queries and through the store itself. Layouts() pairs
 * each version name with the tables and rows of such a file; UpgradeTest::Write puts one into a
 * user's directory, and ExpectUpgraded holds the single list of what must survive. The rows carry
 * the same data in all layouts, so one expected page of messages serves them all. Other tests
 * cover the hold on the sync time, a failing copy, the walk over user directories, token lookup,
 * and the SQL texts and paths CDatabase produces.
 */
#include "Database.h"

#include "StoreFixture.h"

#include <ctime>
#include <fstream>

namespace {

// The layouts of older files, written out here as those versions created them.
const char* kConvA = "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id "
                     "SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top "
                     "BOOLEAN DEFAULT 0,PRIMARY KEY (target_id, category_id));";
// Adds last_time and top_time to kConvA. The text is compared character for character with the
// create text of step "1.0200", so even a changed space fails that test.
const char* kConvB = "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id "
                     "SMALLINT NOT NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top "
                     "BOOLEAN DEFAULT 0,last_time INTEGER,top_time INTEGER,PRIMARY KEY (target_id, "
                     "category_id));";
// Adds six extra columns to kConvB. The integer ones default to 0, which is why an upgraded row
// shows extra_column1 as 0 although no older row sets it.
const char* kConvC =
    "CREATE TABLE QXT_CONVERSATION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT "
    "NULL,conversation_title VARCHAR (64),draft_message TEXT,is_top BOOLEAN DEFAULT 0,last_time "
    "INTEGER,top_time INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT "
    "0,extra_column3 INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 "
    "TEXT,PRIMARY KEY (target_id, category_id));";
// The first message layout uses the column names object_name and sender_user_id; kMsgA has
// clazz_name and sender_id in their place. An upgrade from here therefore has to map columns by
// name, and FailedCopyRollsTheStepBack relies on this difference to make a copy fail.
const char* kMsg0 = "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id "
                    "VARCHAR (64) NOT NULL,category_id SMALLINT,message_direction "
                    "BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
                    "INTEGER,object_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT "
                    "0,sender_user_id VARCHAR (64),extra_content VARCHAR(1024));";
const char* kMsgA = "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id "
                    "VARCHAR (64) NOT NULL,category_id SMALLINT,message_direction "
                    "BOOLEAN,read_status SMALLINT DEFAULT 0,receive_time INTEGER,send_time "
                    "INTEGER,clazz_name VARCHAR (64),content TEXT,send_status SMALLINT DEFAULT "
                    "0,sender_id VARCHAR (64),extra_content VARCHAR(1024));";
// Must match the latest message text of CDatabase exactly, since StepTablesAndVersionRows compares
// the two.
const char* kMsgC =
    "CREATE TABLE QXT_MESSAGE(id INTEGER PRIMARY KEY AUTOINCREMENT,target_id VARCHAR (64) NOT "
    "NULL,category_id SMALLINT,message_direction BOOLEAN,read_status SMALLINT DEFAULT "
    "0,receive_time INTEGER,send_time INTEGER,clazz_name VARCHAR (64),content TEXT,send_status "
    "SMALLINT DEFAULT 0,sender_id VARCHAR (64),extra_content VARCHAR(1024),extra_column1 INTEGER "
    "DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 "
    "TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* kGroupA = "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT "
                      "NULL,category_id SMALLINT DEFAULT 2,group_name VARCHAR (64),member_count "
                      "INTEGER DEFAULT 1,admin_id VARCHAR (64),member_ids TEXT,create_time "
                      "INTEGER);";
// Compared with kGroupA, invite_status is new and defaults to 1. Groups copied from older files
// must end up with that default.
const char* kGroupC =
    "CREATE TABLE QXT_GROUP(group_id VARCHAR (64) PRIMARY KEY NOT NULL,category_id SMALLINT "
    "DEFAULT 2,group_name VARCHAR (64),member_count INTEGER DEFAULT 1,admin_id VARCHAR "
    "(64),member_ids TEXT,member_names TEXT,portrait_urls TEXT,remark_names TEXT,invite_status "
    "INTEGER DEFAULT 1,block_push INTEGER DEFAULT 0,group_settings TEXT,create_time "
    "INTEGER,extra_column1 INTEGER DEFAULT 0,extra_column2 INTEGER DEFAULT 0,extra_column3 "
    "INTEGER DEFAULT 0,extra_column4 TEXT,extra_column5 TEXT,extra_column6 TEXT);";
const char* kMember = "CREATE TABLE QXT_MEMBER(user_id VARCHAR (64) NOT NULL,group_id VARCHAR "
                      "(64) NOT NULL,PRIMARY KEY (user_id, group_id));";
// Keyed by the target alone, without category_id, so the insert in Rows0 has three values where
// RowsA names four columns.
const char* kSession0 = "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,session_id "
                        "VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY (target_id));";
const char* kSession = "CREATE TABLE QXT_SESSION(target_id VARCHAR (64) NOT NULL,category_id "
                       "SMALLINT NOT NULL,session_id VARCHAR (255),session_time "
                       "TIMESTAMP,PRIMARY KEY (target_id,category_id));";
// Here the time column is last_sync_time; in kSync it is sync_time. The value 99 has to move
// across that rename.
const char* kSync0 = "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,last_sync_time "
                     "INTEGER, PRIMARY KEY (user_id));";
const char* kSync = "CREATE TABLE QXT_SYNC(user_id VARCHAR(64) NOT NULL,sync_time INTEGER, "
                    "PRIMARY KEY (user_id));";
// Has buddy_category where kUserA has category_id; the upgraded user must show the old value under
// the new name.
const char* kUser0 = "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name "
                     "VARCHAR (64),buddy_category SMALLINT,portrait_url VARCHAR "
                     "(1024),remark_name VARCHAR (64),update_time INTEGER);";
const char* kUserA = "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name "
                     "VARCHAR (64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name "
                     "VARCHAR (64),update_time INTEGER);";
const char* kUserC =
    "CREATE TABLE QXT_USER (user_id VARCHAR (64) PRIMARY KEY NOT NULL,user_name VARCHAR "
    "(64),category_id SMALLINT,portrait_url VARCHAR (1024),remark_name VARCHAR (64),update_time "
    "INTEGER,block_push INTEGER DEFAULT 0,user_settings TEXT,extra_column1 INTEGER DEFAULT "
    "0,extra_column2 INTEGER DEFAULT 0,extra_column3 INTEGER DEFAULT 0,extra_column4 "
    "TEXT,extra_column5 TEXT,extra_column6 TEXT);";
// Unlike the other layouts this text has no closing semicolon, because it is compared with the
// create text of CDatabase. Version() adds the semicolon before its insert.
const char* kVersion = "CREATE TABLE QXT_VERSION (database_version VARCHAR (64) PRIMARY KEY NOT "
                       "NULL,sdk_version VARCHAR(32) NOT NULL,create_time INTEGER)";

// The name does triple duty: it is the version GetVersion must report, the suffix of the test
// user's directory, and the switch for the last_time check in ExpectUpgraded.
struct Layout {
    const char* name; // the version, "" for the layout before the first one
    std::string sql;  // tables and rows
};

// Rows for the layout before the first version. Ids 7 and 42 leave a gap, so a copy that
// renumbered messages would be noticed, and message 42 has NULL content and extra to check that
// these read back as empty strings.
std::string Rows0() {
    return "INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,"
           "receive_time,send_time,object_name,content,send_status,sender_user_id,extra_content) "
           "VALUES(7,'bob',1,1,1,1000,2000,'QX:TxtMsg','{\"content\":\"old\"}',30,'bob','ex'),"
           "(42,'bob',1,0,0,3000,4000,'QX:ImgMsg',NULL,20,'me',NULL);"
           "INSERT INTO QXT_SESSION VALUES('me','abcd',1);"
           "INSERT INTO QXT_SYNC VALUES('me',99);"
           "INSERT INTO QXT_USER VALUES('bob','Bob',1,'http://p','rb',11);";
}

// The same data as Rows0 under the later column names. Columns are listed by name so that the
// inserts fit both the short tables and those with extra columns.
std::string RowsA() {
    return "INSERT INTO QXT_MESSAGE(id,target_id,category_id,message_direction,read_status,"
           "receive_time,send_time,clazz_name,content,send_status,sender_id,extra_content) "
           "VALUES(7,'bob',1,1,1,1000,2000,'QX:TxtMsg','{\"content\":\"old\"}',30,'bob','ex'),"
           "(42,'bob',1,0,0,3000,4000,'QX:ImgMsg',NULL,20,'me',NULL);"
           "INSERT INTO QXT_SESSION(target_id,category_id,session_id,session_time) "
           "VALUES('me',1,'abcd',1);"
           "INSERT INTO QXT_SYNC(user_id,sync_time) VALUES('me',99);"
           "INSERT INTO QXT_USER(user_id,user_name,category_id,portrait_url,remark_name,update_"
           "time) VALUES('bob','Bob',1,'http://p','rb',11);";
}

// Fits all layouts because the group columns named here exist in both kGroupA and kGroupC.
// Category 3 and member count 2 differ from the column defaults 2 and 1, so a column lost in the
// copy shows up as its default. The member ids are separated by a real newline.
const std::string kCommonRows =
    "INSERT INTO QXT_GROUP(group_id,category_id,group_name,member_count,admin_id,member_ids,"
    "create_time) VALUES('g1',3,'G',2,'adm','a\nb',12);"
    "INSERT INTO QXT_MEMBER VALUES('a','g1');";

// Records sdk version '0900' and create time 1; after an upgrade the row must hold '1200' instead,
// which proves that it was replaced.
std::string Version(const char* v) {
    return std::string(kVersion) + ";INSERT INTO QXT_VERSION VALUES('" + v + "','0900',1);";
}

std::vector<Layout> Layouts() {
    // Gives five values by position, so it fits only kConvA, which has exactly five columns.
    std::string convRowA = "INSERT INTO QXT_CONVERSATION VALUES('bob',1,'Bob','dr',1);";
    // Names its columns because it goes into both kConvB and kConvC. The last_time of 5 is a
    // marker: it shows later whether a step copied the conversation or left it alone.
    std::string convRowB = "INSERT INTO QXT_CONVERSATION(target_id,category_id,conversation_title,"
                           "draft_message,is_top,last_time) VALUES('bob',1,'Bob','dr',1,5);";
    // Ordered from oldest to newest; UpgradeAllTouchesOnlyUserFiles picks "1.0100" by index 1.
    // "1.0200" differs from the one before only in its conversation table, while "1.0300" changes
    // the conversation, group, message and user tables.
    return {
        {"", std::string(kConvA) + kGroupA + kMember + kMsg0 + kSession0 + kSync0 + kUser0 +
                 convRowA + Rows0() + kCommonRows},
        {"1.0100", std::string(kConvA) + kGroupA + kMember + kMsgA + kSession + kSync + kUserA +
                       Version("1.0100") + convRowA + RowsA() + kCommonRows},
        {"1.0200", std::string(kConvB) + kGroupA + kMember + kMsgA + kSession + kSync + kUserA +
                       Version("1.0200") + convRowB + RowsA() + kCommonRows},
        {"1.0300", std::string(kConvC) + kGroupC + kMember + kMsgC + kSession + kSync + kUserC +
                       Version("1.0300") + convRowB + RowsA() + kCommonRows},
    };
}

// Newest message first, so 42 comes before 7. The JSON keys are object_name and sender_user_id
// whatever the columns are called, and NULL content or extra appears as "".
const char* kExpectedPage =
    "{\"result\":[{\"id\":42,\"content\":\"\",\"push\":\"\",\"target_id\":\"bob\",\"message_"
    "direction\":false,\"read_status\":0,\"receive_time\":3000,\"send_time\":4000,\"object_"
    "name\":\"QX:ImgMsg\",\"send_status\":20,\"sender_user_id\":\"me\",\"conversation_"
    "category\":1,\"extra\":\"\"},{\"id\":7,\"content\":\"{\\\"content\\\":\\\"old\\\"}\","
    "\"push\":\"\",\"target_id\":\"bob\",\"message_direction\":true,\"read_status\":1,"
    "\"receive_time\":1000,\"send_time\":2000,\"object_name\":\"QX:TxtMsg\",\"send_status\":30,"
    "\"sender_user_id\":\"bob\",\"conversation_category\":1,\"extra\":\"ex\"}]}";

// Each test starts in the directory StoreDir provides, and each case in a loop uses its own user
// name, so files of different layouts never mix.
class UpgradeTest : public StoreDir {
protected:
    // The directory has to be made first: SQLite creates a missing database file but not a missing
    // directory.
    void Write(const std::string& user, const std::string& sql) {
        MakeUserDir(user);
        Rows(FileOf(user), sql);
    }
    // Everything an upgraded file must give back.
    void ExpectUpgraded(const std::string& user, const Layout& layout, int64_t from, int64_t to) {
        std::string f = FileOf(user);
        EXPECT_EQ(One(f, "SELECT database_version,sdk_version FROM QXT_VERSION"), "1.1000|1200");
        // In LIKE a bare underscore matches any character, so it is escaped to look for names that
        // really end in "_back". None may remain once the upgrade is done.
        EXPECT_EQ(One(f, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_back' ESCAPE "
                         "'\\'"),
                  "0");
        // The layouts insert one session row, but the step to "1.1000" clears the table instead of
        // carrying sessions over.
        EXPECT_EQ(One(f, "SELECT COUNT(*) FROM QXT_SESSION"), "0");
        EXPECT_EQ(One(f, "SELECT sync_time FROM QXT_SYNC WHERE user_id='me'"), "99");
        // The trailing 0 is the default of block_push, a column that only kUserC has among the
        // older user tables.
        EXPECT_EQ(One(f, "SELECT user_name,category_id,portrait_url,remark_name,update_time,"
                         "block_push FROM QXT_USER"),
                  "Bob|1|http://p|rb|11|0");
        EXPECT_EQ(One(f, "SELECT group_id,category_id,group_name,member_count,admin_id,member_"
                         "ids,create_time,invite_status FROM QXT_GROUP"),
                  "g1|3|G|2|adm|a\nb|12|1");
        EXPECT_EQ(One(f, "SELECT * FROM QXT_MEMBER"), "a|g1");
        EXPECT_EQ(One(f, "SELECT conversation_title,draft_message,is_top,extra_column1 FROM "
                         "QXT_CONVERSATION"),
                  "Bob|dr|1|0");
        // The "1.0200" row also starts with last_time 5, yet copying it stamps the current time,
        // as for the two layouts that had no such column. Only "1.0300" keeps the 5.
        int64_t last = std::stoll(One(f, "SELECT last_time FROM QXT_CONVERSATION"));
        if (std::string(layout.name) == "1.0300") {
            EXPECT_EQ(last, 5); // the last step copies no conversations
        } else {
            // The stamp has whole seconds, so the lower bound is rounded down too: a start at
            // 12789 ms may give a stamp of 12000, which is below the start but not below 12789 /
            // 1000 * 1000.
            EXPECT_GE(last, from / 1000 * 1000);
            EXPECT_LE(last, to);
        }
        // Reads the file through the store as well, since correct tables are of no use if the
        // store cannot open them and page through their messages.
        CStorage store;
        ASSERT_TRUE(store.Open(root.c_str(), user.c_str()));
        CDataBuffer out;
        ASSERT_TRUE(store.GetPagedMessage("bob", 1, -1, 20, &out));
        EXPECT_EQ(out.ToString(), kExpectedPage);
        // New messages continue after the kept ids.
        EXPECT_EQ(store.SaveMessage("bob", 1, "QX:TxtMsg", "bob", "n", nullptr, 1, 0, 30, 0, 1),
                  43);
    }
};

TEST_F(UpgradeTest, EveryOlderLayoutKeepsItsData) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(std::string("layout '") + layout.name + "'");
        std::string user = std::string("u") + layout.name;
        Write(user, layout.sql);
        int64_t from = GetCurrentTimeMillis();
        {
            // The block closes this handle before ExpectUpgraded opens the file again. GetVersion
            // is asked before Upgrade, while the old version is still recorded; for the oldest
            // layout, which has no version table, it must give "".
            CDatabase db;
            db.SetPath(root.c_str(), user.c_str());
            ASSERT_EQ(db.Open(), 0);
            EXPECT_EQ(db.GetVersion(), layout.name);
            EXPECT_TRUE(db.Upgrade("1.1000"));
        }
        int64_t to = GetCurrentTimeMillis() + 1000;
        ExpectUpgraded(user, layout, from, to);
    }
}

// Whether a push to `user` finds her sync time held, as the store tells the core in the step
// that saves it (a push not kept, without a key: it leaves nothing behind).
bool PushFindsHeld(CStorage& store, const std::string& user) {
    // The answer comes back in the message itself: SavePushedMessage sets held on the object it is
    // given. This also works on a store that is not open, which the hold test uses.
    ReceivedMessage push;
    push.keep = false;
    store.SavePushedMessage(user, push, 0);
    return push.held;
}

// A file made before the store kept the hold of the sync time, of every version and of the
// current one, opens as it did and keeps a hold from then on: one held while the file is open,
// and one held while it is not, through a handle of its own (before the store has upgraded the
// file). A pull stored ends the hold.
TEST_F(UpgradeTest, FilesMadeBeforeTheHoldWasKeptOpenAndKeepOne) {
    auto layouts = Layouts();
    // A file already at the current version but without a hold table. No upgrade step is due here,
    // so the hold has to work without one.
    layouts.push_back({"1.1000", std::string(kConvC) + kGroupC + kMember + kMsgC + kSession +
                                     kSync + kUserC + Version("1.1000") + RowsA() + kCommonRows});
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::string("layout '") + layout.name + "'");
        for (const bool open : {true, false}) {
            SCOPED_TRACE(open ? "held while open" : "held while not open");
            const std::string user = std::string(open ? "open" : "shut") + layout.name;
            Write(user, layout.sql);
            {
                CStorage store;
                if (open) {
                    ASSERT_TRUE(store.Open(root.c_str(), user.c_str()));
                    EXPECT_FALSE(PushFindsHeld(store, user));
                }
                // Takes the root and user rather than relying on an open file, so that a hold can
                // also be recorded while the store is closed.
                store.HoldSyncTime(root, user);
                // The expected value is the loop variable itself. An open store sees the hold at
                // once; a store that was never opened reports none, although the hold is already
                // in the file, as the reopening below shows.
                EXPECT_EQ(PushFindsHeld(store, user), open);
            }
            const std::string f = FileOf(user);
            // A new store after the first has been destroyed, so a hold found now can only have
            // come from the file and must have survived the upgrade on open.
            CStorage store;
            ASSERT_TRUE(store.Open(root.c_str(), user.c_str()));
            EXPECT_TRUE(PushFindsHeld(store, user));
            EXPECT_EQ(One(f, "SELECT database_version FROM QXT_VERSION"), "1.1000");
            // Holding leaves the stored sync time as it was; the hold is kept beside it, not
            // written over it.
            EXPECT_EQ(One(f, "SELECT sync_time FROM QXT_SYNC WHERE user_id='me'"), "99");
            EXPECT_EQ(One(f, "SELECT group_name FROM QXT_GROUP"), "G");
            CDataBuffer out;
            ASSERT_TRUE(store.GetPagedMessage("bob", 1, -1, 20, &out));
            EXPECT_EQ(out.ToString(), kExpectedPage);
            // The list stays empty on purpose: storing a pull ends the hold even when it brought
            // no messages.
            std::vector<ReceivedMessage> pulled;
            ASSERT_TRUE(store.SaveReceivedMessages(pulled, 100));
            EXPECT_FALSE(PushFindsHeld(store, user));
            // The table itself stays; only its row is removed.
            EXPECT_EQ(One(f, "SELECT count(*) FROM QXT_SYNC_HOLD"), "0");
        }
    }
}

// A file whose version row is missing but whose tables are old is upgraded when
// the store opens it, not taken for a new file.
TEST_F(UpgradeTest, FileWithoutVersionRowIsUpgradedOnOpen) {
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(std::string("layout '") + layout.name + "'");
        std::string user = std::string("v") + layout.name;
        // IF EXISTS is needed for the oldest layout, which never had a version table. With the row
        // gone, the version can only be told from the tables. For "1.0300" that must be exact:
        // starting from an earlier step would copy the conversation and replace its last_time of
        // 5.
        Write(user, layout.sql + "DROP TABLE IF EXISTS QXT_VERSION;");
        int64_t from = GetCurrentTimeMillis();
        {
            CStorage store;
            // Open alone must do the upgrade; no call to Upgrade is made here.
            ASSERT_TRUE(store.Open(root.c_str(), user.c_str()));
        }
        ExpectUpgraded(user, layout, from, GetCurrentTimeMillis() + 1000);
    }
}

// The file holds only two of the usual tables, so an upgrade that ran any step or added missing
// tables would change the object count or last_time.
TEST_F(UpgradeTest, CurrentFileIsOnlyRead) {
    Write("cur", std::string(kConvC) + Version("1.1000") +
                     "INSERT INTO QXT_CONVERSATION(target_id,category_id,last_time) "
                     "VALUES('x',1,5);");
    CDatabase db;
    db.SetPath(root.c_str(), "cur");
    ASSERT_EQ(db.Open(), 0);
    EXPECT_TRUE(db.Upgrade("1.1000"));
    db.Close();
    EXPECT_EQ(One(FileOf("cur"), "SELECT last_time FROM QXT_CONVERSATION"), "5");
    // The two keys are the indexes SQLite creates by itself for primary keys that are not INTEGER;
    // they have rows in sqlite_master like the tables.
    EXPECT_EQ(One(FileOf("cur"), "SELECT COUNT(*) FROM sqlite_master"), "4"); // 2 tables, 2 keys
}

// A copy that fails rolls its whole step back: the old tables and their rows
// stay, and the next start can try again.
TEST_F(UpgradeTest, FailedCopyRollsTheStepBack) {
    // Labelled "1.0200" but with a message table of the very first layout, so
    // that the message copy of the next step cannot read its columns.
    Write("bad", std::string(kConvB) + kGroupA + kMember + kMsg0 + kSession + kSync + kUserA +
                     Version("1.0200") +
                     "INSERT INTO QXT_MESSAGE(id,target_id,object_name) VALUES(5,'bob','O');"
                     "INSERT INTO QXT_CONVERSATION(target_id,category_id) VALUES('bob',1);");
    CDatabase db;
    db.SetPath(root.c_str(), "bad");
    ASSERT_EQ(db.Open(), 0);
    EXPECT_FALSE(db.Upgrade("1.1000"));
    // The version must go back together with the tables. If it had moved on, the next start would
    // skip the step that failed.
    EXPECT_EQ(db.GetVersion(), "1.0200");
    db.Close();
    std::string f = FileOf("bad");
    EXPECT_EQ(One(f, "SELECT id,object_name FROM QXT_MESSAGE"), "5|O");
    EXPECT_EQ(One(f, "SELECT COUNT(*) FROM QXT_CONVERSATION"), "1");
    // Finding nothing here shows that no renamed copy of an old table was left behind by the
    // rollback.
    EXPECT_EQ(One(f, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%back%'"), "0");
    // The store does not open such a file as if it were current.
    CStorage store;
    EXPECT_FALSE(store.Open(root.c_str(), "bad"));
    // The refused Open tried the upgrade again on its own handle, and that attempt must leave the
    // old row in place too.
    EXPECT_EQ(One(f, "SELECT id,object_name FROM QXT_MESSAGE"), "5|O");
}

// A directory without a storage file must not gain one, even if it holds something else, and does
// not make the run fail. A root that cannot be listed does.
TEST_F(UpgradeTest, UpgradeAllTouchesOnlyUserFiles) {
    auto layouts = Layouts();
    Write("old", layouts[1].sql);
    MakeUserDir("nofile");
    std::ofstream(root + "/nofile/other") << "x";
    CDatabase db;
    EXPECT_TRUE(db.UpgradeAll(root.c_str(), "1.1000"));
    EXPECT_EQ(One(FileOf("old"), "SELECT database_version FROM QXT_VERSION"), "1.1000");
    EXPECT_FALSE(std::filesystem::exists(FileOf("nofile")));
    EXPECT_FALSE(db.UpgradeAll((root + "/missing").c_str(), "1.1000"));
}

// Two users share the token "aaaa", which makes the lookup ambiguous: the first one in directory
// order wins.
TEST_F(UpgradeTest, FindUserByToken) {
    for (const char* u : {"ann", "ben", "cat"}) {
        MakeUserDir(u);
        CStorage s;
        ASSERT_TRUE(s.Open(root.c_str(), u));
        ASSERT_TRUE(s.SaveSession(std::string(u) == "cat" ? "ffff" : "aaaa"));
    }
    std::vector<std::string> listed;
    // The order of a directory listing depends on the file system, so the expected user is worked
    // out from the listing instead of being fixed as "ann".
    ASSERT_TRUE(ListUserDirectories(root.c_str(), listed));
    std::string firstWithA;
    for (auto& u : listed)
        if (firstWithA.empty() && u != "cat")
            firstWithA = u;
    CDatabase db;
    EXPECT_EQ(db.FindUserByToken(root.c_str(), "aaaa"), firstWithA);
    EXPECT_EQ(db.FindUserByToken(root.c_str(), "ffff"), "cat");
    // The quotes in the token must count as part of the value. Pasted into the SQL text they would
    // end the literal and make the condition true for all rows, and some user would be returned.
    EXPECT_EQ(db.FindUserByToken(root.c_str(), "x' OR '1'='1"), "");
    EXPECT_EQ(db.FindUserByToken(root.c_str(), "0000"), "");
}

// With false, GetCreateTexts gives the tables a step creates anew and an empty text for those it
// leaves alone; with true it gives the latest layout, whichever version is passed.
TEST(DatabaseTexts, StepTablesAndVersionRows) {
    auto c = CDatabase::GetCreateTexts("1.0200", false);
    // Checked before any lookup by key, because operator[] on a map adds a missing key and would
    // change the count.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c["QXT_CONVERSATION"], kConvB);
    EXPECT_EQ(c["QXT_MESSAGE"], "");
    auto latest = CDatabase::GetCreateTexts("1.0100", true);
    EXPECT_EQ(latest["QXT_MESSAGE"], kMsgC);
    EXPECT_EQ(latest["QXT_VERSION"], kVersion);
    // An unknown version still lists its tables, each with an empty text, so there is nothing to
    // create.
    for (auto& [t, s] : CDatabase::GetCreateTexts("9.9", false))
        EXPECT_EQ(s, "") << t;
    EXPECT_EQ(CDatabase::GetVersionRow("1.0200"),
              "DELETE FROM QXT_VERSION;INSERT INTO "
              "QXT_VERSION(database_version,sdk_version,create_time) VALUES "
              "('1.0200','0900',cast(strftime('%s','now') as INTEGER)*1000)");
    // With true the empty version is ignored and the current pair '1.1000' and '1200' is written.
    // The time is whole seconds times 1000, so its last three digits are zero.
    EXPECT_EQ(CDatabase::GetVersionRow("", true),
              "DELETE FROM QXT_VERSION;INSERT INTO "
              "QXT_VERSION(database_version,sdk_version,create_time) VALUES "
              "('1.1000','1200',cast(strftime('%s','now') as INTEGER)*1000)");
    EXPECT_EQ(CDatabase::GetCopyTexts("1.1000")["QXT_SESSION"], "DELETE FROM QXT_SESSION");
}

// Without a directory the database lives in memory and the user name plays no part in the path.
// SetPath may be called again before opening, and the last path counts.
TEST(DatabasePath, MemoryWithoutDirectory) {
    CDatabase db;
    db.SetPath("", "u");
    EXPECT_EQ(db.Path(), ":memory:");
    db.SetPath("/r", "u");
    EXPECT_EQ(db.Path(), "/r/u/storage");
    db.SetPath("/nonexistent-dir-qx", "u");
    // SQLite does not create the missing directories, so the open fails, and the object must not
    // report itself open afterwards.
    EXPECT_NE(db.Open(), 0);
    EXPECT_FALSE(db.IsOpen());
}

} // namespace
