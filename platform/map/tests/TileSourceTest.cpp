#include "TileSource.h"

#include "BackgroundHold.h"
#include "CaseInAChild.h"
#include "Dispatch.h"
#include "HostilePictures.h"
#include "PlaceFakeServer.h"
#include "TileCacheFolder.h"
#include "WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using testbed::PlaceFakeServer;

namespace {

using maptest::TileCacheFolder;
using maptest::waitUntil;

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A tile with something on it, so that its PNG has some body to cut.
QByteArray tilePng(int width = 256, int height = 256) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * y * 7) % 256, (x ^ y) & 255, (x * 13 + y * 31) % 256));
    return png(image);
}

// One bit a pixel: a few kilobytes whose header claims a picture of millions of pixels.
QByteArray claimingPng(int width, int height) {
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    return png(image);
}

QByteArray response(const QByteArray& body, const QByteArray& head = "200 OK",
                    const QByteArray& headers = {}) {
    return "HTTP/1.1 " + head + "\r\nContent-Type: image/png\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// The body in chunks of `size` bytes, as a server sends what it does not know the length of.
QByteArray chunked(const QByteArray& body, int size) {
    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: "
                       "chunked\r\nConnection: close\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray chunk = body.mid(at, size);
        reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

// A tile server on a thread of its own, so that it answers whatever the main thread is doing:
// every tile is the same PNG, on connections kept open unless `closeAfterEachReply`, which
// closes each one after its reply without saying so beforehand. Counts the connections.
class ThreadedTileServer : public QObject {
public:
    ThreadedTileServer(QByteArray tile, bool closeAfterEachReply)
        : m_tile(std::move(tile)), m_close(closeAfterEachReply) {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_server = new QTcpServer(this);
                m_server->listen(QHostAddress::LocalHost);
                connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedTileServer() override {
        QMetaObject::invokeMethod(
            this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString tileTemplate() const {
        return QStringLiteral("http://127.0.0.1:%1/t/{z}/{x}/{y}.png").arg(m_port);
    }
    std::atomic<int> connections{0};
    std::atomic<int> requests{0};

private:
    void accept() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            ++connections;
            auto pending = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                *pending += socket->readAll();
                qsizetype end;
                while ((end = pending->indexOf("\r\n\r\n")) >= 0) {
                    pending->remove(0, end + 4);
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(m_tile.size()) + "\r\n\r\n" + m_tile);
                    if (m_close) {
                        socket->disconnectFromHost();
                        return;
                    }
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    QByteArray m_tile;
    bool m_close;
    QThread m_thread;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
};

// A tile server on loopback that answers each request with the raw bytes the test chose for
// its path, then closes the connection.
class RawTileServer {
public:
    using Answer = std::function<QByteArray(const QString& path)>;
    RawTileServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto got = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, got] {
                    *got += socket->readAll();
                    if (!got->contains("\r\n\r\n"))
                        return;
                    const QString path = QString::fromLatin1(got->split(' ').value(1));
                    got->clear();
                    paths << path;
                    socket->write(answer(path));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    QString tileTemplate() const { return url("/t/{z}/{x}/{y}.png"); }

    Answer answer;
    QStringList paths;

private:
    QTcpServer m_server;
};

// A file's or folder's permission bits.
unsigned mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

struct TileCase {
    const char* what;
    std::function<QByteArray(const RawTileServer&)> reply;
    bool tile;
};

} // namespace

// Whatever a tile server sends, only a tile within the caps is decoded, drawn and kept: the
// pixels its header claims, its bytes announced or arriving, where a redirect leads, and a
// reply cut short.
TEST(TileSourceReplies, OnlyTilesWithinTheCapsAreKept) {
    QTemporaryDir files;
    const QString localTile = files.filePath("local.png");
    {
        QFile file(localTile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tilePng());
    }
    const QByteArray good = tilePng();
    const QByteArray padded = good + QByteArray(TileSource::kMaxTileBytes, ' ');
    const TileCase cases[] = {
        {"a tile of 256 x 256", [&](const RawTileServer&) { return response(good); }, true},
        {"a tile of 1024 x 1024",
         [](const RawTileServer&) { return response(tilePng(1024, 1024)); }, true},
        {"a PNG claiming 5600 x 5600",
         [](const RawTileServer&) { return response(claimingPng(5600, 5600)); }, false},
        {"a PNG of 1025 x 16", [](const RawTileServer&) { return response(claimingPng(1025, 16)); },
         false},
        {"a PNG of 16 x 4000", [](const RawTileServer&) { return response(claimingPng(16, 4000)); },
         false},
        {"a tile with more bytes after it than a tile may have, announced",
         [&](const RawTileServer&) { return response(padded); }, false},
        {"the same without a length, the connection's end ending it",
         [&](const RawTileServer&) {
             return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" +
                    padded;
         },
         false},
        {"a redirect to a file on this machine",
         [&](const RawTileServer&) {
             return response({}, "302 Found",
                             "Location: " + QUrl::fromLocalFile(localTile).toEncoded() + "\r\n");
         },
         false},
        {"a redirect to ftp",
         [](const RawTileServer&) {
             return response({}, "302 Found", "Location: ftp://127.0.0.1/t/1/0/0.png\r\n");
         },
         false},
        {"a redirect to data",
         [&](const RawTileServer&) {
             return response({}, "301 Moved Permanently",
                             "Location: data:image/png;base64," + good.toBase64() + "\r\n");
         },
         false},
        {"a redirect to another tile address on the web",
         [](const RawTileServer& server) {
             return response({}, "302 Found", "Location: " + server.url("/good").toUtf8() + "\r\n");
         },
         true},
        {"a tile sent in chunks", [&](const RawTileServer&) { return chunked(good, 1000); }, true},
        {"chunks adding up to more than a tile may have",
         [&](const RawTileServer&) { return chunked(padded, 64 * 1024); }, false},
        {"one chunk of more than a tile may have",
         [&](const RawTileServer&) {
             return QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") +
                    QByteArray::number(padded.size(), 16) + "\r\n" + padded + "\r\n0\r\n\r\n";
         },
         false},
        // Tiles are asked for as they are: a reply within the cap never unpacks to more.
        {"a tile sent deflated, though not asked so",
         [&](const RawTileServer&) {
             return response(qCompress(good).mid(4), "200 OK", "Content-Encoding: deflate\r\n");
         },
         false},
        {"a 404", [](const RawTileServer&) { return response("no such tile", "404 Not Found"); },
         false},
        {"the connection closed halfway",
         [&](const RawTileServer&) { return response(good).chopped(good.size() / 2); }, false},
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.what);
        RawTileServer server;
        server.answer = [&](const QString& path) {
            return path == "/good" ? response(good) : c.reply(server);
        };
        TileCacheFolder cache;
        TileSource tiles(server.tileTemplate(), cache.path());
        std::optional<bool> finished;
        QObject::connect(&tiles, &TileSource::tileFinished,
                         [&](int, int, int, bool ok) { finished = ok; });
        EXPECT_TRUE(tiles.tile(3, 2, 1).isNull());
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
        EXPECT_EQ(*finished, c.tile);
        EXPECT_EQ(!tiles.tile(3, 2, 1).isNull(), c.tile);
        EXPECT_EQ(tiles.state(3, 2, 1),
                  c.tile ? TileSource::State::Ready : TileSource::State::Failed);
        TileSource::waitForCacheWrites(); // kept on the disk after it is shown
        EXPECT_EQ(QFileInfo::exists(tiles.cachePath(3, 2, 1)), c.tile);
        EXPECT_EQ(tiles.requestsSent(), 1);
    }
}

// A compressed drawing within a tile's bytes that would inflate to hundreds of megabytes is no
// tile: refused from its first bytes, before anything is inflated, the process's memory barely
// moved, and nothing kept. A tile is a PNG (or a JPEG), whatever else Qt could read. Nor is a
// JPEG of a tile's size made of thousands of scans, which costs seconds to decode: refused
// from its markers before it is decoded.
TEST(TileSourceReplies, PicturesCostlierThanTheirSizeAreNoTilesAndTakeNoMemory) {
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"an inflating drawing", kuvotest::inflatingDrawing()},
        {"a JPEG of 3,000 scans", kuvotest::manyScanJpeg(TileSource::kMaxTileSide, 2990)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.bytes.size(), TileSource::kMaxTileBytes);
        RawTileServer server;
        server.answer = [&](const QString&) { return response(c.bytes); };
        TileCacheFolder cache;
        TileSource tiles(server.tileTemplate(), cache.path());
        std::optional<bool> finished;
        QObject::connect(&tiles, &TileSource::tileFinished,
                         [&](int, int, int, bool ok) { finished = ok; });
        kuvotest::PeakMemory peak;
        tiles.tile(3, 2, 1);
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }, 60000));
        TileSource::waitForCacheWrites();
        const qint64 grown = peak.grown();
        EXPECT_FALSE(*finished);
        EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
        EXPECT_EQ(tiles.state(3, 2, 1), TileSource::State::Failed);
        EXPECT_FALSE(QFileInfo::exists(tiles.cachePath(3, 2, 1)));
    }
}

// A tile cut short anywhere before its last chunk (which holds no pixels) is no tile; a length
// that says so gives the network no failure to find, so it is the decoder that refuses it.
TEST(TileSourceReplies, ATileCutShortAnywhereIsNoTile) {
    const QByteArray good = tilePng();
    ASSERT_GT(good.size(), 2000);
    std::vector<int> cuts;
    for (int n = 0; n < 80; ++n) // the signature and the header, byte by byte
        cuts.push_back(n);
    for (int n = 80; n < good.size() - 12; n += good.size() / 40) // and through the pixels
        cuts.push_back(n);
    cuts.push_back(int(good.size()) - 13);
    RawTileServer server;
    server.answer = [&](const QString& path) {
        const int x = path.section('/', 3, 3).toInt();
        return response(good.left(cuts.at(size_t(x))));
    };
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int finished = 0, ok = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool good) {
        ++finished;
        ok += good;
    });
    const int z = 8; // room for every cut in one row
    // A few at a time: a source keeps only so many tiles waiting for their turn.
    for (size_t x = 0; x < cuts.size(); ++x) {
        tiles.tile(z, int(x), 0);
        if (x % 8 == 7 || x + 1 == cuts.size()) {
            ASSERT_TRUE(waitUntil([&] { return finished == int(x) + 1; }));
        }
    }
    EXPECT_EQ(ok, 0);
    TileSource::waitForCacheWrites();
    for (size_t x = 0; x < cuts.size(); ++x) {
        EXPECT_TRUE(tiles.tile(z, int(x), 0).isNull()) << "cut at " << cuts[x];
        EXPECT_FALSE(QFileInfo::exists(tiles.cachePath(z, int(x), 0))) << "cut at " << cuts[x];
    }
}

// A fetched tile is decoded on the background queue, as is one read from the disk: while that
// queue is busy the main thread goes on (the next tiles are asked for) and nothing is ready.
TEST(TileSourceReplies, TilesAreDecodedOffTheMainThread) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int finished = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool ok) {
        EXPECT_TRUE(ok);
        ++finished;
    });
    const int z = 12, x0 = 3372, y0 = 1552, count = 12; // more than the loads at once
    {
        BackgroundHold hold;
        ASSERT_TRUE(hold.holding());
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(tiles.tile(z, x0 + i % 4, y0 + i / 4).isNull());
        // The ones that waited went out as the first replies came in.
        ASSERT_TRUE(waitUntil([&] { return tiles.requestsSent() == count; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(finished, 0);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(tiles.state(z, x0 + i % 4, y0 + i / 4), TileSource::State::Loading);
        hold.release();
        ASSERT_TRUE(waitUntil([&] { return finished == count; }));
    }
    for (int i = 0; i < count; ++i)
        EXPECT_FALSE(tiles.tile(z, x0 + i % 4, y0 + i / 4).isNull());
    TileSource::waitForCacheWrites(); // on the disk once shown

    // From the disk, the same way.
    TileSource again(server.tileTemplate(), cache.path());
    int fromDisk = 0;
    QObject::connect(&again, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { fromDisk += ok; });
    {
        BackgroundHold hold;
        ASSERT_TRUE(hold.holding());
        EXPECT_TRUE(again.tile(z, x0, y0).isNull());
        QCoreApplication::processEvents();
        EXPECT_EQ(again.state(z, x0, y0), TileSource::State::Loading);
        hold.release();
        ASSERT_TRUE(waitUntil([&] { return fromDisk == 1; }));
    }
    EXPECT_FALSE(again.tile(z, x0, y0).isNull());
    EXPECT_EQ(again.requestsSent(), 0);

    // A broken file on the disk is fetched again.
    QFile broken(again.cachePath(z, x0 + 1, y0));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a tile");
    broken.close();
    EXPECT_TRUE(again.tile(z, x0 + 1, y0).isNull());
    ASSERT_TRUE(waitUntil([&] { return fromDisk == 2; }));
    EXPECT_EQ(again.requestsSent(), 1);
    EXPECT_FALSE(again.tile(z, x0 + 1, y0).isNull());
}

// A tile is fetched, decoded and kept on the disk without the main thread: while it is busy
// (here, not turning its event loop at all) the tiles still come in, and it only takes them.
TEST(TileSourceReplies, TilesComeInWhileTheMainThreadIsBusy) {
    ThreadedTileServer server(tilePng(), false);
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int ready = 0;
    QObject::connect(&tiles, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { ready += ok; });
    const int z = 12, x0 = 3372, y0 = 1552, count = 4;
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(tiles.tile(z, x0 + i, y0).isNull());
    // No event loop turns here: the main thread is blocked in this wait.
    QElapsedTimer waited;
    waited.start();
    int onDisk = 0;
    // Generous: the disk's writer runs only on a CPU nothing else wants.
    while (onDisk < count && waited.elapsed() < 30000) {
        QThread::msleep(5);
        onDisk = 0;
        for (int i = 0; i < count; ++i)
            onDisk += QFileInfo::exists(tiles.cachePath(z, x0 + i, y0));
    }
    EXPECT_EQ(onDisk, count);
    EXPECT_EQ(ready, 0); // handed to the main thread, which has not looked yet
    ASSERT_TRUE(waitUntil([&] { return ready == count; }));
    EXPECT_EQ(tiles.requestsSent(), count);
}

// Tiles go on the connections kept from the tiles before; one the server closed meanwhile
// without a word is found closed and the tile asked again on a new one.
TEST(TileSourceReplies, KeptConnectionsCarryTheNextTiles) {
    for (const bool serverCloses : {false, true}) {
        SCOPED_TRACE(serverCloses ? "the server closes each one" : "the server keeps them");
        ThreadedTileServer server(tilePng(), serverCloses);
        TileCacheFolder cache;
        TileSource tiles(server.tileTemplate(), cache.path());
        int finished = 0, ready = 0;
        QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool ok) {
            ++finished;
            ready += ok;
        });
        const int z = 12, x0 = 3372, y0 = 1552, rounds = 6, perRound = 3;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < perRound; ++i)
                tiles.tile(z, x0 + i, y0 + round);
            ASSERT_TRUE(waitUntil([&] { return finished == (round + 1) * perRound; }));
        }
        EXPECT_EQ(ready, rounds * perRound);
        EXPECT_EQ(tiles.requestsSent(), rounds * perRound);
        if (!serverCloses) {
            // No more connections than the source fetches at once, fewer than its tiles.
            EXPECT_LE(server.connections.load(), TileSource::kMaxFetchesAtOnce);
            EXPECT_GT(server.requests.load(), TileSource::kMaxFetchesAtOnce);
        }
    }
}

// A server that takes the request and says nothing leaves the tile missing once the wait for
// its next bytes is over, as does one that stops halfway.
TEST(TileSourceReplies, AServerGoneQuietLeavesTheTileMissing) {
    TileSource::setTimeout(300);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            held.emplace_back(socket);
            // Half a reply, then nothing more, on the second connection.
            if (held.size() == 2)
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n\x89PNG");
        }
    });
    TileCacheFolder cache;
    TileSource tiles(
        QStringLiteral("http://127.0.0.1:%1/t/{z}/{x}/{y}.png").arg(silent.serverPort()),
        cache.path());
    std::vector<bool> finished;
    QObject::connect(&tiles, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { finished.push_back(ok); });
    tiles.tile(12, 3372, 1552);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    tiles.tile(12, 3373, 1552);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    TileSource::setTimeout(15000);
    EXPECT_EQ(finished, (std::vector<bool>{false, false}));
    EXPECT_EQ(tiles.state(12, 3372, 1552), TileSource::State::Failed);
}

// A disk slow to take the tiles never holds them back from the map: while no write gets
// through, more tiles than the background queue has threads are still decoded and ready, and
// they reach the disk once it takes them.
TEST(TileSourceReplies, ASlowDiskDoesNotHoldTilesBack) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int ready = 0;
    QObject::connect(&tiles, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { ready += ok; });
    const int z = 12, x0 = 3372, y0 = 1552;
    const int count = std::min(2 * QThread::idealThreadCount() + 2, 60);
    TileSource::setCacheWritesHeld(true);
    for (int i = 0; i < count; ++i)
        tiles.tile(z, x0 + i % 8, y0 + i / 8);
    const bool allReady = waitUntil([&] { return ready == count; }, 20000);
    int onDisk = 0;
    for (int i = 0; i < count; ++i)
        onDisk += QFileInfo::exists(tiles.cachePath(z, x0 + i % 8, y0 + i / 8));
    TileSource::setCacheWritesHeld(false);
    ASSERT_TRUE(allReady) << ready << " of " << count << " tiles ready";
    EXPECT_EQ(onDisk, 0);
    TileSource::waitForCacheWrites();
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(QFileInfo::exists(tiles.cachePath(z, x0 + i % 8, y0 + i / 8))) << i;
}

// A source that goes while its tiles are being decoded hears nothing of them.
TEST(TileSourceReplies, ASourceGoneWhileDecodingIsLeftAlone) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    TileCacheFolder cache;
    BackgroundHold hold;
    ASSERT_TRUE(hold.holding());
    auto tiles = std::make_unique<TileSource>(server.tileTemplate(), cache.path());
    for (int i = 0; i < 9; ++i)
        tiles->tile(12, 3372 + i, 1552);
    ASSERT_TRUE(waitUntil([&] { return tiles->requestsSent() == 9; }));
    tiles.reset();
    hold.release();
    BackgroundQueue::waitForDone();
    QCoreApplication::processEvents();
    SUCCEED(); // under the sanitizers: nothing touched the source after it went
}

// Past the tiles a source keeps in memory, those drawn least lately go; the ones just drawn
// stay, so that the map on screen does not lose its tiles for a frame.
TEST(TileSourceReplies, MemoryKeepsTheTilesDrawnLast) {
    TileCacheFolder cache;
    // Nobody listens there: every tile comes from the disk.
    TileSource tiles(QStringLiteral("http://127.0.0.1:9/t/{z}/{x}/{y}.png"), cache.path());
    const QByteArray bytes = tilePng(16, 16);
    const int z = 12, count = 601; // one past what is kept
    for (int x = 0; x < count; ++x) {
        QFile file(tiles.cachePath(z, x, 0));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    int ready = 0;
    QObject::connect(&tiles, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { ready += ok; });
    for (int x = 0; x < count; ++x) {
        tiles.tile(z, x, 0);
        if (x % 50 == 49 || x + 1 == count) {
            ASSERT_TRUE(waitUntil([&] { return ready == x + 1; }));
        }
    }
    EXPECT_EQ(tiles.requestsSent(), 0);
    EXPECT_EQ(tiles.state(z, count - 1, 0), TileSource::State::Ready);
    EXPECT_EQ(tiles.state(z, count - 2, 0), TileSource::State::Ready);
    EXPECT_EQ(tiles.state(z, count / 2 + 1, 0), TileSource::State::Ready);
    EXPECT_EQ(tiles.state(z, 0, 0), TileSource::State::Missing);
}

// The writer makes a tile's folders once; whatever became of them since (the caches cleared,
// a write cut short before it was renamed), the next tile still reaches the disk, owner-only,
// and nothing is left aside.
TEST(TileSourceReplies, TilesReachTheDiskWhateverBecameOfTheirFolder) {
    PlaceFakeServer server;
    ASSERT_TRUE(server.start());
    TileCacheFolder cache;
    TileSource tiles(server.tileTemplate(), cache.path());
    int finished = 0;
    QObject::connect(&tiles, &TileSource::tileFinished, [&](int, int, int, bool) { ++finished; });
    const int z = 12, x = 3372, y0 = 1552;
    const auto keep = [&](int y) {
        const int before = finished;
        tiles.tile(z, x, y);
        EXPECT_TRUE(waitUntil([&] { return finished == before + 1; }));
        TileSource::waitForCacheWrites();
    };
    keep(y0); // the folders are made
    const QString column = QFileInfo(tiles.cachePath(z, x, y0)).path();
    const struct {
        const char* what;
        std::function<void(int y)> before;
    } cases[] = {
        {"nothing changed", [](int) {}},
        {"the caches cleared", [&](int) { ASSERT_TRUE(QDir(cache.path()).removeRecursively()); }},
        {"the column removed", [&](int) { ASSERT_TRUE(QDir(column).removeRecursively()); }},
        {"a write cut short",
         [&](int y) {
             QFile part(tiles.cachePath(z, x, y) + ".part");
             ASSERT_TRUE(part.open(QIODevice::WriteOnly));
             part.write("half a tile");
         }},
    };
    int y = y0 + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before(y);
        keep(y);
        const QFileInfo file(tiles.cachePath(z, x, y));
        EXPECT_TRUE(file.exists());
        EXPECT_EQ(mode(file.filePath()), 0600);
        EXPECT_EQ(mode(column), 0700);
        EXPECT_FALSE(QFileInfo::exists(file.filePath() + ".part"));
        TileSource again(server.tileTemplate(), cache.path());
        again.tile(z, x, y); // read from the disk
        EXPECT_TRUE(waitUntil([&] { return again.state(z, x, y) == TileSource::State::Ready; }));
        EXPECT_EQ(again.requestsSent(), 0);
        ++y;
    }
}

namespace {
QTemporaryDir* g_exitCache = nullptr;
}

// The process ends while a tile waits for the writer (the disk busy, here held): the writer
// finishes it with everything it uses still there. Checked in a process of its own, which
// ends through exit(), the disk let go only after the objects made after the writer are gone.
TEST(TileSourceDeathTest, ATileStillToWriteAtTheProcessExitEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_exitCache = new QTemporaryDir;
            std::atexit([] { delete g_exitCache; }); // last, once the writer is done
            {
                // Qt keeps what a waiting lock needs in a list of its own, made at the first
                // wait: made here, it outlasts the held tile below.
                QReadWriteLock lock;
                lock.lockForWrite();
                std::thread([&] { lock.tryLockForRead(1); }).join();
                lock.unlock();
            }
            TileSource::waitForCacheWrites(); // the writer is there from now on
            std::atexit([] { TileSource::setCacheWritesHeld(false); });
            auto* server = new PlaceFakeServer;
            if (!server->start())
                std::exit(2);
            auto* tiles = new TileSource(server->tileTemplate(), g_exitCache->path());
            int finished = 0;
            QObject::connect(tiles, &TileSource::tileFinished,
                             [&](int, int, int, bool) { ++finished; });
            // One tile written whole, so that all the writer uses is made; then one held.
            tiles->tile(12, 3372, 1552);
            if (!waitUntil([&] { return finished == 1; }, 20000))
                std::exit(3);
            TileSource::waitForCacheWrites();
            TileSource::setCacheWritesHeld(true);
            tiles->tile(12, 3372, 1553);
            if (!waitUntil([&] { return finished == 2; }, 20000))
                std::exit(4);
            BackgroundQueue::waitForDone(); // the tile is handed to the writer
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

#ifdef __linux__
// The window closes with many fetched tiles still to be written, while every core of the
// machine is busy with other work: the process ends soon after, status 0. The writer is no
// thread a busy machine starves (the end waits for the write under way), and the writes that
// have not begun by then are dropped, since a tile on the disk is only a copy. The case runs
// again in a child, which stamps the moment its test ends (main then takes the program down).
TEST(TileSourceExit, TheEndWaitsForNoQueueOfTileWritesOnABusyMachine) {
    const kuvotest::EndTiming timing("kuvo-tile-writes-exit", "KUVO_TILE_WRITES_EXIT_CHILD");
    if (!timing.inChild()) {
        // The child fetches hundreds of tiles before its end: a quarter of a minute on a busy
        // machine, more than a minute when its cores are shared with many other tests.
        const double seconds = timing.secondsToEnd(
            "TileSourceExit.TheEndWaitsForNoQueueOfTileWritesOnABusyMachine", 170);
        EXPECT_GE(seconds, 0);
        // A writer starved by the busy cores took far longer over its queue.
        EXPECT_LT(seconds, kuvotest::EndTiming::kPromptEndSeconds);
        return;
    }
    static auto* server = new PlaceFakeServer; // to the end of the child
    ASSERT_TRUE(server->start());
    static auto* tiles =
        new TileSource(server->tileTemplate(), QString::fromStdString(timing.path("tiles")));
    int ready = 0;
    QObject::connect(tiles, &TileSource::tileFinished,
                     [&](int, int, int, bool ok) { ready += ok; });
    const int z = 14, x0 = 13490, y0 = 6208, count = 640;
    TileSource::setCacheWritesHeld(true);
    bool allReady = true;
    for (int row = 0; row < count / 16 && allReady; ++row) { // fewer than the fetches waiting
        for (int i = 0; i < 16; ++i)
            tiles->tile(z, x0 + i, y0 + row);
        allReady = waitUntil([&] { return ready == 16 * (row + 1); }, 20000);
    }
    BackgroundQueue::waitForDone(); // every tile handed to the writer
    // Other work takes every core, up to the process's end.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        std::thread([] {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }).detach();
    TileSource::setCacheWritesHeld(false);
    ASSERT_TRUE(allReady) << ready << " of " << count;
    ASSERT_TRUE(timing.stampEnd());
}
#endif
