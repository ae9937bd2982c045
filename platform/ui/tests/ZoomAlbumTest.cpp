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
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>
#include <atomic>

using platform::PhotoAlbum;
using platform::ZoomView;

class Zooming : public UiTest {};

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
    // The next launch shows them again.
    platform::ImagePickerController::setAlbumFolders(home.filePath("elsewhere"), QString());
    EXPECT_TRUE(platform::ImagePickerController::albumFiles().isEmpty());
    PhotoAlbum::showSavedPhotosInPicker();
    EXPECT_EQ(platform::ImagePickerController::albumFiles().size(), 1);
}

#ifdef __linux__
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
        EXPECT_EQ(kuvotest::exitOfCaseInAChild(kCase, {entries[0].c_str(), entries[1].c_str()}), 0);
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
