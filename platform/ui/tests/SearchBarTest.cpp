/*
 * Types, taps and presses keys in a search bar that sits in a navigation bar, and checks which
 * delegate calls arrive and in what order. SearchScreen logs the calls as text and reacts as a
 * screen would, showing the cancel button when editing begins and hiding it on search or cancel.
 * The tests compare the whole log, so an extra, missing or misplaced call fails them. The last
 * test reads pixels to check the bar's colours.
 */
#include "SearchBar.h"

#include "Controls.h"
#include "NavigationController.h"
#include "UiTestSupport.h"

using platform::SearchBar;

namespace {

// A search screen: its bar in the navigation bar, the cancel button shown while editing.
class SearchScreen : public platform::ViewController, public platform::SearchBarDelegate {
public:
    // The bar is made here, so it is null until the view has loaded. SetUp() puts the screen in
    // the window and settles before a test uses it.
    void viewDidLoad() override {
        bar = new SearchBar;
        bar->resize(390 - 120, 40);
        bar->setDelegate(this);
        navigationItem().setTitleView(bar);
    }
    // Asked before editing starts. With mayBegin false the log stops at "shouldBegin": no "begin"
    // follows and no text is taken.
    bool searchBarShouldBeginEditing(SearchBar*) override {
        calls << "shouldBegin";
        return mayBegin;
    }
    void searchBarTextDidBeginEditing(SearchBar* b) override {
        calls << "begin";
        b->setShowsCancelButton(true, true);
    }
    void searchBarTextDidEndEditing(SearchBar*) override { calls << "end"; }
    void textDidChange(SearchBar*, const QString& text) override { calls << "change " + text; }
    void searchButtonClicked(SearchBar* b) override {
        calls << "search " + b->text();
        b->setShowsCancelButton(false, true);
        // Giving up the focus is what ends editing, so "end" is logged from inside this call,
        // after "search". The cancel handler below works the same way.
        b->resignFirstResponder();
    }
    void cancelButtonClicked(SearchBar* b) override {
        calls << "cancel";
        b->setShowsCancelButton(false, true);
        b->resignFirstResponder();
    }

    SearchBar* bar = nullptr;
    bool mayBegin = true;
    QStringList calls;
};

} // namespace

class Search : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        searchScreen = std::make_shared<SearchScreen>();
        window->setRootViewController(
            std::make_shared<platform::NavigationController>(searchScreen));
        driver->settle();
    }
    std::shared_ptr<SearchScreen> searchScreen;
};

TEST_F(Search, TypingSearchingAndCancellingReachTheDelegateInOrder) {
    SearchBar* bar = searchScreen->bar;
    // In the navigation bar, centred in its 44-point row under the status bar.
    const QRect inWindow(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
    EXPECT_EQ(inWindow, QRect(60, 22, 270, 40));
    EXPECT_FALSE(driver->isShown("取消"));

    // The driver enters the characters one at a time, hence two change calls with the text growing
    // from 望 to 望京.
    ASSERT_TRUE(driver->type("searchField", "望京"));
    EXPECT_EQ(searchScreen->calls,
              QStringList({"shouldBegin", "begin", "change 望", "change 望京"}));
    // The cancel button slides in and the field gives way to it.
    ASSERT_TRUE(driver->isShown("取消"));
    EXPECT_LE(bar->textField()->geometry().right(), bar->cancelButton()->geometry().left());
    // QRect::right() is the last column inside, so width() - 1 means the button touches the bar's
    // right edge.
    EXPECT_EQ(bar->cancelButton()->geometry().right(), bar->width() - 1);

    searchScreen->calls.clear();
    driver->pressKey(Qt::Key_Return);
    EXPECT_EQ(searchScreen->calls, QStringList({"search 望京", "end"}));
    EXPECT_FALSE(driver->isShown("取消"));
    // With the button gone the field takes its room back: all but 12 points, 258 of the bar's 270.
    EXPECT_EQ(bar->textField()->width(), bar->width() - 12);

    // Deleting is a change too; the program's own text is not.
    searchScreen->calls.clear();
    // The search left 望京 in the field, so one backspace leaves 望 and reports just that.
    ASSERT_TRUE(driver->tap("searchField"));
    driver->pressKey(Qt::Key_Backspace);
    // Set by the program while the field is being edited, and still no change call appears in the
    // log below.
    bar->setText("北京南站");
    ASSERT_TRUE(driver->tap("取消"));
    EXPECT_EQ(searchScreen->calls,
              QStringList({"shouldBegin", "begin", "change 望", "cancel", "end"}));
    EXPECT_FALSE(driver->isShown("取消"));
    // Cancelling ends the editing but leaves the text alone. A screen that wants an empty field
    // has to clear it itself.
    EXPECT_EQ(bar->text(), "北京南站");
}

TEST_F(Search, ABarThatMayNotBeginTakesNoTyping) {
    searchScreen->mayBegin = false;
    EXPECT_FALSE(driver->type("searchField", "abc"));
    EXPECT_EQ(searchScreen->calls, QStringList{"shouldBegin"});
    EXPECT_TRUE(searchScreen->bar->text().isEmpty());
    EXPECT_FALSE(searchScreen->bar->showsCancelButton());
}

TEST_F(Search, BecomingFirstResponderOpensEditingAtOnce) {
    // Nothing settles or waits between this call and the checks, so both delegate calls must
    // arrive before it returns.
    EXPECT_TRUE(searchScreen->bar->becomeFirstResponder());
    EXPECT_TRUE(searchScreen->bar->isEditing());
    EXPECT_EQ(searchScreen->calls, QStringList({"shouldBegin", "begin"}));
}

TEST_F(Search, BarTintBorderAndTintColourTheBar) {
    SearchBar* bar = searchScreen->bar;
    const QColor ground(223, 245, 243), edge(200, 40, 40), tint(151, 151, 151);
    // Clear by default: the navigation bar shows around the field.
    EXPECT_NE(bar->grab().toImage().pixelColor(2, 2), ground);
    bar->setBarTintColor(ground);
    bar->setBorderColor(edge);
    bar->setTintColor(tint);
    bar->setShowsCancelButton(true, false);
    driver->settle();
    const QImage shot = bar->grab().toImage();
    // Two opposite corners stand for the four edges of the border, and pixel (2, 2) lies just
    // inside it.
    EXPECT_EQ(shot.pixelColor(0, 0), edge);
    EXPECT_EQ(shot.pixelColor(bar->width() - 1, bar->height() - 1), edge);
    EXPECT_EQ(shot.pixelColor(2, 2), ground);
    // The cancel title takes the tint.
    bool tinted = false, white = false;
    const QRect cancel = bar->cancelButton()->geometry();
    // The edges of letters are blended with the ground, so most pixels match neither colour
    // exactly. One pixel of the pure tint is enough to show the title's colour, and a single pure
    // white one would mean it was not applied.
    for (int y = cancel.top(); y <= cancel.bottom(); ++y)
        for (int x = cancel.left(); x <= cancel.right(); ++x) {
            tinted |= shot.pixelColor(x, y) == tint;
            white |= shot.pixelColor(x, y) == QColor(Qt::white);
        }
    EXPECT_TRUE(tinted);
    EXPECT_FALSE(white);
}
