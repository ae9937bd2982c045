/*
 * Checks how user info is saved to a JSON file and to the shared user in memory, and how it is
 * cleared and restored. The two follow different rules: the file drops empty and null entries on a
 * save, while memory keeps them. Tests save, then compare the file's content with the shared user.
 * A new launch is imitated by resetting the shared user and then restoring from the file.
 */
#include "KuvoGlobal.h"
#include "Values.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const QVariant kNullField = platform::nullValue();

class UserInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("KUVO_HOME", home_.path().toUtf8());
        // The shared user outlives a test, so it is reset here; the temporary folder is new for
        // each test anyway.
        KuvoUserModles::sharedUseInfo() = KuvoUserModles();
    }
    static QString path() { return KuvoGlobal::getPath("UserInfo"); }
    // Parses the file without readUserInfo, so a mistake in that reader cannot hide what was
    // really written.
    static QVariantMap file() {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).toVariant().toMap();
    }
    // Opening for writing replaces the old content but creates no folders, so Documents has to
    // exist once path() has been called.
    static void writeRaw(const QByteArray& bytes) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static KuvoUserModles& user() { return KuvoUserModles::sharedUseInfo(); }
    QTemporaryDir home_;
};

} // namespace

TEST_F(UserInfoTest, PathIsInsideDocuments) {
    EXPECT_EQ(path(), home_.path() + "/Documents/UserInfo");
}

TEST_F(UserInfoTest, FirstSaveDropsEmptyAndNullEntries) {
    KuvoGlobal::saveUserInfo({{"id", 7}, {"token", "t1"}, {"nick_name", ""}, {"role", kNullField}});
    EXPECT_EQ(file(), (QVariantMap{{"id", 7}, {"token", "t1"}}));
    EXPECT_EQ(user().ID, QVariant(7));
    // The single "id" entry fills both fields.
    EXPECT_EQ(user().user_id, QVariant(7));
    EXPECT_EQ(user().nick_name, QVariant(QString("")));
    EXPECT_TRUE(platform::isNull(user().role));
}

TEST_F(UserInfoTest, MergeKeepsTheFilesOtherKeysAndRemovesEmptiedOnes) {
    KuvoGlobal::saveUserInfo(
        {{"id", 7}, {"token", "t1"}, {"nick_name", "Wang"}, {"role", "owner"}});
    KuvoGlobal::saveUserInfo({{"qxToken", "qx"}});
    // The text "7" counts as the same user as the stored number 7. Taken as another user, it would
    // have cost the file its token, qxToken and role.
    KuvoGlobal::saveUserInfo({{"id", "7"}, {"nick_name", ""}});
    const QVariantMap stored = file();
    EXPECT_EQ(stored.value("token"), QVariant("t1"));
    EXPECT_EQ(stored.value("qxToken"), QVariant("qx"));
    EXPECT_EQ(stored.value("role"), QVariant("owner"));
    EXPECT_FALSE(stored.contains("nick_name"));
    EXPECT_EQ(user().nick_name, QVariant(QString("")));
}

TEST_F(UserInfoTest, AnotherUserLeavesNothingOfThePreviousOne) {
    KuvoGlobal::saveUserInfo(
        {{"id", 7}, {"token", "t1"}, {"nick_name", "Wang"}, {"role", "owner"}});
    KuvoGlobal::saveUserInfo({{"qxToken", "qx7"}});
    KuvoGlobal::saveUserInfo({{"id", 8}, {"token", "t2"}});
    EXPECT_EQ(file(), (QVariantMap{{"id", 8}, {"token", "t2"}}));
    // Invalid, not empty: the second user's data never had these keys, and the first user's values
    // must not show through.
    EXPECT_FALSE(user().nick_name.isValid());
    EXPECT_FALSE(user().role.isValid());
    EXPECT_FALSE(user().qxToken.isValid());
    EXPECT_EQ(user().token, QVariant("t2"));
}

TEST_F(UserInfoTest, ClearLeavesOnlyAnEmptyToken) {
    KuvoGlobal::saveUserInfo({{"id", 7}, {"token", "t1"}, {"nick_name", "Wang"}});
    KuvoGlobal::clearUserInfo();
    // Unlike a save, clearing does write an empty value. After a restore the token is therefore an
    // empty text rather than an invalid one.
    EXPECT_EQ(file(), (QVariantMap{{"token", ""}}));
    EXPECT_EQ(user().token, QVariant(QString("")));
    EXPECT_EQ(user().nick_name, QVariant("Wang")); // memory keeps the rest until the next fill
    EXPECT_FALSE(user().isLoggedIn());

    // The next launch restores only what the file holds.
    user() = KuvoUserModles();
    KuvoGlobal::restoreUserInfo();
    EXPECT_EQ(user().token, QVariant(QString("")));
    EXPECT_FALSE(user().nick_name.isValid());
}

TEST_F(UserInfoTest, RoundTripsNestedNullsAndControlCharacters) {
    // Nulls are dropped only at the top level; the one inside the medal has to survive. The tab as
    // signature is not empty either, so it is stored.
    const QVariantList medals{QVariantMap{{"name", QString("a\x01\n\"b")}, {"intro", kNullField}}};
    KuvoGlobal::saveUserInfo({{"id", 7}, {"token", "t"}, {"medals", medals}, {"signature", "\t"}});
    user() = KuvoUserModles();
    KuvoGlobal::restoreUserInfo();
    ASSERT_TRUE(user().medalArray.has_value());
    ASSERT_EQ(user().medalArray->size(), 1u);
    EXPECT_EQ(user().medalArray->at(0).name, QVariant(QString("a\x01\n\"b")));
    EXPECT_TRUE(platform::isNull(user().medalArray->at(0).intro));
    EXPECT_EQ(user().signature, QVariant("\t"));
    EXPECT_EQ(user().token, QVariant("t"));
}

TEST_F(UserInfoTest, UnreadableFileCountsAsEmptyAndIsRewritten) {
    // Three ways to be unusable: no JSON, JSON that is not an object, and an empty file. None may
    // block the next save.
    for (const QByteArray& garbage : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray()}) {
        writeRaw(garbage);
        EXPECT_TRUE(KuvoGlobal::readUserInfo().isEmpty());
        KuvoGlobal::saveUserInfo({{"token", "t"}});
        EXPECT_EQ(file(), (QVariantMap{{"token", "t"}})) << garbage.constData();
    }
}

TEST_F(UserInfoTest, FileIsReadableByTheOwnerOnly) {
    KuvoGlobal::saveUserInfo({{"token", "secret"}});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The mask removes the file type bits from the mode. 0600 lets only the owner read and write,
    // which matters because the file holds the token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Nothing was saved in this test's folder, so there is no file, and that must not wipe what memory
// holds.
TEST_F(UserInfoTest, RestoreWithoutFileChangesNothing) {
    user().nick_name = "kept";
    KuvoGlobal::restoreUserInfo();
    EXPECT_EQ(user().nick_name, QVariant("kept"));
}
