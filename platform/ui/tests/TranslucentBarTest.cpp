#include "NavigationController.h"
#include "UiTestSupport.h"

using platform::NavigationBar;
using platform::NavigationController;

namespace {

// A screen that sets the bar as it appears: opaque (a list with its own top) or translucent
// (a screen laid out from y 64 of the whole window).
class BarScreen : public platform::ViewController {
public:
    explicit BarScreen(bool translucent) : translucent_(translucent) {}
    void viewWillAppear(bool) override {
        navigationController()->navigationBar()->setTranslucent(translucent_);
    }

private:
    bool translucent_;
};

} // namespace

class TranslucentBar : public UiTest {};

TEST_F(TranslucentBar, ATranslucentBarLetsTheScreenStartUnderItAndAnOpaqueOneBelowIt) {
    auto home = std::make_shared<BarScreen>(false);
    auto nav = std::make_shared<NavigationController>(home);
    window->setRootViewController(nav);
    NavigationBar* bar = nav->navigationBar();
    EXPECT_FALSE(bar->isTranslucent());
    EXPECT_EQ(home->view()->geometry(), QRect(0, 64, 390, 780));

    auto brands = std::make_shared<BarScreen>(true);
    nav->push(brands, true);
    EXPECT_TRUE(bar->isTranslucent());
    EXPECT_EQ(brands->view()->geometry(), QRect(0, 0, 390, 844));
    // What the screen puts at y 64 lies just below the bar, which stays on top.
    auto* list = new QWidget(brands->view());
    list->setObjectName("brandList");
    list->setGeometry(0, 64, 390, 844 - 64);
    list->show();
    EXPECT_EQ(list->mapTo(window.get(), QPoint(0, 0)), QPoint(0, NavigationBar::kHeight));
    EXPECT_TRUE(driver->isShown("navigationBar"));
    QWidget* atBar = window->childAt(QPoint(195, 30));
    EXPECT_TRUE(atBar == bar || bar->isAncestorOf(atBar));

    nav->pop(true);
    EXPECT_FALSE(bar->isTranslucent());
    EXPECT_EQ(home->view()->geometry(), QRect(0, 64, 390, 780));

    // Switched while shown, the top screen moves at once.
    bar->setTranslucent(true);
    EXPECT_EQ(home->view()->geometry(), QRect(0, 0, 390, 844));
}
