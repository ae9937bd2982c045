#include "AppFixture.h"
#include "CommonStrokeCell.h"
#include "Controls.h"
#include "Ink.h"
#include "KuvoContactsViewController.h"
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

// The app's own one-line labels of names, places and titles from the server end a text too
// wide for them in "…" at their width, never cut through a glyph: a common route's title and
// places, a contact's name, a screen's title in the bar. Measured on each label as drawn.
TEST(OneLineTexts, ATextTooWideEndsInAnEllipsis) {
    const QString wide =
        QStringLiteral("浙江省杭州市西湖区文三路与学院路交叉口西北角公交站台旁的顺路小王的好朋友");
    CommonStrokeCell route(QStringLiteral("CommonStrokeCell"));
    route.resize(390, 84);
    ContactTableViewCell contact;
    auto screen = std::make_shared<platform::ViewController>();
    struct Case {
        const char* what;
        std::function<QLabel*(const QString&)> show;
    } cases[] = {
        {"route title",
         [&](const QString& text) {
             route.titleLab->setText(text);
             return route.titleLab;
         }},
        {"route start",
         [&](const QString& text) {
             route.startLocation->setText(text);
             return route.startLocation;
         }},
        {"contact name",
         [&](const QString& text) {
             contact.complate(text, QVariant());
             return contact.contactName;
         }},
        {"bar title",
         [&](const QString& text) {
             KuvoGlobal::setNavItemWithVc(screen.get(), false, {}, nullptr, text);
             QWidget* bar = screen->navigationItem().titleView();
             EXPECT_LE(bar->width(), 390 - 160);
             return bar ? bar->findChild<QLabel*>(QStringLiteral("navigationTitle")) : nullptr;
         }},
    };
    for (const Case& c : cases) {
        for (const QString& text : {wide, QStringLiteral("顺路小王")}) {
            QLabel* label = c.show(text);
            ASSERT_TRUE(label) << c.what;
            // The label's row (or bar title) as drawn, over the ground it lies on: white, or
            // the bar's teal under its white title.
            QWidget* row = label->parentWidget();
            QImage drawn(row->size(), QImage::Format_ARGB32);
            drawn.fill(label->objectName() == QLatin1String("navigationTitle")
                           ? QColor(129, 216, 208)
                           : QColor(Qt::white));
            row->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
            const QRect box = label->geometry();
            EXPECT_EQ(platform::testing::endsInEllipsis(drawn, box), text == wide)
                << c.what << " " << text.toStdString();
            EXPECT_TRUE(platform::testing::inkEndsInside(drawn, box))
                << c.what; // nothing cut at the edge
        }
    }
}
