// The shared edit menu over a target rectangle, and the clipboard.
#include "MenuController.h"
#include "NotificationCenter.h"
#include "UiTestSupport.h"

#include <QLabel>

using platform::MenuController;

class Menu : public UiTest {};

// The menu shows above its target (below when there is no room), a tap on an item hides it
// and runs the action, a touch elsewhere hides it; hiding is announced.
TEST_F(Menu, ItemsAtATargetRectangle) {
    auto host = screen("Host");
    window->setRootViewController(host);
    auto* bubble = new QLabel("hello", host->view());
    bubble->setGeometry(100, 300, 120, 40);
    bubble->show();
    QStringList done;
    int hides = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        MenuController::willHideNotification, [&](const platform::Notification&) { ++hides; });
    auto& menu = MenuController::shared();
    menu.setMenuItems({{"复制", [&] { done << "copy:" + platform::Pasteboard::string(); }},
                       {"删除", [&] { done << "delete"; }}});
    platform::Pasteboard::setString("hello");
    menu.setTargetRect(bubble->rect(), bubble);
    menu.setMenuVisible(true);
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.itemTitles(), (QStringList{"复制", "删除"}));
    const QRect bar = driver->frameInWindow(menu.menuView());
    const QRect target = driver->frameInWindow(bubble);
    EXPECT_LT(bar.bottom(), target.top());
    EXPECT_NEAR(bar.center().x(), target.center().x(), 1);
    ASSERT_TRUE(driver->tapMenuItem("复制"));
    EXPECT_EQ(done, QStringList{"copy:hello"});
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(driver->tapMenuItem("删除"));

    // At the top of the window: below the target. A touch elsewhere hides it.
    bubble->move(100, 2);
    menu.setTargetRect(bubble->rect(), bubble);
    menu.setMenuVisible(true);
    EXPECT_GT(driver->frameInWindow(menu.menuView()).top(), driver->frameInWindow(bubble).bottom());
    ASSERT_TRUE(driver->tap(host->view()));
    EXPECT_FALSE(menu.isMenuVisible());
    EXPECT_EQ(hides, 2);
    EXPECT_EQ(done, QStringList{"copy:hello"});
    EXPECT_EQ(driver->clipboardText(), "hello");
}
