/*
 * Checks the order of load and appearance calls as screens replace one another in navigation
 * stacks, tab bars and modal presentations, and what a screen keeps once its container is gone.
 * Named test screens write entries such as "A.willAppear" to a shared log, which take() returns
 * and empties. A test therefore builds its hierarchy, calls take() to drop the setup's entries,
 * performs one change and compares the next take() with an exact list. Because whole lists are
 * compared, an extra call fails a test just as a missing or misplaced one does.
 */
#include "NavigationController.h"
#include "TabBarController.h"
#include "UiTestSupport.h"

using platform::NavigationController;
using platform::TabBarController;

namespace {

struct TransitionCase {
    const char* name;
    // Builds the starting hierarchy on the window and performs the transition.
    std::function<void(UiTest&, std::vector<std::shared_ptr<platform::ViewController>>&)> run;
    // Covers only what is logged after the last take() inside run, so run has to empty the log
    // just before its transition.
    QStringList expected;
};

} // namespace

// Republishes the fixture's helpers as public because the case lambdas reach them through a
// Lifecycle reference, and C++ lets a derived test class use protected members only through its
// own type.
class Lifecycle : public UiTest {
public:
    using UiTest::screen;
    using UiTest::take;
    platform::Window& win() { return *window; }
};

// B replaces A on screen: B loads (the first time), A.willDisappear, B.willAppear,
// A.didDisappear, B.didAppear, whatever the container.
TEST_F(Lifecycle, OrderOfTheAppearanceCallsForEveryTransition) {
    using Keep = std::vector<std::shared_ptr<platform::ViewController>>;
    // A.load is absent because A was loaded during setup, before the log was emptied.
    const QStringList replaceAB{"B.load", "A.willDisappear", "B.willAppear", "A.didDisappear",
                                "B.didAppear"};
    // No load entry here: A was loaded when it was first shown, and coming back must not load it
    // again.
    const QStringList backToA{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"};
    const std::vector<TransitionCase> cases{
        {"push",
         [](UiTest& t, Keep& keep) {
             // The cast holds because the loop below passes *this, whose class TEST_F derives from
             // Lifecycle.
             auto& self = static_cast<Lifecycle&>(t);
             auto nav = std::make_shared<NavigationController>(self.screen("A"));
             self.win().setRootViewController(nav);
             self.take();
             nav->push(self.screen("B"), true);
             keep.push_back(nav);
         },
         replaceAB},
        {"pop",
         [](UiTest& t, Keep& keep) {
             auto& self = static_cast<Lifecycle&>(t);
             auto nav = std::make_shared<NavigationController>(self.screen("A"));
             self.win().setRootViewController(nav);
             // B has to load and appear before take(), so that the pop alone is left in the log.
             nav->push(self.screen("B"), false);
             self.take();
             nav->pop(true);
             keep.push_back(nav);
         },
         backToA},
        {"tab switch",
         [](UiTest& t, Keep& keep) {
             auto& self = static_cast<Lifecycle&>(t);
             auto tabs = std::make_shared<TabBarController>();
             // Handing B to the tab bar must not load it: B.load is expected only after the switch
             // to index 1.
             tabs->setViewControllers({self.screen("A"), self.screen("B")});
             self.win().setRootViewController(tabs);
             self.take();
             tabs->setSelectedIndex(1);
             keep.push_back(tabs);
         },
         replaceAB},
        {"present over a navigation stack",
         [](UiTest& t, Keep& keep) {
             auto& self = static_cast<Lifecycle&>(t);
             auto nav = std::make_shared<NavigationController>(self.screen("A"));
             self.win().setRootViewController(nav);
             self.take();
             EXPECT_TRUE(nav->topViewController()->present(self.screen("B"), true));
             keep.push_back(nav);
         },
         replaceAB},
        {"dismiss",
         [](UiTest& t, Keep& keep) {
             auto& self = static_cast<Lifecycle&>(t);
             auto a = self.screen("A");
             self.win().setRootViewController(a);
             auto b = self.screen("B");
             a->present(b, false);
             self.take();
             b->dismiss(true);
             keep.push_back(a);
         },
         backToA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the containers past the end of run, so they are still alive while the log is
        // compared and the window is cleared.
        Keep keep;
        c.run(*this, keep);
        EXPECT_EQ(take(), c.expected);
        window->setRootViewController(nullptr);
        // Drops whatever clearing the window logged, so the next case starts from an empty log.
        take();
    }
}

TEST_F(Lifecycle, ContainersForwardOnlyToTheirVisibleChild) {
    auto tabs = std::make_shared<TabBarController>();
    auto first = std::make_shared<NavigationController>(screen("A"));
    // Pushed before the stack is on the window, so A is already covered when the tab appears and
    // never shows up in the lists below.
    first->push(screen("A2"), false);
    auto second = std::make_shared<NavigationController>(screen("B"));
    tabs->setViewControllers({first, second, screen("C")});
    window->setRootViewController(tabs);
    // Only the top of the selected tab's stack appears; nothing else loads.
    EXPECT_EQ(take(), (QStringList{"A2.load", "A2.willAppear", "A2.didAppear"}));

    tabs->setSelectedIndex(1);
    EXPECT_EQ(take(), (QStringList{"B.load", "A2.willDisappear", "B.willAppear", "A2.didDisappear",
                                   "B.didAppear"}));
    // A push in a tab that is not shown changes its stack without appearance calls.
    first->push(screen("A3"), false);
    // The push loads A3 at once, but its appearance calls wait until its tab is selected. A2 gets
    // no further call then, having disappeared at the earlier switch.
    EXPECT_EQ(take(), QStringList{"A3.load"});
    tabs->setSelectedIndex(0);
    EXPECT_EQ(take(),
              (QStringList{"B.willDisappear", "A3.willAppear", "B.didDisappear", "A3.didAppear"}));
    tabs->setSelectedIndex(0); // the selected tab again: nothing
    tabs->setSelectedIndex(7); // out of range: nothing
    EXPECT_EQ(take(), QStringList());
    // Three tabs make 0 to 2 the valid indices; 7 is ignored, not clamped to 2.
    EXPECT_EQ(tabs->selectedIndex(), 0);
}

TEST_F(Lifecycle, FullScreenPresentationSendsDisappearanceToThePresentersVisibleScreen) {
    auto tabs = std::make_shared<TabBarController>();
    auto nav = std::make_shared<NavigationController>(screen("Home"));
    tabs->setViewControllers({screen("Other"), nav});
    tabs->setSelectedIndex(1);
    window->setRootViewController(tabs);
    take();
    auto sheet = screen("Modal");
    ASSERT_TRUE(nav->topViewController()->present(sheet, true));
    EXPECT_EQ(take(), (QStringList{"Modal.load", "Home.willDisappear", "Modal.willAppear",
                                   "Home.didDisappear", "Modal.didAppear"}));
    EXPECT_EQ(window->topPresentedViewController(), sheet.get());
    // Home's stack was asked to present, yet the presenter on record is the outermost container,
    // the tab bar. The disappearance still has to reach Home, two levels further down.
    EXPECT_EQ(sheet->presentingViewController(), tabs.get());
    sheet->dismiss(true);
    EXPECT_EQ(take(), (QStringList{"Modal.willDisappear", "Home.willAppear", "Modal.didDisappear",
                                   "Home.didAppear"}));
    // With nothing presented, the window answers with its root controller, not null.
    EXPECT_EQ(window->topPresentedViewController(), tabs.get());
}

// A screen owns its widgets for its whole life: when the container that showed it lets it go
// and is freed, a screen still held elsewhere (by a pending reply) keeps its root widget and
// navigation items, hidden and without a parent, and never loads a second time.
TEST_F(Lifecycle, AScreenKeepsItsWidgetsWhenItsContainerIsFreed) {
    struct Case {
        const char* name;
        // Shows `kept` in a container on the window, then lets the container go.
        std::function<void(std::shared_ptr<platform::ViewController>)> run;
    } cases[] = {
        {"stack freed with the screen on top",
         [this](std::shared_ptr<platform::ViewController> kept) {
             auto root = screen("Root");
             window->setRootViewController(root);
             auto nav = std::make_shared<NavigationController>(screen("Bottom"));
             // A failed ASSERT_TRUE leaves only this lambda; the checks after run still execute.
             ASSERT_TRUE(root->present(nav, false));
             nav->push(kept, false);
             nav->dismiss(false);
         }},
        {"popped, then the stack freed",
         [this](std::shared_ptr<platform::ViewController> kept) {
             auto nav = std::make_shared<NavigationController>(screen("Bottom"));
             window->setRootViewController(nav);
             nav->push(kept, true);
             nav->pop(true);
             // The pop has already taken the kept screen off the stack, so here the stack is freed
             // without holding it.
             window->setRootViewController(screen("Other"));
         }},
        {"tabs freed",
         [this](std::shared_ptr<platform::ViewController> kept) {
             auto tabs = std::make_shared<TabBarController>();
             tabs->setViewControllers({screen("First"), kept});
             tabs->setSelectedIndex(1);
             window->setRootViewController(tabs);
             window->setRootViewController(screen("Other"));
         }},
        {"tabs replaced",
         [this](std::shared_ptr<platform::ViewController> kept) {
             auto tabs = std::make_shared<TabBarController>();
             tabs->setViewControllers({kept});
             window->setRootViewController(tabs);
             // Here the tab bar lets the screen go while it is itself still alive and on the
             // window.
             tabs->setViewControllers({screen("New")});
             window->setRootViewController(screen("Other"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kept = screen("Kept");
        auto* item = new QWidget;
        kept->navigationItem().setRightItem(item);
        QPointer<QWidget> root;
        // A QPointer becomes null when its widget is destroyed, so a deletion can be detected
        // later without touching freed memory.
        QPointer<QWidget> rightItem = item;
        {
            c.run(kept);
            // Read only after the container has let go. A view built anew at this point would pass
            // the pointer checks, but it would show up as a second Kept.load below.
            root = kept->view();
        }
        window->setRootViewController(nullptr);
        driver->settle();
        ASSERT_TRUE(root) << "the root widget went with the container";
        EXPECT_EQ(kept->view(), root.data());
        // A Qt parent deletes its children, so a root widget still attached to one could be
        // destroyed along with it.
        EXPECT_EQ(root->parentWidget(), nullptr);
        EXPECT_TRUE(root->isHidden());
        EXPECT_TRUE(rightItem) << "the navigation item went with the container";
        EXPECT_FALSE(kept->isShown());
        // Nothing empties the log during a case, so this counts loads from the first showing to
        // the end: exactly one means loaded once and never rebuilt.
        EXPECT_EQ(take().filter("Kept.load").size(), 1);
    }
}
