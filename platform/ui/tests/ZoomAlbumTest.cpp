// The zoom view (limits, Ctrl+wheel, the zoom-step call, the driver's zoom) and the
// saved-photos album (its folder under the app's home, private files, the picker's album
// afterwards, a failing album).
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
#include <QWheelEvent>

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
