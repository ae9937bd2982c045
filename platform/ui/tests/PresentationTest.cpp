#include "NavigationController.h"
#include "TabBarController.h"
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <functional>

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

namespace {
// A screen that, as it is about to appear, moves a panel of its own over its stack's bar.
class OverTheBar : public ViewController {
public:
    void viewDidLoad() override {
        panel = new QWidget(view());
        panel->setObjectName(QStringLiteral("panel"));
        panel->setGeometry(0, 0, 50, 50);
        panel->installEventFilter(&shows);
    }
    void viewWillAppear(bool) override {
        rootShownBefore = view()->isVisible();
        inWindowBefore = view()->window() == window();
        panel->setParent(navigationController()->view());
        panel->show();
        panel->raise();
    }
    struct Shows : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show)
                ++count;
            return false;
        }
    } shows;
    QWidget* panel = nullptr;
    bool rootShownBefore = true, inWindowBefore = false;
};
} // namespace

// A presented screen is in the window but not yet shown while it is about to appear: a
// widget it moves then is shown once, with the rest of its tree, and not a second time.
TEST_F(Presentation, WhatAScreenMovesAsItIsAboutToAppearIsShownOnce) {
    auto root = screen("Start");
    window->setRootViewController(root);
    auto call = std::make_shared<OverTheBar>();
    auto stack = std::make_shared<NavigationController>(call);
    ASSERT_TRUE(root->present(stack, false));
    EXPECT_FALSE(call->rootShownBefore);
    EXPECT_TRUE(call->inWindowBefore);
    EXPECT_TRUE(call->panel->isVisible());
    EXPECT_EQ(call->panel->parentWidget(), stack->view());
    EXPECT_EQ(call->shows.count, 1);
    EXPECT_TRUE(stack->view()->isVisible());
    EXPECT_FALSE(root->view()->isVisible()); // covered
}

// A screen that goes away again as it is about to appear.
class GoneAtOnce : public ViewController {
public:
    void viewWillAppear(bool) override { dismiss(false); }
};

// A presentation ended by the appearance calls themselves leaves no widget shown: the root
// widget is handed back hidden, not shown on its own after the calls.
TEST_F(Presentation, APresentationEndedAsItAppearsShowsNothing) {
    auto root = screen("Start");
    window->setRootViewController(root);
    auto gone = std::make_shared<GoneAtOnce>();
    EXPECT_TRUE(root->present(gone, false));
    EXPECT_EQ(window->topPresentedViewController(), root.get());
    EXPECT_FALSE(gone->view()->isVisible());
    EXPECT_FALSE(gone->view()->parentWidget());
    EXPECT_TRUE(root->view()->isVisible());
}

namespace {
// A container that writes its disappearance calls into the journal as the screens do.
template <class Container> class Journaled : public Container {
public:
    template <class... Args>
    Journaled(QString name, QStringList* journal, Args&&... args)
        : Container(std::forward<Args>(args)...), name_(std::move(name)), journal_(journal) {}
    void viewWillDisappear(bool) override { *journal_ << name_ + QStringLiteral(".willDisappear"); }
    void viewDidDisappear(bool) override { *journal_ << name_ + QStringLiteral(".didDisappear"); }

private:
    QString name_;
    QStringList* journal_;
};
using JournaledNavigation = Journaled<NavigationController>;
using JournaledTabs = Journaled<platform::TabBarController>;
} // namespace

// The app's end: every screen on screen leaves as when the user leaves it, the top first and
// each once, whatever holds it; a screen the user no longer sees gets nothing. A second call,
// the window's teardown after it and the end of a presentation that was under way send
// nothing more.
TEST_F(Presentation, AtTheEndEveryScreenOnScreenLeavesOnce) {
    struct Case {
        const char* name;
        // Puts the screens in the window; an animation it starts is under way at the end.
        std::function<void(std::vector<std::shared_ptr<ViewController>>&)> build;
        QStringList expected;
    };
    const Case cases[] = {
        {"a screen pushed on the root stack",
         [this](auto& keep) {
             auto nav = std::make_shared<JournaledNavigation>("Nav", &journal, screen("List"));
             window->setRootViewController(nav);
             nav->push(screen("Chat"), false);
             keep = {nav};
         },
         {"Nav.willDisappear", "Chat.willDisappear", "Nav.didDisappear", "Chat.didDisappear"}},
        {"a stack presented over a tab bar that a chat of a tab presented",
         [this](auto& keep) {
             auto start = screen("Start");
             window->setRootViewController(start);
             auto messages = std::make_shared<NavigationController>(screen("Messages"));
             auto tabs = std::make_shared<JournaledTabs>("Tabs", &journal);
             tabs->setViewControllers(
                 {std::make_shared<NavigationController>(screen("Home")), messages}, 1);
             ASSERT_TRUE(start->present(tabs, false));
             auto chat = screen("Chat");
             messages->push(chat, false);
             auto sheet =
                 std::make_shared<JournaledNavigation>("SheetNav", &journal, screen("Sheet"));
             ASSERT_TRUE(chat->present(sheet, false));
             keep = {start, tabs, sheet};
         },
         {"SheetNav.willDisappear", "Sheet.willDisappear", "SheetNav.didDisappear",
          "Sheet.didDisappear"}},
        {"stacks in the tabs of a presented tab bar",
         [this](auto& keep) {
             auto start = screen("Start");
             window->setRootViewController(start);
             auto home = std::make_shared<JournaledNavigation>("HomeNav", &journal, screen("Home"));
             auto messages =
                 std::make_shared<JournaledNavigation>("MessagesNav", &journal, screen("Messages"));
             auto tabs = std::make_shared<JournaledTabs>("Tabs", &journal);
             tabs->setViewControllers({home, messages}, 0);
             ASSERT_TRUE(start->present(tabs, false));
             home->push(screen("Detail"), false);
             messages->push(screen("Chat"), false);
             keep = {start, tabs};
         },
         {"Tabs.willDisappear", "HomeNav.willDisappear", "Detail.willDisappear",
          "Tabs.didDisappear", "HomeNav.didDisappear", "Detail.didDisappear"}},
        {"a presentation under way",
         [this](auto& keep) {
             auto start = screen("Start");
             window->setRootViewController(start);
             platform::Animation::setInstant(false);
             auto call = screen("Call");
             ASSERT_TRUE(start->present(call, true));
             platform::Animation::setInstant(true);
             keep = {start, call};
         },
         // The start screen had its viewWillDisappear as the presentation began.
         {"Call.willDisappear", "Call.didDisappear", "Start.didDisappear"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<ViewController>> keep;
        ASSERT_NO_FATAL_FAILURE(c.build(keep));
        ViewController* top = window->topPresentedViewController();
        take();
        window->makeScreensDisappear();
        const QStringList left = take();
        EXPECT_EQ(left, c.expected) << left.join(u' ').toStdString();
        // The screens stay where they were; only their appearance ended.
        EXPECT_EQ(window->topPresentedViewController(), top);
        window->makeScreensDisappear();
        QElapsedTimer waited;
        waited.start();
        while (platform::Animation::runningCount() > 0 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(platform::Animation::runningCount(), 0);
        window->setRootViewController(nullptr);
        const QStringList after = take();
        EXPECT_EQ(after, QStringList()) << after.join(u' ').toStdString();
    }
}

namespace {
// A window whose native window is made anew, as Qt does when a screen first needs a surface
// of another kind (the web view's).
class RemadeWindow : public platform::Window {
public:
    void remake() {
        destroy();
        create();
        show();
    }
};
} // namespace

// Two clients of one run side by side: each window in its own place of the row, on the
// screen and not over the other.
TEST(WindowPlace, WindowsOfARowStandSideBySide) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    std::vector<QPoint> places;
    for (int index : {0, 1}) {
        platform::Window::setRowPlacement(index, 2);
        platform::Window window;
        window.makeKeyAndVisible();
        places.push_back(window.pos());
        EXPECT_GE(window.pos().x(), area.left()) << index;
        EXPECT_LE(window.pos().x() + platform::Window::kWidth, area.right() + 1) << index;
    }
    platform::Window::setRowPlacement(0, 0);
    EXPECT_GE(places[1].x() - places[0].x(), platform::Window::kWidth);
    EXPECT_EQ(places[1].y(), places[0].y());
}

// A window the desktop or the user moved asks for that place again when its native window
// is made anew, instead of being placed as a new window.
TEST(WindowPlace, AMovedWindowKeepsItsPlaceWhenMadeAnew) {
    RemadeWindow window;
    window.makeKeyAndVisible();
    ASSERT_TRUE(window.windowHandle());
    const QPoint moved = window.pos() + QPoint(37, 23);
    window.windowHandle()->setFramePosition(moved); // as the desktop moves it
    QCoreApplication::processEvents();
    ASSERT_EQ(window.pos(), moved);
    ASSERT_FALSE(window.testAttribute(Qt::WA_Moved));
    window.remake();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.testAttribute(Qt::WA_Moved)) << "the new window asked for no place";
    EXPECT_EQ(window.pos(), moved);
}
