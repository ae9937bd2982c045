/*
 * Drives a table with a pull-to-refresh header and a load-more footer through simulated drags, and
 * checks when a load starts, what stays in view and how it ends. Feed serves the rows, logs the
 * triggers and answers whether the screen is busy. The fixture fixes the clock before it makes the
 * header, because the header's text shows the time. A load runs until the test calls
 * finishLoading(), so a test has to end one load before it can expect the same view to start
 * another.
 */
#include "RefreshView.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QScrollBar>

using platform::IndexPath;
using platform::RefreshView;
using platform::TableView;
using platform::TableViewCell;

namespace {

// Rows of 50 points; answers the header and the footer like a list screen does.
struct Feed : platform::TableViewDataSource,
              platform::TableViewDelegate,
              platform::RefreshViewDelegate {
    // The table learns of a new count through reloadData(), so a test that changes rows must
    // reload afterwards.
    int numberOfRows(TableView*, int) override { return rows; }
    TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
        TableViewCell* cell = table->dequeueReusableCell("row");
        if (!cell)
            cell = new TableViewCell("row");
        cell->textLabel()->setText(QStringLiteral("第%1行").arg(ip.row));
        return cell;
    }
    int heightForRow(TableView*, IndexPath) override { return 50; }
    void refreshViewDidTrigger(RefreshView* view) override {
        triggered << (view->kind() == RefreshView::Kind::Header ? "refresh" : "more");
    }
    // This stays false even while a refresh runs unless a test sets busy. In the first test the
    // second pull is therefore held off by the header's own loading state, not by this answer.
    bool refreshViewIsLoading(RefreshView*) override { return busy; }

    int rows = 20;
    bool busy = false;
    QStringList triggered;
};

} // namespace

class Refresh : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Fixed before the header exists, since its "last updated" text is compared with 14:23 to
        // the minute.
        platform::Clock::setNow(QDateTime(QDate(2026, 3, 5), QTime(14, 23)));
        host = screen("List");
        window->setRootViewController(host);
        table = new TableView(host->view());
        table->setGeometry(0, 0, 390, 400);
        table->setDataSource(&feed);
        table->setTableDelegate(&feed);
        table->show();
        header = new platform::RefreshTableHeaderView;
        header->setDelegate(&feed);
        table->setRefreshHeader(header);
        footer = new platform::LoadMoreTableFooterView;
        footer->setDelegate(&feed);
        // The table owns the footer from here on: setting another one, or null, deletes it. The
        // footer pointer must not be used after that.
        table->setLoadMoreFooter(footer);
        table->reloadData();
    }
    void TearDown() override {
        // A null time takes the place of the fixed one, so 14:23 does not carry over into later
        // tests.
        platform::Clock::setNow({});
        UiTest::TearDown();
    }
    // Where the rows begin, in the table's visible area.
    int contentTop() const {
        // Gives 0 with the table at rest at its top, a positive number while the rows are pushed
        // down by a held header, and a negative one once the table is scrolled.
        return table->contentView()->mapTo(table->viewport(), QPoint(0, 0)).y();
    }

    Feed feed;
    std::shared_ptr<Recorder> host;
    TableView* table = nullptr;
    RefreshView* header = nullptr;
    RefreshView* footer = nullptr;
};

TEST_F(Refresh, PullingDownStartsOneRefreshThatStaysInViewUntilItEnds) {
    EXPECT_EQ(header->statusText(), "下拉可以刷新");
    EXPECT_EQ(header->lastUpdatedText(), "最后更新: 2026-03-05 14:23");

    // A short pull springs back without loading.
    ASSERT_TRUE(driver->drag(table->viewport(), 40));
    // 40 points is too short a pull to trigger, so nothing is logged and the rows return to 0.
    EXPECT_TRUE(feed.triggered.isEmpty());
    EXPECT_EQ(header->state(), RefreshView::State::Normal);
    EXPECT_EQ(contentTop(), 0);

    ASSERT_TRUE(driver->pullDown(table));
    EXPECT_EQ(feed.triggered, QStringList{"refresh"});
    EXPECT_TRUE(header->isLoading());
    EXPECT_EQ(header->statusText(), "加载中...");
    // The header's strip stays above the rows, in view.
    EXPECT_EQ(contentTop(), RefreshView::kHeight);
    // QRect::bottom() is the last row of pixels inside, top + height - 1, so the added 1 gives the
    // edge where the rows begin.
    EXPECT_EQ(header->geometry().bottom() + 1, RefreshView::kHeight);

    // A second pull while it loads starts nothing.
    ASSERT_TRUE(driver->pullDown(table));
    EXPECT_EQ(feed.triggered, QStringList{"refresh"});

    // Advancing the timers moves the clock too: 14:23 plus five minutes gives the 14:28 expected
    // below, stamped when the load finishes.
    platform::Timers::advance(5 * 60 * 1000);
    header->finishLoading();
    EXPECT_EQ(header->state(), RefreshView::State::Normal);
    EXPECT_EQ(contentTop(), 0);
    EXPECT_LE(header->geometry().bottom(), 0);
    EXPECT_EQ(header->lastUpdatedText(), "最后更新: 2026-03-05 14:28");
    // The rows read as before.
    EXPECT_TRUE(driver->isShown("第0行"));
}

TEST_F(Refresh, APullStartsNothingWhileTheScreenSaysItIsLoading) {
    // The busy answer holds back both views, although neither has a load of its own and both stay
    // Normal.
    feed.busy = true;
    ASSERT_TRUE(driver->pullDown(table));
    ASSERT_TRUE(driver->pullUp(table));
    EXPECT_TRUE(feed.triggered.isEmpty());
    EXPECT_EQ(header->state(), RefreshView::State::Normal);
    EXPECT_EQ(footer->state(), RefreshView::State::Normal);
}

TEST_F(Refresh, TheFooterSitsBelowTheRowsOrAtTheTablesHeightAndPullingUpLoadsMore) {
    struct Case {
        int rows;
        int footerTop; // in content coordinates
    };
    // 20 rows of 50 points end at 1000, past the 400-point table, so the footer follows them. 3
    // rows end at 150 and 0 rows at 0, so there the footer waits at 400, just out of view.
    for (const Case c : {Case{20, 1000}, Case{3, 400}, Case{0, 400}}) {
        SCOPED_TRACE(c.rows);
        feed.rows = c.rows;
        feed.triggered.clear();
        table->reloadData();
        // The case before this one ended with a pull upwards, so go back to the top before
        // measuring and pulling down.
        table->verticalScrollBar()->setValue(0);
        // Taking contentTop() away turns the footer's place in the visible area into content
        // coordinates.
        EXPECT_EQ(footer->geometry().top() - contentTop(), c.footerTop);

        // Pulling down does not load more; pulling up past the end does, once.
        ASSERT_TRUE(driver->pullDown(table));
        EXPECT_EQ(feed.triggered, QStringList{"refresh"});
        // The header must be done before the pull up, or the check below that it is not loading
        // would fail.
        header->finishLoading();
        ASSERT_TRUE(driver->pullUp(table));
        EXPECT_EQ(feed.triggered, QStringList({"refresh", "more"}));
        EXPECT_TRUE(footer->isLoading());
        EXPECT_FALSE(header->isLoading());
        ASSERT_TRUE(driver->pullUp(table));
        EXPECT_EQ(feed.triggered.size(), 2);
        footer->finishLoading();
        EXPECT_EQ(footer->statusText(), "上拉可以加载更多");
    }
}

TEST_F(Refresh, ARemovedFooterIsGoneAndPullingUpThenLoadsNothing) {
    // QPointer turns null when its object is destroyed, so this shows the footer is deleted within
    // the call and not just hidden.
    QPointer<RefreshView> old(footer);
    table->setLoadMoreFooter(nullptr);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(table->loadMoreFooter(), nullptr);
    ASSERT_TRUE(driver->pullUp(table));
    EXPECT_TRUE(feed.triggered.isEmpty());
    // Scrolling by dragging still works after a pull.
    table->verticalScrollBar()->setValue(0);
    // 20 rows make 1000 points in a 400-point view, which leaves 600 to scroll. A drag of 300 is
    // not cut short by the end and must move the content by exactly that much.
    ASSERT_TRUE(driver->drag(table->viewport(), -300));
    EXPECT_EQ(table->contentOffset().y(), 300);
}
