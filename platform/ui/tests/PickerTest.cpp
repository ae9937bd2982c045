#include "ImagePicker.h"
#include "NavigationController.h"
#include "Storyboard.h"
#include "UiTestSupport.h"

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
        UiTest::TearDown();
    }
};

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
