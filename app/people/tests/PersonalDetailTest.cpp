#include "AppFixture.h"
#include "ChatViewController.h"
#include "FormStyle.h"
#include "ImageLoader.h"
#include "KuvoHomeViewController.h"
#include "Log.h"
#include "LoginViewController.h"
#include "PersonalCommonStrokeController.h"
#include "PersonalCreditController.h"
#include "PersonalDetailViewController.h"
#include "PersonalHonorController.h"
#include "Signature.h"
#include "Storyboard.h"
#include "Style.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using testbed::Reply;
using testbed::Sandbox;
using namespace platform;

namespace {

// The seeded users of the sandbox.
const QString kEightPhotos = "20002"; // a man, owner route with a car brand, eight photos
const QString kWoman = "20001";       // passenger route, no photos
const QString kNoRoute = "20051";     // no route and no evaluation
const QString kNoGender = "20053";
const QString kBlacklisted = "20008"; // on the demo account's blacklist

QString text(const QWidget* widget) {
    return platform::testing::Driver::textOf(widget);
}

} // namespace

// Another user's page, pushed on the home tab's stack of the logged-in demo account.
class UserPage : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        stack = launchSignedInOnTab(2, profile);
        ASSERT_TRUE(stack);
        Log::setSink([this](const QString& line) { logLines << line; });
    }
    void TearDown() override {
        Log::setSink({});
        AppFixture::TearDown();
    }

    // The seeded route of a publisher, as the home list hands it over.
    KuvoCurrentRoute homeRoute(const QString& publisher) const {
        for (const QVariantMap& r : sandbox.routes())
            if (r.value("publisher_id").toString() == publisher) {
                KuvoCurrentRoute route;
                route.setValuesForKeysWithDictionary(r);
                return route;
            }
        ADD_FAILURE() << "no route of " << publisher.toStdString();
        return {};
    }
    // The album the server lists for the user with eight photos. Only that user's request
    // gets it: the Personal tab asks for the signed-in user's photos too, and on a loaded
    // machine its request can come first.
    void serveAlbumOfEightPhotosUser(const QVariantList& album) {
        server.setHandler("user_img/getAll", [album](const testbed::RecordedRequest& request) {
            return request.form.value("user_id").toString() == kEightPhotos
                       ? Reply::envelope(200, album)
                       : Reply::envelope(200, QVariantList{});
        });
    }
    // Opens the page as the home list does (with the row's route) or as the chat and
    // friend search do (the user id alone).
    PersonalDetailViewController* open(const QString& userId,
                                       std::optional<KuvoCurrentRoute> route = std::nullopt,
                                       bool fromHome = false) {
        auto page = std::dynamic_pointer_cast<PersonalDetailViewController>(
            Storyboard::instantiate("Home", "personalDetail"));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        KuvoUserModles user;
        user.user_id = userId;
        page->setUserInfo(user);
        if (route)
            page->setRoute(*route);
        if (fromHome)
            page->setPreView(std::dynamic_pointer_cast<KuvoHomeViewController>(
                stack->viewControllers().front()));
        stack->push(page, false);
        ui().settle();
        return page.get();
    }
    bool filled(PersonalDetailViewController* page, int ms = 5000) {
        return ui().waitFor([&] { return page->contentView->isVisible(); }, ms);
    }
    PersonalDetailViewController* openFilled(const QString& userId,
                                             std::optional<KuvoCurrentRoute> route = {}) {
        PersonalDetailViewController* page = open(userId, std::move(route));
        EXPECT_TRUE(page && filled(page));
        ui().settle();
        return page;
    }
    // The paths the server saw, in order, from the page's four requests.
    QStringList chain() const {
        QStringList paths;
        for (const auto& r : server.requests())
            if (QStringList{"user_info/get", "route/get", "route/getLastByUserId",
                            "user_img/getAll", "comment/getLast"}
                    .contains(r.path))
                paths << r.path;
        return paths;
    }
    int count(const QString& path) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path;
        return n;
    }
    QString cellText(PersonalDetailTable* table, int row) const {
        CommonTableViewCell* cell = table->cellForRow({0, row});
        return cell ? cell->title() + "|" + cell->content() : QString();
    }

    QVariantMap profile;
    NavigationController* stack = nullptr;
    QStringList logLines;
};

// ---- Loading

TEST_F(UserPage, FromAHomeRowTheRouteIsAskedByItsIdAndThePageFills) {
    PersonalDetailViewController* page = open(kEightPhotos, homeRoute(kEightPhotos));
    // The title is the route's nickname while loading.
    EXPECT_EQ(stack->topViewController()->navigationItem().title,
              homeRoute(kEightPhotos).nick_name.toString());
    ASSERT_TRUE(filled(page));
    ui().settle();

    // The user first; the route and the album from its success; the evaluation after the route.
    const QStringList order = chain();
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(order.at(0), "user_info/get");
    EXPECT_LT(order.indexOf("route/get"), order.indexOf("comment/getLast"));
    EXPECT_TRUE(order.contains("user_img/getAll"));
    EXPECT_EQ(requestTo("user_info/get").form, (QVariantMap{{"id", kEightPhotos}}));
    EXPECT_EQ(requestTo("route/get").form,
              (QVariantMap{{"id", homeRoute(kEightPhotos).ID.toString()}}));
    EXPECT_EQ(requestTo("user_img/getAll").form, (QVariantMap{{"user_id", kEightPhotos}}));
    EXPECT_EQ(requestTo("comment/getLast").form, (QVariantMap{{"user_id", kEightPhotos}}));
    for (const char* path : {"user_info/get", "route/get", "user_img/getAll", "comment/getLast"})
        expectSignedWithToken(requestTo(path), profile.value("token").toByteArray());

    // Filled from the replies.
    EXPECT_EQ(stack->topViewController()->navigationItem().title,
              page->userInfo.nick_name.toString());
    EXPECT_EQ(page->routeTable->numberOfRows(0), 5);
    EXPECT_EQ(cellText(page->routeTable, 1), QStringLiteral("座驾|大众 帕萨特"));
    EXPECT_EQ(cellText(page->routeTable, 2),
              QStringLiteral("起点|") + homeRoute(kEightPhotos).from_addr.toString());
    EXPECT_TRUE(cellText(page->routeTable, 0)
                    .endsWith(homeRoute(kEightPhotos).start_time.toString().mid(11, 5)));
    EXPECT_EQ(page->messageCount, 8);
    EXPECT_EQ(page->pageControl->numberOfPages(), 8);
    EXPECT_EQ(page->routeBtn->title(), QStringLiteral("他的所有行程"));
    EXPECT_TRUE(page->routeBtn->isEnabled());
    EXPECT_EQ(page->kuvoBtn->title(), QStringLiteral("搭上他"));
    EXPECT_TRUE(page->kuvoBtn->isEnabled());
    EXPECT_TRUE(page->btnView->isVisible());
    EXPECT_TRUE(page->commentView->isVisible());
    EXPECT_TRUE(text(page->commentCountLabel).endsWith(QStringLiteral("条评价")));
    EXPECT_EQ(page->commentBtn->title(), QStringLiteral("他的所有评价"));
    EXPECT_EQ(platform::tag(page->followBtn), 1);
    EXPECT_EQ(page->followBtn->title(), QStringLiteral("关注"));
    EXPECT_EQ(page->routeBtn->geometry().top(), page->routeTable->geometry().bottom() + 1 + 24);
    EXPECT_EQ(page->routeTable->height(), 5 * 44);
    // The photos arrive from the sandbox.
    bool arrived = ui().waitFor([&] {
        auto* photo = page->messageScroll->findChild<QLabel*>("photo0");
        return photo && !photo->pixmap().isNull();
    });
    ASSERT_TRUE(arrived);
    ui().settle();
    screenshot("user_page_with_route");
}

TEST_F(UserPage, WithoutAnOpeningRouteTheLatestIsAskedForByUser) {
    // A user with routes: the newest one shows, a passenger's in four rows.
    PersonalDetailViewController* page = openFilled(kWoman);
    EXPECT_EQ(requestTo("route/getLastByUserId").form, (QVariantMap{{"user_id", kWoman}}));
    expectSignedWithToken(requestTo("route/getLastByUserId"), profile.value("token").toByteArray());
    EXPECT_EQ(count("route/get"), 0);
    EXPECT_EQ(page->routeTable->numberOfRows(0), 4);
    EXPECT_EQ(cellText(page->routeTable, 1).left(3), QStringLiteral("起点|"));
    EXPECT_EQ(page->kuvoBtn->title(), QStringLiteral("搭上她"));
    // No photos: the default picture and no pages.
    EXPECT_EQ(page->messageCount, 0);
    EXPECT_TRUE(page->photoView->findChild<QLabel*>("defaultPhoto"));
    EXPECT_FALSE(page->messageScroll->isVisible());
    screenshot("user_page_woman_no_photos");
}

// No route, and a route without a starting place: the route table collapses right below the
// honour block, the routes button 24 below it, the content 1100 high; the answer button is
// disabled without a route and follows the rule on a record without a starting place.
TEST_F(UserPage, WithoutARouteTheRouteBlockCollapses) {
    const QVariantMap noFrom{{"id", "77"},          {"type", "owner"},
                             {"from_addr", ""},     {"to_addr", QStringLiteral("国贸")},
                             {"answer_status", ""}, {"publisher_id", kEightPhotos}};
    struct Case {
        const char* name;
        QString user;
        std::optional<Reply> routeReply;
        int rows;
        bool answerable;
    } cases[] = {
        {"no route at all", kNoRoute, std::nullopt, 0, false},
        {"info a list", kEightPhotos, Reply::envelope(200, QVariantList{noFrom}), 0, false},
        {"empty starting place", kEightPhotos, Reply::envelope(200, noFrom), 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.routeReply)
            server.script("route/getLastByUserId", *c.routeReply);
        PersonalDetailViewController* page = openFilled(c.user);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->routeTable->numberOfRows(0), c.rows);
        EXPECT_EQ(page->routeTable->height(), 0);
        EXPECT_EQ(page->routeTable->y(), page->honorView->geometry().bottom() + 1);
        EXPECT_EQ(page->routeBtn->y(), page->routeTable->y() + 24);
        EXPECT_EQ(page->scrollView->contentSize().height(), 1100);
        EXPECT_FALSE(page->routeBtn->isEnabled());
        EXPECT_EQ(page->routeBtn->title(), QStringLiteral("他暂无任何行程"));
        EXPECT_EQ(page->kuvoBtn->isEnabled(), c.answerable);
        if (c.user == kNoRoute) {
            EXPECT_EQ(page->commentBtn->title(), QStringLiteral("他暂无任何评价"));
            EXPECT_FALSE(page->commentBtn->isEnabled());
            EXPECT_FALSE(page->commentView->isVisible());
            EXPECT_EQ(text(page->distanceLabel), QStringLiteral("0.00公里"));
            screenshot("user_page_without_route");
        }
        stack->pop(false);
        ui().settle();
    }
}

// The page fills once all four have answered, whichever comes last.
TEST_F(UserPage, FillingWaitsForAllFourInAnyOrder) {
    for (const char* last : {"user_img/getAll", "route/get", "comment/getLast"}) {
        SCOPED_TRACE(last);
        Reply late;
        if (QString(last) == "user_img/getAll")
            late = Reply::envelope(200, QVariantList{QVariantMap{{"id", "1"}, {"img", ""}}});
        else if (QString(last) == "route/get")
            late = Reply::envelope(200, QVariantMap{{"id", "3002"},
                                                    {"type", "owner"},
                                                    {"from_addr", QStringLiteral("望京")},
                                                    {"dis", 1234}});
        else
            late = Reply::envelope(200, QVariantMap{{"count", 0}});
        server.script(last, late.after(600));
        const int before = count(last);
        PersonalDetailViewController* page = open(kEightPhotos, homeRoute(kEightPhotos));
        ASSERT_TRUE(ui().waitFor([&] { return count(last) == before + 1; }));
        // The others answer meanwhile; the late one is still out.
        ui().waitFor([] { return false; }, 300);
        EXPECT_FALSE(page->contentView->isVisible());
        ASSERT_TRUE(filled(page));
        EXPECT_TRUE(page->personalSuccess && page->routeSuccess && page->imagesSuccess &&
                    page->commentSuccess);
        stack->pop(false);
        ui().settle();
    }
}

TEST_F(UserPage, LevelsAndDistances) {
    struct Level {
        QVariant points;
        int level;
    } levels[] = {
        {0, 1},     {"0", 1},        {38999, 39}, {"38999", 39},        {39000, 40}, {"125000", 40},
        {-1500, 0}, {QVariant(), 1}, {"abc", 1},  {QVariantList{5}, 1}, {1999.9, 2}, {"12345", 13}};
    for (const Level& l : levels)
        EXPECT_EQ(kuvo::people::levelForPoints(l.points), l.level)
            << l.points.toString().toStdString();

    // The distance of the shown route, in kilometres with two decimals.
    struct Distance {
        QVariant dis;
        QString shown;
    } distances[] = {{1234, "1.23公里"},
                     {"1234", "1.23公里"},
                     {QVariant(), "0.00公里"},
                     {QVariantMap{}, "0.00公里"},
                     {999, "1.00公里"}};
    for (const Distance& d : distances) {
        QVariantMap route{{"id", "3002"}, {"type", "owner"}, {"from_addr", QStringLiteral("望京")}};
        if (d.dis.isValid())
            route.insert("dis", d.dis);
        server.script("route/get", Reply::envelope(200, route));
        server.script("user_info/get",
                      Reply::envelope(200, QVariantMap{{"id", kEightPhotos}, {"level", 38999}}));
        PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
        ASSERT_TRUE(page);
        EXPECT_EQ(text(page->distanceLabel), d.shown);
        EXPECT_EQ(text(page->levelLabel), "39");
        stack->pop(false);
        ui().settle();
    }
}

TEST_F(UserPage, TheAnswerRule) {
    struct Case {
        bool same;
        QVariant status;
        bool enabled;
    } cases[] = {
        {true, "refused", true},    {true, "cancelled", true},  {true, "", false},
        {true, "answered", false},  {false, "", true},          {false, "refused", true},
        {false, "cancelled", true}, {false, "answered", false}, {false, "agreed", false},
    };
    PersonalDetailViewController page;
    page.userInfo.user_id = "42";
    EXPECT_FALSE(page.kuvoEnable()); // no route
    for (const Case& c : cases) {
        KuvoCurrentRoute route;
        route.answer_status = c.status;
        route.answer_id = c.same ? "42" : "7";
        page.route = route;
        EXPECT_EQ(page.kuvoEnable(), c.enabled)
            << c.same << " " << c.status.toString().toStdString();
    }
}

TEST_F(UserPage, PronounsFollowTheGender) {
    struct Case {
        QString user;
        QString pronoun;
        bool symbol;
    } cases[] = {{kEightPhotos, "他", true}, {kWoman, "她", true}, {kNoGender, "TA", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        PersonalDetailViewController* page = openFilled(c.user, homeRoute(c.user));
        ASSERT_TRUE(page);
        EXPECT_EQ(cellText(page->personTable, 0).section('|', 0, 0), c.pronoun + "的职业");
        EXPECT_EQ(cellText(page->personTable, 5).section('|', 0, 0), c.pronoun + "的荣誉");
        EXPECT_EQ(page->kuvoBtn->title(), "搭上" + c.pronoun);
        EXPECT_EQ(!page->ageImage->pixmap().isNull(), c.symbol);
        if (c.user == kNoGender)
            screenshot("user_page_no_gender");
        stack->pop(false);
        ui().settle();
    }
}

// The viewer's own page hides the button bar and the routes button; the actions only say
// they cannot be done on one's own page.
TEST_F(UserPage, TheViewersOwnPage) {
    const QString own = profile.value("id").toString();
    PersonalDetailViewController* page = openFilled(own);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->btnView->isVisible());
    EXPECT_FALSE(page->routeBtn->isVisible());
    EXPECT_EQ(page->messageCount, 3);
    EXPECT_EQ(text(page->levelLabel), "13");
    CommonTableViewCell* medals = page->personTable->cellForRow({0, 5});
    ASSERT_TRUE(medals);
    ASSERT_GE(medals->medals().size(), 2);
    EXPECT_EQ(medals->medals()[1]->objectName(), "medal1");
    EXPECT_TRUE(ui().waitFor([&] {
        auto* photo = page->messageScroll->findChild<QLabel*>("photo0");
        return photo && !photo->pixmap().isNull();
    }));
    ui().settle();
    screenshot("user_page_own");

    server.clearRequests();
    struct Case {
        std::function<void()> act;
        const char* toast;
    } cases[] = {
        {[&] { page->followPerson(page->followBtn); }, "不能关注自己"},
        {[&] { page->answerRoute(page->kuvoBtn); }, "不能应答自己"},
        {[&] { page->chatWithPerson(page->chatBtn); }, "不能和自己聊天"},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_TRUE(ui().waitFor([&] { return ui().isShown(QString::fromUtf8(c.toast)); }))
            << c.toast;
    }
    ui().settle();
    // None of them asks the server (the page's pictures may still be coming on a busy machine).
    for (const char* path : {"friend/follow", "friend/cancelFollow", "route/answer"})
        EXPECT_EQ(count(QString::fromLatin1(path)), 0) << path;
    EXPECT_EQ(stack->topViewController(), page);
}

// 410: the user request logs in again; the others only end the overlay. Another code shows
// the server's message. Either way the page stays unfilled.
TEST_F(UserPage, RefusalsOfEachRequest) {
    struct Case {
        const char* path;
        int code;
        bool logsIn;
        bool toast;
    } cases[] = {
        {"user_info/get", 410, true, false},    {"route/get", 410, false, false},
        {"user_img/getAll", 410, false, false}, {"comment/getLast", 410, false, false},
        {"user_info/get", 500, false, true},    {"route/get", 500, false, true},
        {"user_img/getAll", 500, false, true},  {"comment/getLast", 500, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.code));
        server.script(c.path, Reply::envelope(c.code, {}, {{"error_msg", "出错了"}}));
        const int before = count(c.path);
        PersonalDetailViewController* page = open(kEightPhotos, homeRoute(kEightPhotos));
        ASSERT_TRUE(ui().waitFor([&] { return count(c.path) == before + 1; }));
        ASSERT_TRUE(ui().waitFor(
            [&] { return !page->progressHUD() || !page->progressHUD()->isVisible(); }));
        ui().settle();
        EXPECT_FALSE(page->contentView->isVisible());
        EXPECT_EQ(ui().isShown("出错了"), c.toast);
        EXPECT_EQ(dynamic_cast<LoginViewController*>(stack->topViewController()) != nullptr,
                  c.logsIn);
        if (QString(c.path) == "route/get") {
            EXPECT_EQ(count("comment/getLast"), 0) << "no evaluation after a failed route";
        }
        // The page's requests hold it until they are answered, and a late route reply still
        // sends its evaluation request: the next case's scripted refusal must not go to that.
        const std::weak_ptr<platform::ViewController> left = page->sharedFromThis();
        while (stack->viewControllers().size() > 1)
            stack->pop(false);
        ASSERT_TRUE(ui().waitFor([&] { return left.expired(); }));
        KuvoGlobal::saveUserInfo(profile);
        KuvoGlobal::restoreUserInfo();
        server.clearRequests();
        ui().settle();
    }
}

// The first network failure shows the hint; its retry starts again from the user request;
// a later failure shows no hint.
TEST_F(UserPage, TheNetworkHintAndItsRetry) {
    server.setHandler("comment/getLast", [](const auto&) { return Reply::reset(); });
    PersonalDetailViewController* page = open(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(ui().waitFor([&] { return page->hintView() && page->hintView()->isVisible(); }));
    EXPECT_TRUE(page->infoFailed);
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(),
                            [](const QString& l) { return l.startsWith("Error: "); }));
    EXPECT_FALSE(page->contentView->isVisible());

    // Retry while the evaluation still fails: the chain runs again, no hint this time.
    const int users = count("user_info/get");
    ASSERT_TRUE(ui().tap(page->hintView()->retryButton()));
    EXPECT_FALSE(page->hintView()->isVisible());
    ASSERT_TRUE(ui().waitFor([&] { return count("user_info/get") == users + 1; }));
    const int comments = count("comment/getLast");
    ASSERT_TRUE(ui().waitFor([&] { return count("comment/getLast") > comments; }));
    ui().settle();
    EXPECT_FALSE(page->hintView()->isVisible());

    // Once the server answers, a retry fills the page.
    server.setHandler("comment/getLast", [](const auto&) {
        return Reply::envelope(200, QVariantMap{{"count", 0}});
    });
    page->showView();
    ASSERT_TRUE(filled(page));
}

// ---- Photos

TEST_F(UserPage, PhotoStripAndViewer) {
    for (int n : {0, 3, 8}) {
        SCOPED_TRACE(n);
        QVariantList album;
        for (int i = 0; i < n; ++i)
            album << QVariantMap{{"id", QString::number(i)},
                                 {"img", server.baseUrl().toString() + "user_img/1.png"}};
        serveAlbumOfEightPhotosUser(album);
        PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->messageCount, n);
        EXPECT_EQ(page->pageControl->numberOfPages(), n);
        if (n > 0) {
            EXPECT_EQ(page->messageScroll->contentSize().width(), n * 390);
        }
        EXPECT_EQ(page->photoView->findChild<QLabel*>("defaultPhoto") != nullptr, n == 0);
        if (n == 3) {
            // Swiping the strip moves both page controls; the viewer opens on that page.
            page->messageScroll->scrollToPage(2);
            EXPECT_EQ(page->pageControl->currentPage(), 2);
            page->showPhotos();
            ui().settle();
            EXPECT_TRUE(page->showImageView->isVisible());
            EXPECT_EQ(page->showPageControl->currentPage(), 2);
            EXPECT_EQ(page->showMessageScroll->contentOffset().x(), 2 * 390);
            EXPECT_TRUE(stack->isNavigationBarHidden());
            screenshot("user_page_viewer");
            page->hidePhotos();
            ui().settle();
            EXPECT_FALSE(stack->isNavigationBarHidden());
        }
        stack->pop(false);
        ui().settle();
    }
}

// The tap areas span the whole page width: a tap 10 points from the right edge of the
// only photo opens the viewer, and the same tap in the viewer closes it.
TEST_F(UserPage, APhotoTapNearTheRightEdgeOpensAndClosesTheViewer) {
    server.script(
        "user_img/getAll",
        Reply::envelope(200, QVariantList{QVariantMap{
                                 {"id", "1"}, {"img", server.baseUrl().toString() + "none.png"}}}));
    PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(page);
    QWindow* handle = window()->windowHandle();
    const QPoint inStrip = page->messageScroll->mapTo(window(), QPoint(390 - 10, 100));
    QTest::mouseClick(handle, Qt::LeftButton, {}, inStrip);
    ui().settle();
    ASSERT_TRUE(page->showImageView->isVisible());
    const QPoint inViewer = page->showMessageScroll->mapTo(window(), QPoint(390 - 10, 300));
    QTest::mouseClick(handle, Qt::LeftButton, {}, inViewer);
    ui().settle();
    EXPECT_FALSE(page->showImageView->isVisible());
}

// Eight photos: each page of the strip shows its own photo in its place, and a tap on any
// page opens the viewer at that page.
TEST_F(UserPage, EveryPageOfTheStripShowsItsPhotoAndOpensTheViewerThere) {
    PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->messageCount, 8);
    const int W = page->messageScroll->width();
    ASSERT_TRUE(ui().waitFor([&] {
        for (int i = 0; i < 8; ++i) {
            auto* photo = page->messageScroll->findChild<QLabel*>(QStringLiteral("photo%1").arg(i));
            if (!photo || photo->pixmap().isNull())
                return false;
        }
        return true;
    }));
    for (int i = 0; i < 8; ++i) {
        auto* photo = page->messageScroll->findChild<QLabel*>(QStringLiteral("photo%1").arg(i));
        EXPECT_EQ(photo->geometry(), QRect(i * W, 0, W, PersonalDetailViewController::kPhotoHeight))
            << i;
        EXPECT_EQ(ImageLoader::shared().addressOf(photo).toString(),
                  page->images[size_t(i)].img.toString())
            << i;
    }
    QWindow* handle = window()->windowHandle();
    for (int shown : {0, 3, 7}) {
        SCOPED_TRACE(shown);
        page->messageScroll->setContentOffset(QPoint(shown * W, 0));
        ui().settle();
        EXPECT_EQ(page->pageControl->currentPage(), shown);
        QTest::mouseClick(handle, Qt::LeftButton, {},
                          page->messageScroll->mapTo(window(), QPoint(W / 2, 60)));
        ui().settle();
        ASSERT_TRUE(page->showImageView->isVisible());
        EXPECT_EQ(page->showPageControl->currentPage(), shown);
        EXPECT_EQ(page->showMessageScroll->contentOffset().x(), shown * W);
        page->hidePhotos();
        ui().settle();
    }
}

// The photos are read at the strip's size as soon as the album is known, while another of
// the four requests is still out: when the page fills, every page of the strip shows its
// photo from memory.
TEST_F(UserPage, ThePhotoInViewIsReadWhileTheOtherRequestsAreOutTheRestAfterTheFill) {
    ImageLoader::shared().clearMemoryCache();
    server.script("comment/getLast", Reply::envelope(200, QVariantMap{{"count", 0}}).held());
    PersonalDetailViewController* page = open(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(page);
    ASSERT_TRUE(ui().waitFor([&] { return page->imagesSuccess && server.heldCount() == 1; }));
    ASSERT_EQ(page->images.size(), 8u);
    const QSize shown = QSize(390, PersonalDetailViewController::kPhotoHeight) *
                        std::max<qreal>(1, page->messageScroll->devicePixelRatioF());
    const auto inMemory = [&](size_t i) {
        return ImageLoader::shared().isInMemory(QUrl(page->images[i].img.toString()), shown);
    };
    // The first page's photo is ready before the page fills; the pages out of view are not
    // read while the last reply is still to come, so they take nothing from it.
    EXPECT_TRUE(ui().waitFor([&] { return inMemory(0); }));
    ui().settle();
    for (size_t i = 1; i < 8; ++i)
        EXPECT_FALSE(inMemory(i)) << i;
    EXPECT_FALSE(page->contentView->isVisible());
    server.releaseHeld();
    ASSERT_TRUE(filled(page));
    // Filled, the page shows its first photo at once, with nothing made under it.
    auto* first = page->messageScroll->findChild<QLabel*>("photo0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixmap().size(), shown);
    for (const ActivityIndicator* spinner :
         page->messageScroll->contentView()->findChildren<ActivityIndicator*>())
        EXPECT_GE(spinner->x(), 390) << "a spinner under the first photo";
    // Then every page's photo comes, at the strip's size.
    const auto allShown = [&] {
        for (int i = 0; i < 8; ++i) {
            auto* photo = page->messageScroll->findChild<QLabel*>(QStringLiteral("photo%1").arg(i));
            if (!photo || photo->pixmap().size() != shown)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(ui().waitFor(allShown));
}

// A page of the strip out of view shows the placeholder and a spinner only if it comes into
// view before its photo: most photos are read long before anyone swipes, and the views made
// under each were made for nothing. Swiped to in time, a page waits under the placeholder
// and the spinner, beneath its photo, which covers them when it comes.
TEST_F(UserPage, APageSwipedToBeforeItsPhotoShowsThePlaceholderAndASpinner) {
    ImageLoader::shared().clearMemoryCache();
    QByteArray png;
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    QVariantList album;
    for (int i = 0; i < 3; ++i) {
        const QString path = QStringLiteral("user_img/late%1.png").arg(i);
        Reply photo = Reply::json(png, 200, "image/png");
        server.script(path, i == 0 ? photo : photo.held()); // pages 1 and 2 wait
        album << QVariantMap{{"id", QString::number(i)},
                             {"img", server.baseUrl().toString() + path}};
    }
    serveAlbumOfEightPhotosUser(album);
    PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->messageCount, 3);
    ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 2; }));
    ui().settle();
    QWidget* content = page->messageScroll->contentView();
    const auto photo = [&](int i) {
        return content->findChild<QLabel*>(QStringLiteral("photo%1").arg(i));
    };
    const auto placeholder = [&](int i) {
        return content->findChild<QLabel*>(QStringLiteral("photoPlaceholder%1").arg(i));
    };
    const auto spinnersOn = [&](int i) {
        int n = 0;
        for (const ActivityIndicator* spinner : content->findChildren<ActivityIndicator*>())
            n += spinner->x() / 390 == i && spinner->isVisible();
        return n;
    };
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(photo(i));
        EXPECT_TRUE(photo(i)->pixmap().isNull());
        EXPECT_FALSE(placeholder(i));
        EXPECT_EQ(spinnersOn(i), 0);
    }

    // Swiped to the second page: it waits under the placeholder and a spinner; the third,
    // still out of view, has neither.
    page->messageScroll->setContentOffset(QPoint(390, 0));
    ui().settle();
    ASSERT_TRUE(placeholder(1));
    EXPECT_TRUE(placeholder(1)->isVisible());
    EXPECT_EQ(placeholder(1)->geometry(), photo(1)->geometry());
    EXPECT_FALSE(placeholder(1)->pixmap().isNull());
    EXPECT_EQ(spinnersOn(1), 1);
    const QObjectList order = content->children();
    EXPECT_LT(order.indexOf(placeholder(1)), order.indexOf(photo(1))) << "over the photo";
    EXPECT_FALSE(placeholder(2));
    EXPECT_EQ(spinnersOn(2), 0);

    // The photos come and cover their pages.
    server.releaseHeld();
    ASSERT_TRUE(
        ui().waitFor([&] { return !photo(1)->pixmap().isNull() && !photo(2)->pixmap().isNull(); }));
}

// The filled page is painted in one pass: a frame drawn as soon as it is filled shows all of
// it, and nothing of it is painted again afterwards while it stays as it is. Each view shown
// with the content asks for its paint one turn of the loop late; those requests were left
// behind that first frame, and painted the whole page a second time.
TEST_F(UserPage, TheFilledPageIsPaintedOnce) {
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    };
    // No photos and no evaluation: nothing on the page comes later from the image loader.
    PersonalDetailViewController* page = open(kNoRoute);
    ASSERT_TRUE(page);
    ASSERT_TRUE(filled(page));
    page->view()->window()->repaint();
    PaintCount count;
    QList<QWidget*> watched{page->contentView};
    watched << page->contentView->findChildren<QWidget*>("infoView")
            << page->contentView->findChildren<QWidget*>("honorView")
            << page->contentView->findChildren<QWidget*>("countsView");
    ASSERT_EQ(watched.size(), 4);
    for (QWidget* widget : watched)
        widget->installEventFilter(&count);
    ui().settle();
    EXPECT_EQ(count.paints, 0);
}

// A row handed out again shows nothing of the row it showed before: whichever row the cells
// come back in after a reload, only the marks and medals of the user now shown are there.
TEST_F(UserPage, ReusedRowsShowNoStaleMarksOrMedals) {
    PersonalDetailViewController* page =
        openFilled(Sandbox::userId(sandbox.accounts().value(Sandbox::DemoPhone)));
    ASSERT_TRUE(page);
    const auto cellAt = [&](int row) { return page->personTable->cellForRow({0, row}); };
    const auto marked = [](CommonTableViewCell* cell) {
        return cell->showsCarMark() || cell->showsPersonMark();
    };
    const auto medals = [](CommonTableViewCell* cell) { return cell->medals().size(); };
    const int rows = page->personTable->numberOfRows(0);
    ASSERT_EQ(rows, 6);
    ASSERT_TRUE(cellAt(4) && cellAt(5));
    EXPECT_TRUE(cellAt(4)->showsCarMark());
    EXPECT_TRUE(cellAt(4)->showsPersonMark());
    EXPECT_GT(medals(cellAt(5)), 0);
    for (int row = 0; row < 4; ++row) {
        ASSERT_TRUE(cellAt(row)) << row;
        EXPECT_FALSE(marked(cellAt(row))) << row;
        EXPECT_EQ(medals(cellAt(row)), 0) << row;
    }

    // The same user without marks or medals; after each of two reloads (the reuse pool hands
    // the cells out again in its own order) no row shows any.
    page->userInfo.car_authenticated = "0";
    page->userInfo.user_authenticated = "0";
    page->userInfo.medalArray.reset();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        page->personTable->reloadData();
        ui().settle();
        for (int row = 0; row < rows; ++row) {
            CommonTableViewCell* cell = cellAt(row);
            ASSERT_TRUE(cell) << row;
            EXPECT_FALSE(marked(cell)) << row;
            EXPECT_EQ(medals(cell), 0) << row;
        }
        EXPECT_EQ(cellAt(4)->content(), QStringLiteral("暂无认证"));
        EXPECT_EQ(cellAt(5)->content(), QStringLiteral("暂无荣誉"));
    }

    // Marks, medals and a profession again: the rows that showed gray placeholder texts show
    // none under the marks and medals, and the profession in ink.
    page->userInfo.car_authenticated = "1";
    page->userInfo.user_authenticated = "1";
    page->userInfo.profession = "工程师";
    KuvoMedals medal;
    medal.img = "http://127.0.0.1:1/medal.png";
    page->userInfo.medalArray = std::vector<KuvoMedals>{medal};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        page->personTable->reloadData();
        ui().settle();
        for (int row : {4, 5}) {
            ASSERT_TRUE(cellAt(row)) << row;
            EXPECT_EQ(cellAt(row)->content(), QString()) << row;
        }
        EXPECT_TRUE(marked(cellAt(4)));
        EXPECT_EQ(medals(cellAt(5)), 1);
        EXPECT_EQ(cellAt(0)->content(), QStringLiteral("工程师"));
        EXPECT_EQ(cellAt(0)->contentColor(), kuvo::form::kInk);
    }
}

// ---- Actions

TEST_F(UserPage, FollowThenUnfollowAndAFailureKeepsTheTag) {
    PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(page);
    ASSERT_TRUE(ui().tap(page->followBtn));
    ASSERT_TRUE(ui().waitFor([&] { return platform::tag(page->followBtn) == 2; }));
    EXPECT_EQ(page->followBtn->title(), QStringLiteral("取消关注"));
    EXPECT_EQ(requestTo("friend/follow").form, (QVariantMap{{"user_id", kEightPhotos}}));
    expectSignedWithToken(requestTo("friend/follow"), profile.value("token").toByteArray());
    ASSERT_TRUE(ui().tap(page->followBtn));
    ASSERT_TRUE(ui().waitFor([&] { return platform::tag(page->followBtn) == 1; }));
    EXPECT_EQ(page->followBtn->title(), QStringLiteral("关注"));
    EXPECT_EQ(requestTo("friend/cancelFollow").form, (QVariantMap{{"user_id", kEightPhotos}}));

    // A refusal (the message shown), an expired login (the overlay goes, nothing is said)
    // and a network failure keep the tag and title.
    struct Case {
        Reply reply;
        bool toast;
    } cases[] = {{Reply::envelope(500, {}, {{"error_msg", "关注失败"}}), true},
                 {Reply::envelope(410, {}, {{"error_msg", "关注失败"}}), false},
                 {Reply::reset(), false}};
    for (const Case& c : cases) {
        const Reply reply = c.reply;
        server.setHandler("friend/follow", [reply](const auto&) { return reply; });
        const int before = count("friend/follow");
        ASSERT_TRUE(ui().tap(page->followBtn));
        ASSERT_TRUE(ui().waitFor([&] { return count("friend/follow") > before; }));
        ASSERT_TRUE(ui().waitFor(
            [&] { return !page->progressHUD() || !page->progressHUD()->isVisible(); }));
        ui().settle();
        EXPECT_EQ(platform::tag(page->followBtn), 1);
        EXPECT_EQ(page->followBtn->title(), QStringLiteral("关注"));
        EXPECT_EQ(stack->topViewController(), page); // no login screen for 410
        EXPECT_EQ(ui().isShown("关注失败"), c.toast);
        ui().waitFor([&] { return !ui().isShown("关注失败"); }, 4000); // the toast goes
    }
}

// Following someone who follows the demo makes them friends; the page opened again says so.
TEST_F(UserPage, AMutualFollowIsAFriendship) {
    PersonalDetailViewController* page = openFilled("20004", homeRoute("20004"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->userInfo.relation.toString(), "fans"); // it follows the demo
    ASSERT_TRUE(ui().tap(page->followBtn));
    ASSERT_TRUE(ui().waitFor([&] { return platform::tag(page->followBtn) == 2; }));
    stack->pop(false);
    page = openFilled("20004", homeRoute("20004"));
    EXPECT_EQ(page->userInfo.relation.toString(), "friend");
    EXPECT_EQ(page->followBtn->title(), QStringLiteral("取消关注"));
}

TEST_F(UserPage, BookingSendsTheMarkedTextAndOpensTheChat) {
    // The second books another user's route: the first one is booked already.
    struct Case {
        bool fromHome;
        QString user;
    } cases[] = {{true, kEightPhotos}, {false, kWoman}};
    for (const Case& c : cases) {
        const bool fromHome = c.fromHome;
        const QString& user = c.user;
        SCOPED_TRACE(fromHome);
        auto home =
            std::dynamic_pointer_cast<KuvoHomeViewController>(stack->viewControllers().front());
        ASSERT_TRUE(home);
        home->setReloadRoute(false);
        PersonalDetailViewController* page = open(user, homeRoute(user), fromHome);
        ASSERT_TRUE(filled(page));
        ui().settle();
        const size_t sentBefore = publishedTexts().size();
        ASSERT_TRUE(waitUntilOnline());
        ASSERT_TRUE(ui().tap(page->kuvoBtn));
        ASSERT_TRUE(ui().waitFor([&] { return page->chatVc != nullptr; }));
        ui().settle();

        const auto answer = requestTo("route/answer");
        expectSignedWithToken(answer, profile.value("token").toByteArray());
        EXPECT_EQ(answer.form.value("route_id"),
                  QVariant(QVariantList{homeRoute(user).ID.toString()}));
        EXPECT_EQ(answer.formPairs.size(), 1);
        EXPECT_EQ(answer.formPairs.value(0).first, "route_id[]");
        EXPECT_EQ(home->reloadRoute(), fromHome);
        EXPECT_FALSE(page->kuvoBtn->isEnabled());

        // The automatic text, as the messaging server got it.
        ASSERT_TRUE(waitForPublishedTexts(sentBefore + 1));
        const auto sent = publishedTexts().back();
        EXPECT_EQ(sent.topic, "ppMsgP");
        EXPECT_EQ(sent.targetId, user);
        EXPECT_EQ(sent.content, QStringLiteral("[系统自动]我希望搭乘您的行程"));
        const QJsonObject extra = sent.extra;
        EXPECT_EQ(extra.value("mmg_type").toString(), "route");
        EXPECT_EQ(extra.value("mmg_content").toObject().value("route_id").toVariant().toString(),
                  homeRoute(user).ID.toString());
        EXPECT_EQ(extra.value("mmg_content").toObject().value("target_id").toVariant().toString(),
                  user);

        auto* chat = dynamic_cast<ChatViewController*>(stack->topViewController());
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat, page->chatVc.get());
        EXPECT_EQ(chat->targerId(), user);
        EXPECT_EQ(chat->targetName(), page->userInfo.nick_name.toString());
        if (fromHome)
            screenshot("user_page_booked_chat");
        while (stack->viewControllers().size() > 1)
            stack->pop(false);
        ui().settle();
    }
}

TEST_F(UserPage, ARefusedBookingKeepsTheButtonAndOpensNoChat) {
    PersonalDetailViewController* page = openFilled(kEightPhotos, homeRoute(kEightPhotos));
    ASSERT_TRUE(page);
    server.script("route/answer", Reply::envelope(400, {}, {{"error_msg", "该行程已满"}}));
    ASSERT_TRUE(ui().tap(page->kuvoBtn));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("该行程已满"); }));
    EXPECT_TRUE(page->kuvoBtn->isEnabled());
    EXPECT_FALSE(page->chatVc);
    EXPECT_TRUE(publishedTexts().empty());
    EXPECT_EQ(stack->topViewController(), page);
}

// A user on the viewer's blacklist: the server refuses the booking, and the page says why as
// it does for any refusal.
TEST_F(UserPage, BookingAUserOnTheBlacklistIsRefusedWithTheReason) {
    const QString demoId = Sandbox::userId(sandbox.accounts().value(Sandbox::DemoPhone));
    ASSERT_TRUE(sandbox.blacklistOf(demoId).contains(kBlacklisted));
    PersonalDetailViewController* page = openFilled(kBlacklisted, homeRoute(kBlacklisted));
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->kuvoBtn->isEnabled());
    ASSERT_TRUE(ui().tap(page->kuvoBtn));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("您已将对方拉黑，不能预约"); }));
    screenshot("user_page_blacklisted_refusal");
    EXPECT_TRUE(page->kuvoBtn->isEnabled());
    EXPECT_FALSE(page->chatVc);
    EXPECT_TRUE(publishedTexts().empty());
    EXPECT_EQ(stack->topViewController(), page);
    EXPECT_TRUE(sandbox.rideRecord(homeRoute(kBlacklisted).ID.toString()).isEmpty());
}

// Chatting pushes the same chat screen again and sends nothing.
TEST_F(UserPage, ASecondChatPushesTheSameScreen) {
    PersonalDetailViewController* page = openFilled(kWoman, homeRoute(kWoman));
    ASSERT_TRUE(page);
    ASSERT_TRUE(ui().tap(page->chatBtn));
    ui().settle();
    auto* first = dynamic_cast<ChatViewController*>(stack->topViewController());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->targerId(), kWoman);
    stack->pop(false);
    ui().settle();
    ASSERT_TRUE(ui().tap(page->chatBtn));
    ui().settle();
    EXPECT_EQ(stack->topViewController(), first);
    EXPECT_TRUE(publishedTexts().empty());
}

// The routes, evaluations and honours open with the shown user; other rows do nothing.
TEST_F(UserPage, TheUsersListsOpenWithTheUser) {
    PersonalDetailViewController* page = openFilled(kWoman, homeRoute(kWoman));
    ASSERT_TRUE(page);
    page->didSelectRow(page->routeTable, {0, 0});
    for (int row = 0; row < 5; ++row)
        page->didSelectRow(page->personTable, {0, row});
    ui().settle();
    EXPECT_EQ(stack->topViewController(), page);

    ASSERT_TRUE(ui().tap(page->routeBtn));
    ui().settle();
    auto* routes = dynamic_cast<PersonalCommonStrokeController*>(stack->topViewController());
    ASSERT_TRUE(routes);
    ASSERT_TRUE(routes->user());
    EXPECT_EQ(routes->user()->user_id.toString(), kWoman);
    EXPECT_EQ(routes->title(), QStringLiteral("她的行程"));
    stack->pop(false);

    page->showAllComment(page->commentBtn); // below the fold
    ui().settle();
    auto* credit = dynamic_cast<PersonalCreditController*>(stack->topViewController());
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->user.user_id.toString(), kWoman);
    EXPECT_EQ(stack->topViewController()->navigationItem().title, QStringLiteral("她的信用"));
    stack->pop(false);

    page->didSelectRow(page->personTable, {0, 5});
    ui().settle();
    auto* honours = dynamic_cast<PersonalHonorController*>(stack->topViewController());
    ASSERT_TRUE(honours);
    EXPECT_EQ(stack->topViewController()->navigationItem().title, QStringLiteral("她的荣誉"));
}

// The profile rows are touched as a table's rows: a tap greys and selects its row (the
// honours row opens the honours), a drag that starts on a row selects nothing and moves the
// page instead.
TEST_F(UserPage, ATapSelectsAProfileRowAndADragScrollsThePage) {
    PersonalDetailViewController* page = openFilled(kWoman, homeRoute(kWoman));
    ASSERT_TRUE(page);
    page->scrollView->setContentOffset(QPoint(0, 300));
    ui().settle();
    PersonalDetailTable* table = page->personTable;
    const auto rowPoint = [&](int row) { return QPoint(360, row * table->rowHeight() + 22); };
    const auto shade = [&](int row) {
        return table->grab(QRect(rowPoint(row), QSize(1, 1))).toImage().pixelColor(0, 0);
    };
    ASSERT_EQ(shade(1), QColor(Qt::white));

    const int offset = page->scrollView->contentOffset().y();
    ASSERT_TRUE(ui().drag(table, rowPoint(1), rowPoint(1) - QPoint(0, 60)));
    EXPECT_EQ(table->indexPathForSelectedRow().row, -1);
    EXPECT_EQ(shade(1), QColor(Qt::white));
    EXPECT_GT(page->scrollView->contentOffset().y(), offset);
    EXPECT_EQ(stack->topViewController(), page);

    ASSERT_TRUE(ui().drag(table, rowPoint(1), rowPoint(1)));
    EXPECT_EQ(table->indexPathForSelectedRow().row, 1);
    EXPECT_EQ(shade(1), QColor(217, 217, 217));
    EXPECT_EQ(stack->topViewController(), page);

    ASSERT_TRUE(ui().drag(table, rowPoint(5), rowPoint(5)));
    ui().settle();
    EXPECT_TRUE(dynamic_cast<PersonalHonorController*>(stack->topViewController()));
}

// The titles of a user's credit and honours: 我的 on one's own page, else by the gender, 我的 for
// neither.
TEST(OwnerTitle, ByWhoseAndGender) {
    KuvoUserModles::sharedUseInfo().ID = "1";
    struct Case {
        QVariant id;
        QVariant gender;
        const char* title;
    } cases[] = {{"1", "male", "我的信用"},     {"2", "male", "他的信用"},
                 {"2", "female", "她的信用"},   {"2", "", "我的信用"},
                 {"2", QVariant(), "我的信用"}, {1, "female", "我的信用"}};
    for (const Case& c : cases) {
        KuvoUserModles user;
        user.user_id = c.id;
        user.gender = c.gender;
        EXPECT_EQ(kuvo::people::ownerTitle(user, "信用"), QString::fromUtf8(c.title));
    }
    KuvoUserModles::sharedUseInfo() = KuvoUserModles();
}
