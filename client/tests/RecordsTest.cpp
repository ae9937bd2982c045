// Records read from the store's JSON texts and rows, the user record's name, and the two managers.
#include "ContentTestSupport.h"
#include "QXIMClient.h"
#include "QXJSONConverter.h"
#include "QXSettingManager.h"
#include "QXUserManager.h"
#include "Storage.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

rapidjson::Document Parse(const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

class StoreJSON : public ::testing::Test {
protected:
    void SetUp() override { RegisterLibraryTypes(mapper); }
    QXMessageMapper mapper{nullptr};
};

// One message object as the store writes it.
TEST_F(StoreJSON, MessageTakesEveryKey) {
    auto json = Parse(R"({"id":42,"content":"{\"content\":\"hi\",\"extra\":\"{\\\"k\\\":1}\"}",
        "push":"p","target_id":"u2","message_direction":true,"read_status":1,
        "receive_time":1480000000123,"send_time":1480000000001,"object_name":"QX:TxtMsg",
        "send_status":40,"sender_user_id":"u2","conversation_category":1,"extra":"x"})");
    auto m = QXMessage::messageWithJSON(json, mapper);
    EXPECT_EQ(m->conversationType, 1u);
    EXPECT_EQ(m->targetId, "u2");
    EXPECT_EQ(m->messageId, 42);
    EXPECT_EQ(m->messageDirection, QXMessageDirectionReceive);
    EXPECT_EQ(m->senderUserId, "u2");
    EXPECT_EQ(m->receivedStatus, 1u);
    EXPECT_EQ(m->sentStatus, 40u);
    EXPECT_EQ(m->receivedTime, 1480000000123);
    EXPECT_EQ(m->sentTime, 1480000000001);
    EXPECT_EQ(m->objectName, "QX:TxtMsg");
    EXPECT_EQ(m->extra, "x");
    auto text = std::dynamic_pointer_cast<QXTextMessage>(m->content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, std::optional<std::string>("hi"));
    EXPECT_EQ(text->extra, std::optional<std::string>(R"({"k":1})"));
}

// Store values of unexpected types and missing keys: each field falls back as described,
// nothing else changes.
TEST_F(StoreJSON, MessageValuesOfUnexpectedTypes) {
    struct Case {
        const char* json;
        uint64_t direction;
        int64_t id;
        uint64_t sentStatus;
        int64_t sentTime;
        const char* target;
        bool hasContent;
    };
    const Case cases[] = {
        {"{}", 1, 0, 0, 0, "", false},
        {"[]", 1, 0, 0, 0, "", false},
        {"null", 1, 0, 0, 0, "", false},
        {R"({"message_direction":false})", 1, 0, 0, 0, "", false},
        {R"({"message_direction":1,"id":"17"})", 2, 17, 0, 0, "", false},
        {R"({"message_direction":"YES","id":3.7})", 2, 3, 0, 0, "", false},
        {R"({"message_direction":"0","id":null})", 1, 0, 0, 0, "", false},
        {R"({"send_status":30000000000,"send_time":-5})", 1, 0, 2147483647u, -5, "", false},
        {R"({"send_time":18446744073709551615})", 1, 0, 0, -1, "", false},
        {R"({"target_id":12,"object_name":"QX:TxtMsg","content":{"content":"a"}})", 1, 0, 0, 0, "",
         true},
        {R"({"object_name":"Unknown:Type","content":"{}"})", 1, 0, 0, 0, "", false},
        {R"({"object_name":5,"content":"{\"content\":\"a\"}"})", 1, 0, 0, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto m = QXMessage::messageWithJSON(Parse(c.json), mapper);
        EXPECT_EQ(m->messageDirection, c.direction);
        EXPECT_EQ(m->messageId, c.id);
        EXPECT_EQ(m->sentStatus, c.sentStatus);
        EXPECT_EQ(m->sentTime, c.sentTime);
        EXPECT_EQ(m->targetId, c.target);
        EXPECT_EQ(m->content != nullptr, c.hasContent);
    }
}

TEST_F(StoreJSON, ContentOfANonTextDecodesFromNothing) {
    auto m = QXMessage::messageWithJSON(
        Parse(R"({"object_name":"QX:TxtMsg","content":{"content":"a"}})"), mapper);
    auto text = std::dynamic_pointer_cast<QXTextMessage>(m->content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, std::nullopt);
}

TEST_F(StoreJSON, ConversationTakesEveryKeyAndKeepsTheObject) {
    auto json = Parse(R"({"target_id":"d1","conversation_category":2,"conversation_title":"Trip",
        "unread_count":3,"is_top":1,"read_status":0,"send_status":30,"receive_time":5,
        "send_time":6,"draft_message":"half","object_name":"QX:DizNtf",
        "content":"{\"type\":3,\"operator\":\"u1\",\"extension\":\"New\"}",
        "sender_user_id":"u1","last_message_id":99,"sender_user_name":"Ann","block_push":0})");
    auto c = QXConversation::conversationWithProperties(&json, mapper);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->conversationType, QXConversationTypeDiscussion);
    EXPECT_EQ(c->targetId, "d1");
    EXPECT_EQ(c->conversationTitle, "Trip");
    EXPECT_EQ(c->unreadMessageCount, 3);
    EXPECT_TRUE(c->isTop);
    EXPECT_EQ(c->sentStatus, 30u);
    EXPECT_EQ(c->receivedTime, 5);
    EXPECT_EQ(c->sentTime, 6);
    EXPECT_EQ(c->draft, "half");
    EXPECT_EQ(c->objectName, "QX:DizNtf");
    EXPECT_EQ(c->senderUserId, "u1");
    EXPECT_EQ(c->senderUserName, ""); // never filled from the store
    EXPECT_EQ(c->lastestMessageId, 99);
    auto n = std::dynamic_pointer_cast<QXDiscussionNotification>(c->lastestMessage);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->extension, std::optional<std::string>("New"));
    ASSERT_NE(c->jsonDict, nullptr);
    EXPECT_TRUE(*c->jsonDict == json);
    EXPECT_EQ((*c->jsonDict)["sender_user_name"].GetString(), std::string("Ann"));
    // The copy stands on its own: it outlives both the parsed text and the record.
    auto kept = c->jsonDict;
    json.SetNull();
    c.reset();
    EXPECT_EQ((*kept)["draft_message"].GetString(), std::string("half"));
    EXPECT_EQ((*kept)["last_message_id"].GetInt64(), 99);
}

TEST_F(StoreJSON, ConversationLooksUpAGivenNameOnly) {
    // Without the key nothing is looked up; with an empty name the lookup finds nothing.
    auto none = Parse(R"({"content":"{\"content\":\"a\"}"})");
    auto empty = Parse(R"({"object_name":"","content":"{\"content\":\"a\"}"})");
    mapper.registerMessageType<QXTextMessage>(""); // refused: no type under the empty name
    for (auto* json : {&none, &empty}) {
        auto c = QXConversation::conversationWithProperties(json, mapper);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->lastestMessage, nullptr);
        EXPECT_EQ(c->objectName, "");
    }
    EXPECT_EQ(QXConversation::conversationWithProperties(nullptr, mapper), nullptr);
    // A value that is not an object reads as an empty one but is still kept whole.
    auto array = Parse("[1]");
    auto c = QXConversation::conversationWithProperties(&array, mapper);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->targetId, "");
    EXPECT_TRUE(c->jsonDict->IsArray());
}

// The store's list text, each element of "result" into a record.
TEST_F(StoreJSON, ListTextIntoRecords) {
    auto list = QXJSONConverter::dictionaryWithJSONString(std::string_view(
        R"({"result":[{"id":1,"object_name":"QX:TxtMsg","content":"{\"content\":\"one\"}"},
                      {"id":2,"object_name":"QX:VcMsg","content":"{\"duration\":3}"},
                      {"id":3,"object_name":"App:Own","content":"{}"}]})"));
    ASSERT_NE(list, nullptr);
    std::vector<std::shared_ptr<QXMessage>> messages;
    for (const auto& v : (*list)["result"].GetArray())
        messages.push_back(QXMessage::messageWithJSON(v, mapper));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(std::dynamic_pointer_cast<QXTextMessage>(messages[0]->content), nullptr);
    auto voice = std::dynamic_pointer_cast<QXVoiceMessage>(messages[1]->content);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->duration, 3);
    EXPECT_EQ(messages[2]->content, nullptr); // not registered
}

// A key one byte away from a store key names no field, wherever that byte is: keys are
// compared whole, however long they are.
TEST_F(StoreJSON, KeyOneByteAwayNamesNoField) {
    const std::string keys[] = {"id",           "content",           "push",
                                "target_id",    "message_direction", "read_status",
                                "receive_time", "send_time",         "object_name",
                                "send_status",  "sender_user_id",    "conversation_category",
                                "extra"};
    for (const std::string& key : keys) {
        for (size_t at = 0; at < key.size(); ++at) {
            std::string near = key;
            near[at] = char(near[at] ^ 0x01);
            // A value every field would take: a number from its text, a text, true.
            const std::string text = R"({")" + near + R"(":"7"})";
            SCOPED_TRACE(text);
            auto m = QXMessage::messageWithJSON(Parse(text.c_str()), mapper);
            EXPECT_EQ(m->messageId, 0);
            EXPECT_EQ(m->targetId, "");
            EXPECT_EQ(m->senderUserId, "");
            EXPECT_EQ(m->objectName, "");
            EXPECT_EQ(m->extra, "");
            EXPECT_EQ(m->messageDirection, uint64_t(QXMessageDirectionSend));
            EXPECT_EQ(m->receivedStatus, 0u);
            EXPECT_EQ(m->sentStatus, 0u);
            EXPECT_EQ(m->receivedTime, 0);
            EXPECT_EQ(m->sentTime, 0);
            EXPECT_EQ(m->conversationType, 0u);
        }
        // The key itself does name its field.
        const std::string text = R"({")" + key + R"(":"7"})";
        const auto record = QXMessage::messageWithJSON(Parse(text.c_str()), mapper);
        const QXMessage& m = *record;
        const bool named = m.messageId == 7 || m.targetId == "7" || m.senderUserId == "7" ||
                           m.objectName == "7" || m.extra == "7" ||
                           m.messageDirection == QXMessageDirectionReceive ||
                           m.receivedStatus == 7 || m.sentStatus == 7 || m.receivedTime == 7 ||
                           m.sentTime == 7 || m.conversationType == 7;
        EXPECT_EQ(named, key != "content" && key != "push") << key;
    }
}

// An application type registered with the shared registry names new messages.
class RouteMessage : public QXTextMessage {
public:
    static std::string className() { return "RouteMessage"; }
    static std::optional<std::string> getObjectName() { return "App:Route"; }
    const QXContentClass& contentClass() const override {
        return QXContentClass::of<RouteMessage>();
    }
};

TEST(Message, NewMessageTakesTheRegisteredNameAndTheTime) {
    QXMessageMapper::sharedMapper().registerMessageType<RouteMessage>();
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto m = QXMessage::initWithType(QXConversationTypePrivate, "u9", QXMessageDirectionSend, 7,
                                     std::make_shared<RouteMessage>());
    EXPECT_EQ(m->objectName, "App:Route");
    EXPECT_GE(m->sentTime, before);
    EXPECT_EQ(m->messageId, 7);
    EXPECT_EQ(m->targetId, "u9");
    EXPECT_EQ(m->sentStatus, 0u);
    EXPECT_EQ(m->receivedTime, 0);
    // A type that was never registered gives no name.
    auto status = QXMessage::initWithType(1, "u9", 1, 0, std::make_shared<QXStatusMessage>());
    EXPECT_EQ(status->objectName, "");
}

TEST(UserInfo, MissingNameReadsAsUserAndId) {
    QXUserInfo unnamed("1001", std::nullopt, "http://p");
    EXPECT_EQ(unnamed.name(), "用户1001");
    QXUserInfo empty("1001", "", "");
    EXPECT_EQ(empty.name(), "");
    unnamed.setName("Ann");
    EXPECT_EQ(unnamed.name(), "Ann");
    unnamed.setName(std::nullopt);
    EXPECT_EQ(unnamed.name(), "用户1001");
}

TEST(UserManager, MainUserSwapsAtomically) {
    auto& manager = QXUserManager::shareMainUser();
    EXPECT_EQ(&manager, &QXUserManager::shareMainUser());
    EXPECT_EQ(manager.mainUser(), nullptr);
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i)
            manager.setMainUser(std::make_shared<QXUserInfo>(std::to_string(i), "n", ""));
    });
    for (int i = 0; i < 500; ++i)
        if (auto user = manager.mainUser()) {
            EXPECT_EQ(user->name(), "n");
        }
    writer.join();
    EXPECT_EQ(manager.mainUser()->userId, "499");
}

class SettingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = std::filesystem::temp_directory_path() / "qxsetting-XXXXXX";
        root = mkdtemp(tmpl.data());
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(SettingFiles, CreatesTheSettingFileOnceAndDirectories) {
    QXSettingManager manager(root / "Documents");
    EXPECT_FALSE(manager.loadSettingFile());
    // No Documents directory yet: the file cannot be made.
    manager.createSettingFile();
    EXPECT_FALSE(std::filesystem::exists(root / "Documents" / "setting"));
    ASSERT_TRUE(manager.createDirectoryWithName("io.qexon/cache/a"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "Documents" / "io.qexon" / "cache" / "a"));
    EXPECT_TRUE(manager.createDirectoryWithName("io.qexon")); // already there
    manager.createSettingFile();
    ASSERT_TRUE(std::filesystem::is_regular_file(root / "Documents" / "setting"));
    EXPECT_EQ(std::filesystem::file_size(root / "Documents" / "setting"), 0u);
    // An existing file is kept as it is.
    std::ofstream(root / "Documents" / "setting") << "kept";
    manager.createSettingFile();
    EXPECT_EQ(std::filesystem::file_size(root / "Documents" / "setting"), 4u);
    EXPECT_TRUE(manager.checkFileExistAndCreate(root / "Documents" / "setting"));
    // A directory in the way, or a missing parent: NO.
    EXPECT_FALSE(manager.checkFileExistAndCreate(root / "Documents" / "io.qexon"));
    EXPECT_FALSE(manager.checkFileExistAndCreate(root / "missing" / "f"));
    std::ofstream(root / "Documents" / "plain") << "x";
    EXPECT_FALSE(manager.createDirectoryWithName("plain"));
}

// The process's manager works in the Documents directory the application bound, never in
// the real home.
TEST_F(SettingFiles, SharedManagerUsesTheBoundDocumentsDirectory) {
    QXUtilities::setHomeDirectory(root.string());
    auto& manager = QXSettingManager::shareSettingManager();
    EXPECT_EQ(&manager, &QXSettingManager::shareSettingManager());
    EXPECT_EQ(manager.documentsDirectory(), std::filesystem::path(root / "Documents"));
    ASSERT_TRUE(manager.createDirectoryWithName("."));
    manager.createSettingFile();
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "Documents" / "setting"));
}

// Pages the client reads from the store: they come as rows, and must read exactly as the same
// page's list text reads, whatever the rows hold.
class StoredPages : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterLibraryTypes(QXMessageMapper::sharedMapper());
        std::string tmpl = std::filesystem::temp_directory_path() / "qxpages-XXXXXX";
        root = mkdtemp(tmpl.data());
        std::filesystem::create_directories(root / "me");
        ASSERT_TRUE(store.Open(root.c_str(), "me"));
        CStorage::SetInstance(&store);
    }
    void TearDown() override {
        CStorage::SetInstance(nullptr);
        store.Close();
        std::filesystem::remove_all(root);
    }

    // A row written as is, past the checks of SaveMessage: each value is SQL.
    void Insert(const std::string& values) {
        ASSERT_TRUE(store.Execute(("INSERT INTO QXT_MESSAGE(target_id,category_id,clazz_name,"
                                   "sender_id,content,message_direction,read_status,send_status,"
                                   "receive_time,send_time,extra_content,extra_column4,extra_"
                                   "column1) VALUES(" +
                                   values + ")")
                                      .c_str()))
            << values;
    }

    // The same page through the list text: a document of it, each message of its "result"
    // read as a store object.
    std::vector<std::shared_ptr<QXMessage>> FromText(const char* target, int64_t begin,
                                                     const char* objectName = nullptr) {
        CDataBuffer out;
        if (objectName)
            EXPECT_TRUE(store.GetHistoryMessages(target, 1, objectName, begin, 20, &out));
        else
            EXPECT_TRUE(store.GetPagedMessage(target, 1, begin, 20, &out));
        const std::string text = out.ToString();
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        std::vector<std::shared_ptr<QXMessage>> records;
        const bool list = !document.HasParseError() && document.IsObject() &&
                          document.HasMember("result") && document["result"].IsArray();
        EXPECT_TRUE(list) << text;
        if (list)
            for (const auto& element : document["result"].GetArray())
                records.push_back(QXMessage::messageWithJSON(element));
        return records;
    }

    static void ExpectSame(const QXMessageList& rows,
                           const std::vector<std::shared_ptr<QXMessage>>& text) {
        ASSERT_EQ(rows.size(), text.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "message " << text[i]->messageId);
            const QXMessage& a = *rows[i];
            const QXMessage& b = *text[i];
            EXPECT_EQ(a.messageId, b.messageId);
            EXPECT_EQ(a.conversationType, b.conversationType);
            EXPECT_EQ(a.targetId, b.targetId);
            EXPECT_EQ(a.messageDirection, b.messageDirection);
            EXPECT_EQ(a.senderUserId, b.senderUserId);
            EXPECT_EQ(a.receivedStatus, b.receivedStatus);
            EXPECT_EQ(a.sentStatus, b.sentStatus);
            EXPECT_EQ(a.receivedTime, b.receivedTime);
            EXPECT_EQ(a.sentTime, b.sentTime);
            EXPECT_EQ(a.objectName, b.objectName);
            EXPECT_EQ(a.extra, b.extra);
            ASSERT_EQ(a.content == nullptr, b.content == nullptr);
            if (a.content) {
                const auto& contentA = *a.content;
                const auto& contentB = *b.content;
                EXPECT_EQ(typeid(contentA), typeid(contentB));
                EXPECT_EQ(AsText(a.content->encode()), AsText(b.content->encode()));
                EXPECT_EQ(AsText(a.content->rawJSONData), AsText(b.content->rawJSONData));
            }
        }
    }

    std::filesystem::path root;
    CStorage store;
};

TEST_F(StoredPages, RowsReadAsTheListTextOfTheSamePage) {
    // target, category, name, sender, content, direction, read, status, receive, send, extra,
    // push, counted: ordinary rows and every value the text has to carry or refuse.
    const char* const rows[] = {
        R"('bob',1,'QX:TxtMsg','bob','{"content":"hi \"there\"","extra":"e"}',1,0,40,5,6,NULL,NULL,0)",
        R"('bob',1,'QX:TxtMsg','me','{"content":"你好"}',0,1,30,7,8,'x','push',1)",
        // no content, no sender, no name
        "'bob',1,NULL,NULL,NULL,1,0,40,9,10,NULL,NULL,0",
        // a content that is not JSON, and a name nobody registered
        "'bob',1,'App:Own','bob','not json',1,2,40,11,12,NULL,NULL,0",
        // texts that are not UTF-8: each reads as empty
        "'bob',1,CAST(X'51583AFF' AS TEXT),CAST(X'62C0AF' AS TEXT),'{}',1,0,40,13,14,"
        "CAST(X'EDA080' AS TEXT),NULL,0",
        // a NUL inside the content, control characters in the extra
        R"('bob',1,'QX:TxtMsg','bob',CAST(X'7B22636F6E74656E74223A2261005C7530303030227D' AS TEXT),)"
        "1,0,40,15,16,CAST(X'090A0D01' AS TEXT),NULL,0",
        // times and statuses beyond their usual ranges
        R"('bob',1,'QX:VcMsg','bob','{"duration":3}',1,-1,2147483647,-5,9223372036854775807,)"
        "NULL,NULL,0",
        // a send still marked sending that this process never started: it failed
        R"('bob',1,'QX:TxtMsg','me','{"content":"lost"}',0,1,10,17,18,NULL,NULL,1)",
        // another conversation and category, never on bob's page
        R"('ann',1,'QX:TxtMsg','ann','{"content":"no"}',1,0,40,19,20,NULL,NULL,0)",
        R"('bob',2,'QX:TxtMsg','bob','{"content":"no"}',1,0,40,21,22,NULL,NULL,0)",
    };
    for (const char* values : rows)
        Insert(values);
    // One of the user's own sends in flight keeps its status.
    ASSERT_GT(store.SaveMessage("bob", 1, "QX:TxtMsg", "me", R"({"content":"going"})", nullptr, 0,
                                1, 10, 0, 0),
              0);

    auto& client = QXIMClient::sharedQXIMClient();
    const int64_t past = std::numeric_limits<int64_t>::max();
    auto page = client.getHistoryMessages(1, "bob", past, 20);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 9u);
    ExpectSame(*page, FromText("bob", past));
    // Below a given id, and of one name only.
    auto below = client.getHistoryMessages(1, "bob", 4, 20);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->size(), 3u);
    ExpectSame(*below, FromText("bob", 4));
    auto texts = client.getHistoryMessages(1, "bob", "QX:TxtMsg", past, 20);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size(), 5u);
    ExpectSame(*texts, FromText("bob", past, "QX:TxtMsg"));

    // Spot checks that the comparison itself reads what it should.
    const QXMessage& newest = *page->front();
    EXPECT_EQ(newest.sentStatus, QXSentStatusSending);
    const QXMessage& lost = *(*page)[1];
    EXPECT_EQ(lost.sentStatus, QXSentStatusFailed);
    const QXMessage& unreadable = *(*page)[4];
    EXPECT_EQ(unreadable.objectName, "");
    EXPECT_EQ(unreadable.senderUserId, "");
    EXPECT_EQ(unreadable.extra, "");
    const QXMessage& first = *page->back();
    auto hi = std::dynamic_pointer_cast<QXTextMessage>(first.content);
    ASSERT_NE(hi, nullptr);
    EXPECT_EQ(hi->content, std::optional<std::string>("hi \"there\""));
    EXPECT_EQ(first.targetId, "bob");
    EXPECT_EQ(first.messageDirection, QXMessageDirectionReceive);
}

TEST_F(StoredPages, TheNewestPageMarksTheConversationRead) {
    Insert(R"('bob',1,'QX:TxtMsg','bob','{"content":"a"}',1,0,40,1,1,NULL,NULL,0)");
    Insert(R"('bob',1,'QX:TxtMsg','bob','{"content":"b"}',1,0,40,2,2,NULL,NULL,0)");
    Insert(R"('ann',1,'QX:TxtMsg','ann','{"content":"c"}',1,0,40,3,3,NULL,NULL,0)");
    auto& client = QXIMClient::sharedQXIMClient();
    auto older = client.getHistoryMessages(1, "bob", 100, 20);
    ASSERT_TRUE(older);
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 2) << "only the newest page marks";
    auto newest = client.getLatestMessages(1, "bob", 20);
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->size(), 2u);
    // The page shows what was unread, and leaves it read.
    EXPECT_EQ((*newest)[0]->receivedStatus, QXReceivedStatusUnread);
    EXPECT_EQ(store.GetUnreadCount("bob", 1), 0);
    EXPECT_EQ(store.GetUnreadCount("ann", 1), 1);
    auto again = client.getHistoryMessages(1, "bob", 100, 20);
    ASSERT_TRUE(again);
    for (const auto& m : *again)
        EXPECT_EQ(m->receivedStatus, QXReceivedStatusRead);
}

TEST_F(StoredPages, NoStoreNoPage) {
    store.Close();
    auto& client = QXIMClient::sharedQXIMClient();
    EXPECT_FALSE(client.getHistoryMessages(1, "bob", -1, 20));
    EXPECT_FALSE(client.getHistoryMessages(1, "bob", 5, 20));
    EXPECT_FALSE(client.getHistoryMessages(1, "bob", "QX:TxtMsg", 5, 20));
}

} // namespace
