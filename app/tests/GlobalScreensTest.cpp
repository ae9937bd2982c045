#include "AppFixture.h"
#include "Controls.h"
#include "StartViewController.h"

#include <QLabel>

TEST(GlobalScreens, VerificationCountdown) {
    platform::Timers::setManual(true);
    auto* button = new platform::Button("获取验证码", nullptr);
    KuvoGlobal::getVerificationCodeWithBtn(button, 30);
    EXPECT_EQ(button->currentTitle(), "30秒");
    EXPECT_FALSE(button->isUserInteractionEnabled());
    QStringList shown{button->currentTitle()};
    for (int second = 1; second < 30; ++second) {
        platform::Timers::advance(1000);
        shown << button->currentTitle();
        EXPECT_FALSE(button->isUserInteractionEnabled());
    }
    EXPECT_EQ(shown.first(), "30秒");
    EXPECT_EQ(shown.last(), "1秒");
    EXPECT_FALSE(shown.contains("0秒"));
    platform::Timers::advance(1000);
    EXPECT_EQ(button->currentTitle(), "获取验证码");
    EXPECT_TRUE(button->isUserInteractionEnabled());

    // A button that goes away mid-count is let go of.
    KuvoGlobal::getVerificationCodeWithBtn(button, 30);
    delete button;
    platform::Timers::advance(31000);
    EXPECT_EQ(platform::Timers::pendingCount(), 0);
    platform::Timers::setManual(false);
}

class GlobalScreenHelpers : public AppFixture {};

TEST_F(GlobalScreenHelpers, TitleViewAndTabBarSwitches) {
    launch();
    auto* start = shown<StartViewController>();
    ASSERT_TRUE(start);
    KuvoGlobal::setNavItemWithVc(start, false, {}, nullptr, "会员登录");
    QWidget* titleView = start->navigationItem().titleView();
    ASSERT_TRUE(titleView);
    EXPECT_EQ(titleView->size(), QSize(80, 18));
    auto* label = titleView->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "会员登录");
    EXPECT_EQ(label->font().pixelSize(), 17);
    KuvoGlobal::setNavItemWithVc(start, false, {}, nullptr, QString());
    EXPECT_EQ(start->navigationItem().titleView()->width(), 0);

    // Outside the shell the switches do nothing; inside, hiding twice slides out once.
    KuvoGlobal::hiddenTabBarOfVc(start);
    EXPECT_TRUE(dynamic_cast<SuperTabController*>(
        KuvoGlobal::obtainVcFromStoryBoard("Main", "supTab").get()));
    start->lookAround();
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    auto* home = dynamic_cast<platform::NavigationController*>(shell()->selectedViewController());
    ASSERT_TRUE(home);
    platform::ViewController* root = home->topViewController();
    KuvoGlobal::hiddenTabBarOfVc(root);
    KuvoGlobal::hiddenTabBarOfVc(root);
    EXPECT_FALSE(shell()->isTabBarShown());
    KuvoGlobal::showTabBarOfVc(root);
    EXPECT_TRUE(shell()->isTabBarShown());
    EXPECT_EQ(shell()->customBar()->x(), 0);
}
