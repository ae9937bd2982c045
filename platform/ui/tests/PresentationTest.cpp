#include "NavigationController.h"
#include "UiTestSupport.h"

using platform::NavigationController;
using platform::ViewController;

class Presentation : public UiTest {};

TEST_F(Presentation, StacksAndOnlyAScreenAlreadyPresentingRefuses) {
    auto root = screen("Start");
    window->setRootViewController(root);
    auto login = std::make_shared<NavigationController>(screen("Login"));
    ASSERT_TRUE(root->present(login, false));
    // The presented stack may present again (the shell over the login screen).
    auto shell = screen("Shell");
    ASSERT_TRUE(login->topViewController()->present(shell, false));
    EXPECT_EQ(window->topPresentedViewController(), shell.get());

    // The start screen is already presenting: a second presentation is refused and logged.
    logLines.clear();
    take();
    EXPECT_FALSE(root->present(screen("Call"), false));
    EXPECT_EQ(window->topPresentedViewController(), shell.get());
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].contains("already presenting")) << logLines[0].toStdString();
    EXPECT_EQ(take(), QStringList()); // nothing loaded or appeared
}

TEST_F(Presentation, DismissFromDeepInsideEndsThatPresentationAndAllAbove) {
    auto root = screen("Start");
    window->setRootViewController(root);
    auto loginNav = std::make_shared<NavigationController>(screen("Login"));
    root->present(loginNav, false);
    auto shellNav = std::make_shared<NavigationController>(screen("Tab"));
    loginNav->topViewController()->present(shellNav, false);
    auto relogin = screen("ReLogin");
    shellNav->push(relogin, false);
    auto picker = screen("Picker");
    relogin->present(picker, false);
    std::weak_ptr<ViewController> weakShell = shellNav;
    std::weak_ptr<ViewController> weakPicker = picker;
    picker.reset();
    take();

    // A screen pushed inside the shell ends the shell's presentation (and the one above):
    // the login screen that presented it comes back.
    relogin->dismiss(true);
    shellNav.reset();
    EXPECT_EQ(take(), (QStringList{"Picker.willDisappear", "Login.willAppear",
                                   "Picker.didDisappear", "Login.didAppear"}));
    EXPECT_EQ(window->topPresentedViewController(), loginNav.get());
    EXPECT_TRUE(weakPicker.expired());
    EXPECT_FALSE(relogin->isShown());
    relogin.reset();
    EXPECT_TRUE(weakShell.expired());

    // From the root hierarchy, dismiss ends what it presents.
    root->dismiss(false);
    EXPECT_EQ(window->topPresentedViewController(), root.get());
    EXPECT_TRUE(root->view()->isVisible());
}

TEST_F(Presentation, AReplyForAScreenNoLongerShownMayNotPresent) {
    auto nav = std::make_shared<NavigationController>(screen("Root"));
    window->setRootViewController(nav);
    auto detail = screen("Detail");
    nav->push(detail, false);
    std::weak_ptr<ViewController> weak = detail;
    EXPECT_TRUE(detail->isShown());

    // A pending reply keeps its screen alive while it waits; the user goes back meanwhile.
    std::function<void()> reply = [keep = std::shared_ptr<ViewController>(detail), this] {
        logLines.clear();
        EXPECT_FALSE(keep->isShown());
        EXPECT_FALSE(keep->present(screen("Alert"), false));
        ASSERT_EQ(logLines.size(), 1);
        EXPECT_TRUE(logLines[0].contains("no longer shown"));
    };
    detail.reset();
    nav->pop(false);
    EXPECT_FALSE(weak.expired());
    reply();
    reply = nullptr;
    EXPECT_TRUE(weak.expired()); // without the reply nothing holds it
    EXPECT_EQ(window->topPresentedViewController(), nav.get());
}
