#include "AppFixture.h"
#include "FakePlaceSearch.h"
#include "HomeTableViewCell.h"
#include "KuvoHomeViewController.h"
#include "LocationSource.h"
#include "PersonalDetailViewController.h"
#include "PositionUploader.h"

using testbed::Reply;

// The home list of the demo account (an owner: it lists passengers), driven with the
// scripted location source and the place fake.
class HomeScreen : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        KuvoGlobal& global = KuvoGlobal::sharedKuvo();
        global.kuvoLat = QString();
        global.kuvoLng = QString();
        PositionUploader::shared().reset();
        auto source = std::make_unique<platform::ScriptedLocationSource>();
        location = source.get();
        platform::LocationSource::setShared(std::move(source));
        places.install();
        platform::ReGeocode place;
        place.formattedAddress = QString::fromUtf8("北京市东城区东长安街");
        place.addressComponent.province = QString::fromUtf8("北京市");
        place.addressComponent.citycode = "010";
        places.setDefault(platform::SearchKind::ReGeocode,
                          platform::ReGeocodeSearchResponse{place});
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
        platform::Timers::setManual(true);
        launch();
        ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
        home = shown<KuvoHomeViewController>();
    }
    void TearDown() override {
        AppFixture::TearDown();
        PositionUploader::shared().reset();
        platform::LocationSource::setShared(nullptr);
    }
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    bool fix(double lat, double lng) { return location->push(lat, lng); }

    platform::FakePlaceService places;
    platform::ScriptedLocationSource* location = nullptr;
    KuvoHomeViewController* home = nullptr;
};

TEST_F(HomeScreen, FixesStartTheListOnceAndUploadEveryTenMinutes) {
    ui().settle();
    EXPECT_EQ(count("route/getList"), 0);
    // Before a fix the list asks for nothing.
    home->showView();
    EXPECT_TRUE(ui().waitFor([&] { return ui().isShown("正在定位..."); }, 2000));
    EXPECT_EQ(count("route/getList"), 0);

    ASSERT_TRUE(location->isUpdating());
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(waitForRequest("location/save"));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    EXPECT_EQ(count("route/getList"), 1);
    EXPECT_EQ(count("location/save"), 1);
    EXPECT_TRUE(PositionUploader::shared().isStarted());
    const auto list = requestTo("route/getList");
    EXPECT_EQ(list.form.value("type"), "passenger");
    EXPECT_EQ(list.form.value("page"), "0");
    EXPECT_EQ(list.form.value("lat"), QString::asprintf("%f", testbed::Sandbox::DemoLatitude));
    // In distance order.
    qint64 last = -1;
    for (const KuvoCurrentRoute& route : home->routeArray) {
        EXPECT_GE(route.dis.toString().toLongLong(), last);
        last = route.dis.toString().toLongLong();
    }
    ui().settle();
    screenshot("home_list");
    ASSERT_TRUE(ui().waitFor([&] { return !KuvoGlobal::sharedKuvo().city.isEmpty(); }));
    EXPECT_EQ(KuvoGlobal::sharedKuvo().city, "010");
    EXPECT_EQ(KuvoGlobal::sharedKuvo().hometownId, "1");
    EXPECT_EQ(home->currentAddress->address, QString::fromUtf8("北京市东城区东长安街"));
    EXPECT_EQ(places.requestsOf(platform::SearchKind::ReGeocode).size(), 1u);

    // A later fix: no list, no upload, a reverse geocoding; a repeated one: nothing.
    ASSERT_TRUE(fix(39.91, 116.40));
    ASSERT_TRUE(fix(39.91, 116.40));
    ui().settle();
    EXPECT_EQ(count("route/getList"), 1);
    EXPECT_EQ(count("location/save"), 1);
    EXPECT_EQ(KuvoGlobal::sharedKuvo().kuvoLat, "39.910000");
    EXPECT_EQ(places.requestsOf(platform::SearchKind::ReGeocode).size(), 2u);

    platform::Timers::advance(PositionUploader::kPeriodMs);
    ASSERT_TRUE(ui().waitFor([&] { return count("location/save") == 2; }));
    EXPECT_EQ(requestTo("location/save").form.value("last_lat"), "39.910000");
}

TEST_F(HomeScreen, PagingGivesAFailedPageBackAndTheRoleSwitchToasts) {
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    ASSERT_TRUE(home->table->loadMoreFooter());

    server.script("route/getList", Reply::envelope(500, {}, {{"errors", "服务器忙"}}));
    home->refreshViewDidTrigger(home->table->loadMoreFooter());
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("服务器忙"); }));
    EXPECT_EQ(home->page(), 0);
    EXPECT_EQ(home->routeArray.size(), 10);

    home->hiddenNotiView();
    home->refreshViewDidTrigger(home->table->loadMoreFooter());
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 20; }));
    EXPECT_EQ(requestTo("route/getList").form.value("page"), "1");

    // The role switch lists owners and says so once the list has come.
    home->switchRole(home->ownerBtn);
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("身份已经乘客"); }));
    EXPECT_EQ(requestTo("route/getList").form.value("type"), "owner");
    EXPECT_EQ(home->routeArray.size(), 10);
    ui().settle();
    screenshot("home_owners");
}

TEST_F(HomeScreen, TokenConnectsTheKitAndABookingReloadsTheList) {
    ASSERT_TRUE(waitForRequest("qexon/getQXToken"));
    ASSERT_TRUE(ui().waitFor([&] { return !KuvoUserModles::sharedUseInfo().qxToken.isNull(); }));
    EXPECT_EQ(KuvoGlobal::readUserInfo().value("qxToken"), KuvoUserModles::sharedUseInfo().qxToken);

    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    ui().settle();
    home->didSelectRow(home->table, {0, 0});
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    auto* detail = shown<PersonalDetailViewController>();
    EXPECT_EQ(detail->route.ID, home->routeArray.at(0).ID);
    EXPECT_FALSE(home->reloadRoute());
    detail->bookRoute();
    ASSERT_TRUE(waitForRequest("route/answer"));
    ASSERT_TRUE(ui().waitFor([&] { return home->reloadRoute(); }));
    ASSERT_EQ(sandbox.answers().size(), 1);
    EXPECT_EQ(sandbox.answers().at(0).second, home->routeArray.at(0).ID.toString());
}
