/*
 * Drives a PickerView through a data source and delegate whose columns the tests edit in place,
 * and checks what the view shows, selects and reports. Each test starts with a fresh picker on the
 * root screen; the picker gets counts, titles and widths from Wheels, which logs the choices
 * reported to it. The driver plays the user and selectRow the program, and only the user's choices
 * may reach that log. An edited column counts only once reloadComponent is called for it.
 */
#include "PickerView.h"

#include "UiTestSupport.h"

using platform::PickerView;

namespace {

// Day, hour and minute columns whose rows the test changes, like a start-time picker.
struct Wheels : platform::PickerViewDataSource, platform::PickerViewDelegate {
    int numberOfComponents(PickerView*) override { return int(columns.size()); }
    int numberOfRows(PickerView*, int component) override { return int(columns[component].size()); }
    QString titleForRow(PickerView*, int row, int component) override {
        return columns[component][row];
    }
    int widthForComponent(PickerView*, int component) override {
        return QList<int>{160, 90, 140}.value(component);
    }
    int rowHeight(PickerView*) override { return 32; }
    void didSelectRow(PickerView*, int row, int component) override {
        // Logged column first, the reverse of the argument order: row 3 of column 0 becomes "0:3".
        chosen << QStringLiteral("%1:%2").arg(component).arg(row);
    }

    QList<QStringList> columns{
        {"今天", "明天", "后天", "03-08", "03-09", "03-10", "03-11"},
        {"14点", "15点", "16点", "17点", "18点", "19点", "20点", "21点", "22点", "23点"},
        {"30分", "40分", "50分"}};
    QStringList chosen;
};

} // namespace

class PickerWheels : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host = screen("Time");
        window->setRootViewController(host);
        picker = new PickerView(host->view());
        picker->setGeometry(0, 300, 390, 210);
        picker->setDataSource(&wheels);
        picker->setDelegate(&wheels);
        picker->show();
    }
    std::shared_ptr<Recorder> host;
    PickerView* picker = nullptr;
    Wheels wheels;
};

TEST_F(PickerWheels, ColumnsShowTheirTitlesAtTheirWidthsAndStartOnTheFirstRow) {
    ASSERT_EQ(picker->numberOfComponents(), 3);
    EXPECT_EQ(picker->numberOfRows(1), 10);
    EXPECT_EQ(picker->titleForRow(2, 0), "后天");
    // Row 10 is one past the last of ten hours. The picker must answer this itself, because Wheels
    // would index beyond its list.
    EXPECT_EQ(picker->titleForRow(10, 1), QString());
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(picker->selectedRow(c), 0);
    // 160 + 90 + 140 = 390: side by side across the whole width.
    EXPECT_EQ(picker->rectForComponent(0), QRect(0, 0, 160, 210));
    EXPECT_EQ(picker->rectForComponent(1), QRect(160, 0, 90, 210));
    EXPECT_EQ(picker->rectForComponent(2), QRect(250, 0, 140, 210));
    EXPECT_EQ(picker->selectedRow(3), -1);
}

TEST_F(PickerWheels, TheUsersChoiceIsReportedOnceAndTheProgramsChoiceNotAtAll) {
    struct Case {
        int row;
        int component;
    };
    // The repeated last case chooses a row that is already selected, which must still be reported.
    for (const Case c : {Case{3, 0}, Case{1, 0}, Case{9, 1}, Case{2, 2}, Case{2, 2}}) {
        ASSERT_TRUE(driver->chooseRow(picker, c.row, c.component));
        EXPECT_EQ(picker->selectedRow(c.component), c.row);
    }
    EXPECT_EQ(wheels.chosen, QStringList({"0:3", "0:1", "1:9", "2:2", "2:2"}));
    wheels.chosen.clear();
    picker->selectRow(5, 0, true);
    EXPECT_EQ(picker->selectedRow(0), 5);
    EXPECT_TRUE(wheels.chosen.isEmpty());
}

TEST_F(PickerWheels, ReloadingOneColumnKeepsTheSelectionInItsRowsAndAnEmptyColumnSelectsNone) {
    // None of the three choices is row 0, so a reload that merely reset a column would be noticed.
    ASSERT_TRUE(driver->chooseRow(picker, 8, 1));
    ASSERT_TRUE(driver->chooseRow(picker, 2, 2));
    ASSERT_TRUE(driver->chooseRow(picker, 4, 0));

    // Fewer hours: the selection falls back to the last one; other columns are not asked.
    wheels.columns[1] = QStringList{"22点", "23点"};
    // Column 0 shrinks to one row but is not reloaded, so the picker must go on answering from
    // what it already holds: row 4 stays selected and keeps its title.
    wheels.columns[0] = QStringList{"changed"};
    picker->reloadComponent(1);
    // Row 8 no longer exists among two rows, so the selection becomes 2 - 1 = 1.
    EXPECT_EQ(picker->selectedRow(1), 1);
    EXPECT_EQ(picker->titleForRow(0, 1), "22点");
    EXPECT_EQ(picker->titleForRow(4, 0), "03-09");
    EXPECT_EQ(picker->selectedRow(0), 4);

    // No minutes left: nothing is selected, and a finger finds nothing to choose.
    wheels.columns[2].clear();
    picker->reloadComponent(2);
    EXPECT_EQ(picker->numberOfRows(2), 0);
    EXPECT_EQ(picker->selectedRow(2), -1);
    wheels.chosen.clear();
    EXPECT_FALSE(driver->chooseRow(picker, 0, 2));
    EXPECT_TRUE(wheels.chosen.isEmpty());

    // Rows again: the first is selected.
    wheels.columns[2] = QStringList{"00分", "10分"};
    picker->reloadComponent(2);
    // The earlier choice of row 2 is not remembered through the empty state; limited to two rows
    // it would have given 1.
    EXPECT_EQ(picker->selectedRow(2), 0);
}
