// kuvo-seedchat as `make run` runs it: a sandbox of its own each time (new ports, the file
// server's included), the client's store under one home kept from run to run.
#include "FileServer.h"
#include "MediaTestbed.h"
#include "Sandbox.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sqlite3.h>

using testbed::FakeAppServer;
using testbed::MediaTestbed;
using testbed::MessagingServer;
using testbed::Sandbox;

namespace {

// One row of the chat as the store holds it.
struct SeedChatRow {
    std::string content;
    int readStatus = 0;
    int unread = 0; // the mark the unread counts read: 0 counts
    bool operator==(const SeedChatRow&) const = default;
};

void PrintTo(const SeedChatRow& row, std::ostream* out) {
    *out << "{read " << row.readStatus << ", unread mark " << row.unread << ", "
         << row.content.substr(0, 120) << (row.content.size() > 120 ? "...}" : "}");
}

class SeedChatRuns : public testing::Test {
protected:
    // One `make run`'s servers: the sandbox with its messaging server and file server.
    struct Run {
        FakeAppServer server;
        MessagingServer messaging;
        std::unique_ptr<MediaTestbed> media = std::make_unique<MediaTestbed>(messaging);
        std::unique_ptr<Sandbox> sandbox;
        Run() {
            EXPECT_TRUE(server.start());
            sandbox = std::make_unique<Sandbox>(
                server, [](const QString&) {}, &messaging);
            media->files.Put(Sandbox::ReplierPictureKey,
                             Sandbox::replierPicturePng().toStdString());
        }
        std::string pictureUrl() const {
            return media->files.DownloadUrl(Sandbox::ReplierPictureKey);
        }
        QString idOf(const char* phone) {
            return Sandbox::userId(sandbox->accounts()[QLatin1String(phone)]);
        }
    };

    // Runs kuvo-seedchat against the run's servers, as scripts/run does; its standard output
    // (empty when it failed).
    QString seed(Run& run) {
        QProcess seeder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KUVO_HOME", home.path());
        environment.insert("KUVO_QX_NAV_URL", QString::fromStdString(run.messaging.LookupUrl()));
        seeder.setProcessEnvironment(environment);
        seeder.start(QStringLiteral(KUVO_SEEDCHAT_PROGRAM),
                     {"--token", run.sandbox->messagingTokenFor(Sandbox::DemoPhone), "--partner",
                      run.idOf(Sandbox::ReplierPhone), "--picture-url",
                      QString::fromStdString(run.pictureUrl())});
        if (!seeder.waitForStarted(10000))
            return {};
        // The sandbox answers on this thread (the replier, the app server): it keeps turning.
        // A run takes seconds, a quarter of a minute on a machine shared with many tests;
        // the case's three runs with their bounds keep within the case's.
        QElapsedTimer waited;
        waited.start();
        while (seeder.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
            QEventLoop loop;
            QObject::connect(&seeder, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (seeder.state() != QProcess::NotRunning) {
            seeder.kill();
            seeder.waitForFinished(5000);
            ADD_FAILURE() << "kuvo-seedchat did not end within 60 s";
            return {};
        }
        const QString out = QString::fromUtf8(seeder.readAllStandardOutput());
        EXPECT_EQ(seeder.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(seeder.exitCode(), 0)
            << out.toStdString() << seeder.readAllStandardError().right(2000).toStdString();
        return out;
    }

    // The demo account's rows of its chat with the replier, by id, read from the store file
    // (read-only).
    std::map<int64_t, SeedChatRow> chatRows(const QString& demoId, const QString& partner) {
        std::map<int64_t, SeedChatRow> rows;
        QString file;
        QDirIterator files(home.path(), {"storage"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (QFileInfo(path).dir().dirName() == demoId)
                file = path;
        }
        EXPECT_FALSE(file.isEmpty()) << "no store of the demo account";
        sqlite3* db = nullptr;
        if (file.isEmpty() || sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                                              nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            ADD_FAILURE() << "cannot open " << file.toStdString();
            return rows;
        }
        sqlite3_stmt* st = nullptr;
        const char* sql = "SELECT id, content, read_status, extra_column1 FROM QXT_MESSAGE "
                          "WHERE target_id = ? AND category_id = 1";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        const QByteArray target = partner.toUtf8();
        sqlite3_bind_text(st, 1, target.constData(), int(target.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            SeedChatRow& row = rows[sqlite3_column_int64(st, 0)];
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            row.content = text ? text : "";
            row.readStatus = sqlite3_column_int(st, 2);
            row.unread = sqlite3_column_int(st, 3);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    static int unreadOf(const std::map<int64_t, SeedChatRow>& rows) {
        int n = 0;
        for (const auto& [id, row] : rows)
            n += row.unread == 0;
        return n;
    }
    // The picture addresses of the rows that carry one, by id.
    static std::map<int64_t, std::string> picturesOf(const std::map<int64_t, SeedChatRow>& rows) {
        std::map<int64_t, std::string> pictures;
        for (const auto& [id, row] : rows) {
            const QString uri = QJsonDocument::fromJson(QByteArray::fromStdString(row.content))
                                    .object()
                                    .value("imageUri")
                                    .toString();
            if (!uri.isEmpty())
                pictures[id] = uri.toStdString();
        }
        return pictures;
    }

    QTemporaryDir home;
};

} // namespace

// A run after the first finds the chat in the store and leaves it as the user left it: its
// unread lines stay unread and nothing else changes, but for the seeded pictures' address,
// which follows the file server of the run (the earlier run's port is gone).
TEST_F(SeedChatRuns, ALaterRunLeavesTheChatUnreadAndMovesOnlyThePictures) {
    ASSERT_TRUE(home.isValid());
    std::map<int64_t, SeedChatRow> seeded;
    QString demo, partner;
    {
        Run first;
        demo = first.idOf(Sandbox::DemoPhone);
        partner = first.idOf(Sandbox::ReplierPhone);
        ASSERT_TRUE(seed(first).contains("seeded the chat with the replier"));
        seeded = chatRows(demo, partner);
        ASSERT_GT(unreadOf(seeded), 40) << "the replier's lines are unread once seeded";
        const auto pictures = picturesOf(seeded);
        ASSERT_EQ(pictures.size(), 2u) << "the picture and the card";
        for (const auto& [id, url] : pictures)
            EXPECT_EQ(url, first.pictureUrl());
    }

    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        Run later;
        ASSERT_EQ(later.idOf(Sandbox::DemoPhone), demo);
        ASSERT_EQ(later.idOf(Sandbox::ReplierPhone), partner);
        ASSERT_TRUE(seed(later).contains("the chat with the replier is in the store already"));
        const std::map<int64_t, SeedChatRow> now = chatRows(demo, partner);
        EXPECT_EQ(unreadOf(now), unreadOf(seeded)) << "a later run marked the chat read";
        const auto pictures = picturesOf(now);
        ASSERT_EQ(pictures.size(), 2u);
        for (const auto& [id, url] : pictures)
            EXPECT_EQ(url, later.pictureUrl()) << "message " << id;
        // Every row as it was, the pictures' rows but for their address.
        ASSERT_EQ(now.size(), seeded.size());
        for (const auto& [id, row] : seeded) {
            ASSERT_TRUE(now.count(id)) << "message " << id;
            SeedChatRow expected = row;
            if (pictures.count(id)) {
                const std::string from = picturesOf({{id, row}}).at(id);
                expected.content.replace(expected.content.find(from), from.size(),
                                         later.pictureUrl());
            }
            EXPECT_EQ(now.at(id), expected) << "message " << id;
        }
        seeded = now;
    }
}
