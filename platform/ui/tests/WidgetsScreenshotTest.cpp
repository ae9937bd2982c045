/*
 * Builds one 390 by 844 screen from several widgets, drives it as a user would, saves a picture
 * and checks its size, some shown texts and two pixels. WidgetsScreen is data source and delegate
 * for its own widgets, so the list, picker and search bar call back into it for content and
 * events. The test types, pulls the list down and chooses picker rows, then lets the driver settle
 * before grabbing.
 */
#include "Controls.h"
#include "NavigationController.h"
#include "PickerView.h"
#include "RefreshView.h"
#include "SearchBar.h"
#include "Style.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QImage>
#include <QPainter>

using namespace platform;

namespace {

// A search screen with the newer widgets together: the search bar in the navigation bar, a
// list refreshing under its header, and a start-time picker panel at the bottom.
class WidgetsScreen : public ViewController,
                      TableViewDataSource,
                      TableViewDelegate,
                      RefreshViewDelegate,
                      PickerViewDataSource,
                      PickerViewDelegate,
                      SearchBarDelegate {
public:
    void viewDidLoad() override {
        bar = new SearchBar;
        bar->resize(390 - 120, 40);
        bar->setPlaceholder("搜索地点");
        bar->setDelegate(this);
        navigationItem().setTitleView(bar);

        QWidget* v = view();
        setBackgroundColor(v, QColor(239, 239, 244));
        table = new TableView(v);
        // The layout counts on a view 780 high, the window's 844 less the bar's 64. The list gets
        // 780 - 254 = 526, and the panel's 254 holds a 44 high button row and the 210 high picker.
        table->setGeometry(0, 0, 390, 780 - 254);
        table->setDataSource(this);
        table->setTableDelegate(this);
        header = new RefreshTableHeaderView;
        header->setDelegate(this);
        table->setRefreshHeader(header);
        table->reloadData();

        auto* panel = new QWidget(v);
        setBackgroundColor(panel, Qt::white);
        panel->setGeometry(0, 780 - 254, 390, 254);
        auto* cancel = new Button("取消", panel);
        cancel->setTitleColor(QColor(120, 120, 120));
        cancel->setGeometry(0, 0, 80, 44);
        auto* confirm = new Button("确定", panel);
        confirm->setTitleColor(QColor(29, 150, 140));
        confirm->setGeometry(310, 0, 80, 44);
        picker = new PickerView(panel);
        picker->setGeometry(0, 44, 390, 210);
        picker->setDataSource(this);
        picker->setDelegate(this);
    }
    // The list.
    int numberOfRows(TableView*, int) override { return 8; }
    TableViewCell* cellForRow(TableView* t, IndexPath ip) override {
        TableViewCell* cell = t->dequeueReusableCell("place");
        if (!cell)
            cell = new TableViewCell("place");
        const QStringList names{"望京SOHO", "望京西站", "望京花园",   "望京国际商业中心",
                                "望京东",   "望京南",   "望京科技园", "望京公园"};
        // Texts and picture are set for new and reused cells alike, so a reused cell keeps none of
        // them from its former row. The eight names must match numberOfRows, as ip.row indexes
        // them directly.
        cell->textLabel()->setText(names[ip.row]);
        cell->detailTextLabel()->setText("北京市朝阳区");
        QPixmap pin(40, 40);
        pin.fill(Qt::transparent);
        QPainter p(&pin);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(29, 150, 140));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(8, 4, 24, 24));
        p.drawPolygon(QPolygonF({QPointF(11, 22), QPointF(20, 38), QPointF(29, 22)}));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(15, 11, 10, 10));
        // Ends painting before the pixmap is handed on; otherwise p would stay active on it until
        // the function returns.
        p.end();
        cell->imageView()->setPixmap(pin);
        return cell;
    }
    int heightForRow(TableView*, IndexPath) override { return 56; }
    void refreshViewDidTrigger(RefreshView*) override {}
    bool refreshViewIsLoading(RefreshView*) override { return false; }
    // The picker.
    int numberOfComponents(PickerView*) override { return 3; }
    int numberOfRows(PickerView*, int component) override {
        // These counts must agree with titleForRow: seven titles for component 0, 14点 to 23点 for
        // component 1, and 30分, 40分 and 50分 for component 2.
        return QList<int>{7, 10, 3}[component];
    }
    QString titleForRow(PickerView*, int row, int component) override {
        if (component == 0)
            return QStringList{"今天",       "明天",       "后天",      "2026-03-08",
                               "2026-03-09", "2026-03-10", "2026-03-11"}[row];
        if (component == 1)
            return QStringLiteral("%1点").arg(14 + row);
        return QStringLiteral("%1分").arg(30 + 10 * row);
    }
    int widthForComponent(PickerView*, int component) override {
        // The widths come to 160 + 90 + 140 = 390, the picker's full width.
        return QList<int>{130 + 30, 130 - 40, 130 + 10}[component];
    }
    void searchBarTextDidBeginEditing(SearchBar* b) override {
        b->setShowsCancelButton(true, true);
    }

    SearchBar* bar = nullptr;
    TableView* table = nullptr;
    RefreshView* header = nullptr;
    PickerView* picker = nullptr;
};

} // namespace

class WidgetsScreenshot : public UiTest {};

TEST_F(WidgetsScreenshot, SearchBarRefreshingListAndPickerReadWell) {
    Fonts::applyDefault();
    // Fixed before the screen is built, so that a text made from this clock is the same in each
    // run.
    platform::Clock::setNow(QDateTime(QDate(2026, 3, 5), QTime(14, 23)));
    auto screen = std::make_shared<WidgetsScreen>();
    window->setRootViewController(std::make_shared<NavigationController>(screen));
    ASSERT_TRUE(driver->type("searchField", "望京"));
    ASSERT_TRUE(driver->pullDown(screen->table));
    // The row comes first, then the component: row 1 of component 0 is 明天, and row 3 of component
    // 1 is 14 + 3, so 17点.
    ASSERT_TRUE(driver->chooseRow(screen->picker, 1, 0));
    ASSERT_TRUE(driver->chooseRow(screen->picker, 3, 1));
    driver->settle();

    const QString folder = QStringLiteral(KUVO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/platform-ui-widgets.png";
    ASSERT_TRUE(driver->grab(path));
    const QImage shot(path);
    // One image pixel per window unit, so the pixel positions checked below are window
    // coordinates.
    ASSERT_EQ(shot.size(), QSize(390, 844));
    EXPECT_TRUE(driver->isShown("加载中..."));
    EXPECT_TRUE(driver->isShown("取消"));
    EXPECT_TRUE(driver->isShown("望京SOHO"));
    // The search field is white inside the bar's colour.
    EXPECT_EQ(shot.pixelColor(150, 42), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(5, 40), QColor(129, 216, 208));
    // UiTest's TearDown does not reset Clock, so the set time is dropped here.
    platform::Clock::setNow({});
}
