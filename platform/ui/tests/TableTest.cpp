#include "TableView.h"
#include "UiTestSupport.h"

#include <QPointer>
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
