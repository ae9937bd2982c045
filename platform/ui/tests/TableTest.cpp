#include "TableView.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {
// 100 rows of 50 points in one section; counts the cells it had to make.
struct Rows : platform::TableViewDataSource, platform::TableViewDelegate {
    int numberOfRows(TableView*, int) override { return 100; }
    TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
        TableViewCell* cell = table->dequeueReusableCell("row");
        if (!cell) {
            cell = new TableViewCell("row");
            ++made;
        }
        cell->textLabel()->setText(QStringLiteral("第%1行").arg(ip.row));
        return cell;
    }
    int heightForRow(TableView*, IndexPath) override { return 50; }
    void didSelectRow(TableView*, IndexPath ip) override { selected << ip.row; }
    int made = 0;
    QList<int> selected;
};
} // namespace

class Table : public UiTest {};

TEST_F(Table, OnlyRowsInViewHaveCellsAndScrolledOutCellsAreReused) {
    auto host = screen("List");
    window->setRootViewController(host);
    Rows rows;
    auto* table = new TableView(host->view());
    table->setGeometry(0, 0, 390, 400);
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    table->show();
    table->reloadData();

    EXPECT_EQ(table->numberOfRows(0), 100);
    EXPECT_EQ(table->contentSize().height(), 5000);
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 8); // 400 / 50
    EXPECT_EQ(rows.made, 8);

    // Scrolling far down makes no new cells: the scrolled-out ones come back.
    for (int y = 0; y <= 3000; y += 100)
        table->verticalScrollBar()->setValue(y);
    EXPECT_EQ(rows.made, 8);
    ASSERT_NE(table->cellForRow({0, 60}), nullptr);
    EXPECT_EQ(table->cellForRow({0, 60})->textLabel()->text(), "第60行");
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
    EXPECT_EQ(table->indexPathsForVisibleRows().size() + table->reusePoolSize(), rows.made);

    // A tap selects the row under it.
    ASSERT_TRUE(driver->tap("第61行"));
    EXPECT_EQ(rows.selected, QList<int>{61});

    // Reloading hands every cell back first, so nothing new is made.
    table->reloadData();
    EXPECT_EQ(rows.made, 8);
}

TEST_F(Table, ARowTapThatClosesTheTablesScreenEndsThere) {
    auto host = screen("List");
    window->setRootViewController(host);
    // The delegate closes the screen the table is on, as a row that picks something does.
    struct Closing : Rows {
        void didSelectRow(TableView* table, IndexPath ip) override {
            Rows::didSelectRow(table, ip);
            delete table;
        }
    } rows;
    auto* table = new TableView(host->view());
    table->setGeometry(0, 0, 390, 400);
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    table->show();
    table->reloadData();
    QPointer<TableView> alive(table);
    ASSERT_TRUE(driver->tap("第2行"));
    EXPECT_EQ(rows.selected, QList<int>{2});
    EXPECT_TRUE(alive.isNull());
}

TEST_F(Table, SeveralRowsCarryCheckmarksThatSurviveReloadsWithoutGreying) {
    // Days that toggle a checkmark on tap; the data source sets the mark of every row.
    struct Days : platform::TableViewDataSource, platform::TableViewDelegate {
        int numberOfRows(TableView*, int) override { return 7; }
        TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
            TableViewCell* cell = table->dequeueReusableCell("day");
            if (!cell)
                cell = new TableViewCell("day");
            cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
            cell->textLabel()->setText(QStringLiteral("day%1").arg(ip.row));
            cell->setAccessoryType(chosen.contains(ip.row) ? TableViewCell::AccessoryType::Checkmark
                                                           : TableViewCell::AccessoryType::None);
            return cell;
        }
        void didSelectRow(TableView* table, IndexPath ip) override {
            if (!chosen.remove(ip.row))
                chosen.insert(ip.row);
            table->reloadData();
        }
        QSet<int> chosen;
    } days;
    auto host = screen("Days");
    window->setRootViewController(host);
    auto* table = new TableView(host->view());
    table->setGeometry(0, 0, 390, 400);
    table->setDataSource(&days);
    table->setTableDelegate(&days);
    table->reloadData();
    table->show();
    for (int row : {2, 0, 5, 2})
        ASSERT_TRUE(driver->tap(table->cellForRow({0, row})));
    EXPECT_EQ(days.chosen, (QSet<int>{0, 5}));
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        TableViewCell* cell = table->cellForRow({0, row});
        EXPECT_EQ(cell->accessoryType() == TableViewCell::AccessoryType::Checkmark,
                  days.chosen.contains(row));
    }
    // A checked row is drawn with its mark, and a pressed row without a grey fill.
    TableViewCell* checked = table->cellForRow({0, 5});
    checked->setSelectedBackground(true);
    const QImage image = checked->grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
    bool inked = false;
    for (int x = checked->width() - 32; x < checked->width() - 14; ++x)
        for (int y = 0; y < checked->height(); ++y)
            inked = inked || image.pixelColor(x, y).green() < 200;
    EXPECT_TRUE(inked);
}

namespace {
// Ten rows; the even ones may be deleted, and each cell has a button of its own.
struct EditableRows : Rows {
    int numberOfRows(TableView*, int) override { return int(names.size()); }
    TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
        TableViewCell* cell = table->dequeueReusableCell("edit");
        if (!cell) {
            cell = new TableViewCell("edit");
            auto* button = new QPushButton(QStringLiteral("按钮"), cell);
            button->setObjectName("cellButton");
            button->setGeometry(300, 5, 60, 40);
            QObject::connect(button, &QPushButton::clicked, [this, cell, table] {
                for (IndexPath shown : table->indexPathsForVisibleRows())
                    if (table->cellForRow(shown) == cell)
                        buttonRows << shown.row;
            });
        }
        cell->textLabel()->setText(names[ip.row]);
        return cell;
    }
    bool canEditRow(TableView*, IndexPath ip) override { return ip.row % 2 == 0; }
    void commitEditingStyle(TableView* table, platform::TableViewCellEditingStyle style,
                            IndexPath ip) override {
        commits << qMakePair(int(style), ip.row);
        names.removeAt(ip.row);
        table->reloadData();
    }
    QStringList names = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
    QList<QPair<int, int>> commits;
    QList<int> buttonRows;
};
} // namespace

class EditableTable : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host = screen("List");
        window->setRootViewController(host);
        table = new TableView(host->view());
        table->setGeometry(0, 0, 390, 400);
        table->setDataSource(&rows);
        table->setTableDelegate(&rows);
        table->show();
        table->reloadData();
    }
    std::shared_ptr<Recorder> host;
    TableView* table = nullptr;
    EditableRows rows;
};

TEST_F(EditableTable, ASwipedRowsDeleteButtonCommitsTheDeleteOfThatRowOnly) {
    // A row the data source does not let edit shows no button, and is not selected either.
    EXPECT_FALSE(driver->swipeToDelete(table, {0, 1}));
    EXPECT_EQ(table->swipedRow(), (IndexPath{-1, -1}));
    EXPECT_TRUE(rows.selected.isEmpty());
    EXPECT_EQ(table->contentOffset().y(), 0);

    // Swiped: the button comes over the row's right end; the row is not selected.
    ASSERT_TRUE(driver->swipeRow(table, {0, 2}));
    ASSERT_NE(table->deleteButton(), nullptr);
    EXPECT_EQ(driver->textOf(table->deleteButton()), "删除");
    EXPECT_EQ(table->deleteButton()->geometry(),
              QRect(table->contentView()->width() - TableView::kDeleteButtonWidth, 100,
                    TableView::kDeleteButtonWidth, 50));
    EXPECT_TRUE(driver->isShown("丙"));
    EXPECT_TRUE(rows.selected.isEmpty());
    QDir().mkpath(QStringLiteral(KUVO_SCREENSHOT_DIR));
    EXPECT_TRUE(driver->grab(QStringLiteral(KUVO_SCREENSHOT_DIR "/table-swipe-to-delete.png")));

    // A tap on another row only closes the swipe.
    ASSERT_TRUE(driver->tap("甲"));
    EXPECT_EQ(table->deleteButton(), nullptr);
    EXPECT_TRUE(rows.selected.isEmpty());
    EXPECT_TRUE(rows.commits.isEmpty());

    // Swiped again and its button tapped: that row goes, with the delete style.
    ASSERT_TRUE(driver->swipeToDelete(table, {0, 2}));
    EXPECT_EQ(rows.commits,
              (QList<QPair<int, int>>{{int(platform::TableViewCellEditingStyle::Delete), 2}}));
    EXPECT_EQ(table->numberOfRows(0), 9);
    EXPECT_FALSE(driver->isShown("丙"));
    EXPECT_TRUE(rows.selected.isEmpty());

    // Now a row tap selects as before.
    ASSERT_TRUE(driver->tap("甲"));
    EXPECT_EQ(rows.selected, QList<int>{0});
}

TEST_F(EditableTable, AButtonInsideACellTakesItsTapWithoutSelectingTheRow) {
    QPushButton* button = qobject_cast<QPushButton*>(
        table->cellForRow({0, 3})->findChild<QPushButton*>("cellButton"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(driver->tap(button));
    EXPECT_EQ(rows.buttonRows, QList<int>{3});
    EXPECT_TRUE(rows.selected.isEmpty());
    ASSERT_TRUE(driver->tap("丁"));
    EXPECT_EQ(rows.selected, QList<int>{3});
}

TEST_F(EditableTable, ATableThatDoesNotScrollKeepsItsRowsUnderDragsAndTheWheel) {
    table->setGeometry(0, 0, 390, 200); // fewer rows in view than there are
    table->setScrollEnabled(false);
    EXPECT_TRUE(driver->drag(table->viewport(), -150));
    EXPECT_EQ(table->contentOffset().y(), 0);
    EXPECT_TRUE(driver->scroll(table->viewport(), -3));
    EXPECT_EQ(table->contentOffset().y(), 0);
    EXPECT_TRUE(driver->isShown("甲"));
    // Taps still select.
    ASSERT_TRUE(driver->tap("乙"));
    EXPECT_EQ(rows.selected, QList<int>{1});

    // Back on, the same drag scrolls.
    table->setScrollEnabled(true);
    EXPECT_TRUE(driver->drag(table->viewport(), -150));
    EXPECT_GT(table->contentOffset().y(), 0);
}

namespace {
// A chat's rows: one cell per row kept by the data source, made once; rows can be added
// above the first.
struct Owned : platform::TableViewDataSource,
               platform::TableViewDelegate,
               platform::ScrollViewDelegate {
    QList<QPointer<TableViewCell>> cells;
    QStringList scrolls;
    int atRelease = 0;
    int rested = 0;
    explicit Owned(int n) { add(n, false); }
    ~Owned() override {
        for (const auto& cell : cells)
            delete cell.data();
    }
    void add(int n, bool above) {
        for (int i = 0; i < n; ++i) {
            auto* cell = new TableViewCell("com.qexon.imkit.conversation.cell");
            if (above)
                cells.prepend(cell);
            else
                cells.append(cell);
        }
    }
    int numberOfRows(TableView*, int) override { return int(cells.size()); }
    TableViewCell* cellForRow(TableView*, IndexPath ip) override { return cells[ip.row]; }
    int heightForRow(TableView*, IndexPath ip) override { return 40 + ip.row % 3 * 10; }
    void scrollViewDidScroll(platform::ScrollView* s) override {
        scrolls << QString::number(s->contentOffset().y());
    }
    void scrollViewDidEndDragging(platform::ScrollView* s) override {
        atRelease = s->contentOffset().y();
    }
    void scrollViewDidEndDecelerating(platform::ScrollView*) override { ++rested; }
};
} // namespace

// Cells of the data source are never pooled or deleted; a pull past the top shows as a
// negative offset that springs back over time, reporting on the way; a view at y -40 shows
// above the first row while pulled; rows added above keep the first row in view in place;
// the last row scrolls to the bottom.
TEST_F(Table, AChatTableKeepsItsCellsAndSpringsBackFromAPull) {
    auto host = screen("Chat");
    window->setRootViewController(host);
    Owned rows(60);
    auto* table = new TableView(host->view());
    table->setGeometry(0, 0, 390, 400);
    table->setCellsOwnedByDataSource(true);
    table->setSpringsBack(true);
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    table->setDelegate(&rows);
    auto* header = new QWidget;
    header->setGeometry(0, -40, 390, 40);
    table->addContentSubview(header);
    table->show();
    table->reloadData();
    table->scrollToRowAtBottom({0, 59}, false);
    const QRect last = table->rectForRow({0, 59});
    EXPECT_EQ(table->contentOffset().y() + 400, last.bottom() + 1);
    // Below a top inset (a bar over the list) the last row still ends at the bottom.
    table->setContentInset(QMargins(0, 130, 0, 0));
    table->scrollToRowAtBottom({0, 59}, false);
    EXPECT_EQ(table->contentOffset().y() + 400, 130 + last.bottom() + 1);
    table->setContentInset({});
    EXPECT_EQ(table->contentOffset().y() + 400, last.bottom() + 1);
    EXPECT_EQ(table->reusePoolSize(), 0);
    int shown = 0;
    for (const auto& cell : rows.cells) {
        ASSERT_FALSE(cell.isNull());
        shown += cell->isVisible();
    }
    EXPECT_LE(shown, 11);
    EXPECT_GE(shown, 8);

    // Rows added above: the first row in view stays where it was.
    table->scrollToRow({0, 20});
    const QPointer<TableViewCell> first = rows.cells[20];
    const int before = first->mapTo(table->viewport(), QPoint(0, 0)).y();
    rows.add(10, true);
    table->reloadData();
    EXPECT_EQ(first->mapTo(table->viewport(), QPoint(0, 0)).y(), before);

    // A pull from the top: negative offsets on the way down and back.
    table->setContentOffset({0, 0});
    rows.scrolls.clear();
    ASSERT_TRUE(driver->drag(table->viewport(), QPoint(200, 100), QPoint(200, 140)));
    EXPECT_LT(rows.atRelease, -15);
    EXPECT_TRUE(rows.scrolls.contains(QString::number(rows.atRelease)));
    EXPECT_LT(table->contentOffset().y(), 0); // not yet at rest
    EXPECT_EQ(header->mapTo(table->viewport(), QPoint(0, 0)).y(), -40 - table->contentOffset().y());
    EXPECT_EQ(rows.rested, 0);
    const int reports = int(rows.scrolls.size());
    platform::Timers::advance(platform::ScrollView::kSpringMs + 20);
    EXPECT_EQ(table->contentOffset().y(), 0);
    EXPECT_GT(rows.scrolls.size(), reports + 3);
    EXPECT_EQ(rows.scrolls.last(), "0");
    EXPECT_EQ(rows.rested, 1);
    for (const auto& cell : rows.cells)
        EXPECT_FALSE(cell.isNull());
    table->setDataSource(nullptr);
    table->setTableDelegate(nullptr);
    table->setDelegate(nullptr);
    table->reloadData();
}

// A bar laid over a chat while its list still slides to the last row (the bar's inset comes
// with a reply, the slide with the screen's appearance): the slide ends with the last row at
// the bottom, below the room the inset added, and not where the bottom was before it.
TEST_F(Table, AnInsetGivenDuringTheSlideToTheLastRowStillEndsOnTheLastRow) {
    auto host = screen("Chat");
    window->setRootViewController(host);
    Owned rows(30);
    auto* table = new TableView(host->view());
    table->setGeometry(0, 0, 390, 400);
    table->setCellsOwnedByDataSource(true);
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    table->show();
    table->reloadData();
    platform::Animation::setInstant(false);
    struct Restore {
        ~Restore() { platform::Animation::setInstant(true); }
    } restore;
    table->scrollToRowAtBottom({0, 29}, true);
    table->setContentInset(QMargins(0, 130, 0, 0));
    const QRect last = table->rectForRow({0, 29});
    const int end = 130 + last.bottom() + 1 - 400;
    EXPECT_EQ(table->verticalScrollBar()->maximum(), end);
    EXPECT_TRUE(driver->waitFor([&] { return table->contentOffset().y() == end; }))
        << table->contentOffset().y();
    // Resting there, with the last row's cell in view at the bottom.
    driver->waitFor([] { return false; }, 400);
    EXPECT_EQ(table->contentOffset().y(), end);
    ASSERT_TRUE(rows.cells[29]);
    ASSERT_TRUE(rows.cells[29]->isVisible());
    EXPECT_EQ(rows.cells[29]->mapTo(table->viewport(), QPoint(0, 0)).y() + last.height(), 400);
    table->setDataSource(nullptr);
    table->setTableDelegate(nullptr);
}

// A grouped table of two sections between a header and a footer view: the sections stand
// apart by the gap, the header view scrolls above the first row and the footer below the
// last; a switch as a row's accessory sits at the trailing edge at its own size and takes
// its taps without selecting the row; a new header view replaces (and frees) the old one.
TEST_F(Table, GroupedSectionsBetweenHeaderAndFooterWithAccessoryViews) {
    struct Grouped : platform::TableViewDataSource, platform::TableViewDelegate {
        int numberOfSections(TableView*) override { return 2; }
        int numberOfRows(TableView*, int section) override { return section == 0 ? 2 : 1; }
        TableViewCell* cellForRow(TableView*, IndexPath ip) override {
            auto* cell = new TableViewCell({});
            cell->textLabel()->setText(QStringLiteral("%1-%2").arg(ip.section).arg(ip.row));
            if (ip.section == 0 && ip.row == 0) {
                auto* on = new platform::Switch;
                on->setGeometry(240, 5, 90, 35);
                QObject::connect(on, &QAbstractButton::toggled, [this](bool b) { toggled << b; });
                cell->setAccessoryView(on);
            } else if (ip.section == 1) {
                cell->setAccessoryType(TableViewCell::AccessoryType::DisclosureIndicator);
            }
            return cell;
        }
        void didSelectRow(TableView*, IndexPath ip) override { selected << ip.row; }
        QList<int> selected;
        QList<bool> toggled;
    } rows;
    auto host = screen("Settings");
    window->setRootViewController(host);
    auto* table = new TableView(host->view(), platform::TableViewStyle::Grouped);
    table->setGeometry(0, 0, 390, 700);
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    table->show();
    auto* header = new QWidget;
    header->resize(390, 110);
    QPointer<QWidget> firstHeader = header;
    table->setTableHeaderView(header);
    auto* footer = new QWidget;
    footer->resize(390, 45);
    table->setTableFooterView(footer);

    const int gap = TableView::kGroupedSectionGap;
    EXPECT_EQ(header->geometry(), QRect(0, 0, 390, 110));
    EXPECT_EQ(table->rectForRow({0, 0}).top(), 110 + gap);
    EXPECT_EQ(table->rectForRow({0, 1}).top(), 110 + gap + 44);
    EXPECT_EQ(table->rectForRow({1, 0}).top(), 110 + gap + 88 + gap);
    EXPECT_EQ(footer->geometry(), QRect(0, 110 + gap + 88 + gap + 44 + gap, 390, 45));
    EXPECT_EQ(table->contentSize().height(), footer->geometry().bottom() + 1);

    TableViewCell* first = table->cellForRow({0, 0});
    ASSERT_TRUE(first && first->accessoryView());
    EXPECT_EQ(first->accessoryView()->geometry(), QRect(390 - 15 - 51, (44 - 31) / 2, 51, 31));
    ASSERT_TRUE(driver->tap(first->accessoryView()));
    EXPECT_EQ(rows.toggled, QList<bool>{true});
    EXPECT_TRUE(rows.selected.isEmpty());
    ASSERT_TRUE(driver->tap("1-0"));
    EXPECT_EQ(rows.selected, QList<int>{0});
    EXPECT_EQ(table->cellForRow({1, 0})->accessoryType(),
              TableViewCell::AccessoryType::DisclosureIndicator);

    auto* taller = new QWidget;
    taller->resize(390, 200);
    table->setTableHeaderView(taller);
    EXPECT_TRUE(firstHeader.isNull());
    EXPECT_EQ(table->rectForRow({0, 0}).top(), 200 + gap);
    table->setTableHeaderView(nullptr);
    EXPECT_EQ(table->rectForRow({0, 0}).top(), gap);
    EXPECT_EQ(footer->geometry().top(), gap + 88 + gap + 44 + gap);

    // A bare view never given a size (set only to end the separator lines) is no height at
    // all, as a phone's new view is: no blank stretch scrolls in above or below the rows.
    table->setTableHeaderView(new QWidget);
    table->setTableFooterView(new QWidget);
    EXPECT_EQ(table->tableHeaderView()->height(), 0);
    EXPECT_EQ(table->rectForRow({0, 0}).top(), gap);
    EXPECT_EQ(table->contentSize().height(), gap + 88 + gap + 44 + gap);
}
