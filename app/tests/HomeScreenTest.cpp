#include "AdPageViewController.h"
#include "AppFixture.h"
#include "FakePlaceSearch.h"
#include "HomeTableViewCell.h"
#include "Ink.h"
#include "KuvoConfig.h"
#include "KuvoHomeViewController.h"
#include "LocationSource.h"
#include "LoginViewController.h"
#include "OptionViewController.h"
#include "PersonalDetailViewController.h"
#include "PositionUploader.h"
#include "PublishRouteViewController.h"
#include "StartViewController.h"

#include <QApplication>
#include <QPainter>
#include <QScopeGuard>
#include <mutex>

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
    }
    // Launches into the home list (set the environment first).
    void open() {
        launch();
        ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
        home = shown<KuvoHomeViewController>();
    }
    void TearDown() override {
        AppFixture::TearDown();
        qunsetenv("KUVO_STORE_URL");
        qunsetenv("KUVO_PROMO_URL");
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
    ASSERT_NO_FATAL_FAILURE(open());
    ui().settle();
    EXPECT_EQ(count("route/getList"), 0);
    // Before a fix the list asks for nothing.
    home->showView();
    EXPECT_TRUE(ui().waitFor([&] { return ui().isShown("正在定位..."); }));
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
    ASSERT_NO_FATAL_FAILURE(open());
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

// Whether a page replaces the rows or extends them follows the request it answers, whatever
// was asked for since: a pull answered after a further page replaces the rows, a further page
// that a pull has overtaken is dropped, and a failed pull leaves the pager where it was.
TEST_F(HomeScreen, PagesSettleByTheRequestTheyAnswer) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    ASSERT_TRUE(home->table->refreshHeader() && home->table->loadMoreFooter());
    // The list's requests hold the screen until their replies have been handled; the start's
    // messaging-token request is the only other one, and it is over once the token is kept.
    ASSERT_TRUE(ui().waitFor([] { return !KuvoUserModles::sharedUseInfo().qxToken.isNull(); }));
    ui().settle();
    const long idle = home->sharedFromThis().use_count();
    auto settled = [&] { return home->sharedFromThis().use_count() == idle; };
    QVariantList pulled;
    for (int i = 0; i < 10; ++i)
        pulled << QVariantMap{{"id", QString("pulled%1").arg(i)},
                              {"from_addr", QString::fromUtf8("国贸")},
                              {"to_addr", QString::fromUtf8("望京")},
                              {"dis", "100"}};

    // A pull held back while a further page comes and is laid.
    server.script("route/getList", Reply::envelope(200, pulled).held());
    const int lists = count("route/getList");
    home->refreshViewDidTrigger(home->table->refreshHeader());
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
    home->refreshViewDidTrigger(home->table->loadMoreFooter());
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 20; }));
    EXPECT_EQ(requestTo("route/getList").form.value("page"), "1");
    EXPECT_TRUE(home->refreshViewIsLoading(home->table->refreshHeader()));
    server.releaseHeld();
    ASSERT_TRUE(ui().waitFor(settled));
    EXPECT_EQ(count("route/getList"), lists + 2);
    ASSERT_EQ(home->routeArray.size(), 10);
    EXPECT_EQ(home->routeArray.at(0).ID, "pulled0");
    EXPECT_EQ(home->page(), 0);
    EXPECT_FALSE(home->refreshViewIsLoading(home->table->refreshHeader()));

    // A further page held back while a pull comes: the pull's rows stay alone.
    server.script("route/getList", Reply::envelope(200, pulled).held());
    home->refreshViewDidTrigger(home->table->loadMoreFooter());
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
    home->refreshViewDidTrigger(home->table->refreshHeader());
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.at(0).ID != "pulled0"; }));
    server.releaseHeld();
    ASSERT_TRUE(ui().waitFor(settled));
    EXPECT_EQ(home->routeArray.size(), 10);
    EXPECT_NE(home->routeArray.at(0).ID, "pulled0");
    EXPECT_EQ(home->page(), 0);

    // A failed pull after a further page: the rows and the page stay, and the next further
    // page goes on from them.
    home->refreshViewDidTrigger(home->table->loadMoreFooter());
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 20; }));
    ASSERT_TRUE(ui().waitFor(settled));
    server.script("route/getList", Reply::envelope(500, {}, {{"errors", "服务器忙"}}));
    home->refreshViewDidTrigger(home->table->refreshHeader());
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("服务器忙"); }));
    ASSERT_TRUE(ui().waitFor(settled));
    EXPECT_EQ(home->routeArray.size(), 20);
    EXPECT_EQ(home->page(), 1);
    EXPECT_FALSE(home->refreshViewIsLoading(home->table->refreshHeader()));
    home->hiddenNotiView();
    home->refreshViewDidTrigger(home->table->loadMoreFooter());
    ASSERT_TRUE(ui().waitFor(settled));
    EXPECT_EQ(requestTo("route/getList").form.value("page"), "2");
}

// An expired login met by the list logs in again; the rows stay underneath, with no message
// of the server's and no hint.
TEST_F(HomeScreen, AnExpiredLoginOnTheListLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    server.script("route/getList", Reply::envelope(410, {}, {{"errors", "服务器忙"}}));
    home->showView();
    ASSERT_TRUE(ui().waitFor([&] { return shown<LoginViewController>() != nullptr; }));
    EXPECT_EQ(shown<LoginViewController>()->loginType, "reLogin");
    EXPECT_EQ(home->routeArray.size(), 10);
    EXPECT_FALSE(ui().isShown("服务器忙"));
    EXPECT_FALSE(home->hintView()->isVisible());
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().token, QVariant(""));
}

TEST_F(HomeScreen, ABookingOnThePublishersPageReloadsTheList) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    ui().settle();
    home->didSelectRow(home->table, {0, 0});
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    auto* detail = shown<PersonalDetailViewController>();
    ASSERT_TRUE(detail->route);
    EXPECT_EQ(detail->route->ID, home->routeArray.at(0).ID);
    EXPECT_FALSE(home->reloadRoute());
    detail->answerRoute(detail->kuvoBtn);
    ASSERT_TRUE(waitForRequest("route/answer"));
    ASSERT_TRUE(ui().waitFor([&] { return home->reloadRoute(); }));
    ASSERT_EQ(sandbox.answers().size(), 1);
    EXPECT_EQ(sandbox.answers().at(0).second, home->routeArray.at(0).ID.toString());
    screenshot("home_personal_detail");

    // Back on the list after the booking: it reloads; after a visit without one it does not.
    const int lists = count("route/getList");
    detail->navigationController()->popToRoot(false);
    ASSERT_TRUE(ui().waitFor([&] { return count("route/getList") == lists + 1; }));
    ui().settle();
    home->didSelectRow(home->table, {0, 1});
    ASSERT_TRUE(waitForScreen<PersonalDetailViewController>());
    shown<PersonalDetailViewController>()->navigationController()->pop(false);
    ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
    ui().settle();
    EXPECT_EQ(count("route/getList"), lists + 1);
}

// The kit is initialised, then connected with the fresh token; a token that is no text
// leaves the record, the file and the kit alone.
TEST_F(HomeScreen, MessagingToken) {
    recordKitCalls();
    struct Case {
        const char* name;
        Reply reply;
        bool connects;
    } cases[] = {
        {"token", Reply::envelope(200, QVariantMap{{"token", "qx-1"}}), true},
        {"numeric token", Reply::envelope(200, QVariantMap{{"token", 7}}), false},
        {"no token", Reply::envelope(200, QVariantMap{{"user_id", "1"}}), false},
        {"info a list", Reply::envelope(200, QVariantList{"qx"}), false},
        {"refused", Reply::envelope(500), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(KuvoGlobal::getPath("UserInfo"));
        KuvoGlobal::saveUserInfo(sandbox.demoLogin());
        server.script("qexon/getQXToken", c.reply);
        const int before = int(kit->calls().size());
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(ui().waitFor([&] {
            for (const auto& r : server.requests())
                if (r.path == "qexon/getQXToken")
                    return true;
            return false;
        }));
        if (c.connects) {
            ASSERT_TRUE(ui().waitFor([&] { return kit->calls().contains("connect:qx-1"); }));
        } else {
            // Room for a reply that should change nothing.
            ui().waitFor([] { return false; }, 300);
        }
        const QStringList calls = kit->calls().mid(before);
        if (c.connects) {
            EXPECT_EQ(
                calls.mid(calls.size() - 2),
                (QStringList{QStringLiteral("init:") + kuvo::kMessagingAppKey, "connect:qx-1"}));
            EXPECT_EQ(KuvoUserModles::sharedUseInfo().qxToken, "qx-1");
            EXPECT_EQ(KuvoGlobal::readUserInfo().value("qxToken"), "qx-1");
        } else {
            EXPECT_FALSE(calls.contains("connect:qx-1"));
            EXPECT_FALSE(KuvoGlobal::readUserInfo().contains("qxToken"));
            EXPECT_FALSE(KuvoUserModles::sharedUseInfo().qxToken.isValid());
        }
        AppDelegate::shared()->closeWindow();
        server.clearRequests();
    }
}

// Looking around without an account (no user file): the token still lands in the record and
// the kit still connects, and no user file is made for it.
TEST_F(HomeScreen, MessagingTokenWithoutAUserFile) {
    recordKitCalls();
    QFile::remove(KuvoGlobal::getPath("UserInfo"));
    server.script("qexon/getQXToken", Reply::envelope(200, QVariantMap{{"token", "qx-guest"}}));
    launch();
    ASSERT_TRUE(ui().tap("lookAroundButton"));
    ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
    ASSERT_TRUE(ui().waitFor([&] { return kit->calls().contains("connect:qx-guest"); }));
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().qxToken, "qx-guest");
    EXPECT_FALSE(QFile::exists(KuvoGlobal::getPath("UserInfo")));
}

// The shell counts the unread messages before this user's messaging connection; once it is
// made (or refused) the badge counts again, from the store the connection left open.
TEST_F(HomeScreen, TheBadgeCountsAgainOnceTheUserIsConnected) {
    recordKitCalls();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "connected");
        kit->unreadCount = 4; // the store of the user before
        kit->connectError = refused ? std::optional<int>(31004) : std::nullopt;
        server.script("qexon/getQXToken",
                      Reply::envelope(200, QVariantMap{{"token", "qx-1"}}).after(300));
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(ui().waitFor([&] { return shell()->badgeView()->isVisible(); }));
        EXPECT_EQ(shell()->numLab()->text(), "4");
        kit->unreadCount = 0; // the connection closes it, or opens the new user's
        ASSERT_TRUE(ui().waitFor([&] { return kit->calls().contains("connect:qx-1"); }));
        EXPECT_TRUE(ui().waitFor([&] { return !shell()->badgeView()->isVisible(); }));
        AppDelegate::shared()->closeWindow();
    }
    kit->connectError.reset();
}

namespace {

// Qt's warnings while the update checks run: a POST that names no Content-Type makes Qt
// guess one and say so on every check. Qt may warn from its network thread.
std::mutex updateCheckWarningsLock;
QStringList updateCheckWarnings;
QtMessageHandler updateCheckPreviousHandler = nullptr;
void keepUpdateCheckWarning(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
    if (type == QtWarningMsg) {
        std::lock_guard lock(updateCheckWarningsLock);
        updateCheckWarnings << text;
    }
    if (updateCheckPreviousHandler)
        updateCheckPreviousHandler(type, context, text);
}

} // namespace

// The store lookup carries neither the login token nor a signature, and says that its body
// is a form; a newer version by number raises the alert, whose upgrade button opens the store
// page when it is a web or store address.
TEST_F(HomeScreen, UpdateCheck) {
    struct Case {
        const char* own;
        const char* body;
        bool alert;
        const char* opens = nullptr; // what the upgrade button opens, if anything
    } cases[] = {
        {"1.9",
         R"({"results":[{"version":"1.10","releaseNotes":"修复问题","trackViewUrl":"http://127.0.0.1/app%20x"}]})",
         true, "http://127.0.0.1/app%20x"},
        {"1.9", R"({"results":[{"version":"1.10","trackViewUrl":"file:///etc/passwd"}]})", true},
        {"1.9", R"x({"results":[{"version":"1.10","trackViewUrl":"javascript:alert(1)"}]})x", true},
        {"1.10", R"({"results":[{"version":"1.9"}]})", false},
        {"1.2", R"({"results":[{"version":"1.2"}]})", false},
        {"1.2", R"({"results":{"version":"1.3"}})", false},
        {"1.2", R"({"results":[{"version":"1.3"}, 5]})", false},
        {"1.2", R"({"results":[{"version":13}]})", false},
        {"1.2", R"({"results":[]})", false},
    };
    qputenv("KUVO_STORE_URL", server.baseUrl().toString().toUtf8());
    updateCheckWarnings.clear();
    updateCheckPreviousHandler = qInstallMessageHandler(keepUpdateCheckWarning);
    const auto restoreHandler =
        qScopeGuard([] { qInstallMessageHandler(updateCheckPreviousHandler); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        platform::Application::setVersion(c.own);
        server.script("lookup", Reply::json(c.body));
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(waitForRequest("lookup"));
        const auto lookup = requestTo("lookup");
        EXPECT_FALSE(lookup.hasHeader("TOKEN"));
        EXPECT_FALSE(lookup.hasHeader("sign"));
        EXPECT_EQ(lookup.header("Content-Type"), "application/x-www-form-urlencoded");
        {
            std::lock_guard lock(updateCheckWarningsLock);
            EXPECT_TRUE(updateCheckWarnings.filter("content-type", Qt::CaseInsensitive).isEmpty())
                << updateCheckWarnings.join('\n').toStdString();
        }
        ui().settle();
        if (c.alert) {
            ASSERT_TRUE(ui().waitFor([&] { return home->upgradeAlert() != nullptr; }));
            EXPECT_EQ(home->upgradeAlert()->title, QString::fromUtf8("检测到可用的新版本1.10"));
            screenshot("home_upgrade_alert");
            const auto opened = platform::Application::openedURLs().size();
            home->upgradeAlert()->clickButton(0);
            EXPECT_EQ(platform::Application::openedURLs().size(), opened);
            home->upgradeAlert()->show();
            home->upgradeAlert()->clickButton(1);
            if (c.opens) {
                ASSERT_EQ(platform::Application::openedURLs().size(), opened + 1);
                EXPECT_EQ(platform::Application::openedURLs().last().toString(QUrl::FullyEncoded),
                          c.opens);
            } else {
                EXPECT_EQ(platform::Application::openedURLs().size(), opened);
            }
        } else {
            EXPECT_EQ(home->upgradeAlert(), nullptr);
        }
        AppDelegate::shared()->closeWindow();
        server.clearRequests();
    }
}

// The promotional page opens above the list at load, from the address the analytics client
// gives, and shows the page; going back does not reload the list.
TEST_F(HomeScreen, PromotionalPage) {
    qputenv("KUVO_PROMO_URL", (server.baseUrl().toString() + "promo/index.html").toUtf8());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitForScreen<AdPageViewController>());
    auto* page = shown<AdPageViewController>();
    ASSERT_TRUE(page->webView());
    ASSERT_TRUE(waitForRequest("promo/index.html", 30000));
    ASSERT_TRUE(ui().waitFor([&] { return !page->webView()->isLoading(); }, 30000));
    std::optional<QString> title;
    bool done = false;
    page->webView()->evaluateJavaScript("document.title;", [&](std::optional<QString> result) {
        title = result;
        done = true;
    });
    ASSERT_TRUE(ui().waitFor([&] { return done; }, 20000));
    EXPECT_EQ(title.value_or(QString()), QString::fromUtf8("柯沃顺风车"));
    EXPECT_FALSE(page->indicator()->isAnimating());
    // The page is drawn: its dark heading shows in the view.
    EXPECT_TRUE(ui().waitFor(
        [&] {
            const QImage shot = page->webView()->grab().toImage();
            for (int y = 0; y < shot.height(); y += 2)
                for (int x = 0; x < shot.width(); x += 2)
                    if (shot.pixelColor(x, y).lightness() < 80)
                        return true;
            return false;
        },
        20000));
    // A window grab leaves the engine's own surface out: draw the page over it.
    QPixmap shot = window()->grab();
    {
        QPainter painter(&shot);
        painter.drawPixmap(page->webView()->mapTo(window(), QPoint()), page->webView()->grab());
    }
    EXPECT_TRUE(shot.save(QStringLiteral(KUVO_SCREENSHOT_DIR "/home_promotional_page.png")));
}

// A page holds the focus like any other widget; when the window is left and comes back, the
// focus returns to it and on into the web engine's own objects, whose events pass the
// application's event filters too. Going back afterwards shows the list.
TEST_F(HomeScreen, PromotionalPageTakesTheFocusBackWithTheWindow) {
    qputenv("KUVO_PROMO_URL", (server.baseUrl().toString() + "promo/index.html").toUtf8());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitForScreen<AdPageViewController>());
    auto* page = shown<AdPageViewController>();
    ASSERT_TRUE(waitForRequest("promo/index.html", 30000));
    ASSERT_TRUE(ui().waitFor([&] { return !page->webView()->isLoading(); }, 30000));
    QWidget* engine = page->webView()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(engine);
    const auto pageHasFocus = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && page->webView()->isAncestorOf(focus);
    };
    engine->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(ui().waitFor(pageHasFocus, 20000));

    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(ui().waitFor([] { return !QApplication::focusWidget(); }));
    QApplication::setActiveWindow(window());
    ASSERT_TRUE(ui().waitFor(pageHasFocus, 20000));
    // The page takes taps and a long press as before.
    ASSERT_TRUE(ui().tap(engine));
    ASSERT_TRUE(ui().longPress(engine));

    ASSERT_TRUE(ui().tap(QStringLiteral("返回")));
    ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
}

// The home list's two ways out and back: the options narrow the next list request, and the
// publishing screen gets the role chosen in the sheet and the list's own live start place.
TEST_F(HomeScreen, OptionsAndPublishingAreReachedFromTheList) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    ui().settle();

    ASSERT_TRUE(ui().tap("optionBtn"));
    ASSERT_TRUE(waitForScreen<OptionViewController>());
    ASSERT_TRUE(ui().tap("limousineBtn"));
    const int lists = count("route/getList");
    ASSERT_TRUE(ui().tap("searchOption"));
    ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
    ASSERT_TRUE(ui().waitFor([&] { return count("route/getList") == lists + 1; }));
    EXPECT_EQ(requestTo("route/getList").form.value("car_type"), "1");
    EXPECT_EQ(requestTo("route/getList").form.value("page"), "0");

    ASSERT_TRUE(ui().tap("publishBtn"));
    ASSERT_TRUE(home->publishSheet());
    home->publishSheet()->clickButton(0);
    ASSERT_TRUE(waitForScreen<PublishRouteViewController>());
    auto* publish = shown<PublishRouteViewController>();
    EXPECT_EQ(publish->publishType, "owner");
    EXPECT_EQ(publish->starting, home->currentAddress);
}

// A Home made after the first fix (a new login, the guest's look around) lists at once: the
// position source tells a new listener where the user already is. With a promotional page
// (as `make run` has) the new Home's load clears `reloadRoute`, so its appearance does not
// list: the fix it hears must. A guest gets the sandbox's list without a login.
enum class After { Login, LoginAndPromotion, LookAroundAndPromotion };
class HomeAfterLogout : public HomeScreen, public ::testing::WithParamInterface<After> {};

TEST_P(HomeAfterLogout, ANewHomeListsFromTheLastFix) {
    const After after = GetParam();
    const bool promotion = after != After::Login;
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(fix(testbed::Sandbox::DemoLatitude, testbed::Sandbox::DemoLongitude));
    ASSERT_TRUE(ui().waitFor([&] { return home->routeArray.size() == 10; }));
    ui().settle();
    if (promotion)
        qputenv("KUVO_PROMO_URL", (server.baseUrl().toString() + "promo/index.html").toUtf8());

    // Logout, then the demo login again or a look around: no new fix comes.
    shell()->setSelectedIndex(4);
    ASSERT_TRUE(ui().waitFor([&] { return ui().tap("logout"); }));
    ASSERT_TRUE(ui().answerAlert(1));
    ASSERT_TRUE(ui().waitFor([&] { return dynamic_cast<StartViewController*>(top()) != nullptr; }));
    const int lists = count("route/getList");
    if (after == After::LookAroundAndPromotion) {
        ASSERT_TRUE(ui().tap("lookAroundButton"));
    } else {
        ASSERT_TRUE(ui().tap("loginButton"));
        ASSERT_TRUE(waitForScreen<LoginViewController>());
        ASSERT_TRUE(ui().type("accountTF", testbed::Sandbox::DemoPhone));
        ASSERT_TRUE(ui().type("passwordTF", testbed::Sandbox::DemoPassword));
        ASSERT_TRUE(ui().tap("loginButton"));
    }
    if (promotion) {
        ASSERT_TRUE(waitForScreen<AdPageViewController>());
        ASSERT_TRUE(ui().tap(QStringLiteral("返回")));
    }
    ASSERT_TRUE(waitForScreen<KuvoHomeViewController>());
    auto* again = shown<KuvoHomeViewController>();
    ASSERT_NE(again, home);
    ASSERT_TRUE(ui().waitFor([&] { return again->routeArray.size() == 10; }));
    EXPECT_EQ(count("route/getList"), lists + 1);
    EXPECT_FALSE(shown<LoginViewController>());
    ui().settle();
    screenshot(after == After::Login               ? "home_after_relogin"
               : after == After::LoginAndPromotion ? "home_after_relogin_and_promotion"
                                                   : "home_after_look_around");
}

std::string afterName(const ::testing::TestParamInfo<After>& info) {
    switch (info.param) {
    case After::Login:
        return "Login";
    case After::LoginAndPromotion:
        return "LoginAndPromotion";
    case After::LookAroundAndPromotion:
        return "LookAroundAndPromotion";
    }
    return {};
}

INSTANTIATE_TEST_SUITE_P(LoginOrLookAround, HomeAfterLogout,
                         ::testing::Values(After::Login, After::LoginAndPromotion,
                                           After::LookAroundAndPromotion),
                         afterName);

// Each one-line text of a home row shows whole when it fits its box and otherwise its start
// and "…" at the box's edge, never a glyph cut through: 顺路小王's signature among them.
// Measured on the row as drawn: the last marks in the box are the ellipsis's dots.
TEST(HomeRowsDrawn, ATextWiderThanItsBoxEndsInAnEllipsis) {
    const QString place = QStringLiteral("浙江省杭州市西湖区文三路与学院路交叉口西北角公交站台旁");
    struct Case {
        const char* label;
        QVariant KuvoCurrentRoute::*field;
        QString text;
        bool elided;
    } cases[] = {
        {"contentLabel", &KuvoCurrentRoute::signature,
         QStringLiteral("每天西溪到滨江，顺路的一起走"), true},
        {"contentLabel", &KuvoCurrentRoute::signature, QStringLiteral("顺路，一起走"), false},
        {"nameLabel", &KuvoCurrentRoute::nick_name, QStringLiteral("顺路小王的好朋友阿强哥"), true},
        {"nameLabel", &KuvoCurrentRoute::nick_name, QStringLiteral("顺路小王"), false},
        {"startingLabel", &KuvoCurrentRoute::from_addr, place, true},
        {"destinationLabel", &KuvoCurrentRoute::to_addr, place, true},
        {"destinationLabel", &KuvoCurrentRoute::to_addr, QStringLiteral("国贸"), false},
        {"messageLabel", &KuvoCurrentRoute::message,
         QStringLiteral("准时出发，车内禁烟，可以放一个小件行李，不走高速，路上不停车"), true},
    };
    for (const Case& c : cases) {
        HomeTableViewCell cell(QStringLiteral("ownerCell"));
        cell.resize(390, 170);
        KuvoCurrentRoute route;
        route.nick_name = QStringLiteral("顺路小王");
        route.from_addr = QStringLiteral("王府井");
        route.to_addr = QStringLiteral("国贸");
        route.start_time = QStringLiteral("2026-12-13 07:50");
        route.*c.field = c.text;
        cell.complate(route, QDateTime(QDate(2026, 12, 12), QTime(9, 0)));
        const QImage drawn = cell.grab().toImage();
        const QLabel* label = cell.findChild<QLabel*>(QLatin1String(c.label));
        ASSERT_TRUE(label) << c.label;
        const QRect box = label->geometry();
        const auto runs = platform::testing::inkRuns(drawn, box);
        ASSERT_FALSE(runs.isEmpty()) << c.label;
        EXPECT_EQ(platform::testing::endsInEllipsis(drawn, box), c.elided)
            << c.label << " " << c.text.toStdString();
        if (c.elided) { // the dots end before the box does
            EXPECT_LT(runs.last().right, box.right()) << c.label;
        }
    }
}

// A long nickname gives way to the marks after it: with both badges, every mark of the row
// stays whole and the car badge ends before the car logo, at the window's width and
// narrower. Measured on the row as drawn: the level and the car badge are the row's two
// orange marks, as wide as in a row with a short name.
TEST(HomeRowsDrawn, ALongNameLeavesTheBadgesWholeBeforeTheCarLogo) {
    const QColor orange(232, 163, 61);
    // The runs of columns, right of the avatar, holding the marks' orange in the top line.
    const auto orangeRuns = [&](const QImage& drawn) {
        QList<QPair<int, int>> runs;
        bool inRun = false;
        for (int x = 70; x < drawn.width(); ++x) {
            bool found = false;
            for (int y = 12; y < 38 && !found; ++y) {
                const QColor c = drawn.pixelColor(x, y);
                found = std::abs(c.red() - orange.red()) + std::abs(c.green() - orange.green()) +
                            std::abs(c.blue() - orange.blue()) <
                        40;
            }
            if (found && !inRun)
                runs.append({x, x});
            if (found)
                runs.last().second = x;
            inRun = found;
        }
        return runs;
    };
    const auto draw = [](const QString& name, int width, QImage& drawn, QRect& logo,
                         QRect& nameBox) {
        auto cell = std::make_unique<HomeTableViewCell>(QStringLiteral("ownerCell"));
        cell->resize(width, 170);
        KuvoCurrentRoute route;
        route.nick_name = name;
        route.user_authenticated = QStringLiteral("1");
        route.car_authenticated = QStringLiteral("1");
        route.gender = QStringLiteral("male");
        route.age = QStringLiteral("36");
        route.level = QStringLiteral("12345");
        route.from_addr = QStringLiteral("王府井");
        route.to_addr = QStringLiteral("国贸");
        route.start_time = QStringLiteral("2026-12-13 07:50");
        cell->complate(route, QDateTime(QDate(2026, 12, 12), QTime(9, 0)));
        drawn = cell->grab().toImage();
        logo = cell->carImage->geometry();
        // The name as drawn: from its box's left to the gender mark after it.
        nameBox = cell->nameLabel->geometry();
        nameBox.setRight(cell->sexImg->x() - 1);
    };
    for (const int width : {390, 360, 320}) {
        for (const QString& name :
             {QStringLiteral("顺路小王的好朋友阿强"), QStringLiteral("柯沃小助手的好朋友"),
              QStringLiteral("顺路小王的好朋友阿强哥哥Tom")}) {
            SCOPED_TRACE(width);
            SCOPED_TRACE(name.toStdString());
            QImage shortRow, longRow;
            QRect logo, nameBox;
            draw(QStringLiteral("小王"), width, shortRow, logo, nameBox);
            const auto whole = orangeRuns(shortRow);
            ASSERT_EQ(whole.size(), 2); // the level, then the car badge
            draw(name, width, longRow, logo, nameBox);
            EXPECT_TRUE(platform::testing::endsInEllipsis(longRow, nameBox));
            const auto runs = orangeRuns(longRow);
            ASSERT_EQ(runs.size(), 2);
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(runs[i].second - runs[i].first, whole[i].second - whole[i].first) << i;
            // The badge ends before the logo's box, with a gap.
            EXPECT_LT(runs[1].second, logo.left() - 1);
        }
    }
}
