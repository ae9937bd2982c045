// The zoom view (limits, Ctrl+wheel, the zoom-step call, the driver's zoom) and the
// saved-photos album (its folder under the app's home, private files, the picker's album
// afterwards, a failing album, a photo saved as the app ends).
#include "CaseInAChild.h"
#include "Dispatch.h"
#include "ImagePicker.h"
#include "PhotoAlbum.h"
#include "UiTestSupport.h"
#include "ZoomView.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>
#include <atomic>

using platform::PhotoAlbum;
using platform::ZoomView;

class Zooming : public UiTest {};

#ifdef __linux__
// The bound of each child the album's cases start: a sanitizer's start and at most a
// camera-sized photo made and saved, a few seconds on a busy machine and half a minute on one
// shared with many tests. The suite's four fit its bound with the parent's own work.
constexpr int kAlbumChildSeconds = 80;
#endif

TEST_F(Zooming, StaysWithinItsLimitsAndReportsEveryStep) {
    auto host = std::make_shared<platform::ViewController>();
    window->setRootViewController(host);
    auto* zoom = new ZoomView(host->view());
    zoom->setGeometry(0, 0, 300, 400);
    auto* picture = new QWidget;
    picture->resize(100, 50);
    zoom->setZoomedView(picture);
    zoom->setContentSize(QSizeF(300, 400));
    zoom->setMinimumZoomScale(1);
    zoom->setMaximumZoomScale(4);
    zoom->setZoomedViewCenter(QPointF(150, 200));
    zoom->show();
    QList<qreal> steps;
    zoom->didZoom = [&](ZoomView* z) { steps << z->zoomScale(); };
    auto wheel = [&](int notches, Qt::KeyboardModifiers modifiers) {
        const QPointF at(150, 200);
        QWheelEvent event(at, zoom->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(zoom, &event);
    };
    wheel(1, Qt::NoModifier); // a plain wheel does not zoom
    EXPECT_TRUE(steps.isEmpty());
    wheel(2, Qt::ControlModifier);
    ASSERT_EQ(steps.size(), 1);
    EXPECT_DOUBLE_EQ(zoom->zoomScale(), 1.5625);
    EXPECT_EQ(picture->size(), QSize(156, 78));
    EXPECT_EQ(zoom->contentSize(), QSizeF(300 * 1.5625, 400 * 1.5625));
    wheel(-5, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(zoom->zoomScale(), 1); // the minimum
    ASSERT_TRUE(driver->zoom(host->view(), 9));
    EXPECT_DOUBLE_EQ(zoom->zoomScale(), 4); // the maximum
    EXPECT_EQ(picture->size(), QSize(400, 200));
    EXPECT_EQ(steps, (QList<qreal>{1.5625, 1, 4}));
    // The owner's centre holds, less the scrolled offset.
    zoom->setZoomedViewCenter(QPointF(600, 800));
    EXPECT_EQ(QRectF(picture->geometry()).center() + zoom->contentOffset(), QPointF(600, 800));
}

class Album : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("KUVO_HOME");
        qputenv("KUVO_HOME", home.path().toUtf8());
    }
    void TearDown() override {
        PhotoAlbum::setFailing(false);
        platform::ImagePickerController::setSavedPhotosFolder(QString());
        platform::ImagePickerController::setAlbumFolders(
            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
            QStringLiteral(":/samples"));
        qputenv("KUVO_HOME", oldHome);
        UiTest::TearDown();
    }
    // Saves and waits for the answer.
    std::optional<bool> save(const QImage& image) {
        std::optional<bool> answer;
        PhotoAlbum::saveImage(image, [&](bool saved) { answer = saved; });
        platform::BackgroundQueue::waitForDone();
        driver->waitFor([&] { return answer.has_value(); });
        return answer;
    }
    QTemporaryDir home;
    QByteArray oldHome;
};

TEST_F(Album, SavesPrivatePngsThePickerShowsAndCanFail) {
    EXPECT_TRUE(PhotoAlbum::folder().startsWith(home.path()));
    platform::ImagePickerController::setAlbumFolders(home.filePath("no pictures"), QString());
    PhotoAlbum::setFailing(true);
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    EXPECT_EQ(save(picture), false);
    EXPECT_FALSE(QDir(PhotoAlbum::folder()).exists());
    PhotoAlbum::setFailing(false);
    EXPECT_EQ(save(QImage()), false);
    EXPECT_EQ(save(picture), true);
    const QFileInfoList files = QDir(PhotoAlbum::folder()).entryInfoList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].suffix(), "png");
    EXPECT_EQ(QImage(files[0].filePath()).pixelColor(5, 5), QColor(Qt::green));
    EXPECT_EQ(files[0].permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QFileInfo(PhotoAlbum::folder()).permissions() & 0x0777,
              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    ASSERT_EQ(platform::ImagePickerController::albumFiles().size(), 1);
    EXPECT_EQ(QFileInfo(platform::ImagePickerController::albumFiles()[0]).fileName(),
              files[0].fileName());
}

#ifdef __linux__
// A saved photo joins the user's pictures in the picker's album, on this run and at every
// start after it: the saved photos, then the user's pictures, each newest first, then the
// samples; each file once, however many of the folders reach it. A start runs in a child
// whose home holds the same Pictures folder and album, and which starts as the client does.
TEST_F(Album, ThePickerShowsTheSavedPhotosAndTheUsersPicturesEachOnce) {
    using platform::ImagePickerController;
    const char* kCase = "Album.ThePickerShowsTheSavedPhotosAndTheUsersPicturesEachOnce";
    // The names of the files the album shows, in order, and as a failure prints them.
    auto shownNames = [] {
        QStringList names;
        for (const QString& file : ImagePickerController::albumFiles())
            names << QFileInfo(file).fileName();
        return names.join(", ");
    };
    auto inOrder = [](const QStringList& names) { return names.join(", "); };
    // Opens the picker: a tile for every file, and none more.
    auto expectTiles = [&](int count) {
        auto host = screen("Host");
        window->setRootViewController(host);
        ASSERT_TRUE(host->present(std::make_shared<ImagePickerController>(), true));
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(driver->isShown(QString("albumPhoto%1").arg(i))) << i;
        EXPECT_FALSE(driver->isShown(QString("albumPhoto%1").arg(count)));
        window->setRootViewController(nullptr);
    };
    const QByteArray atStart = qgetenv("KUVO_ALBUM_AT_START");
    if (!atStart.isEmpty()) {
        qputenv("KUVO_HOME", qgetenv("KUVO_ALBUM_HOME"));
        PhotoAlbum::showSavedPhotosInPicker();
        const QStringList expected = QString::fromUtf8(atStart).split(QLatin1Char(','));
        EXPECT_EQ(shownNames(), inOrder(expected));
        expectTiles(int(expected.size()));
        return;
    }

    const QDir pictures(home.filePath("Pictures"));
    const QDir samples(home.filePath("samples"));
    ASSERT_TRUE(pictures.mkpath(".") && samples.mkpath("."));
    auto setAge = [](const QString& path, int seconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                                     QFileDevice::FileModificationTime));
    };
    auto write = [&](const QString& path, int age) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(path));
        setAge(path, age);
    };
    write(pictures.filePath("beach.jpg"), 3000);
    write(pictures.filePath("hill.png"), 2000);
    write(samples.filePath("sample.png"), 1000);
    ImagePickerController::setAlbumFolders(pictures.path(), samples.path());
    PhotoAlbum::showSavedPhotosInPicker();
    EXPECT_EQ(shownNames(), inOrder(QStringList({"hill.png", "beach.jpg", "sample.png"})));

    QImage photo(30, 20, QImage::Format_RGB32);
    photo.fill(Qt::green);
    ASSERT_EQ(save(photo), true);
    const QDir album(PhotoAlbum::folder());
    ASSERT_EQ(album.entryList(QDir::Files).size(), 1);
    const QString first = album.entryList(QDir::Files)[0];
    EXPECT_EQ(shownNames(), inOrder(QStringList({first, "hill.png", "beach.jpg", "sample.png"})));
    expectTiles(4);
    setAge(album.filePath(first), 100); // older than the next save
    ASSERT_EQ(save(photo), true);
    QStringList saved = album.entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(saved.size(), 2);
    saved.removeOne(first);
    const QString second = saved[0];
    EXPECT_EQ(shownNames(),
              inOrder(QStringList({second, first, "hill.png", "beach.jpg", "sample.png"})));

    // A file reached twice: through a link in the pictures folder, or a folder named twice.
    ASSERT_TRUE(QFile::link(album.filePath(first), pictures.filePath("linked.png")));
    ASSERT_TRUE(QFile::link(album.path(), home.filePath("album link")));
    struct Case {
        const char* name;
        QString pictures, samples;
        QStringList shown;
    } cases[] = {
        {"a saved photo linked from the pictures",
         pictures.path(),
         samples.path(),
         {second, first, "hill.png", "beach.jpg", "sample.png"}},
        {"the album as the pictures folder",
         album.path(),
         samples.path(),
         {second, first, "sample.png"}},
        {"a link to the album as the pictures folder",
         home.filePath("album link"),
         samples.path(),
         {second, first, "sample.png"}},
        {"the pictures as the samples too",
         pictures.path(),
         pictures.path(),
         {second, first, "hill.png", "beach.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePickerController::setAlbumFolders(c.pictures, c.samples);
        EXPECT_EQ(shownNames(), inOrder(c.shown));
        expectTiles(int(c.shown.size()));
    }

    // The next start: the app's defaults, the user's Pictures folder under her home.
    const QStringList atNextStart = {second, first, "hill.png", "beach.jpg"};
    const std::string entries[] = {
        "KUVO_ALBUM_AT_START=" + atNextStart.join(QLatin1Char(',')).toStdString(),
        "KUVO_ALBUM_HOME=" + home.path().toStdString(), "HOME=" + home.path().toStdString(),
        "XDG_CONFIG_HOME=" + home.filePath("config").toStdString()};
    EXPECT_EQ(kuvotest::exitOfCaseInAChild(
                  kCase,
                  {entries[0].c_str(), entries[1].c_str(), entries[2].c_str(), entries[3].c_str()},
                  kAlbumChildSeconds),
              0);
}

namespace {

// A photo as large as a camera's, of many colours: its PNG takes a while to make.
QImage cameraPhoto() {
    QImage photo(1600, 1200, QImage::Format_RGB32);
    quint32 noise = 7;
    for (int y = 0; y < photo.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x] = qRgb(x / 7, y / 5, int(noise >> 24));
        }
    }
    return photo;
}

} // namespace

// The user saves a photo and the app ends at once: the photo is in the album, whole, whether
// the background queue was idle, busy with work that the end stops (decodes, say), or had
// already ended. The save runs in a child, whose main ends the queue as the client's does
// right after its test; the parent looks at the album once the child is gone.
TEST_F(Album, APhotoSavedAsTheAppEndsIsWrittenWhole) {
    const char* kCase = "Album.APhotoSavedAsTheAppEndsIsWrittenWhole";
    const QByteArray state = qgetenv("KUVO_SAVE_AT_THE_END");
    if (!state.isEmpty()) {
        qputenv("KUVO_HOME", qgetenv("KUVO_SAVE_AT_THE_END_HOME"));
        if (state == "busy") {
            // Every thread of the queue taken by work that runs until the queue ends.
            const int threads = std::max(1, QThread::idealThreadCount());
            static std::atomic<int> running{0};
            for (int i = 0; i < threads; ++i)
                platform::BackgroundQueue::async([] {
                    ++running;
                    while (!platform::BackgroundQueue::isShutDown())
                        QThread::msleep(5);
                });
            for (int i = 0; i < 2000 && running < threads; ++i)
                QThread::msleep(5);
            ASSERT_EQ(running.load(), threads);
        } else if (state == "ended") {
            platform::BackgroundQueue::shutDown();
        }
        PhotoAlbum::saveImage(cameraPhoto(), {});
        return;
    }
    const QImage photo = cameraPhoto();
    for (const char* state : {"idle", "busy", "ended"}) {
        SCOPED_TRACE(state);
        QTemporaryDir album;
        ASSERT_TRUE(album.isValid());
        const std::string entries[] = {std::string("KUVO_SAVE_AT_THE_END=") + state,
                                       "KUVO_SAVE_AT_THE_END_HOME=" + album.path().toStdString()};
        EXPECT_EQ(kuvotest::exitOfCaseInAChild(kCase, {entries[0].c_str(), entries[1].c_str()},
                                               kAlbumChildSeconds),
                  0);
        qputenv("KUVO_HOME", album.path().toUtf8());
        const QFileInfoList files = QDir(PhotoAlbum::folder()).entryInfoList(QDir::Files);
        qputenv("KUVO_HOME", home.path().toUtf8());
        EXPECT_EQ(files.size(), 1);
        if (files.size() != 1)
            continue;
        EXPECT_EQ(files[0].suffix(), "png");
        EXPECT_EQ(QImage(files[0].filePath()).convertToFormat(QImage::Format_RGB32), photo);
    }
}
#endif
