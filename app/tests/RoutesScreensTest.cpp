// The common routes, their editor and the user's strokes, driven as a user would against the
// sandbox and the in-process place fake.
#include "AddressViewController.h"
#include "AppFixture.h"
#include "CarScreens.h"
#include "ChatViewController.h"
#include "Controls.h"
#include "EditCommenStrokeController.h"
#include "FakePlaceSearch.h"
#include "LoginViewController.h"
#include "PersonalCommonStrokeController.h"
#include "PersonalDetailViewController.h"
#include "PersonalStrokeControllers.h"
#include "PublishRouteViewController.h"
#include "RouteDetail.h"
#include "Storyboard.h"
#include "TabPlaceholderViewController.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

using namespace platform;
using testbed::Reply;
using testbed::Sandbox;

namespace {

// SetUp pins the clock to 07:05 on this day, so expected texts can be fixed: a start of 2026-05-12
// 08:30:00 reads as "明天 08:30". Moving this date means moving the default start in stroke() as
// well.
const QDate kRoutesToday(2026, 5, 11);

// Builds one row of a scripted route/getListByUserId reply. The publisher and bespeaker ids matter
// as a pair: the test of the current strokes finds the chat partner by comparing them with the
// signed-in user. The name is derived from the id, so "a4" becomes "路人a4" and a chat title can be
// traced back to its row.
QVariantMap stroke(const char* id, const char* status, const char* publisher,
                   const char* bespeaker = "", const char* start = "2026-05-12 08:30:00") {
    return {{"id", id},
            {"type", "passenger"},
            {"status", status},
            {"publisher_id", publisher},
            {"bespeak_user_id", bespeaker},
            {"nick_name", QStringLiteral("路人%1").arg(id)},
            {"from_addr", QStringLiteral("国贸")},
            {"to_addr", QStringLiteral("望京")},
            {"start_time", start}};
}

// Each test starts signed in with the tab shell up, the clock pinned and place searches answered
// by the fake. The helpers open screens by tapping and hand back raw pointers to controllers the
// app owns, so a pointer is of use only while its screen is still held by a navigation stack.
class RouteScreens : public AppFixture {
protected:
    // The order matters: the place fake and the clock are ready before anything asks for them, and
    // the profile is saved before launch() so that the app comes up signed in and shows its shell.
    // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
    void SetUp() override {
        AppFixture::SetUp();
        places.install();
        Clock::setNow(QDateTime(kRoutesToday, QTime(7, 5)));
        profile = sandbox.signIn(Sandbox::DemoPhone);
        ASSERT_FALSE(profile.value("token").toString().isEmpty());
        KuvoGlobal::saveUserInfo(profile);
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        KuvoGlobal& global = KuvoGlobal::sharedKuvo();
        global.kuvoLat = "39.908823";
        global.kuvoLng = "116.397470";
        global.city = "010";
    }
    // The clock and the city are reached through static calls and are not members of the fixture,
    // so what SetUp put there is taken back by hand before the base class tears down.
    void TearDown() override {
        Clock::setNow(QDateTime());
        KuvoGlobal::sharedKuvo().city.clear();
        AppFixture::TearDown();
    }

    // Opens an entry of the personal tab.
    template <class Screen> Screen* openEntry(const char* entry) {
        shell()->setSelectedIndex(4);
        personal = dynamic_cast<NavigationController*>(shell()->selectedViewController());
        // EXPECT rather than ASSERT, here and below, because the fatal macros return without a
        // value and cannot be used in a function that returns a pointer. A failure is recorded and
        // the helper goes on.
        EXPECT_TRUE(personal);
        // The tab shows its entries once the profile has arrived.
        const QString button = QStringLiteral("entry_") + QString::fromLatin1(entry);
        EXPECT_TRUE(ui().waitFor([&] { return ui().isShown(button); }));
        EXPECT_TRUE(ui().tap(button));
        EXPECT_TRUE(waitForScreen<Screen>());
        return shown<Screen>();
    }
    // rows is the size of the first page, not of the whole list: the demo user has 12 passenger
    // routes but 10 are shown until the next page is pulled. Waiting for the count keeps callers
    // from touching cells before the reply is in.
    PersonalCommonStrokeController* openOwnList(int rows) {
        auto* list = openEntry<PersonalCommonStrokeController>("commenRoute");
        EXPECT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == rows; }));
        return list;
    }
    // The cell of the row, scrolled into view first.
    CommonStrokeCell* cell(TableView* table, int row) {
        // The table hands out no cell for a row outside the visible part, hence the scroll and the
        // second lookup.
        if (!table->cellForRow({0, row}))
            table->scrollToRow({0, row});
        // The cast is unchecked, so pass only tables whose rows are CommonStrokeCell, as those of
        // the common routes and of the strokes are.
        return static_cast<CommonStrokeCell*>(table->cellForRow({0, row}));
    }

    // Picks a place through the address screen, opened by the button named in row. Both answers
    // are set up before the first tap: one suggestion for the typed name, then the geocode that
    // turns it into an address and coordinates. For "国贸" the editor ends up with "北京市朝阳区国贸". An
    // ASSERT that fails here leaves only this helper, so callers still check the resulting labels.
    void pickPlace(const char* row, const QString& name, double lat, double lng) {
        places.setDefault(SearchKind::InputTips,
                          InputTipsSearchResponse{{Tip{name, QStringLiteral("朝阳区"), {}}}});
        places.script(GeocodeSearchResponse{
            {Geocode{QStringLiteral("北京市朝阳区") + name, {lat, lng}, {}, "010", {}}}});
        ASSERT_TRUE(ui().tap(QString::fromLatin1(row)));
        ASSERT_TRUE(waitForScreen<AddressViewController>());
        auto* search = shown<AddressViewController>();
        ASSERT_TRUE(ui().type(search->searchBar()->textField(), name));
        ASSERT_TRUE(ui().waitFor([&] { return search->table->numberOfRows(0) == 1; }));
        ASSERT_TRUE(ui().tap(search->table->cellForRow({0, 0})));
        // The screen closes itself once the geocode answer is in, so its absence means the editor
        // has the place.
        ASSERT_TRUE(ui().waitFor([&] { return shown<AddressViewController>() == nullptr; }));
    }
    bool toastShown(const QString& text) { return ui().isShown(text); }
    // Counts over all requests the server has recorded in this test, so a result of 0 proves that
    // a check stopped the request and an unchanged count proves that nothing was sent again.
    int requestsTo(const QString& path) const {
        int count = 0;
        for (const auto& r : server.requests())
            count += r.path == path;
        return count;
    }

    FakePlaceService places;
    QVariantMap profile;
    // Null until openEntry has run; tests that pop through it must open an entry first.
    NavigationController* personal = nullptr;
};

} // namespace

// One pass through the user's own list: paging, the selection and its count in the button title,
// publishing, and the change of role. The steps build on each other, as the second page must be
// loaded before select all can reach 12 routes.
TEST_F(RouteScreens, OwnListPagesSwitchesRoleSelectsAndPublishes) {
    auto* list = openOwnList(10);
    EXPECT_EQ(list->title(), "常用行程");
    EXPECT_TRUE(list->navigationItem().rightItem());
    EXPECT_EQ(list->kuvoBtn->currentTitle(), "立即发布");
    EXPECT_TRUE(list->passengerBtn->isSelected());
    EXPECT_TRUE(list->tableView->loadMoreFooter());
    EXPECT_EQ(cell(list->tableView, 0)->titleLab->text(), "上班");
    EXPECT_EQ(cell(list->tableView, 0)->startLocation->text(), "国贸");
    QVariantMap form = requestTo("common_route/getList").form;
    EXPECT_EQ(form.value("type"), "passenger");
    EXPECT_EQ(form.value("page"), "0");
    EXPECT_EQ(form.value("per_page"), "10");
    screenshot("routes_common_own");

    // The second page holds the last two; the footer goes.
    ASSERT_TRUE(ui().pullUp(list->tableView));
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 12; }));
    // requestTo gives the latest request to a path: the same call gave page 0 above.
    EXPECT_EQ(requestTo("common_route/getList").form.value("page"), "1");
    // Two rows are fewer than the 10 asked for, so the list knows that no further page exists.
    EXPECT_FALSE(list->tableView->loadMoreFooter());

    ASSERT_TRUE(ui().tap("kuvoBtn"));
    EXPECT_TRUE(toastShown("请选择行程"));
    EXPECT_EQ(requestsTo("common_route/publish"), 0);

    // Select by button and by row tap; select all twice; the count follows.
    ASSERT_TRUE(ui().tap(cell(list->tableView, 2)->selectBtn));
    ASSERT_TRUE(ui().tap(cell(list->tableView, 0)->selectBtn));
    // The ids stand in the order they were ticked, not in list order: row 2 was tapped before row
    // 0, so 7003 comes first.
    EXPECT_EQ(list->idArr(), (QStringList{"7003", "7001"}));
    EXPECT_EQ(list->kuvoBtn->currentTitle(), "立即发布(2)");
    ASSERT_TRUE(ui().tap("selectAllBtn"));
    EXPECT_EQ(list->idArr().size(), 12);
    EXPECT_EQ(list->selectAllBtn->currentTitle(), "取消全选");
    EXPECT_EQ(list->kuvoBtn->currentTitle(), "立即发布(12)");
    // Row 4 was not tapped itself, so its mark shows that select all reaches the cells and not
    // just the id list.
    EXPECT_TRUE(cell(list->tableView, 4)->selectBtn->isSelected());
    ASSERT_TRUE(ui().tap("selectAllBtn"));
    EXPECT_TRUE(list->idArr().isEmpty());
    EXPECT_EQ(list->selectAllBtn->currentTitle(), "全选");
    EXPECT_FALSE(cell(list->tableView, 4)->selectBtn->isSelected());

    ASSERT_TRUE(ui().tap(cell(list->tableView, 1)->selectBtn));
    ASSERT_TRUE(ui().tap(cell(list->tableView, 3)->selectBtn));
    // The sandbox starts with seeded routes, so publishing is measured as a difference.
    const int before = int(sandbox.routes().size());
    ASSERT_TRUE(ui().tap("kuvoBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return toastShown("您的行程发布成功"); }));
    // Both ids go in a single request, as a list.
    EXPECT_EQ(requestTo("common_route/publish").form.value("id"), (QVariantList{"7002", "7004"}));
    EXPECT_EQ(sandbox.routes().size(), before + 2);
    EXPECT_EQ(list->idArr().size(), 2); // the selection stays

    // The other role: selection cleared, bare title, its own first page.
    ASSERT_TRUE(ui().tap("ownerBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 3; }));
    EXPECT_TRUE(list->ownerBtn->isSelected());
    EXPECT_FALSE(list->passengerBtn->isSelected());
    EXPECT_TRUE(list->idArr().isEmpty());
    EXPECT_EQ(list->kuvoBtn->currentTitle(), "立即发布");
    EXPECT_EQ(requestTo("common_route/getList").form.value("type"), "owner");

    // The published routes are current strokes waiting for an answer.
    list->navigationController()->pop(false);
    auto* strokes = openEntry<PersonalCurrentStrokeController>("currentStroke");
    // Seven seeded passenger strokes and the two just published make nine. The newest come first,
    // so the first row is one of the two and still has the status "init".
    ASSERT_TRUE(ui().waitFor([&] { return strokes->tableView->numberOfRows(0) == 9; }));
    EXPECT_EQ(strokes->modelArr.first().status, "init");
    EXPECT_EQ(cell(strokes->tableView, 0)->stateLab->text(), "【待应答】");
}

// Saving checks the fields one at a time and names only the first that is missing: role, name,
// start, destination, time, car, message. The test walks that order, then fails the exchange once,
// and at last follows the saved route back to the list.
TEST_F(RouteScreens, NewRouteChecksInOrderRetriesAndComesBackToItsRole) {
    auto* list = openOwnList(10);
    ASSERT_TRUE(ui().tap("addRouteBtn"));
    ASSERT_TRUE(waitForScreen<EditCommenStrokeController>());
    auto* editor = shown<EditCommenStrokeController>();
    EXPECT_EQ(editor->title(), "新建常用行程");
    // This text is a prompt and not a time: saving still asks for the departure time while it
    // stands there.
    EXPECT_EQ(editor->goTime->text(), "出发时间");

    // Each step fills what the toast before it asked for.
    struct Step {
        const char* toast;
        std::function<void()> fill;
    };
    // The order of the table is the order of the checks, so a new check needs its row at the
    // matching place. Two spaces are enough for a name, since the check does not trim. The car
    // step is reached because the role chosen first is the owner; a passenger route saves without
    // a car.
    const std::vector<Step> steps{
        {"请选择身份！",
         [&] {
             ASSERT_TRUE(ui().tap("identifyBtn"));
             ASSERT_TRUE(ui().tap("车主"));
         }},
        {"请填写行程名称！", [&] { ASSERT_TRUE(ui().type("routeName", "  ")); }},
        {"请选择起点！",
         [&] { pickPlace("startLabBtn", QStringLiteral("国贸"), 39.9087, 116.4605); }},
        {"请选择终点！",
         [&] { pickPlace("endLabBtn", QStringLiteral("望京"), 39.9961, 116.4701); }},
        {"请选择出发时间！",
         [&] {
             ASSERT_TRUE(ui().tap("goTimeBtn"));
             // The picker is set directly; the label takes the time over only when the confirm
             // button is tapped.
             editor->datePicker->setTime(QTime(7, 40));
             ASSERT_TRUE(ui().tap("timeConfirm"));
         }},
        {"请选择座驾！",
         [&] {
             ASSERT_TRUE(ui().tap("carTypeBtn"));
             ASSERT_TRUE(waitForScreen<SelectCarViewController>());
             auto* cars = shown<SelectCarViewController>();
             // The own cars, then the row that adds one.
             ASSERT_TRUE(ui().waitFor([&] { return cars->tableView->numberOfRows(0) > 1; }));
             ASSERT_TRUE(ui().tap(cars->tableView->cellForRow({0, 0})));
             ASSERT_TRUE(waitForScreen<EditCommenStrokeController>());
         }},
        {"请填写留言！", [&] { ASSERT_TRUE(ui().type("leaveMessage", "准时")); }},
    };
    // An ASSERT that fails inside fill leaves only that lambda. The next round still catches it,
    // because saving would then show the old toast instead of the next one.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.toast);
        ASSERT_TRUE(ui().tap("saveCommenRoute"));
        ASSERT_TRUE(toastShown(QString::fromUtf8(step.toast)));
        step.fill();
        ui().settle();
    }
    // Save has been tapped seven times by now and each tap was stopped by a check.
    EXPECT_EQ(requestsTo("common_route/save"), 0);
    EXPECT_EQ(editor->identify->text(), "车主");
    // The offset makes room for the car row of an owner route; for a passenger route, where that
    // row is hidden, it is 0.
    EXPECT_EQ(editor->messageY, 42);
    EXPECT_TRUE(editor->carType()->isVisibleTo(editor->view()));
    EXPECT_EQ(editor->goTime->text(), "07:40");
    EXPECT_EQ(editor->startLab->text(), "北京市朝阳区国贸");
    EXPECT_EQ(editor->endLab->text(), "北京市朝阳区望京");
    // The car id is unset until a car is picked, so it is tested before it is dereferenced.
    ASSERT_TRUE(editor->ID());
    const QString carId = *editor->ID();
    EXPECT_FALSE(carId.isEmpty());
    EXPECT_FALSE(editor->carType()->text().isEmpty());
    screenshot("routes_editor_new");

    // The exchange fails; the retry runs the checks again before it sends.
    server.script("common_route/save", Reply::json("busy", 502, "text/plain"));
    ASSERT_TRUE(ui().tap("saveCommenRoute"));
    ASSERT_TRUE(ui().waitFor([&] { return editor->hintView()->isVisible(); }));
    ASSERT_EQ(requestsTo("common_route/save"), 1);
    // Emptied behind the hint's back, so a retry that merely repeated the old request would raise
    // the count to 2. Instead the message check stops it, the hint goes and the count stays 1.
    editor->leaveMessage->setText(QString());
    ASSERT_TRUE(ui().tap(editor->hintView()->retryButton()));
    EXPECT_TRUE(toastShown("请填写留言！"));
    EXPECT_FALSE(editor->hintView()->isVisible());
    EXPECT_EQ(requestsTo("common_route/save"), 1);
    ASSERT_TRUE(ui().type("leaveMessage", "准时出发"));
    ASSERT_TRUE(ui().tap("saveCommenRoute"));
    ASSERT_TRUE(waitForScreen<PersonalCommonStrokeController>());

    // The second request to this path, the one that went through; the first was the failed
    // exchange.
    const QVariantMap form = requestTo("common_route/save").form;
    EXPECT_EQ(form.value("name"), "  ");
    EXPECT_EQ(form.value("type"), "owner");
    // Coordinates travel as text with six decimals, so 39.9087 becomes "39.908700".
    EXPECT_EQ(form.value("from_lat"), "39.908700");
    EXPECT_EQ(form.value("to_lng"), "116.470100");
    EXPECT_EQ(form.value("start_time"), "07:40");
    EXPECT_EQ(form.value("car_brand_id"), carId);
    EXPECT_EQ(form.value("message"), "准时出发");
    // Only an edited route carries an id; without one the server makes a new route.
    EXPECT_FALSE(form.contains("id"));
    EXPECT_TRUE(form.value("distance").toString().contains(QRegularExpression("^\\d+\\.\\d{6}$")));
    // The distance is in metres. The places lie 0.0874 degrees of latitude apart, about 9720 m,
    // and 0.0096 degrees of longitude, about 820 m at this latitude, which makes about 9750 m in a
    // straight line. The tolerance leaves room for the formula used.
    EXPECT_NEAR(form.value("distance").toString().toDouble(), 9700, 400);

    // Back on the list: the owner role highlighted and reloaded with the new route.
    EXPECT_EQ(list->flag(), 1);
    EXPECT_EQ(list->type(), "owner");
    EXPECT_TRUE(list->ownerBtn->isSelected());
    // Three seeded owner routes and the new one, which comes first.
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 4; }));
    EXPECT_EQ(requestTo("common_route/getList").form.value("type"), "owner");
    EXPECT_EQ(list->commonRoutes.first().name, "  ");
}

// The editor's one address screen serves both places. A start asked for and left before its
// answer came is dropped: it never lands as the destination picked next, nor as the start.
TEST_F(RouteScreens, APlaceAnswerLeftBehindIsDroppedNotTakenForTheOtherPlace) {
    openOwnList(10);
    ASSERT_TRUE(ui().tap("addRouteBtn"));
    ASSERT_TRUE(waitForScreen<EditCommenStrokeController>());
    auto* editor = shown<EditCommenStrokeController>();
    // The delay holds back both the suggestions and the geocode. It has to be long enough for the
    // pop below to come before the geocode answer, and shorter than the 600 spent waiting for that
    // answer later.
    places.setDelay(300);
    places.setDefault(
        SearchKind::InputTips,
        InputTipsSearchResponse{{Tip{QStringLiteral("国贸"), QStringLiteral("朝阳区"), {}}}});
    places.script(GeocodeSearchResponse{
        {Geocode{QStringLiteral("北京市朝阳区国贸"), {39.9087, 116.4605}, {}, "010", {}}}});
    ASSERT_TRUE(ui().tap("startLabBtn"));
    ASSERT_TRUE(waitForScreen<AddressViewController>());
    auto* search = shown<AddressViewController>();
    ASSERT_TRUE(ui().type(search->searchBar()->textField(), QStringLiteral("国贸")));
    ASSERT_TRUE(ui().waitFor([&] { return search->table->numberOfRows(0) == 1; }));
    // This tap asks for the geocode of the start, so from here on an answer is under way.
    ASSERT_TRUE(ui().tap(search->table->cellForRow({0, 0})));
    personal->pop(false); // back before the answer
    ui().settle();
    ASSERT_TRUE(ui().tap("endLabBtn"));
    ASSERT_TRUE(waitForScreen<AddressViewController>());
    // The late answer comes while the screen asks for the destination.
    ui().waitFor([] { return false; }, 600);
    // The very same screen object is shown for the destination. That is why a late answer could be
    // mistaken: nothing but the screen's own bookkeeping tells the two requests apart.
    EXPECT_EQ(shown<AddressViewController>(), search);
    EXPECT_NE(editor->endLab->text(), QStringLiteral("北京市朝阳区国贸"));
    EXPECT_NE(editor->startLab->text(), QStringLiteral("北京市朝阳区国贸"));
    // The label alone would not do: a coordinate set without its text would still be sent on
    // saving.
    EXPECT_FALSE(editor->endLat);

    // The destination picked now lands as the destination; a long one shows its start.
    places.setDelay(0);
    // pickPlace taps the destination button itself, so the address screen left open has to go
    // first.
    personal->pop(false);
    ui().settle();
    const QString far = QStringLiteral("望京, 阜通东大街, 朝阳区, 北京市, 中国");
    pickPlace("endLabBtn", far, 39.9961, 116.4701);
    // The label keeps the whole address as its text and shortens only what it draws, so what the
    // editor reads back is not cut.
    EXPECT_EQ(editor->endLab->text(), QStringLiteral("北京市朝阳区") + far);
    EXPECT_TRUE(editor->startLab->text().isEmpty() ||
                editor->startLab->text() != QStringLiteral("北京市朝阳区国贸"));
    // The shortened text is offered by ElidedLabel alone, and endLab is declared as a more general
    // type. The cast also proves that the storyboard made the right kind of label.
    auto* label = dynamic_cast<ElidedLabel*>(editor->endLab);
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->displayedText().startsWith(QStringLiteral("北京市朝阳区望京")));
    EXPECT_TRUE(label->displayedText().endsWith(QChar(0x2026)));
    screenshot("routes_editor_long_place");
}

// Follows the weekday table of the editor through ticking, unticking and cancelling, then saves
// and makes sure that the days stay out of the request.
TEST_F(RouteScreens, WeekdaysAreShownInTheOrderTickedAndNeverSent) {
    auto* list = openOwnList(10);
    ASSERT_TRUE(ui().tap(list->tableView->cellForRow({0, 1})));
    ASSERT_TRUE(waitForScreen<EditCommenStrokeController>());
    auto* editor = shown<EditCommenStrokeController>();
    TableView* days = editor->repeatTable;
    // Opens the weekday view, taps the given rows and closes it with the given button. A tap
    // toggles its row, and the ticks live on between calls, so the result depends on the calls
    // made before.
    auto tick = [&](std::initializer_list<int> rows, const char* button) {
        ASSERT_TRUE(ui().tap("repeatDateBtn"));
        ASSERT_TRUE(editor->repeatView->isVisible());
        for (int row : rows)
            ASSERT_TRUE(ui().tap(days->cellForRow({0, row})));
        if (QLatin1String(button) == QLatin1String("repeatConfirm"))
            screenshot("routes_editor_weekdays");
        ASSERT_TRUE(ui().tap(QString::fromLatin1(button)));
        EXPECT_FALSE(editor->repeatView->isVisible());
    };
    // The cases run as one sequence. Rows 2 and 0 give Wednesday before Monday; tapping 2 again
    // takes Wednesday out; row 4 is ticked but cancelled, so the text stays; the last confirm taps
    // nothing and yet brings Friday in. Each day is followed by its own separator, the last one
    // too.
    struct Case {
        std::initializer_list<int> rows;
        const char* button;
        const char* shown;
    } cases[] = {
        {{2, 0}, "repeatConfirm", "周三、周一、"},
        {{2}, "repeatConfirm", "周一、"},
        // A cancel keeps the ticks for a later confirm.
        {{4}, "repeatCancel", "周一、"},
        {{}, "repeatConfirm", "周一、周五、"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        tick(c.rows, c.button);
        EXPECT_EQ(editor->repeatDate->text(), QString::fromUtf8(c.shown));
    }
    // Rows 0 and 4 are what is left of the sequence above; the untick of row 2 must have cleared
    // its mark as well.
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(days->cellForRow({0, row})->accessoryType() ==
                      TableViewCell::AccessoryType::Checkmark,
                  row == 0 || row == 4);
    // The table is exactly seven rows high, so all days are in view and cellForRow finds each of
    // them without scrolling.
    EXPECT_EQ(days->height() / 7, editor->heightForRow(days, {0, 0}));

    // Editing a passenger route: its id goes, the car brand id it carries too, no weekdays.
    EXPECT_EQ(editor->title(), "编辑常用行程");
    EXPECT_EQ(editor->messageY, 0);
    EXPECT_FALSE(editor->carType()->isVisibleTo(editor->view()));
    ASSERT_TRUE(ui().tap("saveCommenRoute"));
    ASSERT_TRUE(waitForScreen<PersonalCommonStrokeController>());
    const QVariantMap form = requestTo("common_route/save").form;
    EXPECT_EQ(form.value("id"), "7002");
    EXPECT_EQ(form.value("name"), "回家");
    EXPECT_EQ(form.value("start_time"), "07:20");
    EXPECT_TRUE(form.contains("car_brand_id"));
    // Looks through every field for the character that all the weekday names share, so the days
    // are caught under whatever key they might be sent.
    for (const QString& key : form.keys())
        EXPECT_FALSE(form.value(key).toString().contains(QStringLiteral("周")))
            << key.toStdString();
    EXPECT_EQ(list->flag(), 1);
    EXPECT_TRUE(list->passengerBtn->isSelected());
}

// Shows the list for another user in three variants of gender, then books all routes of the last
// one and follows the effects: the answer request, the automatic message, the prepared chat and
// the user's own current strokes.
TEST_F(RouteScreens, AnotherUsersRoutesByGenderAndABookingWithItsAutomaticText) {
    shell()->setSelectedIndex(2);
    auto* home = dynamic_cast<NavigationController*>(shell()->selectedViewController());
    ASSERT_TRUE(home);
    struct Case {
        const char* gender;
        const char* title;
        const char* button;
    } cases[] = {
        {"male", "他的行程", "搭上他"}, {"", "常用行程", ""}, {"female", "她的行程", "搭上她"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gender);
        auto list = std::dynamic_pointer_cast<PersonalCommonStrokeController>(
            Storyboard::instantiate("Personal", "commenRoute"));
        KuvoUserModles user;
        // The two ids differ on purpose, so that mixing them up shows: the list request and the
        // message go to user_id, while the marker in the message carries ID as its route_id.
        user.user_id = "20001";
        user.ID = "u-record-9";
        user.nick_name = QStringLiteral("王小明");
        user.gender = QString::fromLatin1(c.gender);
        // The user is set before the push because the list picks its request, title and buttons by
        // it when it loads.
        list->setUser(user);
        home->push(list, false);
        ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 4; }));
        EXPECT_EQ(list->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(list->kuvoBtn->currentTitle(), QString::fromUtf8(c.button));
        EXPECT_FALSE(list->navigationItem().rightItem());
        EXPECT_FALSE(list->isSelf());
        // The female case comes last in the table and stays on the stack, since the rest of the
        // test works on it. A case added after it would be popped or stacked on top.
        if (*c.gender != 'f') {
            home->pop(false);
            ui().settle();
        }
    }
    auto* list = shown<PersonalCommonStrokeController>();
    ASSERT_TRUE(list);
    const QVariantMap form = requestTo("route/getListByUserId").form;
    EXPECT_EQ(form.value("user_id"), "20001");
    EXPECT_EQ(form.value("type"), "passenger");
    // The value names the kind of list: "2" for another user's routes, "1" for the own current
    // strokes and "-1" for the past ones.
    EXPECT_EQ(form.value("is_current"), "2");
    // Titles are the day and time of each route.
    EXPECT_TRUE(cell(list->tableView, 0)->titleLab->text().endsWith(QStringLiteral(" 08:00")));

    // A row tap selects like its button; select all books every route at once.
    ASSERT_TRUE(ui().tap(list->tableView->cellForRow({0, 1})));
    EXPECT_EQ(list->idArr().size(), 1);
    EXPECT_EQ(list->kuvoBtn->currentTitle(), "搭上她(1)");
    ASSERT_TRUE(ui().tap("selectAllBtn"));
    EXPECT_EQ(list->kuvoBtn->currentTitle(), "搭上她(4)");
    screenshot("routes_common_other_user");
    // Booking also sends a chat message, so the messaging connection has to stand before the
    // button is tapped.
    ASSERT_TRUE(waitUntilOnline());
    ASSERT_TRUE(ui().tap("kuvoBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return toastShown("已成功搭上"); }));
    EXPECT_EQ(requestTo("route/answer").form.value("route_id").toList().size(), 4);
    // Disabled after the booking, so a second tap cannot book the same routes again.
    EXPECT_FALSE(list->kuvoBtn->isEnabled());

    // The automatic text, as the messaging server got it.
    ASSERT_TRUE(waitForPublishedTexts(1));
    const auto sent = publishedTexts().front();
    EXPECT_EQ(sent.topic, "ppMsgP");
    EXPECT_EQ(sent.targetId, "20001");
    EXPECT_EQ(sent.content, "[系统自动]我希望搭乘您的行程");
    const QJsonObject marker = sent.extra;
    EXPECT_EQ(marker.value("mmg_type").toString(), "route");
    EXPECT_EQ(marker.value("mmg_content").toObject().value("route_id").toString(), "u-record-9");
    EXPECT_EQ(marker.value("mmg_content").toObject().value("target_id").toString(), "20001");
    // The chat is prepared, not shown.
    ASSERT_TRUE(list->chatVc);
    EXPECT_EQ(list->chatVc->currentTarget(), "20001");
    EXPECT_EQ(list->chatVc->currentTargetName(), "王小明");
    EXPECT_EQ(shown<PersonalCommonStrokeController>(), list);

    // The booked routes are the demo's current strokes now, answered.
    home->pop(false);
    auto* strokes = openEntry<PersonalCurrentStrokeController>("currentStroke");
    // Seven seeded strokes of this role and the four booked ones, newest first: a full page.
    ASSERT_TRUE(ui().waitFor([&] { return strokes->tableView->numberOfRows(0) == 10; }));
    EXPECT_EQ(strokes->modelArr.first().status, "answered");
}

// The publishing form starts as a passenger's, and an owner route is picked for it. The pick
// therefore has to change the visible form and publishType as well as fill the fields.
TEST_F(RouteScreens, PickerFromPublishingFillsTheOtherRolesForm) {
    shell()->setSelectedIndex(2);
    auto* home = dynamic_cast<NavigationController*>(shell()->selectedViewController());
    auto publish = std::dynamic_pointer_cast<PublishRouteViewController>(
        Storyboard::instantiate("Home", "publishVC"));
    publish->publishType = "passenger";
    home->push(publish, false);
    ui().settle();
    ASSERT_TRUE(ui().tap("selectCommenRoute"));
    ASSERT_TRUE(waitForScreen<PersonalCommonStrokeController>());
    auto* list = shown<PersonalCommonStrokeController>();
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 10; }));
    EXPECT_EQ(list->flag(), 2);
    // A picker has no selection to publish: the button bar and the tick buttons are hidden, and a
    // tap on a row hands that route back.
    EXPECT_FALSE(list->buttonView->isVisible());
    EXPECT_FALSE(cell(list->tableView, 0)->selectBtn->isVisible());
    EXPECT_TRUE(list->passengerBtn->isSelected());
    screenshot("routes_common_picker");
    ASSERT_TRUE(ui().tap("ownerBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 3; }));
    ASSERT_TRUE(ui().tap(list->tableView->cellForRow({0, 1})));
    ASSERT_TRUE(waitForScreen<PublishRouteViewController>());
    EXPECT_TRUE(publish->ownerView->isVisible());
    EXPECT_FALSE(publish->passengerView->isVisible());
    // A common route holds a time of day without a date; the form puts it on the day after the
    // pinned one, giving "2026-05-12 11:20".
    EXPECT_EQ(publish->time(), kRoutesToday.addDays(1).toString("yyyy-MM-dd") + " 11:20");
    EXPECT_EQ(publish->oStartField->text(), "中关村");
    EXPECT_EQ(publish->oCarField->text(), "奥迪 A4L");
    EXPECT_EQ(publish->carBrandId(), "1002");
    EXPECT_EQ(publish->publishType, "owner");
}

TEST_F(RouteScreens, PickerEditorReturnsToThePickerAboveThePublishingScreen) {
    shell()->setSelectedIndex(2);
    auto* home = dynamic_cast<NavigationController*>(shell()->selectedViewController());
    auto publish = std::dynamic_pointer_cast<PublishRouteViewController>(
        Storyboard::instantiate("Home", "publishVC"));
    // The owner role decides which routes the picker shows first, hence the three rows awaited
    // below.
    publish->publishType = "owner";
    home->push(publish, false);
    ui().settle();
    ASSERT_TRUE(ui().tap("selectCommenRoute"));
    ASSERT_TRUE(waitForScreen<PersonalCommonStrokeController>());
    auto* list = shown<PersonalCommonStrokeController>();
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 3; }));
    // The picker keeps its right button; the editor saves and returns to it, still a picker.
    ASSERT_TRUE(ui().tap("addRouteBtn"));
    ASSERT_TRUE(waitForScreen<EditCommenStrokeController>());
    auto* editor = shown<EditCommenStrokeController>();
    // The fields are written directly to skip the sub-screens tested elsewhere. Coordinates must
    // then be set along with the labels, since the request takes them from their own members. The
    // role is the opposite of the picker's, so that the change is seen on return.
    editor->type = "passenger";
    editor->routeName->setText("回家");
    editor->startLab->setText("国贸");
    editor->startLat = "39.908700";
    editor->startLng = "116.460500";
    editor->endLab->setText("国贸");
    editor->endLat = "39.908700";
    editor->endLng = "116.460500";
    editor->goTime->setText("18:30");
    editor->leaveMessage->setText("一起走");
    ASSERT_TRUE(ui().tap("saveCommenRoute"));
    ASSERT_TRUE(waitForScreen<PersonalCommonStrokeController>());
    EXPECT_EQ(shown<PersonalCommonStrokeController>(), list);
    // Start and destination are the same point, so the distance is zero and still has its six
    // decimals.
    EXPECT_EQ(requestTo("common_route/save").form.value("distance"), "0.000000");
    EXPECT_EQ(list->flag(), 2);
    EXPECT_EQ(list->type(), "passenger");
    EXPECT_TRUE(list->passengerBtn->isSelected());
    EXPECT_FALSE(list->buttonView->isVisible());
    // The root, the publishing screen and the picker: the editor is gone and no second picker was
    // pushed in its place.
    EXPECT_EQ(home->viewControllers().size(), 3u);
}

TEST_F(RouteScreens, CurrentStrokesTagRowsAndOpenTheDetailOrTheChatByStatus) {
    // Seven entries with one that is no map: it is skipped without upsetting its neighbours, so
    // six rows remain. The last start lacks year and time and cannot be read as a date.
    server.script("route/getListByUserId",
                  Reply::envelope(
                      200, QVariantList{stroke("a1", "init", "me"), stroke("a2", "answered", "u7"),
                                        stroke("a3", "bespeak", "me", "u9"),
                                        stroke("a4", "geton", "u7", "me"), "not a route",
                                        stroke("a5", "finished", "u8", "me"),
                                        stroke("a6", "driving", "u7", "me", "05-12")}));
    auto* list = openEntry<PersonalCurrentStrokeController>("currentStroke");
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 6; }));
    // The Personal tab has written the signed-in profile; the rows speak of "me".
    KuvoUserModles::sharedUseInfo().user_id = "me";
    const QVariantMap form = requestTo("route/getListByUserId").form;
    EXPECT_EQ(form.value("is_current"), "1");
    EXPECT_EQ(form.value("type"), "passenger");
    EXPECT_FALSE(form.contains("user_id"));
    EXPECT_EQ(list->title(), "当前行程");
    EXPECT_FALSE(list->tableView->loadMoreFooter());
    // Rows with "init" and "answered" open the detail; the others open a chat with the other
    // party. In a3 the publisher is "me", so it goes to the bespeaker u9; in a4 the bespeaker is
    // "me", so it goes to the publisher u7. The unreadable start of a6 leaves only the space
    // between day and time.
    struct Row {
        const char* tag;
        const char* title;
        const char* opens; // "detail", or the chat partner
        bool deletable;
    } rows[] = {
        {"【待应答】", "明天 08:30", "detail", true},
        {"【有应答】", "明天 08:30", "detail", false},
        {"【已预订】", "明天 08:30", "u9", false},
        {"【搭乘中】", "明天 08:30", "u7", false},
        {"", "明天 08:30", "u8", false},
        {"【行驶中】", " ", "u7", false},
    };
    screenshot("routes_strokes_current");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        EXPECT_EQ(cell(list->tableView, i)->stateLab->text(), QString::fromUtf8(r.tag));
        EXPECT_EQ(cell(list->tableView, i)->titleLab->text(), QString::fromUtf8(r.title));
        EXPECT_EQ(list->canEditRow(i), r.deletable);
        // The rule is checked twice, by asking the list and by a real swipe, so that the table is
        // seen to obey it.
        ASSERT_TRUE(ui().swipeRow(list->tableView, {0, i}));
        EXPECT_EQ(list->tableView->deleteButton() != nullptr, r.deletable);
        list->tableView->reloadData(); // closes the swipe
        ASSERT_TRUE(ui().tap(list->tableView->cellForRow({0, i})));
        ui().settle();
        if (QLatin1String(r.opens) == QLatin1String("detail")) {
            auto* detail = shown<RouteDetail>();
            ASSERT_TRUE(detail);
            EXPECT_EQ(detail->model().ID, list->modelArr.at(i).ID);
        } else {
            auto* chat = shown<ChatViewController>();
            ASSERT_TRUE(chat);
            EXPECT_EQ(chat->targerId(), QString::fromLatin1(r.opens));
            EXPECT_EQ(chat->currentTarget(), QString::fromLatin1(r.opens));
            EXPECT_EQ(chat->conversationType(), 1);
            // Titled with the route's name whichever party it goes to.
            EXPECT_EQ(chat->title(), list->modelArr.at(i).nick_name.toString());
            EXPECT_EQ(chat->targetName(), chat->title());
        }
        // Back to the list each time, whichever screen was opened, or the next row could not be
        // tapped.
        list->navigationController()->pop(false);
        ui().settle();
    }
    // Opening a chat from a row sends nothing, unlike a booking, which sends its automatic text.
    EXPECT_TRUE(publishedTexts().empty());
}

// Deletes past strokes in three ways: refused by the server, answered late while the rows move,
// and one after the other until the list is empty.
TEST_F(RouteScreens, ADeleteRemovesTheRouteOfThatIdAndTheLastOneLeavesTheHint) {
    server.script("route/getListByUserId",
                  Reply::envelope(200, QVariantList{stroke("b1", "finished", "u1"),
                                                    stroke("b2", "finished", "u2")}));
    auto* list = openEntry<PersonalOldStrokeController>("oldStroke");
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 2; }));
    EXPECT_EQ(requestTo("route/getListByUserId").form.value("is_current"), "-1");
    // Here finished strokes can be deleted, while the list of current strokes refuses the same
    // status.
    EXPECT_TRUE(list->canEditRow(0) && list->canEditRow(1));
    EXPECT_TRUE(cell(list->tableView, 0)->stateLab->text().isEmpty());
    screenshot("routes_strokes_past");

    // A refusal changes nothing and shows nothing.
    server.script("route/delete", Reply::envelope(500, {}, {{"error_msg", "不行"}}));
    ASSERT_TRUE(ui().swipeToDelete(list->tableView, {0, 0}));
    // Nothing visible marks a refusal, so the test waits for the request itself and lets the reply
    // settle before it looks.
    ASSERT_TRUE(waitForRequest("route/delete"));
    ui().settle();
    EXPECT_EQ(list->modelArr.size(), 2);
    EXPECT_FALSE(toastShown("不行"));

    // A reload moves the rows between the swipe and the answer: the right route still goes.
    server.script("route/delete", Reply::envelope(200).after(300));
    // Row 1 is b2 at this moment. While the answer is held back, b0 is put in front and b1 moves
    // to row 1. Removing by row would take b1; removing by id takes b2 and leaves b0 and b1.
    list->deleteRoute(1);
    KuvoCurrentRoute fresh;
    fresh.setValuesForKeysWithDictionary(stroke("b0", "finished", "u0"));
    list->modelArr.prepend(fresh);
    list->tableView->reloadData();
    // The list holds three routes when this wait begins, so a size of two means that the answer
    // has arrived.
    ASSERT_TRUE(ui().waitFor([&] { return list->modelArr.size() == 2; }));
    EXPECT_EQ(list->modelArr.at(0).ID, "b0");
    EXPECT_EQ(list->modelArr.at(1).ID, "b1");
    EXPECT_EQ(requestTo("route/delete").form.value("route_id"), "b2");

    for (int left : {1, 0}) {
        server.script("route/delete", Reply::envelope(200));
        ASSERT_TRUE(ui().swipeToDelete(list->tableView, {0, 0}));
        ASSERT_TRUE(ui().waitFor([&] { return list->modelArr.size() == left; }));
    }
    EXPECT_EQ(list->tableView->numberOfRows(0), 0);
    EXPECT_TRUE(list->hintView()->isVisible());
    // An empty list is no failure, so the hint offers nothing to retry.
    EXPECT_FALSE(list->hintView()->retryButton()->isVisible());
}

TEST_F(RouteScreens, AFailedLoadMoreGivesItsPageBack) {
    QVariantList ten;
    // The temporary byte array lives until the end of the statement, long enough for stroke() to
    // copy the text into its map.
    for (int i = 0; i < 10; ++i)
        ten << stroke(QByteArray::number(100 + i).constData(), "finished", "u1");
    server.script("route/getListByUserId", Reply::envelope(200, ten));
    auto* list = openEntry<PersonalOldStrokeController>("oldStroke");
    ASSERT_TRUE(ui().waitFor([&] { return list->tableView->numberOfRows(0) == 10; }));
    // Ten rows fill the page, so the list expects more and keeps its footer; with fewer there
    // would be nothing to pull.
    ASSERT_TRUE(list->tableView->loadMoreFooter());
    server.script("route/getListByUserId", Reply::json("busy", 502, "text/plain"));
    ASSERT_TRUE(ui().pullUp(list->tableView));
    ASSERT_TRUE(ui().waitFor([&] { return list->hintView()->isVisible(); }));
    EXPECT_EQ(requestTo("route/getListByUserId").form.value("page"), "1");
    // The page number was raised for the request and is lowered again on failure. Otherwise the
    // next pull would ask for page 2 and the routes of page 1 would be skipped.
    EXPECT_EQ(list->page(), 0);
    EXPECT_EQ(list->modelArr.size(), 10);
    // The retry starts again from the first page; a further page asks for page 1 again.
    server.script("route/getListByUserId", Reply::envelope(200, ten));
    ASSERT_TRUE(ui().tap(list->hintView()->retryButton()));
    // The row count is 10 before and after the reload and tells nothing, so the wait is on the
    // reloading state.
    ASSERT_TRUE(ui().waitFor([&] { return !list->isReloading(); }));
    EXPECT_FALSE(list->hintView()->isVisible());
    server.script("route/getListByUserId", Reply::envelope(200, QVariantList{}));
    ASSERT_TRUE(ui().pullUp(list->tableView));
    ASSERT_TRUE(ui().waitFor([&] { return list->hintView()->isVisible(); }));
    EXPECT_EQ(requestTo("route/getListByUserId").form.value("page"), "1");
    // An empty page ends the paging as a short one does. The hint appears here too, but without
    // its retry button.
    EXPECT_FALSE(list->tableView->loadMoreFooter());
    EXPECT_FALSE(list->hintView()->retryButton()->isVisible());
}

// Status 410 stands for an expired login in all three replies. Saving and publishing show the
// server's message and leave the user's work in place; loading the list leads to the login screen.
TEST_F(RouteScreens, AnExpiredLoginLogsInAgainOnlyFromTheLists) {
    // The editor's save: the server's message, and the form stays.
    auto* list = openOwnList(10);
    // An existing route comes with its fields filled, so saving passes the checks and reaches the
    // scripted reply.
    ASSERT_TRUE(ui().tap(list->tableView->cellForRow({0, 0})));
    ASSERT_TRUE(waitForScreen<EditCommenStrokeController>());
    server.script("common_route/save",
                  Reply::envelope(410, {}, {{"error_msg", "请重新登录后保存"}}));
    ASSERT_TRUE(ui().tap("saveCommenRoute"));
    ASSERT_TRUE(ui().waitFor([&] { return toastShown("请重新登录后保存"); }));
    EXPECT_TRUE(shown<EditCommenStrokeController>());
    list->navigationController()->pop(false);
    // Coming back reloads the list under its overlay.
    ASSERT_TRUE(ui().waitFor([&] { return !list->progressHUD()->isVisible(); }));

    // Publishing: the same.
    ASSERT_TRUE(ui().tap(cell(list->tableView, 0)->selectBtn));
    server.script("common_route/publish",
                  Reply::envelope(410, {}, {{"error_msg", "发布需重新登录"}}));
    ASSERT_TRUE(ui().tap("kuvoBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return toastShown("发布需重新登录"); }));
    EXPECT_TRUE(shown<PersonalCommonStrokeController>());

    // The list: log in again.
    server.script("common_route/getList", Reply::envelope(410, {}, {{"errors", "x"}}));
    // Changing the role is used here simply because it makes the list load again.
    ASSERT_TRUE(ui().tap("ownerBtn"));
    ASSERT_TRUE(waitForScreen<LoginViewController>());
}
