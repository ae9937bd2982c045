/*
 * Builds whole phone screens from the platform's widgets, saves them as PNG files for people to
 * look at, and checks a few facts about the pictures. SampleList supplies the content, and
 * iconFolder() draws the tab icons into a temporary folder that Images then searches by name. The
 * pictures are not compared with a reference image: the tests check sizes, two pixels and one
 * text. Both tests write into KUVO_SCREENSHOT_DIR and create it first if needed.
 */
#include "Controls.h"
#include "Dialogs.h"
#include "NavigationController.h"
#include "Overlays.h"
#include "Style.h"
#include "TabBarController.h"
#include "TableView.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

using namespace platform;

namespace {

// A list screen of the kind the app is made of: a search panel, rows, and room for the bar.
class SampleList : public ViewController, TableViewDataSource, TableViewDelegate {
public:
    // Lays the screen out in fixed points for a width of 390: the panel and the button are 366
    // wide with 12 on either side, and the table takes the full width below them.
    void viewDidLoad() override {
        auto* title = new QLabel("首页");
        title->setFont(Fonts::named("STHeitiSC-Medium", 17));
        title->setStyleSheet("color: white");
        title->setAlignment(Qt::AlignCenter);
        title->resize(40, 18);
        navigationItem().setTitleView(title);

        QWidget* v = view();
        QPalette p = v->palette();
        p.setColor(QPalette::Window, QColor(239, 239, 244));
        v->setPalette(p);
        auto* panel = new RoundedView(v);
        panel->setColor(Qt::white);
        panel->setCornerRadius(8);
        panel->setGeometry(12, 12, 366, 100);
        auto* from = new TextField(panel);
        from->setPlaceholderText("从哪里出发");
        from->setPlaceholderColor(QColor(170, 170, 170));
        from->setFont(Fonts::system(15));
        // Positions in the panel count from its own corner. 16 + 334 + 16 fills its width of 366,
        // and the second field at 52 leaves 4 points below this one, which ends at 48.
        from->setGeometry(16, 8, 334, 40);
        auto* to = new TextField(panel);
        to->setPlaceholderText("要去哪里");
        to->setPlaceholderColor(QColor(170, 170, 170));
        to->setFont(Fonts::system(15));
        to->setGeometry(16, 52, 334, 40);
        auto* search = new Button("搜索", v);
        // The panel ends at 12 + 100 = 112, so 124 keeps the same 12-point gap. The button ends at
        // 168, 12 above the table.
        search->setGeometry(12, 124, 366, 44);
        search->setBackgroundColor(QColor(29, 150, 140));
        search->setTitleColor(Qt::white);
        search->setCornerRadius(6);
        search->setFont(Fonts::system(17));

        auto* table = new TableView(v);
        // The height comes to 540, so the table ends at 720 and leaves the last 60 points to the
        // tab bar, which is 60 high.
        table->setGeometry(0, 180, 390, 780 - 180 - 60);
        table->setDataSource(this);
        table->setTableDelegate(this);
        // The data source and the delegate have to be set first, because the reload asks them for
        // rows and heights. 12 rows of 64 make 768 points, more than the 540 in view.
        table->reloadData();
    }
    int numberOfRows(TableView*, int) override { return 12; }
    TableViewCell* cellForRow(TableView* table, IndexPath ip) override {
        TableViewCell* cell = table->dequeueReusableCell("route");
        if (!cell)
            cell = new TableViewCell("route");
        // The number runs 1, 2, 3, 4 and starts again, so row 0 reads "1人同行", the text the first
        // test looks for.
        cell->textLabel()->setText(QStringLiteral("望京 → 国贸  %1人同行").arg(ip.row % 4 + 1));
        // Rows 0 to 11 give 08:10 to 08:21, so the minutes always have two digits.
        cell->detailTextLabel()->setText(QStringLiteral("今天 08:%1 出发").arg(10 + ip.row, 2));
        return cell;
    }
    int heightForRow(TableView*, IndexPath) override { return 64; }
};

// Draws a ring for each name in two versions, a white one and a teal one whose file name ends in
// "_on". The ring shrinks by 2 points per tab, from 36 wide for the first to 28 for the last, so
// the icons can be told apart. The returned path is good only as long as the caller keeps dir
// alive.
QString iconFolder(const QTemporaryDir& dir) {
    const QStringList names{"tab_info", "tab_contacts", "tab_home", "tab_community",
                            "tab_personal"};
    for (int i = 0; i < names.size(); ++i)
        for (bool on : {false, true}) {
            QImage icon(60, 60, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::transparent);
            QPainter p(&icon);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(on ? QColor(29, 150, 140) : QColor(Qt::white), 5));
            p.drawEllipse(QRectF(12, 12, 36, 36).adjusted(i, i, -i, -i));
            icon.save(dir.filePath(names[i] + (on ? "_on" : "") + ".png"));
        }
    return dir.path();
}

} // namespace

class Screenshot : public UiTest {};

TEST_F(Screenshot, ASampleScreenLooksLikeAPhoneApp) {
    Fonts::applyDefault();
    // QTemporaryDir deletes its folder when it goes out of scope, so it is declared in the test
    // body and stays there until the picture has been taken.
    QTemporaryDir icons;
    Images::addSearchPath(iconFolder(icons));

    auto tabs = std::make_shared<TabBarController>();
    std::vector<std::shared_ptr<ViewController>> stacks;
    // Five stacks match the five tabs below. The one at index 2 holds the sample list and the
    // others an empty screen.
    for (int i = 0; i < 5; ++i)
        stacks.push_back(std::make_shared<NavigationController>(
            i == 2 ? std::shared_ptr<ViewController>(std::make_shared<SampleList>())
                   : std::make_shared<ViewController>()));
    tabs->setViewControllers(stacks);
    tabs->setSelectedIndex(2);
    window->setRootViewController(tabs);
    auto* bar = new TabBar({{"消息", "tab_info", "tab_info_on"},
                            {"联系人", "tab_contacts", "tab_contacts_on"},
                            {"首页", "tab_home", "tab_home_on"},
                            {"社区", "tab_community", "tab_community_on"},
                            {"个人", "tab_personal", "tab_personal_on"}},
                           tabs->view());
    // The bar and the controller each keep an index of their own. Both are set to 2 here, and
    // onTap sets both, or the highlighted tab and the screen shown would drift apart.
    bar->setSelectedIndex(2);
    bar->badgeLabel()->setText("5");
    bar->badgeView()->show();
    bar->show();
    // The lambda holds the test's locals by reference, so it may run only while this test body
    // does.
    bar->onTap = [&](int i) {
        tabs->setSelectedIndex(i);
        bar->setSelectedIndex(i);
    };
    Toast::show(tabs->selectedViewController()->view(), "登录成功");
    driver->settle();

    const QString folder = QStringLiteral(KUVO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + "/platform-ui-sample.png";
    ASSERT_TRUE(driver->grab(path));
    // Read back from disk, so the checks below cover the file that was written. A size of 390 by
    // 844 means one pixel per point.
    const QImage shot(path);
    EXPECT_EQ(shot.size(), QSize(390, 844));
    // The navigation bar's colour at the top and the tab bar's near the bottom.
    EXPECT_EQ(shot.pixelColor(5, 40), QColor(129, 216, 208));
    // The tab bar covers y 784 to 843. x 5 is close to the left edge, clear of the first tab's
    // centred icon and title.
    EXPECT_EQ(shot.pixelColor(5, 830), QColor(129, 216, 208));
    EXPECT_TRUE(driver->isShown("望京 → 国贸  1人同行"));
}

TEST_F(Screenshot, DialogsLookLikeThePhonesOwn) {
    Fonts::applyDefault();
    auto nav = std::make_shared<NavigationController>(std::make_shared<SampleList>());
    window->setRootViewController(nav);
    const QString folder = QStringLiteral(KUVO_SCREENSHOT_DIR);
    QDir().mkpath(folder);

    ActionSheet sheet({}, nullptr, "取消", {}, {"照相机", "相册"});
    sheet.showInView(nav->view());
    // The picture has to be taken while the sheet is open. The answer after it closes the sheet,
    // so that the alert appears without it in the next picture.
    ASSERT_TRUE(driver->grab(folder + "/platform-ui-sheet.png"));
    ASSERT_TRUE(driver->answerAlert("取消"));

    AlertView alert("温馨提示", "验证码已发送，请您注意查收", nullptr, "取消", {"确定"});
    alert.show();
    ASSERT_TRUE(driver->grab(folder + "/platform-ui-alert.png"));
    // A null image has an empty size, so this also fails if the file was not written or cannot be
    // read.
    EXPECT_EQ(QImage(folder + "/platform-ui-alert.png").size(), QSize(390, 844));
}
