/*
 * Drives a navigation stack inside a test window and checks what a user would see: the stack's
 * order, the bar, the space left for the screen, and text cut to width. Screens made by screen()
 * write their lifecycle calls to a shared journal; take() returns what has gathered there and
 * empties it, so a test calls it just before the step it wants to observe. Taps go through the
 * driver and find controls by their visible text.
 */
#include "Ink.h"
#include "NavigationController.h"
#include "Style.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <functional>

using platform::NavigationBar;
using platform::NavigationController;

class Navigation : public UiTest {};

TEST_F(Navigation, PushPopAndPopTo) {
    auto root = screen("A");
    auto nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    // A stack at its root has no back control to make.
    EXPECT_FALSE(nav->navigationBar()->hasBackButton());
    auto b = screen("B");
    auto c = screen("C");
    nav->push(b, false);
    nav->push(c, false);
    nav->push(b, false); // already in the stack: refused
    ASSERT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(c->navigationController(), nav.get());
    EXPECT_TRUE(driver->isShown("C"));    // the bar's title
    EXPECT_TRUE(driver->isShown("返回")); // and its back control

    // Empties the journal of the entries from setup and the pushes, so the comparison below sees
    // only what popTo causes.
    take();
    // The removed screens come back in stack order, lowest first: from A, B, C, popping to A gives
    // B, then C.
    auto popped = nav->popTo(root.get(), true);
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0], b);
    // Only the top screen disappears; the root appears.
    EXPECT_EQ(take(),
              (QStringList{"C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear"}));
    EXPECT_EQ(c->navigationController(), nullptr);
    EXPECT_FALSE(driver->isShown("返回"));
    EXPECT_EQ(nav->pop(false), nullptr); // never the root
    // B left the stack with the popTo above, so it is no longer a valid target: nothing is popped
    // and the list is empty.
    EXPECT_TRUE(nav->popTo(b.get(), false).empty());

    nav->push(b, false);
    ASSERT_TRUE(driver->tap("返回"));
    EXPECT_EQ(nav->topViewController(), root.get());
}

TEST_F(Navigation, HiddenBarGivesTheScreenTheWholeHeight) {
    auto nav = std::make_shared<NavigationController>(screen("A"));
    window->setRootViewController(nav);
    // The same view is kept through the test: hiding the bar resizes the screen's view in place.
    QWidget* content = nav->topViewController()->view();
    EXPECT_EQ(content->geometry(), QRect(0, NavigationBar::kHeight, 390, 844 - 64));
    // The geometry is read straight after the call, without settling, so the new frame must
    // already be set when it returns.
    nav->setNavigationBarHidden(true, true);
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_EQ(content->geometry(), QRect(0, 0, 390, 844));
    EXPECT_FALSE(nav->navigationBar()->isVisible());
    nav->setNavigationBarHidden(false, true);
    EXPECT_EQ(content->geometry(), QRect(0, 64, 390, 780));
    EXPECT_TRUE(nav->navigationBar()->isVisible());
}

TEST_F(Navigation, APoppedScreenCanBePushedAgainAndLoadsOnce) {
    auto root = screen("Form");
    auto nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    auto search = screen("Search");
    // Emptied after the screen is made but before its first push, so the count at the end covers
    // all three rounds.
    take();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        nav->push(search, false);
        ASSERT_EQ(nav->topViewController(), search.get());
        EXPECT_TRUE(search->view()->isVisible());
        EXPECT_EQ(search->navigationController(), nav.get());
        ASSERT_TRUE(driver->tap("返回"));
        ASSERT_EQ(nav->topViewController(), root.get());
        EXPECT_FALSE(search->view()->isVisible());
    }
    // One load for three pushes: the first push loads the view, and later ones reuse it.
    EXPECT_EQ(take().count("Search.load"), 1);
}

// The platform's one-line labels end a text too wide for them in "…" at their width, never
// cut through a glyph, and show a text that fits whole: a label made by makeLabel, a table
// cell's text and detail, the navigation bar's title. Measured on the window as drawn.
TEST_F(Navigation, OneLineLabelsEndATextTooWideInAnEllipsis) {
    const QString wide = QStringLiteral(
        "每天西溪到滨江，顺路的一起走，周末常跑千岛湖和莫干山，节假日回老家浙江金华");
    const QString fits = QStringLiteral("顺路，一起走");
    auto root = screen("A");
    auto nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    QWidget* content = root->view();
    QLabel* made = platform::makeLabel(content, {}, platform::Fonts::system(15), Qt::black);
    made->setGeometry(20, 20, 150, 22);
    made->show();
    auto* cell = new platform::TableViewCell(QStringLiteral("cell"), content);
    cell->setGeometry(0, 60, 390, 60);
    cell->show();
    QLabel* title = nullptr;
    // Setters and labels are paired by index: entry i here changes the text of the label that
    // entry i below returns.
    const std::function<void(const QString&)> setters[] = {
        [&](const QString& text) { made->setText(text); },
        [&](const QString& text) { cell->textLabel()->setText(text); },
        [&](const QString& text) { cell->detailTextLabel()->setText(text); },
        [&](const QString& text) {
            root->navigationItem().title = text;
            // The title is set on the screen's item, so the bar has to be told to read it again.
            nav->updateNavigationBar();
            title = nav->navigationBar()->findChild<QLabel*>(QStringLiteral("navigationTitle"));
        },
    };
    // Functions rather than plain pointers, because title is still null here and is filled only
    // when the fourth setter runs.
    const std::function<QLabel*()> labels[] = {
        [&] { return made; },
        [&] { return cell->textLabel(); },
        [&] { return cell->detailTextLabel(); },
        [&] { return title; },
    };
    for (size_t i = 0; i < std::size(setters); ++i) {
        // The wide text goes first, so the short one also proves that the ellipsis disappears
        // again.
        for (const QString& text : {wide, fits}) {
            setters[i](text);
            driver->settle();
            QLabel* label = labels[i]();
            ASSERT_TRUE(label) << i;
            const QImage drawn = window->grab().toImage();
            const QRect box = driver->frameInWindow(label);
            EXPECT_EQ(platform::testing::endsInEllipsis(drawn, box), text == wide)
                << i << " " << text.toStdString();
            EXPECT_TRUE(platform::testing::inkEndsInside(drawn, box))
                << i; // nothing cut at the edge
        }
    }
}
