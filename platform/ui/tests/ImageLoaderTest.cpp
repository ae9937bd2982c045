#include "ImageLoader.h"

#include "CaseInAChild.h"
#include "Dispatch.h"
#include "HostilePictures.h"
#include "LargePhotos.h"
#include "Paths.h"
#include "PngDecoder.h"
#include "PngKinds.h"
#include "QxPngFixtures.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using platform::ImageLoader;
using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

QColor colourOf(const QString& path) {
    // "/avatar/7.png" and the like: each number its own hue.
    const int n = path.section('/', -1).section('.', 0, 0).toInt();
    return QColor(QColor::fromHsv((n * 37) % 360, 200, 220).rgb());
}

QByteArray encodedAs(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A photo as a camera writes it: one scan, behind an EXIF block saying it was held turned right.
QByteArray cameraJpeg(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QByteArray plain = encodedAs(picture, "JPG");
    // "Exif\0\0", a little-endian TIFF header and one IFD holding Orientation 6.
    const QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0",
                          32);
    const int length = int(exif.size()) + 2;
    return plain.left(2) + "\xFF\xE1" + char(length >> 8) + char(length & 0xFF) + exif +
           plain.mid(2);
}

QByteArray pngOf(const QColor& colour, QSize size = QSize(8, 8)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return encodedAs(image, "PNG");
}

// A one-bit picture of 5000 x 5000: a few kilobytes that would decode to 100 MB.
QByteArray widePng() {
    static const QByteArray bytes = [] {
        QImage image(5000, 5000, QImage::Format_Mono);
        image.fill(1);
        return encodedAs(image, "PNG");
    }();
    return bytes;
}

// An image server on loopback: "/avatar/<n>.png" is a PNG of n's colour ("/large/<n>.png"
// one of 400 x 300), "/missing.png" a 404, "/text.png" a page that is no image,
// "/drawing.png" what the test puts in `drawing`. Paths put on hold answer only when released.
class ImageServer {
public:
    ImageServer() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    const QString path = QString::fromLatin1(buffer->split(' ').value(1));
                    buffer->clear();
                    ++requests[path];
                    if (held.contains(path))
                        waiting.insert(path, socket);
                    else
                        answer(socket, path);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    void release(const QString& path) {
        held.remove(path);
        for (QTcpSocket* socket : waiting.values(path))
            answer(socket, path);
        waiting.remove(path);
    }

    QSet<QString> held;
    QHash<QString, int> requests;
    QUrl redirectTo;    // where "/moved..." points
    QByteArray drawing; // what "/drawing.png" is

private:
    void answer(QTcpSocket* socket, const QString& path) {
        QByteArray status = "200 OK";
        QByteArray body;
        QByteArray extra;
        if (path == "/missing.png")
            status = "404 Not Found";
        else if (path == "/padded.png") // a small picture with bytes after it, past the cap
            body = pngOf(Qt::red) + QByteArray(ImageLoader::kMaxImageBytes, ' ');
        else if (path == "/wide.png") // few bytes, but more pixels than the cap
            body = widePng();
        else if (path.startsWith("/moved")) {
            status = "302 Found";
            extra = "Location: " + redirectTo.toEncoded() + "\r\n";
        } else if (path == "/text.png")
            body = "<html>not an image</html>";
        else if (path == "/drawing.png")
            body = drawing;
        else if (path.startsWith("/large/")) // 400 x 300
            body = pngOf(colourOf(path), QSize(400, 300));
        else
            body = pngOf(colourOf(path));
        socket->write("HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QTcpServer server_;
    QMultiHash<QString, QTcpSocket*> waiting;
};

// A decode at `shown`, from the picture's bytes or from the file holding them, and what it
// cost: this thread's CPU, and the most the process grew by meanwhile.
struct MeasuredDecode {
    QImage image;
    double cpu;
    qint64 grown;
};
MeasuredDecode decodeMeasured(const QByteArray& bytes, const QString& path, const QSize& shown,
                              bool fromFile) {
    kuvotest::PeakMemory peak;
    const double before = kuvotest::threadCpuSeconds();
    QImage image =
        fromFile ? ImageLoader::decodeFile(path, shown) : ImageLoader::decode(bytes, shown);
    const double cpu = kuvotest::threadCpuSeconds() - before;
    return {std::move(image), cpu, peak.grown()};
}

QColor shownColour(const QLabel* view) {
    const QPixmap pixmap = view->pixmap();
    if (pixmap.isNull())
        return {};
    return pixmap.toImage().pixelColor(0, 0);
}

QPixmap placeholder() {
    QPixmap p(8, 8);
    p.fill(Qt::lightGray);
    return p;
}

} // namespace

class ImageLoading : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("KUVO_HOME");
        qputenv("KUVO_HOME", home.path().toUtf8());
        loader = std::make_unique<ImageLoader>();
    }
    void TearDown() override {
        loader.reset();
        qputenv("KUVO_HOME", oldHome);
        UiTest::TearDown();
    }

    QTemporaryDir home;
    QByteArray oldHome;
    ImageServer server;
    std::unique_ptr<ImageLoader> loader;
};

TEST_F(ImageLoading, ThePlaceholderShowsUntilTheImageArrivesThenMemoryAndDiskServeIt) {
    QLabel first;
    QLabel second;
    const QUrl url = server.url("/avatar/7.png");
    server.held << "/avatar/7.png";
    loader->setImage(&first, url, placeholder());
    loader->setImage(&second, url, placeholder()); // one fetch for both
    EXPECT_EQ(shownColour(&first), QColor(Qt::lightGray));
    ASSERT_TRUE(driver->waitFor([&] { return server.requests.value("/avatar/7.png") == 1; }));
    server.release("/avatar/7.png");
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&second) == colourOf("/7.png"); }));
    EXPECT_EQ(shownColour(&first), colourOf("/7.png"));
    EXPECT_EQ(loader->fetchCount(), 1);
    EXPECT_TRUE(QFile::exists(ImageLoader::cachePath(url)));
    EXPECT_TRUE(ImageLoader::cachePath(url).startsWith(home.path() + "/Caches/images/"));

    // From memory at once; after a restart (a new loader) from the disk, without the network.
    QLabel third;
    loader->setImage(&third, url, placeholder());
    EXPECT_EQ(shownColour(&third), colourOf("/7.png"));
    // The disk's copy is read and decoded off the main thread: the placeholder shows first.
    loader = std::make_unique<ImageLoader>();
    QLabel fourth;
    loader->setImage(&fourth, url, placeholder());
    EXPECT_EQ(shownColour(&fourth), QColor(Qt::lightGray));
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&fourth) == colourOf("/7.png"); }));
    EXPECT_EQ(loader->fetchCount(), 0);
    EXPECT_EQ(server.requests.value("/avatar/7.png"), 1);
}

// Under the common umask 022 the app's folders (Documents, Caches, the image cache)
// are 0700 and the files it keeps there 0600: what was seen in a chat stays the user's.
TEST_F(ImageLoading, TheCacheAndTheAppFoldersAreTheUsersAlone) {
    const mode_t previous = umask(022);
    platform::Paths::documentsDirectory();
    QLabel label;
    const QUrl url = server.url("/avatar/3.png");
    loader->setImage(&label, url, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return QFile::exists(ImageLoader::cachePath(url)); }));
    ASSERT_TRUE(platform::Paths::writePrivateFile(home.path() + "/Caches/a/b/file", "x"));
    umask(previous);
    QStringList open;
    int seen = 0;
    QDirIterator it(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        struct stat st {};
        ASSERT_EQ(lstat(QFile::encodeName(info.filePath()).constData(), &st), 0);
        const unsigned mode = st.st_mode & 07777;
        ++seen;
        if (info.isDir() ? mode != 0700 : mode != 0600)
            open << info.filePath().mid(home.path().size()) + " " + QString::number(mode, 8);
    }
    EXPECT_GE(seen, 7); // Documents, Caches, images, the picture, a, b, file
    EXPECT_TRUE(open.isEmpty()) << open.join(", ").toStdString();
}

// The caches may be emptied under a running loader (the settings clear them): the next
// picture is kept again, in a folder that is the user's alone.
TEST_F(ImageLoading, EmptiedCachesAreFilledAgain) {
    QLabel first;
    const QUrl one = server.url("/avatar/4.png");
    loader->setImage(&first, one, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return QFile::exists(ImageLoader::cachePath(one)); }));
    ASSERT_TRUE(QDir(home.path() + "/Caches").removeRecursively());

    QLabel second;
    const QUrl two = server.url("/avatar/5.png");
    loader->setImage(&second, two, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&second) == colourOf("/5.png"); }));
    ASSERT_TRUE(driver->waitFor([&] { return QFile::exists(ImageLoader::cachePath(two)); }));
    EXPECT_EQ(QFileInfo(ImageLoader::cachePath(two)).dir().absolutePath(),
              home.path() + "/Caches/images");
    EXPECT_EQ(QFile::permissions(home.path() + "/Caches/images") & 0x7777, 0x7700);
}

TEST_F(ImageLoading, WhatIsNoImageLeavesThePlaceholderAndIsNotCached) {
    for (const QString& path : {QString("/missing.png"), QString("/text.png")}) {
        SCOPED_TRACE(path.toStdString());
        QLabel view;
        bool failed = false;
        auto connection = QObject::connect(loader.get(), &ImageLoader::failed,
                                           [&](const QUrl& u) { failed = u.path() == path; });
        loader->setImage(&view, server.url(path), placeholder());
        ASSERT_TRUE(driver->waitFor([&] { return failed; }));
        QObject::disconnect(connection);
        EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
        EXPECT_FALSE(QFile::exists(ImageLoader::cachePath(server.url(path))));
    }
    // An empty address shows the placeholder and asks nobody.
    QLabel view;
    const int before = loader->fetchCount();
    loader->setImage(&view, QUrl(), placeholder());
    EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
    EXPECT_EQ(loader->fetchCount(), before);
    EXPECT_TRUE(loader->addressOf(&view).isEmpty());
}

TEST_F(ImageLoading, AReusedCellNeverShowsTheLateImageOfItsEarlierRow) {
    // Rows of 100 points, each with its own avatar; the first row's image is slow.
    struct Avatars : platform::TableViewDataSource, platform::TableViewDelegate {
        int numberOfRows(TableView*, int) override { return 30; }
        int heightForRow(TableView*, IndexPath) override { return 100; }
        TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
            TableViewCell* cell = table->dequeueReusableCell("avatar");
            if (!cell)
                cell = new TableViewCell("avatar");
            cell->textLabel()->setText(QString::number(ip.row));
            loader->setImage(cell->imageView(),
                             server->url(QStringLiteral("/avatar/%1.png").arg(ip.row)),
                             placeholder());
            return cell;
        }
        ImageLoader* loader = nullptr;
        ImageServer* server = nullptr;
    } avatars;
    avatars.loader = loader.get();
    avatars.server = &server;
    server.held << "/avatar/0.png";

    auto host = screen("List");
    window->setRootViewController(host);
    auto* table = new TableView(host->view());
    table->setGeometry(0, 0, 390, 300);
    table->setDataSource(&avatars);
    table->setTableDelegate(&avatars);
    table->show();
    table->reloadData();
    TableViewCell* firstCell = table->cellForRow({0, 0});
    ASSERT_NE(firstCell, nullptr);
    ASSERT_TRUE(driver->waitFor([&] { return server.requests.value("/avatar/0.png") == 1; }));

    // Scroll until the first row's cell serves another row.
    int row = -1;
    for (int y = 100; y <= 2700 && row < 0; y += 100) {
        table->verticalScrollBar()->setValue(y);
        for (IndexPath ip : table->indexPathsForVisibleRows())
            if (table->cellForRow(ip) == firstCell)
                row = ip.row;
    }
    ASSERT_GT(row, 0);
    const QColor own = colourOf(QStringLiteral("/%1.png").arg(row));
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(firstCell->imageView()) == own; }));

    // The first row's image comes late: it is cached, but not shown in the reused cell.
    bool arrived = false;
    QObject::connect(loader.get(), &ImageLoader::loaded,
                     [&](const QUrl& u) { arrived = arrived || u.path() == "/avatar/0.png"; });
    server.release("/avatar/0.png");
    ASSERT_TRUE(driver->waitFor([&] { return arrived; }));
    EXPECT_EQ(shownColour(firstCell->imageView()), own);

    // Back at the top, the first row shows its own image (from the caches: no new fetch).
    const int fetches = loader->fetchCount();
    table->verticalScrollBar()->setValue(0);
    ASSERT_NE(table->cellForRow({0, 0}), nullptr);
    EXPECT_TRUE(driver->waitFor([&] {
        return shownColour(table->cellForRow({0, 0})->imageView()) == colourOf("/0.png");
    }));
    EXPECT_EQ(loader->fetchCount(), fetches);
}

// Reloading a view for another address clears its old picture at once (no placeholder
// given), and the earlier address's late arrival never shows there.
TEST_F(ImageLoading, ClearingFirstDropsTheOldPictureAndItsLateArrival) {
    QLabel view;
    server.held << "/avatar/1.png"
                << "/avatar/2.png";
    loader->setImage(&view, server.url("/avatar/1.png"), placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return server.requests.value("/avatar/1.png") == 1; }));
    loader->clearAndSetImage(&view, server.url("/avatar/2.png"));
    EXPECT_TRUE(view.pixmap().isNull());
    server.release("/avatar/1.png");
    ASSERT_TRUE(driver->waitFor([&] { return loader->fetchCount() == 2; }));
    ASSERT_TRUE(driver->waitFor([&] { return server.requests.value("/avatar/2.png") == 1; }));
    driver->settle();
    EXPECT_TRUE(view.pixmap().isNull());
    server.release("/avatar/2.png");
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&view) == colourOf("/2.png"); }));

    // With a placeholder, the placeholder replaces the cleared picture.
    loader->clearAndSetImage(&view, QUrl(), placeholder());
    EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
}

// Only the web's own schemes are fetched (and the app's resources); a redirect to another
// scheme, more bytes than the cap and more pixels than the cap all leave the placeholder,
// cache nothing, and the pixel cap holds before the picture is decoded.
TEST_F(ImageLoading, OnlyWebAddressesWithinTheCapsAreShown) {
    QFile local(home.filePath("local.png"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(pngOf(Qt::blue));
    local.close();
    const QUrl localUrl = QUrl::fromLocalFile(local.fileName());

    for (const QUrl& url : {localUrl, QUrl("ftp://127.0.0.1/a.png"),
                            QUrl("data:image/png;base64," + pngOf(Qt::blue).toBase64())}) {
        SCOPED_TRACE(url.toString().left(60).toStdString());
        QLabel view;
        loader->setImage(&view, url, placeholder());
        driver->settle();
        EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
        EXPECT_EQ(loader->fetchCount(), 0);
    }

    server.redirectTo = localUrl;
    for (const QString& path :
         {QString("/moved.png"), QString("/padded.png"), QString("/wide.png")}) {
        SCOPED_TRACE(path.toStdString());
        QLabel view;
        bool failed = false;
        auto connection = QObject::connect(loader.get(), &ImageLoader::failed,
                                           [&](const QUrl& u) { failed |= u.path() == path; });
        loader->setImage(&view, server.url(path), placeholder());
        ASSERT_TRUE(driver->waitFor([&] { return failed; }));
        QObject::disconnect(connection);
        EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
        EXPECT_FALSE(QFile::exists(ImageLoader::cachePath(server.url(path))));
    }
}

// A decoded copy that is damaged (cut short, sized beyond the caps, of an unknown pixel
// format, a header and nothing more) is never trusted: the original is decoded again and
// the copy written anew. An encoded copy from before is still read.
TEST_F(ImageLoading, ADamagedDecodedCopyIsDecodedAgainFromTheOriginal) {
    const QUrl url = server.url("/large/5.png");
    const auto open = [&](QLabel& view) {
        view.resize(40, 30);
        loader->setImage(&view, url, placeholder());
    };
    QLabel first;
    open(first);
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&first) == colourOf("/5.png"); }));
    const QSize shown = first.size() * std::max<qreal>(1, first.devicePixelRatioF());
    const QString copy = ImageLoader::scaledCachePath(url, shown);
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    const int side = 24; // the header's size
    ASSERT_GT(good.size(), side);
    const auto withField = [&](int offset, qint32 value) {
        QByteArray bytes = good;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut short", good.left(good.size() - 1)},
        {"header only", good.left(side)},
        {"beyond the pixel cap", withField(8, 100000)},
        {"negative height", withField(12, -30)},
        {"unknown format", withField(16, int(QImage::Format_RGB16))},
        {"no magic", QByteArray(good.size(), 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::Paths::writePrivateFile(copy, c.bytes));
        loader = std::make_unique<ImageLoader>();
        QLabel view;
        open(view);
        ASSERT_TRUE(driver->waitFor([&] { return shownColour(&view) == colourOf("/5.png"); }));
        platform::BackgroundQueue::waitForDone();
        QFile again(copy);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), good);
    }

    QImage older(shown, QImage::Format_RGB32);
    older.fill(colourOf("/9.png"));
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(older.save(&buffer, "PNG"));
    ASSERT_TRUE(platform::Paths::writePrivateFile(copy, encoded));
    loader = std::make_unique<ImageLoader>();
    QLabel view;
    open(view);
    EXPECT_TRUE(driver->waitFor([&] { return shownColour(&view) == colourOf("/9.png"); }));
    EXPECT_EQ(loader->fetchCount(), 0);
}

// An album asked for at once: the pictures on the disk are read from it, the one that is not
// is fetched once (though listed twice), an address that cannot be fetched is passed over,
// and a view of the size asked for shows each at once afterwards.
TEST_F(ImageLoading, PrefetchedPicturesOfAnAlbumShowAtOnce) {
    const QList<QString> onDisk{"/large/2.png", "/large/4.png"};
    const QString onTheNetwork = "/large/7.png";
    for (const QString& path : onDisk) { // in the disk cache from an earlier run
        QLabel earlier;
        earlier.resize(20, 15);
        loader->setImage(&earlier, server.url(path), placeholder());
        ASSERT_TRUE(driver->waitFor([&] { return shownColour(&earlier) == colourOf(path); }));
    }
    loader = std::make_unique<ImageLoader>();
    const QSize shown(40, 30);
    QList<QUrl> album;
    for (const QString& path : onDisk)
        album << server.url(path);
    album << server.url(onTheNetwork) << QUrl() << server.url(onTheNetwork);
    const int fetchesBefore = server.requests.value(onTheNetwork);
    loader->prefetch(album, shown);
    ASSERT_TRUE(driver->waitFor([&] {
        return std::all_of(album.begin(), album.end(), [&](const QUrl& url) {
            return url.isEmpty() || loader->isInMemory(url, shown);
        });
    }));
    EXPECT_EQ(loader->fetchCount(), 1);
    EXPECT_EQ(server.requests.value(onTheNetwork) - fetchesBefore, 1);
    for (const QString& path : onDisk + QList<QString>{onTheNetwork}) {
        SCOPED_TRACE(path.toStdString());
        QLabel view;
        view.resize(shown / std::max<qreal>(1, view.devicePixelRatioF()));
        loader->setImage(&view, server.url(path), placeholder());
        EXPECT_EQ(shownColour(&view), colourOf(path));
    }
}

// A picture far larger than it is shown is decoded in full once: a copy at the shown size is
// kept on the disk and read the next time that size is asked for, while another size is
// decoded from the original (and gets its own copy). A small picture gets no copy.
TEST_F(ImageLoading, ALargePictureShownSmallIsDecodedInFullOnce) {
    const QUrl url = server.url("/large/5.png");
    QLabel small;
    small.resize(40, 30);
    loader->setImage(&small, url, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&small) == colourOf("/5.png"); }));
    const QSize shown = small.size() * std::max<qreal>(1, small.devicePixelRatioF());
    EXPECT_EQ(small.pixmap().size(), shown);
    EXPECT_TRUE(QFile::exists(ImageLoader::scaledCachePath(url, shown)));

    // The original on the disk changes behind the loader's back: the size seen before comes
    // from its copy, a new size from the original.
    ASSERT_TRUE(platform::Paths::writePrivateFile(ImageLoader::cachePath(url),
                                                  pngOf(colourOf("/9.png"), QSize(400, 300))));
    loader = std::make_unique<ImageLoader>();
    QLabel again;
    again.resize(40, 30);
    QLabel larger;
    larger.resize(100, 75);
    loader->setImage(&again, url, placeholder());
    loader->setImage(&larger, url, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&larger) == colourOf("/9.png"); }));
    // The copy holds the decoded pixels themselves.
    EXPECT_EQ(shownColour(&again), colourOf("/5.png"));
    EXPECT_TRUE(QFile::exists(ImageLoader::scaledCachePath(
        url, larger.size() * std::max<qreal>(1, larger.devicePixelRatioF()))));
    EXPECT_EQ(loader->fetchCount(), 0);

    QLabel tiny;
    tiny.resize(40, 30);
    const QUrl smallPicture = server.url("/avatar/3.png");
    loader->setImage(&tiny, smallPicture, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return shownColour(&tiny) == colourOf("/3.png"); }));
    EXPECT_FALSE(QFile::exists(ImageLoader::scaledCachePath(smallPicture, shown)));

    // A fresh fetch of the address takes every copy away first.
    ImageLoader::removeCached(url);
    EXPECT_FALSE(QFile::exists(ImageLoader::cachePath(url)));
    EXPECT_FALSE(QFile::exists(ImageLoader::scaledCachePath(url, shown)));
}

// A picture asked for before any view shows it is read into memory at the size given: a view
// of that size made afterwards shows it at once, from the disk cache or from the network,
// with one fetch however often it was asked for; a view of another size is read anew.
TEST_F(ImageLoading, APrefetchedPictureShowsAtOnceInAViewOfItsSize) {
    struct Case {
        const char* name;
        bool onDisk;
    };
    for (const Case& c : {Case{"from the disk", true}, Case{"from the network", false}}) {
        SCOPED_TRACE(c.name);
        const QString path = c.onDisk ? "/large/6.png" : "/large/8.png";
        const QUrl url = server.url(path);
        if (c.onDisk) { // in the disk cache from an earlier run, not in memory
            QLabel earlier;
            earlier.resize(20, 15);
            loader->setImage(&earlier, url, placeholder());
            ASSERT_TRUE(driver->waitFor([&] { return shownColour(&earlier) == colourOf(path); }));
            loader = std::make_unique<ImageLoader>();
        }
        const int fetchesBefore = server.requests.value(path);
        QLabel view;
        view.resize(40, 30);
        const QSize shown = view.size() * std::max<qreal>(1, view.devicePixelRatioF());
        loader->prefetch(url, shown);
        loader->prefetch(url, shown); // on its way already
        ASSERT_TRUE(driver->waitFor([&] { return loader->isInMemory(url, shown); }));
        loader->setImage(&view, url, placeholder());
        EXPECT_EQ(shownColour(&view), colourOf(path));
        EXPECT_EQ(view.pixmap().size(), shown);
        EXPECT_EQ(server.requests.value(path) - fetchesBefore, c.onDisk ? 0 : 1);

        QLabel larger;
        larger.resize(100, 75);
        loader->setImage(&larger, url, placeholder());
        EXPECT_EQ(shownColour(&larger), QColor(Qt::lightGray));
        ASSERT_TRUE(driver->waitFor([&] { return shownColour(&larger) == colourOf(path); }));
    }
}

// A compressed drawing that would inflate to hundreds of megabytes, sent as a portrait, is no
// picture: refused from its first bytes, before anything is inflated, the process's memory
// barely moved, and nothing kept.
TEST_F(ImageLoading, AnInflatingDrawingIsNoPortraitAndTakesNoMemory) {
    server.drawing = kuvotest::inflatingDrawing();
    const QUrl url = server.url("/drawing.png");
    QLabel view;
    view.resize(40, 40);
    std::optional<bool> loaded;
    QObject::connect(loader.get(), &ImageLoader::loaded, [&](const QUrl&) { loaded = true; });
    QObject::connect(loader.get(), &ImageLoader::failed, [&](const QUrl&) { loaded = false; });
    kuvotest::PeakMemory peak;
    loader->setImage(&view, url, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return loaded.has_value(); }, 60000));
    platform::BackgroundQueue::waitForDone();
    const qint64 grown = peak.grown();
    EXPECT_FALSE(*loaded);
    EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
    EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
    EXPECT_FALSE(QFile::exists(ImageLoader::cachePath(url)));
}

// The same as a portrait of thousands of scans (a few dozen kilobytes that cost seconds and
// tens of megabytes to decode): no picture, nothing kept and the memory barely moved; and a
// copy of it already in the disk cache is not shown either, and goes.
TEST_F(ImageLoading, AJpegOfThousandsOfScansIsNoPortraitAndTakesNoMemory) {
    server.drawing = kuvotest::manyScanJpeg(3072, 990);
    const QUrl url = server.url("/drawing.png");
    QLabel view;
    view.resize(40, 40);
    int loads = 0;
    int failures = 0;
    QObject::connect(loader.get(), &ImageLoader::loaded, [&](const QUrl&) { ++loads; });
    QObject::connect(loader.get(), &ImageLoader::failed, [&](const QUrl&) { ++failures; });
    kuvotest::PeakMemory peak;
    loader->setImage(&view, url, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return loads + failures == 1; }, 60000));
    platform::BackgroundQueue::waitForDone();
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
    EXPECT_EQ(shownColour(&view), QColor(Qt::lightGray));
    EXPECT_FALSE(QFile::exists(ImageLoader::cachePath(url)));
    ASSERT_EQ(failures, 1);

    ASSERT_TRUE(platform::Paths::writePrivateFile(ImageLoader::cachePath(url), server.drawing));
    QLabel again;
    again.resize(40, 40);
    loader->setImage(&again, url, placeholder());
    ASSERT_TRUE(driver->waitFor([&] { return loads + failures == 2; }, 60000));
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(shownColour(&again), QColor(Qt::lightGray));
    EXPECT_FALSE(QFile::exists(ImageLoader::cachePath(url)));
}

// A progressive JPEG of thousands of scans, within every cap of a picture, costs seconds of
// decoding and tens of megabytes whatever size it is shown at: each scan goes over all of its
// blocks again. It is refused from its markers before it is decoded, from bytes as from a
// file, in a small part of that CPU and memory; a camera's photo and an ordinary progressive
// picture are still shown.
TEST(PictureCost, AJpegOfThousandsOfScansIsRefusedBeforeItIsDecoded) {
    const QSize shown(200, 200);
    const struct Case {
        const char* what;
        QByteArray bytes;
        bool shown;
    } cases[] = {
        {"a camera's photo", cameraJpeg(QSize(4000, 3000)), true},
        {"a progressive picture of 10 scans", kuvotest::manyScanJpeg(3072, 0), true},
        // As photo programs save: progressive, every colour at full resolution, at the caps.
        {"a photo program's progressive save",
         kuvotest::photoJpeg(kuvotest::detailedPhoto(6000, 4000)), true},
        {"the same of 1,000 scans", kuvotest::manyScanJpeg(3072, 990), false},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from a file" : "from bytes");
            const auto [image, cpu, grown] = decodeMeasured(c.bytes, path, shown, fromFile);
            EXPECT_EQ(!image.isNull(), c.shown)
                << cpu << " s of CPU, " << grown / (1 << 20) << " MB more";
            if (!c.shown) {
                EXPECT_LT(cpu, 0.1);
                EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
            }
        }
    }
}

// A PNG costs what its pixels need, whatever its chunks claim. libpng believes a chunk's length
// before it has the bytes: a one-pixel picture whose text chunk claimed 1.5 GB took ten seconds
// of a core and 1.5 GB to be refused, through the loader's header read and through the decoder
// alike, and a picture carrying 10 MB of real text held it twice over though nothing shows it.
// One-pixel pictures, whole with a chunk of every kind the format names, with a chunk of each
// kind that claims 1.5 GB before or after the pixels, with the pixels' own chunk or an unknown
// critical one claiming it, and one carrying 10 MB of text: through the loader (header read and
// decode, from bytes at a portrait's size and from a file at its own) and through the decoder
// alone, the whole ones are shown in their colour and the others refused, each read within
// 20 MB (4 MB from bytes already held) and a tenth of a second of a core.
TEST(PictureCost, APngCostsWhatItsPixelsNeedWhateverItsChunksClaim) {
    std::vector<qxtest::ClaimingPng> pictures = qxtest::ClaimingPngs();
    pictures.push_back({"10 MB of text", qxtest::TextCarryingPng(), true});
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.png");
    const char* const readers[] = {"the loader from bytes", "the loader from a file",
                                   "the decoder alone"};
    for (const qxtest::ClaimingPng& picture : pictures) {
        SCOPED_TRACE(picture.what);
        const QByteArray bytes(reinterpret_cast<const char*>(picture.bytes.data()),
                               qsizetype(picture.bytes.size()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        for (int reader = 0; reader < 3; ++reader) {
            SCOPED_TRACE(readers[reader]);
            qxtest::PeakResident peak;
            const double before = qxtest::ThreadCpuSeconds();
            const QImage image = reader == 0 ? ImageLoader::decode(bytes, QSize(52, 52))
                                 : reader == 1
                                     ? ImageLoader::decodeFile(path)
                                     : platform::decodePng(bytes, QSize(), [] { return false; });
            const double cpu = qxtest::ThreadCpuSeconds() - before;
            const qint64 grown = peak.grown();
            const std::string cost = std::to_string(cpu) + " s of CPU, " +
                                     std::to_string(grown / (1 << 20)) + " MB more";
            EXPECT_LT(cpu, 0.1) << cost;
            // Read from bytes already held, a chunk passed over is never held: the 10 MB of
            // text grow the process by no more than the picture's pixels do.
            EXPECT_LT(grown, reader == 1 ? 20 << 20 : 4 << 20) << cost;
            if (!picture.whole) {
                EXPECT_TRUE(image.isNull()) << cost;
                continue;
            }
            ASSERT_EQ(image.size(), QSize(1, 1)) << cost;
            const QColor shown = image.pixelColor(0, 0);
            EXPECT_NEAR(shown.red(), qxtest::kPixel[0], 1);
            EXPECT_NEAR(shown.green(), qxtest::kPixel[1], 1);
            EXPECT_NEAR(shown.blue(), qxtest::kPixel[2], 1);
            EXPECT_EQ(shown.alpha(), 255);
        }
    }
}

// Pictures from peers and servers are decoded only as the formats the app shows, told by their
// first bytes whatever the file is called: a JPEG and a PNG are pictures; a GIF, a bitmap, an
// icon and a drawing, plain or compressed, are not, from bytes as from a file.
TEST(PictureFormats, OnlyJpegAndPngToldByTheirFirstBytesAreDecoded) {
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QByteArray drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" "
                               "height=\"12\"><rect width=\"16\" height=\"12\"/></svg>";
    // One pixel, as the smallest GIFs are written.
    const QByteArray gif =
        QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray format; // empty for no picture
    } cases[] = {
        {"a JPEG", encodedAs(picture, "JPG"), "jpeg"},
        {"a PNG", encodedAs(picture, "PNG"), "png"},
        {"a GIF", gif, {}},
        {"a bitmap", encodedAs(picture, "BMP"), {}},
        {"an icon", encodedAs(picture, "ICO"), {}},
        {"a drawing", drawing, {}},
        {"a compressed drawing", kuvotest::inflatingDrawing(1000), {}},
        {"a PNG's bytes after the first", encodedAs(picture, "PNG").mid(1), {}},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        EXPECT_EQ(ImageLoader::decode(c.bytes).isNull(), c.format.isEmpty());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        const QImage fromFile = ImageLoader::decodeFile(path);
        EXPECT_EQ(fromFile.isNull(), c.format.isEmpty());
        if (!c.format.isEmpty()) {
            EXPECT_EQ(fromFile.size(), picture.size());
        }
    }
}

namespace {

// The JPEG with an Exif block right after its start that says how the camera was held (1 to 8).
QByteArray jpegHeldAs(const QByteArray& jpeg, quint16 orientation) {
    // Intel byte order; one entry in the first directory: the orientation, a short.
    QByteArray tiff = QByteArrayLiteral("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0");
    tiff += char(orientation & 0xff);
    tiff += QByteArray("\0\0\0\0\0\0", 6); // the value's padding, then no next directory
    const QByteArray exif = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// The picture as a CMYK JPEG, as print programs write one.
QByteArray cmykJpeg(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray row(image.width() * 4, '\0');
    return kuvotest::writeJpeg(
        image.width(), image.height(), JCS_CMYK,
        [](jpeg_compress_struct& info) { jpeg_set_colorspace(&info, JCS_CMYK); },
        [&](int y) {
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int k = std::max({qRed(in[x]), qGreen(in[x]), qBlue(in[x])});
                row[4 * x] = char(qRed(in[x]));
                row[4 * x + 1] = char(qGreen(in[x]));
                row[4 * x + 2] = char(qBlue(in[x]));
                row[4 * x + 3] = char(k);
            }
            return reinterpret_cast<JSAMPROW>(row.data());
        });
}

// What Qt's own reader makes of the bytes: turned as the camera was held or not, covering
// `shown` when one is given, as the loader sizes a picture.
QImage readByQt(const QByteArray& bytes, bool turned, const QSize& shown = {}) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(turned);
    if (shown.isValid())
        reader.setScaledSize(reader.size().scaled(shown, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

} // namespace

// A JPEG decodes to what Qt's own reader makes of it, pixel for pixel: in colour, progressive or
// not, grey, CMYK, at a size it covers, and from a file turned as each of the camera's eight
// ways of holding it says (from bytes, as it came).
TEST(PictureFormats, AJpegDecodesAsQtsReaderDecodesIt) {
    QImage picture(64, 40, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 6, (x * y) % 256));
    const QByteArray colour = kuvotest::photoJpeg(picture, false, 90);
    struct Case {
        std::string what;
        QByteArray bytes;
        QSize shown;
    };
    std::vector<Case> cases = {
        {"colour", colour, {}},
        {"progressive", kuvotest::photoJpeg(picture, true, 90), {}},
        {"4:2:0, as Qt writes it", encodedAs(picture, "JPG"), {}},
        {"grey", encodedAs(picture.convertToFormat(QImage::Format_Grayscale8), "JPG"), {}},
        {"CMYK", cmykJpeg(picture), {}},
        {"shown small", colour, QSize(20, 10)},
        {"shown at a third", kuvotest::photoJpeg(picture, true, 90), QSize(21, 13)},
    };
    for (quint16 held = 1; held <= 8; ++held)
        cases.push_back({"held as " + std::to_string(held), jpegHeldAs(colour, held), {}});
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage asQt = readByQt(c.bytes, false, c.shown);
        ASSERT_FALSE(asQt.isNull());
        const QImage decoded = ImageLoader::decode(c.bytes, c.shown);
        EXPECT_EQ(decoded.format(), asQt.format());
        EXPECT_EQ(decoded, asQt);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(ImageLoader::decodeFile(path, c.shown), readByQt(c.bytes, true, c.shown));
    }
    // Held on its side (6: turned a quarter clockwise), the photo stands upright from a file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(jpegHeldAs(colour, 6));
    file.close();
    EXPECT_EQ(ImageLoader::decodeFile(path).size(), QSize(40, 64));
    EXPECT_EQ(ImageLoader::decode(jpegHeldAs(colour, 6)).size(), QSize(64, 40));
}

// A picture far thinner or taller than the views that show it is decoded at its own size, not
// blown up to cover them: a line of 7,268 pixels shown at 200 x 200 became 1,453,600 x 200 (a
// gigabyte and seconds of a core, from 3 KB), and a short strip came out twice its size. At
// every size the screens show, in every coding, a picture is decoded at most as large as it is
// on each side, its proportions kept, in a few megabytes; smaller than a view on neither side,
// it still covers the view.
namespace {

// The sizes the screens show pictures at, in device pixels, smallest first: the lists' and
// chats' portraits and icons, a post's picture, a card, the call screen's portrait, the photo
// page and the same on a screen of twice the pixels.
const QSize kShownSizes[] = {{36, 36},  {40, 40},   {42, 42},   {44, 44},   {45, 45},
                             {50, 50},  {52, 52},   {57, 57},   {64, 64},   {80, 80},
                             {104, 76}, {115, 115}, {200, 200}, {390, 208}, {780, 416}};

} // namespace

TEST(PictureCost, NoPictureIsDecodedLargerThanItIs) {
    const QSize pictureSizes[] = {{600, 100}, {100, 600}, {7268, 1},
                                  {65500, 1}, {1, 7268},  {1, 65500}};
    struct Picture {
        std::string what;
        QSize size;
        QByteArray bytes;
    };
    std::vector<Picture> pictures;
    for (const QSize size : pictureSizes) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb((x + y) % 256, (x + y) / 256 % 256, 90));
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        const std::string shape =
            std::to_string(size.width()) + " x " + std::to_string(size.height());
        pictures.push_back({"a grey JPEG of " + shape, size, encodedAs(grey, "JPG")});
        pictures.push_back(
            {"a colour JPEG of " + shape, size, kuvotest::photoJpeg(image, false, 90)});
        pictures.push_back({"a CMYK JPEG of " + shape, size, cmykJpeg(image)});
        pictures.push_back({"a grey PNG of " + shape, size, encodedAs(grey, "PNG")});
        pictures.push_back({"a colour PNG of " + shape, size, encodedAs(image, "PNG")});
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("picture");
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.what);
        ASSERT_FALSE(picture.bytes.isEmpty());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(picture.bytes);
        file.close();
        const QSize own = picture.size;
        // At every size from bytes, and from a file (turned as its camera says) at one.
        std::vector<std::pair<QSize, bool>> ways;
        for (const QSize& shown : kShownSizes)
            ways.push_back({shown, false});
        ways.push_back({QSize(200, 200), true});
        for (const auto& [shown, fromFile] : ways) {
            SCOPED_TRACE(std::to_string(shown.width()) + " x " + std::to_string(shown.height()) +
                         (fromFile ? " from a file" : ""));
            const auto [image, cpu, grown] = decodeMeasured(picture.bytes, path, shown, fromFile);
            const std::string cost = std::to_string(image.width()) + " x " +
                                     std::to_string(image.height()) + ", " + std::to_string(cpu) +
                                     " s of CPU, " + std::to_string(grown / (1 << 20)) + " MB more";
            EXPECT_FALSE(image.isNull()) << cost;
            if (image.isNull())
                continue;
            EXPECT_LE(image.width(), own.width()) << cost;
            EXPECT_LE(image.height(), own.height()) << cost;
            EXPECT_LE(image.sizeInBytes(), qint64(own.width()) * own.height() * 4) << cost;
            EXPECT_LT(grown, 20 << 20) << cost;
            // The picture as it is, or covering the view with its proportions kept.
            if (image.size() != own) {
                EXPECT_GE(image.width(), shown.width()) << cost;
                EXPECT_GE(image.height(), shown.height()) << cost;
                EXPECT_LE(std::abs(qint64(image.width()) * own.height() -
                                   qint64(image.height()) * own.width()),
                          std::max(own.width(), own.height()))
                    << cost;
            }
        }
    }
}

namespace {

// Kinds of PNG a peer may send: colour, grey, with alpha, palette, 16 bits a sample.
const kuvotest::PngKind kColour{"colour", PNG_COLOR_TYPE_RGB, 8, false};
const kuvotest::PngKind kGreyWithAlpha{"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false};
const kuvotest::PngKind kPalette{"palette", PNG_COLOR_TYPE_PALETTE, 8, false};
const kuvotest::PngKind kColour16{"16-bit colour", PNG_COLOR_TYPE_RGB, 16, false};

std::string sizeText(const QSize& size) {
    return std::to_string(size.width()) + " x " + std::to_string(size.height());
}

} // namespace

// A large PNG shown small is shrunk as its rows are read, whatever its kind. Read whole and
// smoothed after, a camera's 24 megapixels took 92 MB and a second of a core to become a 52 x 52
// portrait, with as many decodes at once as cores; and Qt's reader, which shrinks 8-bit colour
// as it reads, reads grey, palette and 16-bit pictures whole first, and does not show a 16-bit
// one of 24 megapixels at all (past its allocation limit). Pictures of 24 and 8 megapixels in
// colour, grey with alpha, palette (partly see-through) and 16-bit colour, decoded at the
// screens' sizes, each grow the process by less than 20 MB and come out covering the view with
// their proportions kept, in the 32-bit formats the screens paint.
TEST(PictureCost, AnyPngShownSmallIsShrunkAsItIsRead) {
    const std::vector<QRgb> colours = {qRgba(200, 40, 40, 255), qRgba(40, 160, 60, 128),
                                       qRgba(30, 60, 200, 255), qRgba(240, 240, 240, 0)};
    // The smallest, a post's and the largest for the largest pictures; every other size, the
    // smallest and largest among them, for the camera's.
    const std::vector<QSize> fewShown = {kShownSizes[0], QSize(200, 200),
                                         std::end(kShownSizes)[-1]};
    std::vector<QSize> manyShown;
    for (size_t i = 0; i < std::size(kShownSizes); i += 2)
        manyShown.push_back(kShownSizes[i]);
    const struct Picture {
        QSize size;
        const std::vector<QSize>& shown;
    } pictures[] = {{QSize(6000, 4000), fewShown}, {QSize(3264, 2448), manyShown}};
    for (const Picture& picture : pictures) {
        for (const kuvotest::PngKind& kind : {kColour, kGreyWithAlpha, kPalette, kColour16}) {
            const std::string what = std::string(kind.name) + " PNG of " + sizeText(picture.size);
            SCOPED_TRACE(what);
            // Tiles of the four colours: rows that repeat, a file of a few hundred kilobytes.
            const QByteArray bytes = kuvotest::pngOf(picture.size, kind, colours, [](int x, int y) {
                return (x / 64 + 2 * (y / 64)) % 4;
            });
            // Grey with alpha, and the palette with its see-through colours.
            const bool seeThrough = kind.colourType != PNG_COLOR_TYPE_RGB;
            for (const QSize& shown : picture.shown) {
                SCOPED_TRACE("shown at " + sizeText(shown));
                const auto [image, cpu, grown] = decodeMeasured(bytes, {}, shown, false);
                const std::string cost = sizeText(image.size()) + ", " + std::to_string(cpu) +
                                         " s of CPU, " + std::to_string(grown / (1 << 20)) +
                                         " MB more";
                EXPECT_EQ(image.size(), picture.size.scaled(shown, Qt::KeepAspectRatioByExpanding))
                    << cost;
                EXPECT_EQ(image.format(),
                          seeThrough ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32)
                    << cost;
                EXPECT_LT(grown, 20 << 20) << cost;
            }
        }
    }
}

// Every kind of PNG decodes to its own colours, at its size and shrunk to the size shown, in
// one of the two formats the screens paint: grey as grey in colour, a palette looked up, 16-bit
// samples rounded to 8, alpha or a palette's transparency premultiplied, and an interlaced
// picture as a plain one. Four quarters of a colour each: in the middle of each quarter the
// decoded pixel is that colour, within a step of rounding.
TEST(PictureFormats, EveryKindOfPngDecodesToItsColours) {
    const std::vector<QRgb> colours = {qRgba(200, 40, 40, 255), qRgba(40, 160, 60, 128),
                                       qRgba(30, 60, 200, 0), qRgba(250, 250, 250, 255)};
    const struct Case {
        kuvotest::PngKind kind;
        bool seeThrough; // its colours' alpha kept: a kind with alpha, or a palette's
    } cases[] = {
        {kColour, false},
        {kGreyWithAlpha, true},
        {kPalette, true},
        {kColour16, false},
        {{"opaque palette", PNG_COLOR_TYPE_PALETTE, 8, false}, false},
        {{"colour with alpha", PNG_COLOR_TYPE_RGBA, 8, false}, true},
        {{"grey", PNG_COLOR_TYPE_GRAY, 8, false}, false},
        {{"16-bit grey", PNG_COLOR_TYPE_GRAY, 16, false}, false},
        {{"16-bit grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, true},
        {{"16-bit colour with alpha", PNG_COLOR_TYPE_RGBA, 16, false}, true},
        {{"interlaced colour", PNG_COLOR_TYPE_RGB, 8, true}, false},
        {{"interlaced palette", PNG_COLOR_TYPE_PALETTE, 8, true}, true},
        {{"interlaced 16-bit colour with alpha", PNG_COLOR_TYPE_RGBA, 16, true}, true},
    };
    const QSize size(640, 480);
    for (const auto& [kind, seeThrough] : cases) {
        SCOPED_TRACE(kind.name);
        const bool grey = !(kind.colourType & PNG_COLOR_MASK_COLOR);
        std::vector<QRgb> own = colours;
        if (!seeThrough)
            for (QRgb& c : own)
                c |= 0xFF000000;
        const QByteArray bytes = kuvotest::pngOf(size, kind, own, [&](int x, int y) {
            return int(x >= size.width() / 2) + 2 * int(y >= size.height() / 2);
        });
        for (const QSize& shown : {QSize(), QSize(64, 64), QSize(200, 200)}) {
            SCOPED_TRACE(shown.isValid() ? "shown at " + sizeText(shown) : "at its size");
            const QImage image = ImageLoader::decode(bytes, shown);
            ASSERT_EQ(image.size(),
                      shown.isValid() ? size.scaled(shown, Qt::KeepAspectRatioByExpanding) : size);
            EXPECT_EQ(image.format(),
                      seeThrough ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int quarter = 0; quarter < 4; ++quarter) {
                SCOPED_TRACE("quarter " + std::to_string(quarter));
                const QRgb c = own[size_t(quarter)];
                const int value = grey ? qGray(c) : 0;
                const QRgb expected =
                    qPremultiply(grey ? qRgba(value, value, value, qAlpha(c)) : c);
                const QRgb got = premultiplied.pixel(image.width() * (1 + 2 * (quarter % 2)) / 4,
                                                     image.height() * (1 + 2 * (quarter / 2)) / 4);
                const int gotChannels[] = {qRed(got), qGreen(got), qBlue(got), qAlpha(got)};
                const int expectedChannels[] = {qRed(expected), qGreen(expected), qBlue(expected),
                                                qAlpha(expected)};
                for (int i = 0; i < 4; ++i)
                    EXPECT_NEAR(gotChannels[i], expectedChannels[i], 1)
                        << std::hex << got << " for " << expected;
            }
        }
    }
}

// The window closes while large pictures decode in the background: the decode under way stops
// at its next step, those still to come never start, and the process ends at once and cleanly,
// whatever the pictures' format and the size they are decoded at. It waited for every decode
// under way or still to start (half a minute and more for these), and a decode that ended after
// the application had gone could draw into what was gone. The case runs again in a child, which
// notes the moment its test ends (where main takes the program down, as at the window's close)
// and what each decode came to. What the decode under way did after that moment is counted in
// its thread's CPU time, against a whole decode's, which a busy machine leaves as they are; the
// end is timed only against a bound a busy machine keeps.
TEST(ImageLoaderExit, TheDecodesStopAndTheProcessEndsWhilePicturesDecode) {
    const char* kCase = "ImageLoaderExit.TheDecodesStopAndTheProcessEndsWhilePicturesDecode";
    const kuvotest::EndTiming timing("kuvo-decode-exit", "KUVO_DECODE_EXIT_CHILD");
    const QString largePath = QString::fromStdString(timing.path("large"));
    const QString decodesPath = QString::fromStdString(timing.path("decodes"));
    constexpr int kDecodes = 24;
    if (!timing.inChild()) {
        // As large as a picture may be: each decode of it takes a good part of a second or
        // more. The PNG is read row by row as it is decoded; a progressive JPEG is read whole
        // before its first row comes out, a baseline one as its rows come out.
        QImage gradient(6000, 4000, QImage::Format_RGB32);
        for (int y = 0; y < gradient.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(gradient.scanLine(y)), gradient.width(),
                        qRgb(y % 256, 90, 160));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(gradient.save(&buffer, "PNG", 0));
        const QImage photo = kuvotest::detailedPhoto();
        const QByteArray progressive = kuvotest::photoJpeg(photo);
        const struct Case {
            const char* what;
            QByteArray bytes;
            const char* shown; // "small" for a strip's size, else the picture's own
        } cases[] = {
            {"a PNG, shown small", png, "small"},
            {"a progressive JPEG, shown small", progressive, "small"},
            {"a progressive JPEG at its size", progressive, "whole"},
            {"a baseline JPEG at its size", kuvotest::photoJpeg(photo, false), "whole"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            QFile large(largePath);
            ASSERT_TRUE(large.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(large.write(c.bytes), c.bytes.size());
            large.close();
            QFile::remove(decodesPath);
            qputenv("KUVO_DECODE_EXIT_SHOWN", c.shown);
            // A few seconds each on a busy machine; the four leave the parent's pictures,
            // minutes on such a machine, most of the test's bound.
            const double seconds = timing.secondsToEnd(kCase, 60);
            ASSERT_GE(seconds, 0) << "the child failed or was killed";
            EXPECT_LT(seconds, kuvotest::EndTiming::kPromptEndSeconds);
            // "whole <CPU seconds>" of the decode made before the window closes; then a line a
            // decode, "<ended before it began> <whole> <ended when it returned> <CPU seconds
            // from the close to its return>"; then "done" once the work has run out.
            QFile decodes(decodesPath);
            ASSERT_TRUE(decodes.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = decodes.readAll().trimmed().split('\n');
            ASSERT_EQ(lines.size(), kDecodes + 2) << decodes.fileName().toStdString();
            const QList<QByteArray> first = lines.first().split(' ');
            ASSERT_EQ(first.value(0), "whole") << "the picture failed to decode by itself";
            const double wholeCpu = first.value(1).toDouble();
            EXPECT_EQ(lines.last(), "done") << "the work did not end before the process";
            int stopped = 0;
            for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
                SCOPED_TRACE(lines[i].toStdString());
                const QList<QByteArray> fields = lines[i].split(' ');
                ASSERT_EQ(fields.size(), 4);
                const QByteArray outcome = fields[0] + fields[1] + fields[2];
                EXPECT_NE(outcome, "000") << "the picture failed to decode by itself";
                EXPECT_NE(outcome, "011") << "a decode came out whole past the close";
                EXPECT_NE(outcome, "111") << "a decode began past the close";
                if (outcome == "001") {
                    ++stopped;
                    EXPECT_LT(fields[3].toDouble(), wholeCpu / 2)
                        << "the decode under way ran on past the close, a whole one takes "
                        << wholeCpu << " s of CPU";
                }
            }
            EXPECT_EQ(stopped, 1) << "no decode was under way at the close";
        }
        qunsetenv("KUVO_DECODE_EXIT_SHOWN");
        return;
    }
    QFile picture(largePath);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();
    const QSize shown = qgetenv("KUVO_DECODE_EXIT_SHOWN") == "small" ? QSize(120, 80) : QSize();
    // An album's worth, read one after the other as the loader reads them, each handed to the
    // main thread to be shown. The first is decoded whole before the window closes, for its CPU
    // time; the next is under way when the window closes, a tenth of that into its work.
    static std::atomic<clockid_t> workerClock{0};
    static std::atomic<double> wholeCpu{-1}, decodeBegan{-1}, closedAt{-1};
    platform::BackgroundQueue::async([bytes, shown, decodesPath] {
        clockid_t clock{};
        pthread_getcpuclockid(pthread_self(), &clock);
        workerClock = clock;
        QFile decodes(decodesPath);
        if (!decodes.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const double before = kuvotest::threadCpuSeconds(clock);
        const bool whole = !ImageLoader::decode(bytes, shown).isNull();
        decodes.write((whole ? "whole " : "failed ") +
                      QByteArray::number(kuvotest::threadCpuSeconds(clock) - before) + '\n');
        wholeCpu = whole ? kuvotest::threadCpuSeconds(clock) - before : 0;
        for (int i = 0; i < kDecodes; ++i) {
            const bool endedBefore = platform::BackgroundQueue::isShutDown();
            decodeBegan = kuvotest::threadCpuSeconds(clock);
            QImage image = ImageLoader::decode(bytes, shown);
            const double returnedAt = kuvotest::threadCpuSeconds(clock);
            const bool endedAfter = platform::BackgroundQueue::isShutDown();
            decodes.write(QByteArray::number(endedBefore) + ' ' +
                          QByteArray::number(!image.isNull()) + ' ' +
                          QByteArray::number(endedAfter) + ' ' +
                          QByteArray::number(closedAt < 0 ? -1.0 : returnedAt - closedAt) + '\n');
            platform::MainQueue::async([image] {
                const QPixmap pixmap = QPixmap::fromImage(image);
                Q_UNUSED(pixmap);
            });
        }
        decodes.write("done\n");
    });
    const auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 12000 && !done(); ++i)
            QThread::msleep(5);
        return done();
    };
    ASSERT_TRUE(until([] { return wholeCpu >= 0; }));
    ASSERT_GT(wholeCpu, 0) << "the picture failed to decode by itself";
    ASSERT_TRUE(until([] {
        return decodeBegan >= 0 &&
               kuvotest::threadCpuSeconds(workerClock) - decodeBegan >= wholeCpu / 10;
    }));
    closedAt = kuvotest::threadCpuSeconds(workerClock);
    ASSERT_TRUE(timing.stampEnd());
}
