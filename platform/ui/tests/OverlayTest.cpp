#include "Controls.h"
#include "Overlays.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using platform::HintView;
using platform::ProgressHUD;
using platform::Timers;
using platform::Toast;

class Overlays : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host = screen("Host");
        window->setRootViewController(host);
    }
    std::shared_ptr<Recorder> host;
};

TEST_F(Overlays, ToastIsRemovedFromItsViewAfterOneSecond) {
    QPointer<QWidget> first = Toast::show(host->view(), "登录信息失效");
    Timers::advance(500);
    QPointer<QWidget> second = Toast::show(host->view(), "请选择生日！");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->geometry(), QRect(65, 844 / 2 + 70 - 20, 260, 40));
    EXPECT_TRUE(driver->isShown("登录信息失效"));
    EXPECT_TRUE(driver->isShown("请选择生日！"));

    Timers::advance(499);
    EXPECT_TRUE(first);
    Timers::advance(1);
    // Gone from the view, not just hidden; the second one keeps its own second.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second);
    EXPECT_EQ(host->view()->findChildren<QWidget*>("toast").size(), 1);
    Timers::advance(500);
    EXPECT_TRUE(second.isNull());
    EXPECT_FALSE(driver->isShown("请选择生日！"));
}

TEST_F(Overlays, ProgressOverlayModesDelaysAndRemoval) {
    // The screen's own text overlay stays a child of its view when hidden.
    auto* own = new ProgressHUD(host->view());
    own->setMode(ProgressHUD::Mode::Text);
    own->setLabelText("登录中..");
    own->showHUD(true);
    EXPECT_TRUE(driver->isShown("登录中.."));
    EXPECT_EQ(own->findChildren<platform::ActivityIndicator*>().front()->isVisible(), false);

    // Hidden after a delay, unless shown again before it runs out.
    own->hideHUD(true, 2);
    Timers::advance(1000);
    own->showHUD(true);
    Timers::advance(1500);
    EXPECT_TRUE(own->isVisible());
    own->hideHUD(true, 2);
    Timers::advance(2000);
    EXPECT_FALSE(own->isVisible());

    // A plain spinner overlay takes the taps of the screen below it.
    int taps = 0;
    auto* button = new platform::Button("保存", host->view());
    button->setGeometry(0, 300, 390, 300);
    button->show();
    QObject::connect(button, &platform::Button::clicked, [&] { ++taps; });
    QPointer<ProgressHUD> spinner = ProgressHUD::showHUDAddedTo(host->view(), true);
    own->showHUD(false);
    EXPECT_TRUE(spinner->findChildren<platform::ActivityIndicator*>().front()->isAnimating());
    driver->tap(button);
    EXPECT_EQ(taps, 0);

    // Removing every overlay: the added one goes away, the screen's own is hidden.
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(host->view(), true), 2);
    driver->settle();
    EXPECT_TRUE(spinner.isNull());
    EXPECT_EQ(ProgressHUD::allHUDsForView(host->view()), QList<ProgressHUD*>{own});
    EXPECT_FALSE(own->isVisible());
    driver->tap(button);
    EXPECT_EQ(taps, 1);
}

// The overlay's box, taller than Qt's raster engine fills in one go with a translucent colour,
// comes out as one smoothed fill of the whole rounded box would draw it.
TEST_F(Overlays, TheProgressBoxIsOneSmoothTranslucentFill) {
    auto* hud = new ProgressHUD(host->view());
    hud->setLabelText("加载中...");
    hud->showHUD(false);
    for (QWidget* child : hud->findChildren<QWidget*>())
        child->hide();
    const QImage shown = hud->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect box(QPoint(0, 0), shown.size());
    QImage drawn(shown.size(), QImage::Format_ARGB32);
    drawn.fill(shown.pixel(0, 0));
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF((box.width() - 100) / 2, (box.height() - 110) / 2, 100, 110), 10,
                            10);
        painter.fillPath(path, QColor(0, 0, 0, 200));
    }
    ASSERT_NE(shown.pixel(box.center()), shown.pixel(0, 0)); // the box is there
    int differing = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
            differing += shown.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(Overlays, HintFillsTheScreenAndRetries) {
    auto* hint = new HintView(host->view());
    int retries = 0;
    const HintView::Content badNetwork{"tip_bad_network.png", "网络无法连接，请检查你的网络",
                                       "重新加载"};
    hint->showIn(host->view(), badNetwork, [&] { ++retries; });
    EXPECT_EQ(hint->geometry(), QRect(0, 0, 390, 844));
    EXPECT_EQ(hint->retryButton()->geometry(), QRect(145, 265, 100, 30));
    ASSERT_TRUE(driver->tap("重新加载"));
    EXPECT_EQ(retries, 1);

    // Shown again without an action: replaced contents, one picture, and no usable button.
    hint->showIn(host->view(), {"tip_no_info.png", "sorry，您查看的信息不存在", "刷新"}, {});
    EXPECT_EQ(hint->findChildren<QLabel*>("hintImage").size(), 1);
    EXPECT_TRUE(driver->isShown("sorry，您查看的信息不存在"));
    EXPECT_FALSE(driver->isShown("重新加载"));
    EXPECT_FALSE(driver->tap("刷新"));
    hint->hideHint();
    EXPECT_EQ(hint->parentWidget(), host->view());
    EXPECT_FALSE(driver->isShown("sorry，您查看的信息不存在"));
}

// A toast only tells: a tap on a button under it reaches the button.
TEST_F(Overlays, ATapOnAToastReachesWhatLiesUnderIt) {
    auto root = screen("Root");
    window->setRootViewController(root);
    QWidget* toast = platform::Toast::show(root->view(), "设置成功");
    ASSERT_TRUE(toast);
    auto* button = new platform::Button("下面", root->view());
    button->setGeometry(toast->geometry());
    button->show();
    toast->raise();
    int taps = 0;
    QObject::connect(button, &platform::Button::clicked, [&] { ++taps; });
    ASSERT_TRUE(driver->tap(button));
    EXPECT_EQ(taps, 1);
}
