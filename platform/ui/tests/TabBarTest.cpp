/*
 * Checks the tab bar's layout in points, its reports of taps and its sliding out of view. The bar
 * reports a tap through onTap and leaves the selection to the owner, so the handler here calls
 * setSelectedIndex() itself.
 */
#include "Controls.h"
#include "TabBarController.h"
#include "UiTestSupport.h"

using platform::TabBar;

class TabBarWidget : public UiTest {};

TEST_F(TabBarWidget, LaysOutTheTabsAndReportsTaps) {
    auto host = screen("Shell");
    window->setRootViewController(host);
    QList<TabBar::Item> items;
    for (const char* title : {"消息", "联系人", "首页", "社区", "个人"})
        items << TabBar::Item{QString::fromUtf8(title), "tab", "tab_on"};
    auto* bar = new TabBar(items, host->view());
    bar->show();
    QList<int> taps;
    bar->onTap = [&](int index) {
        taps << index;
        bar->setSelectedIndex(index);
    };

    EXPECT_EQ(bar->geometry(), QRect(0, 844 - 60, 390, 60));
    // Five tabs share the 390 points, 78 each, so the second one starts at 78.
    EXPECT_EQ(bar->button(1)->geometry(), QRect(78, 15, 78, 30));
    EXPECT_EQ(bar->label(1)->geometry(), QRect(78, 43, 78, 10));
    // The badge sits on the first icon's right edge less 9 points: 78 - 24 - 9.
    EXPECT_EQ(bar->badgeView()->geometry(), QRect(45, 14, 16, 17));
    EXPECT_FALSE(bar->badgeView()->isVisible());

    // Tags stay as object names: a tap on "2001" selects the contacts tab.
    ASSERT_TRUE(driver->tap("2001"));
    // A tap on the tab already selected is reported again, hence two entries in taps.
    ASSERT_TRUE(driver->tap("2001"));
    EXPECT_EQ(taps, (QList<int>{1, 1}));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bar->button(i)->isSelected(), i == 1);
        EXPECT_EQ(bar->label(i)->palette().color(QPalette::WindowText),
                  i == 1 ? QColor(29, 150, 140) : QColor(Qt::white));
    }
}

TEST_F(TabBarWidget, SlidesOutOnceAndBackInOneStep) {
    auto host = screen("Shell");
    window->setRootViewController(host);
    auto* bar = new TabBar({{"a", "", ""}, {"b", "", ""}}, host->view());
    bar->setShown(false);
    // Hiding a hidden bar must not move it again: x stays one width out at -390 and does not
    // become -780.
    bar->setShown(false);
    EXPECT_FALSE(bar->isShown());
    EXPECT_EQ(bar->x(), -390);
    bar->setShown(true);
    EXPECT_TRUE(bar->isShown());
    EXPECT_EQ(bar->x(), 0);
}
