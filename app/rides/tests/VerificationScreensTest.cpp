// The verification screen and the route detail map driven as a user would, against the
// sandbox and the in-process place fake.
#include "AppFixture.h"
#include "CarScreens.h"
#include "CommonUtility.h"
#include "FakePlaceSearch.h"
#include "HostileTexts.h"
#include "Ink.h"
#include "Overlays.h"
#include "PersonCarIdentify.h"
#include "PublishRouteViewController.h"
#include "RouteDetail.h"
#include "Storyboard.h"
#include "Style.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>

using namespace platform;
using platform::testing::Driver;
using testbed::Reply;
using testbed::Sandbox;

namespace {

class Verification : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        const QVariantMap profile = sandbox.signIn(Sandbox::DemoPhone);
        demoId = profile.value("id").toString();
        KuvoGlobal::saveUserInfo(profile);
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        stack = dynamic_cast<NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(stack);
        photo = home.filePath("photo.png");
        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        ASSERT_TRUE(image.save(photo));
        Driver::injectPictureFile(photo);
    }
    void TearDown() override {
        Driver::injectPictureFile({});
        AppFixture::TearDown();
    }

    // Whether a load's spinner is still over the screen: it takes every tap meant for the
    // screen below it.
    static bool loading(PersonCarIdentify* screen) {
        for (auto* hud : ProgressHUD::allHUDsForView(screen->view()))
            if (hud->isShowing())
                return true;
        return false;
    }
    // Opens the screen and waits until both loads are in. Either answer lifts the cover, and
    // with no cars the list is as it will be from the start: only the spinners tell that the
    // other load is still out.
    PersonCarIdentify* openScreen(int cars = 4) {
        auto screen = std::dynamic_pointer_cast<PersonCarIdentify>(
            Storyboard::instantiate("Personal", "PersonCarIdentify"));
        EXPECT_TRUE(screen);
        if (!screen)
            return nullptr;
        stack->push(screen, false);
        EXPECT_TRUE(ui().waitFor([&] {
            return screen->carModelArr().size() == cars && !screen->cover()->isVisible() &&
                   !loading(screen.get());
        }));
        return screen.get();
    }
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    // Waits for one more request to the path than `before`, and answers it.
    testbed::RecordedRequest next(const QString& path, int before) {
        EXPECT_TRUE(ui().waitFor([&] { return count(path) > before; }));
        return requestTo(path);
    }
    QString rowText(PersonCarIdentify* screen, int row) {
        TableViewCell* cell = screen->carAuthTableView->cellForRow({0, row});
        auto* label = cell ? cell->findChild<QLabel*>("authLab") : nullptr;
        return label ? label->text() : QString();
    }
    // Picks the photo through the screen's photo-source sheet.
    void pickPhoto() {
        ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
        ASSERT_TRUE(ui().answerAlert("相册"));
        ui().settle();
    }
    // Chooses the first model of the first brand in the brand list opened by the screen.
    QString chooseModel() {
        auto* brands =
            waitForScreen<CarBrandViewController>() ? shown<CarBrandViewController>() : nullptr;
        EXPECT_NE(brands, nullptr);
        if (!brands)
            return {};
        EXPECT_TRUE(ui().waitFor([&] { return brands->brandTable()->numberOfRows(0) > 0; }));
        EXPECT_TRUE(ui().tap(brands->brandTable()->cellForRow({0, 0})));
        EXPECT_TRUE(ui().waitFor([&] { return brands->modelTable()->numberOfRows(0) > 0; }));
        EXPECT_TRUE(ui().tap(brands->modelTable()->cellForRow({0, 0})));
        return "1001"; // 奥迪 A3
    }

    // A new car through "addNewCar" and the brand list: sent at once with its model alone,
    // no id and no photo.
    void expectNewCarSentPlain() {
        const int sent = count("car/authenticate");
        ASSERT_TRUE(ui().tap("addNewCar"));
        const QString model = chooseModel();
        const testbed::RecordedRequest car = next("car/authenticate", sent);
        EXPECT_EQ(car.form, (QVariantMap{{"car_brand_id", model}}));
        EXPECT_TRUE(car.files.isEmpty());
    }

    QString demoId;
    QString photo;
    NavigationController* stack = nullptr;
};

} // namespace

// A car's row too long for its width ends in "…" at it, never cut through a glyph; measured
// on the window as drawn.
TEST_F(Verification, ALongCarRowEndsInAnEllipsis) {
    server.setDefault(
        "car/getList",
        Reply::envelope(200, QVariantList{QVariantMap{
                                 {"id", "9"},
                                 {"car_brand_id", "1001"},
                                 {"status", "refused"},
                                 {"reason", QStringLiteral("照片模糊")},
                                 {"car_brand_name", QStringLiteral("梅赛德斯-奔驰 AMG GT 63 S "
                                                                   "4MATIC+ 四门跑车 性能版")},
                             }}));
    PersonCarIdentify* screen = openScreen(1);
    ASSERT_TRUE(screen);
    TableViewCell* cell = screen->carAuthTableView->cellForRow({0, 0});
    auto* label = cell ? cell->findChild<QLabel*>("authLab") : nullptr;
    ASSERT_TRUE(label);
    ui().settle();
    const QImage drawn = ui().window()->grab().toImage();
    const QRect box = ui().frameInWindow(label);
    EXPECT_TRUE(platform::testing::endsInEllipsis(drawn, box)) << label->text().toStdString();
    EXPECT_TRUE(platform::testing::inkEndsInside(drawn, box)); // nothing cut at the edge
}

TEST_F(Verification, ShowsTheIdentityAndEachCarByItsState) {
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->identifyLabel->text(), "认证失败：身份证照片模糊，请重新上传");
    EXPECT_TRUE(screen->identifyBtn->isVisible());
    EXPECT_EQ(rowText(screen, 0), "奥迪 A4L");
    // Three rows show; the fourth car waits below them until one goes.
    EXPECT_EQ(rowText(screen, 1), "[审核失败]别克 君威");
    EXPECT_EQ(rowText(screen, 2), "[上传图片]大众 朗逸");
    EXPECT_EQ(screen->carAuthTableView->cellForRow({0, 3}), nullptr);
    EXPECT_EQ(screen->carModelArr()[3].status, AuthModel::UnderReview);
    EXPECT_TRUE(ui().isShown("未认证"));
    EXPECT_EQ(screen->carAuthTableViewH(), 132);
    EXPECT_EQ(screen->addCarAuthH(), 0);
    EXPECT_FALSE(ui().isShown("addNewCar"));
    for (const char* path : {"identity/getList", "car/getList"})
        EXPECT_TRUE(requestTo(path).signMatched) << path;
    screenshot("verification");
}

// The server's reason for refusing the identity, however much it reads as markup, is shown as
// it stands: no styling, no picture loaded (a compressed drawing among them would inflate to
// hundreds of megabytes), the memory barely moved.
TEST_F(Verification, ARefusalReasonThatReadsAsMarkupShowsAsItStands) {
    const kuvotest::HostileTexts hostile;
    const auto showEach = [&](const QStringList& reasons) {
        for (const QString& reason : reasons) {
            SCOPED_TRACE(reason.toStdString());
            server.script(
                "identity/getList",
                testbed::Reply::envelope(
                    200, QVariantList{QVariantMap{{"status", "refused"}, {"reason", reason}}}));
            PersonCarIdentify* screen = openScreen();
            ASSERT_TRUE(screen);
            ASSERT_TRUE(ui().waitFor([&] {
                return screen->identifyLabel->text() == QStringLiteral("认证失败：") + reason;
            }));
            EXPECT_TRUE(kuvotest::everyLabelShowsLiterally(screen->view(), reason));
            stack->pop(false);
            ui().settle();
        }
    };
    // What any reason costs is paid first: fonts, the screen's first opening.
    showEach({QStringLiteral("身份证照片模糊")});
    kuvotest::PeakMemory peak;
    showEach(hostile.texts());
    const qint64 grown = peak.grown();
    EXPECT_LT(grown, kuvotest::kShowingTextsBound) << grown / (1 << 20) << " MB more";
}

TEST_F(Verification, ANewCarGoesAtOnceWithItsModelAndNoPhotoAndALaterPhotoIsTheIdentitys) {
    // The car list answers well after the identity, whose answer already lifts the cover.
    server.script("car/getList", Reply::envelope(200, QVariantList{}).after(400));
    PersonCarIdentify* screen = openScreen(0);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->carAuthTableViewH(), 0);
    EXPECT_EQ(screen->addCarAuthH(), 42);
    screenshot("verification-no-cars");

    ASSERT_NO_FATAL_FAILURE(expectNewCarSentPlain());
    const int sent = count("car/authenticate");
    ASSERT_TRUE(ui().waitFor([&] { return screen->carModelArr().size() == 5; }));
    EXPECT_EQ(screen->carModelArr().last().carBrand, "奥迪 A3");
    EXPECT_EQ(screen->carModelArr().last().status, AuthModel::NotVerified);

    // The photo picked after the identity button goes to the identity only, though the car
    // was just chosen through the brand list.
    const int identities = count("identity/authenticate");
    ASSERT_TRUE(ui().tap("identifyBtn"));
    pickPhoto();
    const testbed::RecordedRequest identity = next("identity/authenticate", identities);
    ASSERT_EQ(identity.files.size(), 1);
    EXPECT_EQ(identity.files[0].field, "img");
    EXPECT_EQ(identity.files[0].fileName, "img.png");
    EXPECT_EQ(identity.files[0].mimeType, "image/png");
    EXPECT_TRUE(identity.files[0].data.startsWith("\x89PNG"));
    EXPECT_EQ(count("car/authenticate"), sent);
    ASSERT_TRUE(ui().waitFor([&] { return screen->identifyLabel->text() == "认证中"; }));
    EXPECT_FALSE(screen->identifyBtn->isVisible());
}

TEST_F(Verification, ARowWithoutAPhotoSendsThePickedPhotoWithItsId) {
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    const int sent = count("car/authenticate");
    ASSERT_TRUE(ui().tap(screen->carAuthTableView->cellForRow({0, 2})));
    pickPhoto();
    const testbed::RecordedRequest car = next("car/authenticate", sent);
    EXPECT_EQ(car.form.value("id"), "502");
    EXPECT_EQ(car.form.value("car_brand_id"), "1032");
    ASSERT_EQ(car.files.size(), 1);
    EXPECT_EQ(car.files[0].field, "img");
    EXPECT_TRUE(car.files[0].data.startsWith("\x89PNG"));
    ASSERT_TRUE(ui().waitFor([&] { return rowText(screen, 2).startsWith("[审核中]"); }));

    // The row's flags were used up: the next car, new, carries no id and no photo.
    ASSERT_TRUE(ui().tap(screen->carAuthTableView->cellForRow({0, 2}))); // under review: nothing
    EXPECT_FALSE(ui().isAlertShown());
    EXPECT_EQ(count("car/authenticate"), sent + 1);
}

TEST_F(Verification, ARefusedCarShowsItsReasonAndIsResubmittedWithItsId) {
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(ui().tap(screen->carAuthTableView->cellForRow({0, 1})));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertTitle(), "失败原因");
    EXPECT_EQ(ui().alertMessage(), "行驶证照片与车型不符");
    EXPECT_EQ(ui().alertButtons(), QStringList({"确定", "重新认证"}));
    screenshot("verification-refused");
    ASSERT_TRUE(ui().answerAlert("确定"));
    EXPECT_FALSE(ui().isAlertShown());
    EXPECT_FALSE(shown<CarBrandViewController>());

    const int sent = count("car/authenticate");
    ASSERT_TRUE(ui().tap(screen->carAuthTableView->cellForRow({0, 1})));
    ASSERT_TRUE(ui().answerAlert("重新认证"));
    const QString model = chooseModel();
    const testbed::RecordedRequest car = next("car/authenticate", sent);
    EXPECT_EQ(car.form, (QVariantMap{{"car_brand_id", model}, {"id", "503"}}));
    EXPECT_TRUE(car.files.isEmpty());
    ASSERT_TRUE(ui().waitFor([&] { return rowText(screen, 1) == "[审核中]奥迪 A3"; }));
    EXPECT_EQ(screen->carModelArr().size(), 4);
}

TEST_F(Verification, HeightsFollowTheCountOnLoadAndAfterEachDelete) {
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    struct Step {
        int cars, listHeight, addRowHeight;
    };
    // 4 down to 3 keeps the three-row list and no add-car row; then the row comes back.
    for (const Step s : {Step{3, 132, 0}, Step{2, 88, 42}, Step{1, 44, 42}, Step{0, 0, 42}}) {
        SCOPED_TRACE(s.cars);
        const QVariant id = screen->carModelArr().front().ID;
        const int before = count("car/delete");
        ASSERT_TRUE(ui().swipeToDelete(screen->carAuthTableView, {0, 0}));
        EXPECT_EQ(next("car/delete", before).form, (QVariantMap{{"id", id}}));
        ASSERT_TRUE(ui().waitFor([&] { return screen->carModelArr().size() == s.cars; }));
        EXPECT_EQ(screen->carAuthTableViewH(), s.listHeight);
        EXPECT_EQ(screen->addCarAuthH(), s.addRowHeight);
        EXPECT_EQ(screen->carAuthTableView->height(), s.listHeight);
        EXPECT_EQ(ui().isShown("addNewCar"), s.addRowHeight > 0);
        EXPECT_EQ(int(sandbox.carsOf(demoId).size()), s.cars);
        if (s.cars == 2)
            screenshot("verification-two-cars");
    }
    // Loads give the same heights for every count.
    for (const Step s :
         {Step{0, 0, 42}, Step{1, 44, 42}, Step{2, 88, 42}, Step{3, 132, 0}, Step{4, 132, 0}}) {
        SCOPED_TRACE(s.cars);
        QVariantList cars;
        for (int i = 0; i < s.cars; ++i)
            cars << QVariantMap{{"id", QString::number(600 + i)},
                                {"status", "approved"},
                                {"car_brand_name", QStringLiteral("车%1").arg(i)}};
        server.script("car/getList", Reply::envelope(200, cars));
        // The load is waited for at the server too: a count the list already has would pass at
        // once, and the next step's script could then answer this load.
        const int loads = count("car/getList");
        screen->carAuthGet();
        ASSERT_TRUE(ui().waitFor([&] {
            return count("car/getList") > loads && screen->carModelArr().size() == s.cars;
        }));
        EXPECT_EQ(screen->carAuthTableViewH(), s.listHeight);
        EXPECT_EQ(screen->addCarAuthH(), s.addRowHeight);
    }
}

TEST_F(Verification, ADeleteRemovesTheRowOfItsEntryAfterAReloadInBetween) {
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    // The delete's answer comes late; a reload in between lists the entry last.
    server.script("car/delete", Reply::envelope(200).after(500));
    ASSERT_TRUE(ui().swipeToDelete(screen->carAuthTableView, {0, 0}));
    EXPECT_EQ(next("car/delete", 0).form.value("id"), "501");
    QVariantList reordered;
    for (const char* id : {"502", "503", "501"})
        reordered << QVariantMap{{"id", id}, {"status", "approved"}, {"car_brand_name", id}};
    server.script("car/getList", Reply::envelope(200, reordered));
    screen->carAuthGet();
    ASSERT_TRUE(ui().waitFor([&] { return screen->carModelArr().size() == 3; }));
    ASSERT_TRUE(ui().waitFor([&] { return screen->carModelArr().size() == 2; }));
    EXPECT_EQ(screen->carModelArr()[0].ID, "502");
    EXPECT_EQ(screen->carModelArr()[1].ID, "503");
    EXPECT_EQ(screen->carAuthTableViewH(), 88);

    // A refused delete changes nothing and shows nothing.
    server.script("car/delete", Reply::envelope(500, {}, {{"error_msg", "删除失败"}}));
    const int before = count("car/delete");
    ASSERT_TRUE(ui().swipeToDelete(screen->carAuthTableView, {0, 0}));
    ASSERT_TRUE(ui().waitFor([&] { return count("car/delete") > before; }));
    ui().settle();
    EXPECT_EQ(screen->carModelArr().size(), 2);
    EXPECT_FALSE(ui().isShown("删除失败"));
}

TEST_F(Verification, TheCoverGoesOnEveryOutcomeAndTheRetryReloadsTheIdentityOnly) {
    // Refused: the toast, and the screen shows.
    server.script("identity/getList", Reply::envelope(500, {}, {{"error_msg", "服务繁忙"}}));
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(ui().isShown("服务繁忙"));

    // A failed exchange: the hint; its retry loads the identity alone and lifts the cover.
    server.script("identity/getList", Reply::json("<html>bad gateway</html>", 502, "text/html"));
    const int cars = count("car/getList");
    const int identities = count("identity/getList");
    screen->getIdentify();
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("重新加载"); }));
    EXPECT_FALSE(screen->cover()->isVisible());
    server.script("identity/getList", Reply::json("<html>bad gateway</html>", 502, "text/html"));
    ASSERT_TRUE(ui().tap("重新加载"));
    ASSERT_TRUE(ui().waitFor([&] { return count("identity/getList") == identities + 2; }));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("重新加载"); }));
    EXPECT_FALSE(screen->cover()->isVisible());
    ASSERT_TRUE(ui().tap("重新加载"));
    ASSERT_TRUE(ui().waitFor([&] {
        return count("identity/getList") == identities + 3 && !screen->cover()->isVisible() &&
               !ui().isShown("重新加载");
    }));
    ui().settle();
    EXPECT_EQ(count("car/getList"), cars);
    EXPECT_EQ(screen->carModelArr().size(), 4);
    EXPECT_EQ(screen->identifyLabel->text(), "认证失败：身份证照片模糊，请重新上传");
}

TEST_F(Verification, BadInputIsSkippedOrLeftAsItWas) {
    PersonCarIdentify* screen = openScreen();
    ASSERT_TRUE(screen);
    const QString shown = screen->identifyLabel->text();
    for (const QVariant& info :
         {QVariant(QVariantList{}), QVariant(QVariantMap{{"status", "approved"}}),
          QVariant(QVariantList{"approved", 7})}) {
        server.script("identity/getList", Reply::envelope(200, info));
        const int before = count("identity/getList");
        screen->getIdentify();
        ASSERT_TRUE(ui().waitFor(
            [&] { return count("identity/getList") > before && !screen->cover()->isVisible(); }));
        ui().settle();
        EXPECT_EQ(screen->identifyLabel->text(), shown);
    }

    // Elements that are not dictionaries are skipped; a state the screen does not know gets
    // a plain row with the model name that does nothing when tapped.
    server.script("car/getList",
                  Reply::envelope(200, QVariantList{"car",
                                                    QVariantMap{{"id", "700"},
                                                                {"status", "lost"},
                                                                {"car_brand_name", "宝马 X1"}},
                                                    QVariantList{}}));
    screen->carAuthGet();
    ASSERT_TRUE(ui().waitFor([&] { return screen->carModelArr().size() == 1; }));
    EXPECT_EQ(rowText(screen, 0), "宝马 X1");
    EXPECT_EQ(screen->carAuthTableViewH(), 44);
    ASSERT_TRUE(ui().tap(screen->carAuthTableView->cellForRow({0, 0})));
    EXPECT_FALSE(ui().isAlertShown());

    // An "info" that is not a list: an empty list.
    server.script("car/getList", Reply::envelope(200, QVariantMap{{"id", "1"}}));
    screen->carAuthGet();
    ASSERT_TRUE(ui().waitFor([&] { return screen->carModelArr().isEmpty(); }));

    // A picked file that is not a picture sends nothing.
    const QString text = home.filePath("notes.png");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    Driver::injectPictureFile(text);
    const int identities = count("identity/authenticate");
    ASSERT_TRUE(ui().tap("identifyBtn"));
    pickPhoto();
    ui().settle();
    EXPECT_EQ(count("identity/authenticate"), identities);
}

// ---- The route detail ----------------------------------------------------------------------

class RouteMap : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        places.install();
        KuvoGlobal::saveUserInfo(sandbox.signIn(Sandbox::DemoPhone));
        launch();
        ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
        stack = dynamic_cast<NavigationController*>(shell()->selectedViewController());
        ASSERT_TRUE(stack);
    }
    std::shared_ptr<RouteDetail> open(const KuvoCurrentRoute& route) {
        auto screen = std::dynamic_pointer_cast<RouteDetail>(
            Storyboard::instantiate("Personal", "routeDetail"));
        EXPECT_TRUE(screen);
        screen->setModel(route);
        stack->push(screen, false);
        ui().settle();
        return screen;
    }
    static KuvoCurrentRoute route(const char* fromLat, const char* fromLng, const char* toLat,
                                  const char* toLng) {
        KuvoCurrentRoute r;
        r.from_addr = QStringLiteral("北京市东城区天安门广场");
        r.to_addr = QStringLiteral("北京市朝阳区望京SOHO");
        r.from_lat = fromLat;
        r.from_lng = fromLng;
        r.to_lat = toLat;
        r.to_lng = toLng;
        return r;
    }
    FakePlaceService places;
    NavigationController* stack = nullptr;
};

TEST_F(RouteMap, ShowsTheAddressesMarkersAndTheFakesRouteWithADashAcrossAGap) {
    Step first, second;
    first.polyline = "116.397470,39.908823;116.410000,39.930000;116.430000,39.960000";
    // Starts off the end of the first step: a dashed line joins them.
    second.polyline = "116.440000,39.965000;116.470000,39.990000;116.481000,39.996500";
    Route found;
    Path path;
    path.steps = {first, second};
    found.paths.push_back(path);
    places.script(NavigationSearchResponse{found});

    auto screen = open(route("39.9088230123", "116.3974700456", "39.9965", "116.481"));
    ASSERT_TRUE(ui().waitFor([&] { return !screen->routeLines().empty(); }));
    EXPECT_EQ(ui().find<QLabel>("startLocation")->text(), "北京市东城区天安门广场");
    EXPECT_EQ(ui().find<QLabel>("endLocation")->text(), "北京市朝阳区望京SOHO");
    EXPECT_EQ(screen->theMapView->geometry(), QRect(0, 0, 390, 378));

    // The search: type 16, single-precision ends, asked once.
    const auto searches = places.requestsOf(SearchKind::Navigation);
    ASSERT_EQ(searches.size(), 1u);
    const auto& asked = std::get<NavigationSearchRequest>(searches.front());
    EXPECT_EQ(asked.searchType, 16);
    EXPECT_FALSE(asked.requireExtension);
    EXPECT_EQ(asked.origin.latitude, double(39.9088230123f));
    EXPECT_EQ(asked.origin.longitude, double(116.3974700456f));
    EXPECT_NE(asked.origin.latitude, 39.9088230123);
    EXPECT_EQ(asked.destination.latitude, double(39.9965f));

    // Markers at the same single-precision places, with their images.
    ASSERT_EQ(screen->annotations().size(), 2u);
    EXPECT_EQ(screen->annotations()[0]->title(), "起点");
    EXPECT_EQ(screen->annotations()[0]->coordinate().latitude, double(39.9088230123f));
    EXPECT_EQ(screen->annotations()[1]->title(), "终点");
    EXPECT_EQ(screen->annotations()[1]->coordinate().longitude, double(116.481f));

    // Two solid step lines with one dashed filler between them, each drawn blue and 4 wide.
    int solid = 0, dashed = 0;
    for (const auto& overlay : screen->routeLines()) {
        auto renderer = screen->mapViewRendererForOverlay(screen->theMapView, overlay);
        auto* line = dynamic_cast<PolylineRenderer*>(renderer.get());
        ASSERT_TRUE(line);
        EXPECT_EQ(line->lineWidth, 4);
        EXPECT_EQ(line->strokeColor, QColor(0, 0, 255));
        if (std::dynamic_pointer_cast<LineDashPolyline>(overlay)) {
            ++dashed;
            EXPECT_EQ(line->lineDashPattern, (QVector<double>{5, 10}));
        } else {
            ++solid;
            EXPECT_TRUE(line->lineDashPattern.empty());
        }
    }
    EXPECT_EQ(solid, 2);
    EXPECT_EQ(dashed, 1);
    ui().settle();
    screenshot("route-detail");

    // Back and forth: no second search.
    auto other = std::make_shared<BaseViewController>();
    stack->push(other, false);
    stack->pop(false);
    ui().settle();
    EXPECT_EQ(places.requestsOf(SearchKind::Navigation).size(), 1u);
}

TEST_F(RouteMap, WithoutARouteOrAtOnePlaceTheMarkersStay) {
    // No route found; start and destination at the same place.
    auto screen = open(route("39.908823", "116.397470", "39.908823", "116.397470"));
    ASSERT_TRUE(
        ui().waitFor([&] { return places.requestsOf(SearchKind::Navigation).size() == 1; }));
    ui().settle();
    EXPECT_TRUE(screen->routeLines().empty());
    ASSERT_EQ(screen->theMapView->annotations().size(), 2u);
    EXPECT_EQ(screen->annotations()[0]->coordinate().latitude,
              screen->annotations()[1]->coordinate().latitude);
}

// A start or destination too wide for its row ends in "…" at the row's width, never cut
// through a glyph; measured on the window as drawn.
TEST_F(RouteMap, ALongPlaceEndsInAnEllipsis) {
    KuvoCurrentRoute r = route("39.908823", "116.397470", "39.9965", "116.481");
    r.from_addr =
        QStringLiteral("浙江省杭州市西湖区文三路与学院路交叉口西北角公交站台旁边的便利店门口");
    auto screen = open(r);
    ui().settle();
    const QImage drawn = ui().window()->grab().toImage();
    for (const char* name : {"startLocation", "endLocation"}) {
        QLabel* label = ui().find<QLabel>(name);
        ASSERT_TRUE(label) << name;
        const QRect box = ui().frameInWindow(label);
        EXPECT_EQ(platform::testing::endsInEllipsis(drawn, box), label->text() == r.from_addr)
            << name;
        EXPECT_TRUE(platform::testing::inkEndsInside(drawn, box))
            << name; // nothing cut at the edge
    }
}

// A route answer whose steps give no point (a value missing, no number, off the globe) is no
// route: no lines, and the map stays where it was, rather than showing the world's corner or
// a line at 0, 0.
const std::pair<const char*, std::vector<const char*>> kPointlessRoutes[] = {
    {"steps missing a value", {"116.4", ";", "116.4,;,39.9"}},
    {"steps that are no numbers", {"abc,def", "x,y;z,w"}},
    {"steps off the globe", {"200,39.9;116.4,95", "-181,0"}},
};

NavigationSearchResponse routeOfSteps(const std::vector<const char*>& lines) {
    Path path;
    for (const char* line : lines)
        path.steps.push_back(Step{{}, {}, 0, 0, QString::fromLatin1(line)});
    Route found;
    found.paths.push_back(path);
    return NavigationSearchResponse{found};
}

TEST_F(RouteMap, StepsWithoutAPointAreNoRoute) {
    // Where the map stands when the search finds no route at all.
    auto plain = open(route("39.908823", "116.397470", "39.9965", "116.481"));
    ASSERT_TRUE(
        ui().waitFor([&] { return places.requestsOf(SearchKind::Navigation).size() == 1; }));
    ui().settle();
    const MapRect still = plain->theMapView->visibleMapRect();
    stack->pop(false);
    size_t searches = 1;
    for (const auto& [what, lines] : kPointlessRoutes) {
        SCOPED_TRACE(what);
        places.script(routeOfSteps(lines));
        auto screen = open(route("39.908823", "116.397470", "39.9965", "116.481"));
        ++searches;
        ASSERT_TRUE(ui().waitFor(
            [&] { return places.requestsOf(SearchKind::Navigation).size() == searches; }));
        ui().settle();
        EXPECT_TRUE(screen->routeLines().empty());
        EXPECT_TRUE(screen->theMapView->overlays().empty());
        EXPECT_EQ(screen->theMapView->annotations().size(), 2u);
        EXPECT_EQ(screen->theMapView->visibleMapRect(), still);
        stack->pop(false);
    }
}

TEST_F(RouteMap, OnThePublishingMapAPointlessAnswerLeavesTheRouteBefore) {
    auto screen = std::dynamic_pointer_cast<PublishRouteViewController>(
        Storyboard::instantiate("Home", "publishVC"));
    ASSERT_TRUE(screen);
    screen->publishType = "passenger";
    auto start = std::make_shared<KuvoAddress>();
    start->address = QStringLiteral("天安门");
    start->latitude = "39.908823";
    start->longitude = "116.397470";
    start->type = "starting";
    screen->starting = start;
    places.script(routeOfSteps({"116.397470,39.908823;116.420000,39.908823",
                                "116.420500,39.909000;116.460500,39.908700"}));
    stack->push(screen, false);
    ui().settle();
    KuvoAddress end;
    end.address = QStringLiteral("国贸");
    end.latitude = "39.908700";
    end.longitude = "116.460500";
    end.type = "destination";
    screen->showAddress(end);
    MapView* map = screen->mapView();
    ASSERT_TRUE(map);
    ASSERT_TRUE(ui().waitFor([&] { return screen->routeLines().size() == 3; }));
    const auto drawn = screen->routeLines();

    // Each appearance asks again; answers without a point change nothing.
    size_t searches = places.requestsOf(SearchKind::Navigation).size();
    for (const auto& [what, lines] : kPointlessRoutes) {
        SCOPED_TRACE(what);
        places.script(routeOfSteps(lines));
        stack->push(std::make_shared<BaseViewController>(), false);
        stack->pop(false);
        ++searches;
        ASSERT_TRUE(ui().waitFor(
            [&] { return places.requestsOf(SearchKind::Navigation).size() == searches; }));
        ui().settle();
        ASSERT_TRUE(ui().waitFor([&] { return !map->isAnimating(); }));
        EXPECT_EQ(screen->routeLines(), drawn);
        EXPECT_EQ(map->overlays().size(), 3u);
        // Centred on the start, as every new search puts it.
        const Coordinate centre = map->centerCoordinate();
        EXPECT_NEAR(centre.latitude, 39.908823, 1e-4);
        EXPECT_NEAR(centre.longitude, 116.397470, 1e-4);
    }
}

// The brand list lays itself under a translucent bar; whichever way it goes (a model chosen,
// the back button, with or without the slide), the screens below and every screen pushed
// later start under the bar again.
TEST_F(Verification, TheBrandListLeavesTheScreensBelowUnderTheBar) {
    for (const bool instant : {true, false}) {
        SCOPED_TRACE(instant ? "instant" : "animated");
        Animation::setInstant(instant);
        for (const bool choose : {true, false}) {
            SCOPED_TRACE(choose ? "model chosen" : "back");
            stack->popToRoot(false);
            ui().settle();
            server.setDefault("car/getList", Reply::envelope(200, QVariantList{}));
            PersonCarIdentify* screen = openScreen(0);
            ASSERT_TRUE(screen);
            ASSERT_TRUE(ui().tap("addNewCar"));
            ASSERT_TRUE(waitForScreen<CarBrandViewController>());
            ui().waitFor([] { return false; }, 500); // the slide ends
            EXPECT_TRUE(stack->navigationBar()->isTranslucent());
            if (choose) {
                auto* brands = shown<CarBrandViewController>();
                ASSERT_TRUE(
                    ui().waitFor([&] { return brands->brandTable()->numberOfRows(0) > 0; }));
                ASSERT_TRUE(ui().tap(brands->brandTable()->cellForRow({0, 0})));
                ui().waitFor([] { return false; }, 500); // the models slide in
                ASSERT_TRUE(ui().tap(brands->modelTable()->cellForRow({0, 0})));
            } else
                ASSERT_TRUE(ui().tap(stack->navigationBar()->backButton()));
            ASSERT_TRUE(ui().waitFor([&] { return stack->topViewController() == screen; }));
            ui().waitFor([] { return false; }, 500);
            ui().settle();
            EXPECT_FALSE(stack->navigationBar()->isTranslucent());
            EXPECT_EQ(screen->view()->geometry().top(), NavigationBar::kHeight);
            auto next = Storyboard::instantiate("Personal", "PersonCarIdentify");
            stack->push(next, false);
            ui().settle();
            EXPECT_EQ(next->view()->geometry().top(), NavigationBar::kHeight);
        }
    }
    Animation::setInstant(true);
    screenshot("verification-after-brand-list");
}

// What a screen was about to resubmit stays with that screen: after a resubmission begun and
// left (the brand list closed without a model, a photo sheet cancelled) and the screen gone,
// a new car chosen on another verification screen carries no id and no photo.
TEST_F(Verification, ResubmissionsBegunOnALeftScreenDoNotReachTheNextOne) {
    PersonCarIdentify* first = openScreen();
    ASSERT_TRUE(first);
    ASSERT_TRUE(ui().tap(first->carAuthTableView->cellForRow({0, 1}))); // refused
    ASSERT_TRUE(ui().answerAlert("重新认证"));
    ASSERT_TRUE(waitForScreen<CarBrandViewController>());
    const int carLoads = count("car/getList");
    ASSERT_TRUE(ui().tap(stack->navigationBar()->backButton()));
    ASSERT_TRUE(ui().waitFor([&] { return stack->topViewController() == first; }));
    // Back in view it loads again under its cover. The list of before is still there, so the
    // tap waits for that load to have gone out and for both loads' spinners to be gone.
    ASSERT_TRUE(ui().waitFor([&] {
        return count("car/getList") > carLoads && first->carModelArr().size() == 4 &&
               !first->cover()->isVisible() && !loading(first);
    }));
    ui().settle();
    ASSERT_TRUE(ui().tap(first->carAuthTableView->cellForRow({0, 2}))); // without its photo
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    ASSERT_TRUE(ui().answerAlert("取消"));
    stack->popToRoot(false);
    ui().settle();

    server.script("car/getList", Reply::envelope(200, QVariantList{}));
    PersonCarIdentify* second = openScreen(0);
    ASSERT_TRUE(second);
    ASSERT_NO_FATAL_FAILURE(expectNewCarSentPlain());
}
