/*
 * Checks how names become pinyin keys and index letters, then how the contact lists and the user
 * search use them. The first test calls the key class directly; the others go through HTTP with
 * the demo account's token, and a helper picks one field from each record so that whole lists can
 * be compared. The expected ids and names are the sandbox's seeded users, so changing those seeds
 * changes the results here. Blacklisting a user alters the later lists within the same test.
 */
#include "SandboxContacts.h"

#include "Sandbox.h"
#include "SandboxForms.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using testbed::FakeAppServer;
using testbed::PinyinKeys;
using testbed::Sandbox;

namespace {

// Readings ICU alone gets wrong (its reading in the comment), and where the letter goes.
TEST(PinyinKeys, ReadsPlacesAndSurnamesAndLettersTheRest) {
    // One row: the name, the key expected for it, and the index letter expected from that key.
    struct Case {
        const char* name;
        const char* key;
        const char* letter;
    } cases[] = {
        {"长沙", "chang sha", "C"},  // zhang sha
        {"厦门", "xia men", "X"},    // sha men
        {"重庆", "chong qing", "C"}, //
        {"曾", "zeng", "Z"},         // ceng
        {"单", "shan", "S"},         // dan
        {"仇", "qiu", "Q"},          // chou
        {"区", "ou", "O"},           // qu
        {"覃", "qin", "Q"},          // tan
        {"翟", "zhai", "Z"},         // di
        {"乐", "yue", "Y"},          // le
        // A place inside a name; the surname's reading only for the first character.
        {"长沙小李", "chang sha xiao li", "C"},
        {"曾小贤", "zeng xiao xian", "Z"},
        {"乐乐", "yue le", "Y"},
        {"小曾", "xiao ceng", "X"},
        {"Tom王", "tom wang", "T"},
        {"1号", "1hao", "#"},
        {"", "", "#"},
    };
    PinyinKeys pinyin;
    for (const Case& c : cases) {
        const QString key = pinyin.key(QString::fromUtf8(c.name));
        EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.name;
        // The letter comes from the key, not the name, so 曾 goes under Z because its key is
        // "zeng". A key that is empty or starts with a digit, such as "1hao", goes under "#".
        EXPECT_EQ(PinyinKeys::firstCharter(key), QString::fromUtf8(c.letter)) << c.name;
    }
}

// The contact lists and the user search, reached over loopback as the client reaches them.
class SandboxContactsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        token = sandbox.signIn(Sandbox::DemoPhone).value("token").toByteArray();
    }
    QVariantMap post(const QString& path, const QList<QPair<QString, QString>>& fields) {
        return testbed::postForm(nam, server.baseUrl().resolved(QUrl(path)), fields, token);
    }
    // A null pointer leaves the "key" field out, while a pointer to an empty string sends it
    // empty. A refused request is reported, and the test goes on with whatever list came back.
    QVariantList list(const QString& type, const QString* key = nullptr) {
        QList<QPair<QString, QString>> fields{{"type", type}};
        if (key)
            fields << qMakePair(QStringLiteral("key"), *key);
        const QVariantMap answer = post("friend/getList", fields);
        EXPECT_EQ(answer.value("result_code").toInt(), 200) << type.toStdString();
        return answer.value("info").toList();
    }
    // A record without the field adds an empty string, so the position in the result stays the
    // position in the list.
    static QStringList values(const QVariantList& records, const char* field) {
        QStringList out;
        for (const QVariant& record : records)
            out << record.toMap().value(QLatin1String(field)).toString();
        return out;
    }

    FakeAppServer server;
    Sandbox sandbox{server, [](const QString&) {}};
    QNetworkAccessManager nam;
    QByteArray token;
};

// Both ends are included: 20011 to 20048 gives 38 ids.
QStringList idRange(int from, int to) {
    QStringList ids;
    for (int id = from; id <= to; ++id)
        ids << QString::number(id);
    return ids;
}

TEST_F(SandboxContactsTest, KindsAreTheFollowsSeenFromEitherSide) {
    const QStringList friends = idRange(20011, 20048);
    // The server answers in its own order, so both sides are sorted before comparing. Sorting as
    // text is enough, as the ids all have five digits.
    const auto sorted = [](QStringList ids) {
        ids.sort();
        return ids;
    };
    EXPECT_EQ(sorted(values(list("friend"), "user_id")), friends);
    EXPECT_EQ(sorted(values(list("follow"), "user_id")),
              sorted(friends + QStringList{"20007", "20049", "20050"}));
    EXPECT_EQ(sorted(values(list("followed"), "user_id")),
              sorted(friends + QStringList{"20004", "20052", "20054"}));
    // Sent with post directly, because the list helper expects a 200.
    EXPECT_EQ(post("friend/getList", {{"type", "enemies"}}).value("result_code").toInt(), 400);

    // The blacklist in pinyin order, with the users blacklisted from a chat.
    EXPECT_EQ(values(list("blacklist"), "nick_name"),
              (QStringList{QStringLiteral("戴维"), QStringLiteral("黄蕾"), "Vivian"}));
    ASSERT_EQ(post("friend/pullBlack", {{"user_id", "20001"}}).value("result_code").toInt(), 200);
    // The new entry's W comes after V, so it is last by order and not merely because it was added
    // last.
    EXPECT_EQ(values(list("blacklist"), "first_charter"), (QStringList{"D", "H", "V", "W"}));
}

// A user blacklisted from a chat leaves every other list: a friend, one the caller follows and
// one who follows the caller alike.
TEST_F(SandboxContactsTest, ABlacklistedUserLeavesTheOtherLists) {
    // In turn a friend, a user only followed by the caller and one who only follows the caller.
    const QStringList blacklisted{"20011", "20049", "20052"};
    for (const QString& id : blacklisted)
        ASSERT_EQ(post("friend/pullBlack", {{"user_id", id}}).value("result_code").toInt(), 200);
    for (const char* kind : {"friend", "follow", "followed"}) {
        const QStringList ids = values(list(QLatin1String(kind)), "user_id");
        // An empty list would pass the checks below without proving anything.
        ASSERT_FALSE(ids.isEmpty()) << kind;
        for (const QString& id : blacklisted)
            EXPECT_FALSE(ids.contains(id)) << kind << " still lists " << id.toStdString();
    }
    const QStringList onBlacklist = values(list("blacklist"), "user_id");
    for (const QString& id : blacklisted)
        EXPECT_TRUE(onBlacklist.contains(id)) << id.toStdString();
    // The other contacts stay.
    EXPECT_TRUE(values(list("friend"), "user_id").contains("20012"));
}

TEST_F(SandboxContactsTest, FriendsComeInPinyinOrderWithTheirLetters) {
    const QVariantList friends = list("friend");
    const QStringList letters = values(friends, "first_charter");
    ASSERT_FALSE(letters.isEmpty());
    EXPECT_EQ(letters.first(), "#"); // the name starting with a digit
    // "#" is left out here, having been checked as the first entry; the rest must rise from A
    // towards Z.
    QStringList rest = letters.mid(1);
    QStringList ordered = rest;
    ordered.sort();
    EXPECT_EQ(rest, ordered);
    EXPECT_GE(QSet<QString>(letters.begin(), letters.end()).size(), 18);
    const QStringList names = values(friends, "nick_name");
    // Relies on both lists having the same order. A missing name gives index -1 and so an empty
    // letter, which fails the comparison instead of reading out of range.
    const auto letterOf = [&](const QString& name) { return letters.value(names.indexOf(name)); };
    EXPECT_EQ(letterOf(QStringLiteral("曾小贤")), "Z");
    EXPECT_EQ(letterOf(QStringLiteral("长沙小李")), "C");
    EXPECT_EQ(letterOf(QStringLiteral("区志强")), "O");
    EXPECT_EQ(letterOf(QStringLiteral("Tom王")), "T");
    for (const QVariant& contact : friends)
        EXPECT_TRUE(contact.toMap()
                        .value("thumb_avatar_img")
                        .toString()
                        .startsWith(server.baseUrl().toString()));

    // The key: in the name, or the reading without blanks from the start of any of the
    // name's syllables, either case.
    struct Case {
        QString key;
        QStringList names;
    } cases[] = {
        {"ZENGx", {QStringLiteral("曾小贤")}},
        {"changshaxiao", {QStringLiteral("长沙小李")}},
        {"ceng", {}},
        {QStringLiteral("小"),
         {QStringLiteral("长沙小李"), QStringLiteral("范小西"), QStringLiteral("曾小贤")}},
        // 晓 reads xiao too.
        {"xiao",
         {QStringLiteral("长沙小李"), QStringLiteral("范小西"), QStringLiteral("仇晓峰"),
          QStringLiteral("曾小贤")}},
        {"Xiao Li", {QStringLiteral("长沙小李")}},
        {"shaxiaoli", {QStringLiteral("长沙小李")}},
        {"angsha", {}}, // not from a syllable's start
        {"xianx", {}},
        {"tom", {QStringLiteral("Tom王")}},
    };
    // The names are compared in list order, by pinyin: for "xiao" that is chang, fan, qiu, zeng.
    // "shaxiaoli" matches "chang sha xiao li" from its second syllable, while "xianx" fails
    // because "zeng xiao xian" ends after "xian".
    for (const Case& c : cases)
        EXPECT_EQ(values(list("friend", &c.key), "nick_name"), c.names) << c.key.toStdString();
    // An empty key filters nothing, so all friends come back.
    const QString empty;
    EXPECT_EQ(list("friend", &empty).size(), friends.size());
}

TEST_F(SandboxContactsTest, TheUserSearchFindsNickNames) {
    const auto found = [&](const QString& key) {
        const QVariantMap answer = post("user_info/getList", {{"key", key}});
        EXPECT_EQ(answer.value("result_code").toInt(), 200);
        return answer.value("info").toList();
    };
    const QVariantList users = found(QStringLiteral("小"));
    // Four names, where the friend list gave three for the same key: the search also reaches users
    // who are not friends.
    EXPECT_EQ(values(users, "nick_name"),
              (QStringList{QStringLiteral("长沙小李"), QStringLiteral("范小西"),
                           QStringLiteral("王小明"), QStringLiteral("曾小贤")}));
    const QVariantMap first = users.value(0).toMap();
    EXPECT_EQ(first.value("user_id").toString(), "20036");
    EXPECT_TRUE(first.value("thumb_avatar_img").toString().startsWith(server.baseUrl().toString()));
    EXPECT_EQ(values(found("vivi"), "nick_name"), QStringList{"Vivian"});
    // Unlike in the friend list, an empty key finds nobody.
    EXPECT_TRUE(found("").isEmpty());
    // Not the caller itself.
    EXPECT_TRUE(found(QStringLiteral("柯沃小助手")).isEmpty());
}

} // namespace
