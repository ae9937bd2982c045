#include "HostilePictures.h"
#include "ImagePicker.h"
#include "NavigationController.h"
#include "Storyboard.h"
#include "UiTestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using platform::ImagePickerController;
using platform::Storyboard;

namespace {
struct PickerOwner : Recorder, platform::ImagePickerDelegate {
    using Recorder::Recorder;
    void imagePickerDidFinishPicking(ImagePickerController* picker,
                                     const QVariantMap& info) override {
        this->info = info;
        picker->dismiss(true);
    }
    QVariantMap info;
};
} // namespace

class Picker : public UiTest {
protected:
    void TearDown() override {
        ImagePickerController::setChooser({});
        ImagePickerController::setAlbumFolders(QString(), QString());
        UiTest::TearDown();
    }
    // A picture file: the left part red, the rest blue, modified `age` seconds ago.
    static QString writePicture(const QString& folder, const QString& name, QSize size,
                                int redWidth, int age) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < redWidth; ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        const QString path = folder + "/" + name;
        EXPECT_TRUE(image.save(path));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age),
                                     QFileDevice::FileModificationTime));
        return path;
    }
    // Opens a picker from the owner, shown through its album.
    std::shared_ptr<ImagePickerController> open(PickerOwner& owner, bool editing) {
        auto picker = std::make_shared<ImagePickerController>();
        picker->allowsEditing = editing;
        picker->setDelegate(&owner);
        EXPECT_TRUE(owner.present(picker, true));
        return picker;
    }
    QTemporaryDir pictures;
    QTemporaryDir samples;
};

// The user's pictures newest first, and the samples after them: saving a first photo must
// not take the samples away.
TEST_F(Picker, TheAlbumShowsThePicturesNewestFirstThenTheSamples) {
    auto owner = std::make_shared<PickerOwner>("Owner", &journal);
    window->setRootViewController(owner);
    struct Case {
        const char* name;
        QStringList pictures; // newest first
        QStringList samples;
        QStringList shown;
    } cases[] = {
        {"pictures", {"new.png", "old.jpg"}, {"sample.png"}, {"new.png", "old.jpg", "sample.png"}},
        {"pictures without samples", {"only.png"}, {}, {"only.png"}},
        {"samples when no pictures", {}, {"a.png", "b.png"}, {"a.png", "b.png"}},
        {"nothing at all", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir picturesDir, samplesDir;
        for (int i = 0; i < c.pictures.size(); ++i)
            writePicture(picturesDir.path(), c.pictures[i], QSize(40 + i, 30), 10, 100 * (i + 1));
        for (int i = 0; i < c.samples.size(); ++i)
            writePicture(samplesDir.path(), c.samples[i], QSize(50, 50), 10, 100 * (i + 1));
        ImagePickerController::setAlbumFolders(picturesDir.path(), samplesDir.path());
        QStringList names;
        for (const QString& file : ImagePickerController::albumFiles())
            names << QFileInfo(file).fileName();
        EXPECT_EQ(names, c.shown);

        auto picker = open(*owner, false);
        for (int i = 0; i < c.shown.size(); ++i)
            EXPECT_TRUE(driver->isShown(QString("albumPhoto%1").arg(i))) << i;
        EXPECT_FALSE(driver->isShown(QString("albumPhoto%1").arg(c.shown.size())));
        EXPECT_EQ(driver->isShown("没有照片"), c.shown.isEmpty());
        if (c.shown.isEmpty()) {
            // Nothing to choose: 取消 tells the delegate, which dismisses the picker.
            owner->info.clear();
            ASSERT_TRUE(driver->tap("albumCancel"));
            EXPECT_TRUE(owner->info.isEmpty());
            EXPECT_EQ(owner->presentedViewController(), nullptr);
            continue;
        }
        if (c.pictures.size() == 2) {
            ASSERT_TRUE(driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/picker-album.png")));
        }
        // Without editing a tap hands the picture over as it is.
        owner->info.clear();
        ASSERT_TRUE(driver->tap("albumPhoto0"));
        const QImage original =
            owner->info.value(platform::ImagePickerInfo::originalImage).value<QImage>();
        EXPECT_EQ(original.size(), c.pictures.isEmpty() ? QSize(50, 50) : QSize(40, 30));
        EXPECT_FALSE(owner->info.contains(platform::ImagePickerInfo::editedImage));
        EXPECT_EQ(owner->presentedViewController(), nullptr);
    }
}

// The user's folder may hold what any program put there: the album lists only the formats
// the app shows and decodes them only as what their first bytes tell. A GIF and a compressed
// drawing that would inflate to hundreds of megabytes are not listed, and the drawing called
// a PNG shows nothing: the process's memory barely moved.
TEST_F(Picker, TheAlbumShowsOnlyJpegAndPngToldByTheirFirstBytes) {
    auto owner = std::make_shared<PickerOwner>("Owner", &journal);
    window->setRootViewController(owner);
    writePicture(pictures.path(), "photo.jpg", QSize(40, 30), 10, 300);
    QFile gif(pictures.filePath("still.gif"));
    ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
    gif.write(QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"));
    gif.close();
    const QByteArray inflating = kuvotest::inflatingDrawing();
    for (const char* name : {"drawing.svgz", "drawing.png"}) {
        QFile drawing(pictures.filePath(name));
        ASSERT_TRUE(drawing.open(QIODevice::WriteOnly));
        drawing.write(inflating);
    }
    ImagePickerController::setAlbumFolders(pictures.path(), samples.path());
    QStringList names;
    for (const QString& file : ImagePickerController::albumFiles())
        names << QFileInfo(file).fileName();
    names.sort();
    EXPECT_EQ(names, QStringList({"drawing.png", "photo.jpg"}));

    kuvotest::PeakMemory peak;
    auto picker = open(*owner, false);
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, 20 << 20) << grown / (1 << 20) << " MB more";
    EXPECT_TRUE(driver->isShown("albumPhoto1"));
}

// With editing the picture goes through a square frame, moved and zoomed by the user, and
// the delegate gets what the frame held.
TEST_F(Picker, TheCropStepHandsBackWhatTheSquareFrameHolds) {
    auto owner = std::make_shared<PickerOwner>("Owner", &journal);
    window->setRootViewController(owner);
    // 300 x 200: red over the left half, blue over the right.
    writePicture(pictures.path(), "wide.png", QSize(300, 200), 150, 10);
    ImagePickerController::setAlbumFolders(pictures.path(), samples.path());

    struct Case {
        const char* name;
        int notches;      // wheel turns towards a closer view
        int dragBy;       // points the picture is dragged to the right
        int side;         // of the edited picture
        QRgb left, right; // its colour near the left and the right edge
    } cases[] = {
        // The frame first shows the middle of the picture, as tall as the picture is.
        {"as placed", 0, 0, 200, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        // Dragged far right it stops at the picture's left edge: red, then blue past 150.
        {"dragged", 0, 1000, 200, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        // Zoomed in twice (1.25 squared), then dragged to the left edge: red only.
        {"zoomed and dragged", 2, 1000, 128, qRgb(255, 0, 0), qRgb(255, 0, 0)},
        // Zooming out never leaves the frame uncovered.
        {"zoomed out", -3, 0, 200, qRgb(255, 0, 0), qRgb(0, 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner->info.clear();
        auto picker = open(*owner, true);
        ASSERT_TRUE(driver->tap("albumPhoto0"));
        ASSERT_TRUE(picker->cropView());
        EXPECT_TRUE(owner->info.isEmpty()); // nothing handed over before 选取
        if (c.notches) {
            ASSERT_TRUE(driver->scroll(picker->cropView(), c.notches));
        }
        if (c.dragBy) {
            const QPoint centre = picker->cropView()->rect().center();
            ASSERT_TRUE(driver->drag(picker->cropView(), centre, centre + QPoint(c.dragBy, 0)));
        }
        if (c.notches == 0 && c.dragBy == 0) {
            ASSERT_TRUE(driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/picker-crop.png")));
        }
        ASSERT_TRUE(driver->tap("选取"));
        const QImage edited =
            owner->info.value(platform::ImagePickerInfo::editedImage).value<QImage>();
        ASSERT_FALSE(edited.isNull());
        EXPECT_EQ(edited.width(), edited.height());
        EXPECT_NEAR(edited.width(), c.side, 1);
        EXPECT_EQ(edited.pixel(3, edited.height() / 2) & 0xFFFFFF, c.left & 0xFFFFFF);
        EXPECT_EQ(edited.pixel(edited.width() - 4, edited.height() / 2) & 0xFFFFFF,
                  c.right & 0xFFFFFF);
        EXPECT_EQ(
            owner->info.value(platform::ImagePickerInfo::originalImage).value<QImage>().size(),
            QSize(300, 200));
    }

    // 取消 in the crop step goes back to the album; nothing is handed over.
    owner->info.clear();
    auto picker = open(*owner, true);
    ASSERT_TRUE(driver->tap("albumPhoto0"));
    ASSERT_TRUE(driver->tap("cropCancel"));
    EXPECT_FALSE(driver->isShown("选取"));
    EXPECT_TRUE(driver->isShown("albumPhoto0"));
    EXPECT_TRUE(owner->info.isEmpty());
    ASSERT_TRUE(driver->tap("albumCancel"));
    EXPECT_EQ(owner->presentedViewController(), nullptr);
}

// The album is white and takes dark status-bar text; the crop step is black and takes light
// text; the screen under the picker gets its light text back however the picker leaves.
TEST_F(Picker, TheStatusBarReadsOnEachStepAndAfterThePickerLeaves) {
    auto owner = std::make_shared<PickerOwner>("Owner", &journal);
    window->setRootViewController(owner);
    writePicture(pictures.path(), "one.png", QSize(60, 40), 30, 10);
    ImagePickerController::setAlbumFolders(pictures.path(), samples.path());
    struct Case {
        const char* name;
        bool editing;
        QStringList taps; // after the album showed
    } cases[] = {
        {"album cancelled", false, {"albumCancel"}},
        {"picked as it is", false, {"albumPhoto0"}},
        {"cropped and chosen", true, {"albumPhoto0", "选取"}},
        {"crop cancelled, then the album", true, {"albumPhoto0", "cropCancel", "albumCancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picker = open(*owner, c.editing);
        EXPECT_FALSE(window->isStatusBarLightContent());
        for (const QString& tap : c.taps) {
            ASSERT_TRUE(driver->tap(tap));
            if (tap == QLatin1String("albumPhoto0") && c.editing) {
                EXPECT_TRUE(window->isStatusBarLightContent());
            }
            if (tap == QLatin1String("cropCancel")) {
                EXPECT_FALSE(window->isStatusBarLightContent());
            }
        }
        EXPECT_EQ(owner->presentedViewController(), nullptr);
        EXPECT_TRUE(window->isStatusBarLightContent());
    }
}

// The test driver answers the picker with a file, as a user picking it would.
TEST_F(Picker, TheDriverInjectsAPictureFile) {
    auto owner = std::make_shared<PickerOwner>("Owner", &journal);
    window->setRootViewController(owner);
    const QString file = writePicture(pictures.path(), "face.png", QSize(120, 90), 60, 10);
    platform::testing::Driver::injectPictureFile(file);
    open(*owner, true);
    EXPECT_EQ(owner->info.value(platform::ImagePickerInfo::editedImage).value<QImage>().size(),
              QSize(90, 90));
    owner->info.clear();
    platform::testing::Driver::injectPictureFile(pictures.path() + "/missing.png");
    open(*owner, true);
    EXPECT_TRUE(owner->info.isEmpty()); // an unreadable file answers as a cancel
    EXPECT_EQ(owner->presentedViewController(), nullptr);
    platform::testing::Driver::injectPictureFile(QString());
}

TEST_F(Picker, TheInjectedChooserAnswersBothSourcesAndEditingCropsASquare) {
    auto owner = std::make_shared<PickerOwner>("Owner", &journal);
    window->setRootViewController(owner);
    QList<ImagePickerController::SourceType> asked;
    std::optional<QImage> answer = QImage(300, 200, QImage::Format_RGB32);
    answer->fill(Qt::red);
    ImagePickerController::setChooser(
        [&](ImagePickerController::SourceType source, ImagePickerController::Reply reply) {
            asked << source;
            reply(answer);
        });
    EXPECT_FALSE(
        ImagePickerController::isSourceTypeAvailable(ImagePickerController::SourceType::Camera));

    for (bool editing : {true, false}) {
        SCOPED_TRACE(editing);
        auto picker = std::make_shared<ImagePickerController>();
        picker->sourceType = ImagePickerController::SourceType::Camera;
        picker->allowsEditing = editing;
        picker->setDelegate(owner.get());
        ASSERT_TRUE(owner->present(picker, true));
        EXPECT_EQ(owner->info.value(platform::ImagePickerInfo::mediaType), "public.image");
        EXPECT_EQ(
            owner->info.value(platform::ImagePickerInfo::originalImage).value<QImage>().size(),
            QSize(300, 200));
        EXPECT_EQ(owner->info.contains(platform::ImagePickerInfo::editedImage), editing);
        if (editing) {
            EXPECT_EQ(
                owner->info.value(platform::ImagePickerInfo::editedImage).value<QImage>().size(),
                QSize(200, 200));
        }
        EXPECT_EQ(owner->presentedViewController(), nullptr); // the delegate dismissed it
    }
    EXPECT_EQ(asked.size(), 2);

    // Cancelling dismisses the picker and tells nobody about a picture.
    owner->info.clear();
    answer.reset();
    auto picker = std::make_shared<ImagePickerController>();
    picker->setDelegate(owner.get());
    owner->present(picker, true);
    EXPECT_TRUE(owner->info.isEmpty());
    EXPECT_EQ(owner->presentedViewController(), nullptr);
}

namespace {
struct Source : Recorder {
    using Recorder::Recorder;
    void prepareForSegue(platform::Segue& segue) override {
        prepared << segue.identifier;
        segue.destination->setTitle("prepared");
    }
    QStringList prepared;
};
} // namespace

class ScreenSets : public UiTest {
protected:
    void TearDown() override {
        Storyboard::clear();
        UiTest::TearDown();
    }
};

TEST_F(ScreenSets, FactoriesBySetAndIdentifierWithSegues) {
    Storyboard::registerScreen("Login", "login",
                               [this] { return std::make_shared<Source>("Login", &journal); });
    Storyboard::registerScreen("Login", "loginNav", [] {
        return std::make_shared<platform::NavigationController>(
            Storyboard::instantiate("Login", "login"));
    });
    Storyboard::registerScreen("Login", "reset", [this] { return screen("Reset"); });
    Storyboard::registerScreen("Main", "startView", [this] { return screen("Start"); });
    Storyboard::setInitialScreen("Main", "startView");
    Storyboard::registerSegue("Login", "login", "forget", Storyboard::SegueKind::Push, "Login",
                              "reset");
    Storyboard::registerSegue("Login", "login", "show", Storyboard::SegueKind::Present, "Login",
                              "reset");

    auto start = Storyboard::instantiateInitial("Main");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->storyboardIdentifier(), "startView");
    window->setRootViewController(start);
    auto nav = std::dynamic_pointer_cast<platform::NavigationController>(
        Storyboard::instantiate("Login", "loginNav"));
    ASSERT_TRUE(nav);
    start->present(nav, true);
    auto* login = static_cast<Source*>(nav->topViewController());
    EXPECT_EQ(login->storyboardName(), "Login");

    ASSERT_TRUE(login->performSegue("forget"));
    EXPECT_EQ(login->prepared, QStringList{"forget"});
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->storyboardIdentifier(), "reset");
    EXPECT_EQ(nav->topViewController()->title(), "prepared");
    nav->pop(false);
    ASSERT_TRUE(login->performSegue("show"));
    EXPECT_EQ(window->topPresentedViewController()->storyboardIdentifier(), "reset");

    logLines.clear();
    EXPECT_EQ(Storyboard::instantiate("Main", "nothing"), nullptr);
    EXPECT_FALSE(login->performSegue("nothing"));
    EXPECT_EQ(logLines.size(), 2);
}
