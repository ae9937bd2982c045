// Pans and swipes from finger drags, the touch overlay, and the tables' sections, index,
// highlight hook, kept selection, row deletion and unpooled cells.
#include "Gestures.h"

#include "NavigationController.h"
#include "Overlays.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <memory>

using platform::GestureRecognizer;
using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

// Rows in sections; cells made with an identifier or, when asked, without one.
struct Sections : platform::TableViewDataSource, platform::TableViewDelegate {
    QList<int> counts{3, 0, 40};
    QString identifier = "row";
    int made = 0;
    QList<IndexPath> selected;
    std::function<bool(IndexPath)> highlight;
    int numberOfSections(TableView*) override { return int(counts.size()); }
    int numberOfRows(TableView*, int s) override { return counts[s]; }
    TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
        TableViewCell* cell =
            identifier.isEmpty() ? nullptr : table->dequeueReusableCell(identifier);
        if (!cell) {
            cell = new TableViewCell(identifier);
            ++made;
        }
        cell->textLabel()->setText(QStringLiteral("%1-%2").arg(ip.section).arg(ip.row));
        return cell;
    }
    QString titleForHeaderInSection(TableView*, int s) override {
        return counts[s] ? QString(QChar('A' + s)) : QString();
    }
    QStringList sectionIndexTitles(TableView*) override { return {"A", "B", "C"}; }
    int heightForRow(TableView*, IndexPath) override { return 50; }
    void didSelectRow(TableView*, IndexPath ip) override { selected << ip; }
    bool shouldHighlightRow(TableView*, IndexPath ip) override {
        return !highlight || highlight(ip);
    }
};

// Counts the presses that reach it.
struct Catcher : QWidget {
    using QWidget::QWidget;
    int presses = 0;
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        e->accept();
    }
};

class Gestures : public UiTest {
protected:
    TableView* MakeTable(Sections& rows) {
        host = screen("Host");
        window->setRootViewController(host);
        auto* table = new TableView(host->view());
        table->setGeometry(0, 0, 390, 400);
        table->setDataSource(&rows);
        table->setTableDelegate(&rows);
        table->show();
        table->reloadData();
        return table;
    }
    std::shared_ptr<platform::ViewController> host;
};

TEST_F(Gestures, APanReportsItsStatesAndARefusedPanLetsTheTableScroll) {
    Sections rows;
    TableView* table = MakeTable(rows);
    TableViewCell* cell = table->cellForRow({0, 1});
    ASSERT_TRUE(cell);
    auto* pan = new platform::PanGestureRecognizer(cell);
    QStringList states;
    bool horizontalOnly = true;
    pan->shouldBegin = [&](GestureRecognizer* g) {
        const QPointF t = static_cast<platform::PanGestureRecognizer*>(g)->translationInView();
        return !horizontalOnly || std::abs(t.x()) > std::abs(t.y());
    };
    pan->action = [&](GestureRecognizer* g) {
        states << QStringLiteral("%1@%2").arg(int(g->state())).arg(g->locationInView().x());
    };
    ASSERT_TRUE(driver->drag(cell, QPoint(200, 25), QPoint(150, 27)));
    // Began where the finger went down, Changed as it moved, Ended where it let go.
    ASSERT_GE(states.size(), 3);
    EXPECT_EQ(states.first(), "1@200");
    EXPECT_EQ(states.last(), "3@150");
    EXPECT_EQ(pan->translationInView().x(), -50);
    EXPECT_TRUE(rows.selected.isEmpty()); // the pan took the touch: no tap
    EXPECT_EQ(table->contentOffset().y(), 0);
    // A mostly vertical drag: the hook refuses, the table scrolls.
    states.clear();
    ASSERT_TRUE(driver->drag(cell, QPoint(200, 40), QPoint(195, 0)));
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(table->contentOffset().y(), 40);
    EXPECT_TRUE(rows.selected.isEmpty());
}

TEST_F(Gestures, ARightSwipeOverAnythingInTheView) {
    Sections rows;
    TableView* table = MakeTable(rows);
    auto* swipe = new platform::SwipeGestureRecognizer(host->view());
    int swiped = 0;
    swipe->action = [&](GestureRecognizer*) { ++swiped; };
    ASSERT_TRUE(driver->drag(table->viewport(), QPoint(20, 100), QPoint(150, 110)));
    EXPECT_EQ(swiped, 1);
    ASSERT_TRUE(driver->drag(table->viewport(), QPoint(150, 100), QPoint(20, 110))); // left
    ASSERT_TRUE(driver->drag(table->viewport(), QPoint(20, 100), QPoint(60, 100)));  // short
    ASSERT_TRUE(driver->drag(table->viewport(), QPoint(20, 100), QPoint(80, 200)));  // steep
    EXPECT_EQ(swiped, 1);
}

TEST_F(Gestures, AnOverlayForwardsKeepsOrLetsThroughEachTouch) {
    auto host = screen("Host");
    window->setRootViewController(host);
    int under = 0;
    auto* below = new QPushButton("below", host->view());
    below->setGeometry(10, 10, 100, 40);
    QObject::connect(below, &QPushButton::clicked, [&] { ++under; });
    auto* other = new Catcher(host->view());
    other->setGeometry(10, 200, 100, 40);
    below->show();
    other->show();
    auto* overlay = new platform::TouchOverlay(host->view());
    overlay->setGeometry(host->view()->rect());
    overlay->show();
    overlay->raise();
    enum { Forward, Keep, Through } mode = Keep;
    overlay->setDecider([&](platform::TouchOverlay* o, const QPoint&) -> QWidget* {
        return mode == Keep ? static_cast<QWidget*>(o) : mode == Forward ? other : nullptr;
    });
    ASSERT_TRUE(driver->tap(below));
    EXPECT_EQ(under + other->presses, 0);
    mode = Through;
    ASSERT_TRUE(driver->tap(below));
    EXPECT_EQ(under, 1);
    mode = Forward;
    ASSERT_TRUE(driver->tap(below));
    EXPECT_EQ(other->presses, 1);
    EXPECT_EQ(under, 1);
}

TEST_F(Gestures, SectionsHeadersIndexHighlightSelectionAndDeletion) {
    Sections rows;
    TableView* table = MakeTable(rows);
    // Headers only for sections with a title; rows below them.
    EXPECT_TRUE(table->headerForSection(0));
    EXPECT_FALSE(table->headerForSection(1));
    EXPECT_EQ(table->rectForRow({0, 0}).top(), TableView::kHeaderHeight);
    EXPECT_EQ(table->sectionTop(2), TableView::kHeaderHeight + 150);
    // A tap on the index scrolls to the section.
    QWidget* index = table->sectionIndexView();
    ASSERT_TRUE(index);
    const int band = (index->height() - 3 * 15) / 2;
    ASSERT_TRUE(driver->drag(index, QPoint(10, band + 2 * 15 + 7), QPoint(10, band + 2 * 15 + 7)));
    EXPECT_EQ(table->contentOffset().y(), table->sectionTop(2));
    table->setContentOffset({0, 0});
    // The highlight hook: refused, the tap selects nothing.
    rows.highlight = [](IndexPath ip) { return ip.row != 1; };
    ASSERT_TRUE(driver->tap("0-1"));
    EXPECT_TRUE(rows.selected.isEmpty());
    // A selected row stays selected until deselected.
    ASSERT_TRUE(driver->tap("0-2"));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    table->deselectRow({0, 2});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{-1, -1}));
    // Deleting a row: the model drops it, the table asks again, the cell slides out left.
    QPointer<TableViewCell> leaving = table->cellForRow({0, 0});
    rows.counts[0] = 2;
    table->deleteRows({{0, 0}}, platform::TableViewRowAnimation::Left);
    driver->settle();
    EXPECT_TRUE(leaving.isNull() || !leaving->isVisible());
    EXPECT_EQ(table->numberOfRows(0), 2);
}

TEST_F(Gestures, CellsWithoutAnIdentifierAreNeverPooled) {
    Sections rows;
    rows.identifier.clear();
    TableView* table = MakeTable(rows);
    const int first = rows.made;
    table->reloadData();
    driver->settle();
    EXPECT_EQ(table->reusePoolSize(), 0);
    EXPECT_EQ(rows.made, 2 * first);
}

// A recogniser that notes, by name, every touch event it is asked about.
template <class Base> struct Noting : Base {
    Noting(QWidget* view, QString name, QStringList* asked)
        : Base(view), name(std::move(name)), asked(asked) {}
    QString name;
    QStringList* asked;
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
            type == QEvent::MouseButtonRelease)
            *asked << name;
        return Base::eventFilter(watched, event);
    }
};

// A press asks only the recognisers on the widget it lands on and on that widget's parents,
// newest first; the moves and the release go to those following the touch, wherever the
// finger goes. The many recognisers elsewhere (the rows of a long chat) are never asked, and
// one that an earlier action frees is skipped.
TEST_F(Gestures, ATouchAsksOnlyTheRecognisersOverWhereItLands) {
    auto host = screen("Host");
    window->setRootViewController(host);
    QStringList asked;
    auto* box = new QWidget(host->view());
    box->setGeometry(0, 0, 390, 200);
    auto* leaf = new Catcher(box);
    leaf->setGeometry(20, 20, 200, 100);
    auto* far = new QWidget(host->view());
    far->setGeometry(0, 300, 390, 300);
    // Made in turns, so the press must merge the views' lists by age.
    auto* older = new Noting<platform::TapGestureRecognizer>(box, "boxOld", &asked);
    auto* leafTap = new Noting<platform::TapGestureRecognizer>(leaf, "leaf", &asked);
    auto* pan = new Noting<platform::PanGestureRecognizer>(box, "boxPan", &asked);
    for (int i = 0; i < 200; ++i) {
        auto* other = new QWidget(i % 2 ? far : host->view());
        other->setGeometry(0, 300 + i, 390, 1);
        new Noting<platform::TapGestureRecognizer>(other, "other", &asked);
    }
    host->view()->show();
    box->show();
    leaf->show();
    far->show();
    for (QWidget* w : far->findChildren<QWidget*>())
        w->show();
    int tapped = 0;
    leafTap->action = [&](GestureRecognizer*) { ++tapped; };
    pan->shouldBegin = [](GestureRecognizer*) { return false; };

    ASSERT_TRUE(driver->tap(leaf));
    EXPECT_EQ(tapped, 1);
    EXPECT_FALSE(asked.contains("other")) << asked.join(' ').toStdString();
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.mid(0, 3), (QStringList{"boxPan", "leaf", "boxOld"}));

    // A drag from the leaf down over the far rows: the moves and the release reach the three
    // that follow the touch, never the rows under the finger.
    asked.clear();
    QStringList states;
    pan->shouldBegin = {};
    pan->action = [&](GestureRecognizer* g) { states << QString::number(int(g->state())); };
    ASSERT_TRUE(driver->drag(leaf, QPoint(100, 50), QPoint(100, 400)));
    EXPECT_FALSE(asked.contains("other")) << asked.join(' ').toStdString();
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first(), "1");
    EXPECT_EQ(states.last(), "3");

    // The newest's action frees an older one still to be asked about the same release.
    asked.clear();
    QPointer<GestureRecognizer> gone = older;
    pan->action = {};
    leafTap->action = [&](GestureRecognizer*) {
        ++tapped;
        delete older;
    };
    ASSERT_TRUE(driver->tap(leaf));
    EXPECT_EQ(tapped, 2);
    EXPECT_TRUE(gone.isNull());
    EXPECT_FALSE(asked.contains("other"));
}

TEST_F(Gestures, EachNavigationBarMayHaveItsOwnImage) {
    auto a = std::make_shared<platform::NavigationController>(screen("A"));
    auto b = std::make_shared<platform::NavigationController>(screen("B"));
    QPixmap red(10, 10);
    red.fill(Qt::red);
    a->navigationBar()->setBackgroundImage(red);
    EXPECT_EQ(a->navigationBar()->backgroundImage().cacheKey(), red.cacheKey());
    EXPECT_EQ(b->navigationBar()->backgroundImage().cacheKey(),
              platform::NavigationBar::appearance().backgroundImage.cacheKey());
}

} // namespace

// A tap on the table sees every touch while the cells keep their own long press: a long
// press reports Began once after 0.5 s held (and nothing before), Ended at the release, and
// leaves the table's tap out; a short tap reaches the tap and no long press; a drag is
// neither.
TEST_F(Gestures, TapAndLongPressShareTheTouches) {
    Sections rows;
    TableView* table = MakeTable(rows);
    TableViewCell* cell = table->cellForRow({0, 1});
    ASSERT_TRUE(cell);
    auto* tap = new platform::TapGestureRecognizer(table);
    auto* hold = new platform::LongPressGestureRecognizer(cell);
    QStringList seen;
    tap->action = [&](GestureRecognizer* g) {
        seen << QStringLiteral("tap%1@%2").arg(int(g->state())).arg(g->locationInView(cell).y());
    };
    hold->action = [&](GestureRecognizer* g) {
        seen << QStringLiteral("hold%1").arg(int(g->state()));
    };

    ASSERT_TRUE(driver->tap(cell));
    EXPECT_EQ(seen, QStringList{"tap3@24"});
    EXPECT_EQ(rows.selected.size(), 1); // the cell's own tap too

    seen.clear();
    rows.selected.clear();
    ASSERT_TRUE(driver->longPress(cell));
    EXPECT_EQ(seen, (QStringList{"hold1", "hold3"}));
    EXPECT_TRUE(rows.selected.isEmpty());

    // Let go before 0.5 s: a tap, no long press; the timer left behind does nothing.
    seen.clear();
    const QPoint at = cell->mapTo(window.get(), cell->rect().center());
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    platform::Timers::advance(400);
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    platform::Timers::advance(1000);
    EXPECT_EQ(seen, QStringList{"tap3@24"});

    seen.clear();
    ASSERT_TRUE(driver->drag(cell, QPoint(100, 25), QPoint(100, 5)));
    platform::Timers::advance(1000);
    EXPECT_TRUE(seen.isEmpty());

    // A view that takes no touches lets them through to what lies under it.
    auto* cover = new Catcher(host->view());
    cover->setGeometry(table->geometry());
    cover->show();
    platform::setUserInteractionEnabled(cover, false);
    EXPECT_FALSE(platform::isUserInteractionEnabled(cover));
    ASSERT_TRUE(driver->tap(cell));
    EXPECT_EQ(cover->presses, 0);
    EXPECT_EQ(seen, QStringList{"tap3@24"});
    EXPECT_EQ(driver->frameInWindow(cell).topLeft(), cell->mapTo(window.get(), QPoint(0, 0)));
}

namespace {

// Sections of 55-point rows under 25-point header rows, each drawn by a view made 320 × 28; an
// index with the search mark first whose titles the data source maps itself.
struct HeaderViews : Sections {
    QList<int> viewsAsked;
    QStringList titlesAsked;
    QHash<QString, int> sectionOfTitle{{TableView::kIndexSearch, 0}, {"B", 2}, {"D", -1}};
    int heightForRow(TableView*, IndexPath) override { return 55; }
    int heightForHeaderInSection(TableView*, int s) override { return counts[s] ? 25 : 0; }
    QWidget* viewForHeaderInSection(TableView*, int s) override {
        viewsAsked << s;
        auto* view = new QWidget;
        view->setObjectName("header" + QString::number(s));
        view->resize(320, 28);
        return view;
    }
    QStringList sectionIndexTitles(TableView*) override {
        return {TableView::kIndexSearch, "A", "B", "C", "D"};
    }
    int sectionForSectionIndexTitle(TableView*, const QString& title, int) override {
        titlesAsked << title;
        return sectionOfTitle.value(title, 1);
    }
};

} // namespace

TEST_F(Gestures, HeaderViewsKeepTheirHeightAcrossTheTableAndTheIndexAsksTheDataSource) {
    HeaderViews rows;
    rows.counts = {3, 0, 40};
    TableView* table = MakeTable(rows);
    // The rows start below the 25-point header row; a section without one has no view.
    EXPECT_EQ(table->rectForRow({0, 0}).top(), 25);
    EXPECT_EQ(table->sectionTop(2), 25 + 3 * 55);
    EXPECT_EQ(table->rectForRow({2, 0}).top(), 25 + 3 * 55 + 25);
    EXPECT_EQ(rows.viewsAsked, QList<int>({0, 2}));
    QPointer<QWidget> first = table->headerViewForSection(0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(table->headerForSection(0)); // the view stands in for the title label
    // The view keeps its height, over the top of the section's first row, and spans the
    // table's width whatever width it was made with.
    EXPECT_EQ(first->geometry(), QRect(0, 0, table->viewport()->width(), 28));
    EXPECT_NE(table->viewport()->width(), 320);
    EXPECT_EQ(first->parentWidget()->childAt(10, 26), first.data());
    EXPECT_EQ(table->headerViewForSection(2)->geometry().topLeft(), QPoint(0, 190));

    // Scrolled out, the view goes; back in view, a new one is asked for.
    table->setContentOffset({0, 1000});
    EXPECT_TRUE(first.isNull());
    table->setContentOffset({0, 0});
    EXPECT_EQ(rows.viewsAsked, QList<int>({0, 2, 0, 2}));

    // The index: the data source's section for each title, nothing for a section it lacks.
    QWidget* index = table->sectionIndexView();
    ASSERT_TRUE(index);
    const int band = (index->height() - 5 * 15) / 2;
    const auto tapTitle = [&](int i) {
        const QPoint at(10, band + i * 15 + 7);
        return driver->drag(index, at, at);
    };
    ASSERT_TRUE(tapTitle(2)); // "B" goes to section 2
    EXPECT_EQ(table->contentOffset().y(), table->sectionTop(2));
    ASSERT_TRUE(tapTitle(4)); // "D": -1, the table stays
    EXPECT_EQ(table->contentOffset().y(), table->sectionTop(2));
    ASSERT_TRUE(tapTitle(0)); // the search mark
    EXPECT_EQ(table->contentOffset().y(), 0);
    rows.titlesAsked.removeDuplicates(); // a held finger asks again as it moves
    EXPECT_EQ(rows.titlesAsked, QStringList({"B", "D", TableView::kIndexSearch}));

    // The index colour paints its titles; the search mark is drawn, not written.
    table->setSectionIndexColor(QColor(151, 151, 151));
    const QImage shot = index->grab().toImage();
    bool grey = false, green = false;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            grey |= c.red() < 200 && std::abs(c.red() - c.green()) < 8 &&
                    std::abs(c.green() - c.blue()) < 8;
            green |= c.green() - c.red() > 40;
        }
    EXPECT_TRUE(grey);
    EXPECT_FALSE(green);
}

// A recogniser held by a static (a screen the kit keeps) ends in exit(): after the application
// object, and with it the dispatch, has gone, and after every function static made later than
// its holder. It must end without touching the dispatch or anything the exit has destroyed.
// In a process of its own, where nothing has made a recogniser before.
TEST(GestureLifetime, ARecogniserThatOutlivesTheDispatchEndsWithoutIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::unique_ptr<platform::PanGestureRecognizer> held;
            held = std::make_unique<platform::PanGestureRecognizer>(nullptr);
            // main()'s application object goes when main() returns, before the exit.
            static_cast<QApplication*>(QCoreApplication::instance())->~QApplication();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
