/*
 * Drives the launched app through the fixture and checks the app delegate and the base screen
 * classes by what they leave behind in the platform layer: journal entries, registrations, sent
 * share requests and alerts. Tests on the fixture call launch() first and then read that recorded
 * state, usually after letting the event loop settle. Several of these records are shared and grow
 * from one launch to the next, so the tests note a size beforehand or depend on the order of their
 * steps. The date helpers at the end are static and are tested without launching anything.
 */
#include "AppFixture.h"
#include "BaseViewController.h"
#include "Controls.h"
#include "KuvoConfig.h"
#include "ServiceJournal.h"
#include "StartViewController.h"

#include <QDateTime>

using platform::WeChatResponse;
using platform::WeiboResponse;

namespace {
class BaseScreens : public AppFixture {};

// Adds nothing to the base class, so what share() does on it in ScreenshotSharing is the base
// behaviour.
class SecondaryScreen : public BaseViewController {
    KUVO_SCREEN_NAME(SecondaryScreen)
};
} // namespace

TEST_F(BaseScreens, LaunchBringsUpTheServicesInOrder) {
    recordKitCalls();
    platform::Application::setSystemVersion("8.0");
    // Starting above zero makes the launch's reset to 0 a real change.
    platform::Application::setIconBadgeNumber(5);
    // Starts with no delegate, so the "receiver" mark can only appear once this launch has set it.
    QXIM::sharedQXIM().setReceiveMessageDelegate(nullptr);
    // Saved before the launch so that there is a user to restore; the nickname is what the
    // observer below looks for.
    KuvoGlobal::saveUserInfo({{"id", 10001}, {"nick_name", "旧用户"}});
    // Two steps leave no entry of their own: the user file restored and the kit's receive
    // delegate. Each entry notes whether they have happened yet.
    platform::ServiceJournal::reset();
    QStringList seen;
    // The observer holds a reference to `seen`. Declared after the list, this guard is destroyed
    // before it and detaches the observer first, also when a failed ASSERT leaves the test early.
    struct Unobserve {
        ~Unobserve() { platform::ServiceJournal::setObserver(nullptr); }
    } unobserve;
    // Runs at the moment an entry is written, so the marks show the state between two launch
    // steps. "badge 0" before the restore becomes "badge 0 [-]"; an entry written after both
    // silent steps ends in "[user receiver]".
    platform::ServiceJournal::setObserver([&seen](const QString& entry) {
        const bool restored = KuvoUserModles::sharedUseInfo().nick_name == QVariant("旧用户");
        const bool receiving = QXIM::sharedQXIM().receiveMessageDelegate() == AppDelegate::shared();
        seen << QStringLiteral("%1 [%2%3]")
                    .arg(entry, restored ? "user" : "-", receiving ? " receiver" : "");
    });
    launch();
    // The marks place the two silent steps: the user comes back between the badge and the map key,
    // and the delegate is set between the notification settings and the start of analytics.
    const QStringList expected{
        "kit init zqwhvxrbnu514 [-]",
        "badge 0 [-]",
        "map key 7f04e1d8c3a59b26e0f7d4c1b8a6e392 [user]",
        "wechat register wx3d91fa28be4c0a6e [user]",
        "weibo register 6417239154 [user]",
        "weibo debug on [user]",
        "notifications settings 7 [user]",
        "analytics start 3e72f1a9c04d6b2e8a17f3c6 1 [user receiver]",
        "analytics encrypt on [user receiver]",
    };
    // Only the first nine entries are compared; whatever the launch journals after them is left
    // open.
    EXPECT_EQ(seen.mid(0, expected.size()), expected);
    EXPECT_EQ(platform::WeChatClient::shared().appDescription(), "柯沃顺风车");
    EXPECT_EQ(AppDelegate::mapServicesKey(), kuvo::kMapServicesKey);
    EXPECT_EQ(QXIM::sharedQXIM().receiveMessageDelegate(), AppDelegate::shared());
    // From system 8 on, the settings come first and the remote registration follows.
    ASSERT_TRUE(ui().waitFor([&] { return !kit->deviceToken().isEmpty(); }));
    EXPECT_EQ(platform::Application::registrations().value(0).left(8), "settings");
    EXPECT_EQ(kit->deviceToken(), platform::Application::deviceToken());
    EXPECT_TRUE(platform::Analytics::events().contains("start 3e72f1a9c04d6b2e8a17f3c6 1"));

    platform::Application::setSystemVersion("7.1");
    launch();
    EXPECT_EQ(platform::Application::registrations().last(), "types 7");

    // The version reads as the number it begins with: "10.3.2" is from 8 on.
    platform::Application::setSystemVersion("10.3.2");
    // Registrations pile up over launches, so the size taken here marks where the next launch's
    // entries begin. With value(0), a launch that registered nothing gives an empty string and a
    // failed check, not an out-of-range access.
    const qsizetype before = platform::Application::registrations().size();
    launch();
    EXPECT_EQ(platform::Application::registrations().mid(before).value(0), "settings 7");
}

// The system version is read as the floating-point number it begins with: white space, a
// sign, digits and a point with digits on one side at least. Anything else reads as 0, which
// is below 8.
TEST_F(BaseScreens, TheSystemVersionReadsAsTheNumberItBeginsWith) {
    // The first column goes in as the system version. " \t9.1 beta" reads as 9.1 and takes the
    // settings path, while ".9" reads as 0.9 and "beta 9" as 0, so both register by types.
    const struct {
        const char* version;
        bool settingsFirst; // from 8 on
    } cases[] = {
        {"8", true},        {" \t9.1 beta", true},
        {"+8.", true},      {"8abc", true},
        {"7.99", false},    {".9", false},
        {"-9", false},      {"", false},
        {"beta 9", false},  {"+.8", false},
        {"\u00a09", false}, {"\u0669", false}, // another script's digit nine is not a number here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        platform::Application::setSystemVersion(QString::fromUtf8(c.version));
        const qsizetype before = platform::Application::registrations().size();
        launch();
        EXPECT_EQ(platform::Application::registrations().mid(before).value(0),
                  c.settingsFirst ? "settings 7" : "types 7");
    }
}

// All the cases run in one launch and in table order, because the token and user id from the Weibo
// success must outlast the three Weibo responses after it.
TEST_F(BaseScreens, ShareReturnURLsReachTheirHandlers) {
    launch();
    AppDelegate& app = *AppDelegate::shared();
    struct Case {
        const char* name;
        QUrl url;
        const char* title; // nullptr: no alert
        // Compared only when a title is given. An empty message beside a title, as for the unknown
        // Weibo status, means that the alert does come up but without text.
        const char* message;
    } cases[] = {
        {"WeChat success with a text",
         platform::WeChatClient::returnURL(
             kuvo::kWeChatAppId,
             WeChatResponse{WeChatResponse::Kind::SendMessage, 0, QString("ok")}),
         "分享结果", "分享成功"},
        {"WeChat failure with a text",
         platform::WeChatClient::returnURL(
             kuvo::kWeChatAppId,
             WeChatResponse{WeChatResponse::Kind::SendMessage, -2, QString("取消")}),
         "分享结果", "返回信息:取消"},
        {"WeChat success without a text",
         platform::WeChatClient::returnURL(
             kuvo::kWeChatAppId,
             WeChatResponse{WeChatResponse::Kind::SendMessage, 0, std::nullopt}),
         nullptr, ""},
        {"Weibo success",
         platform::WeiboClient::returnURL(
             kuvo::kWeiboAppKey,
             WeiboResponse{
                 WeiboResponse::Kind::SendMessage, 0, {}, QString("wb-token"), QString("wb-user")}),
         "发送结果", "分享成功"},
        {"Weibo cancelled",
         platform::WeiboClient::returnURL(
             kuvo::kWeiboAppKey, WeiboResponse{WeiboResponse::Kind::SendMessage, -1, {}, {}, {}}),
         "发送结果", "已取消发送"},
        {"Weibo unknown status",
         platform::WeiboClient::returnURL(
             kuvo::kWeiboAppKey, WeiboResponse{WeiboResponse::Kind::SendMessage, -6, {}, {}, {}}),
         "发送结果", ""},
        {"Weibo failure with user info",
         platform::WeiboClient::returnURL(
             kuvo::kWeiboAppKey,
             WeiboResponse{WeiboResponse::Kind::SendMessage, -8, {{"reason", "x"}}, {}, {}}),
         "发送结果", "分享失败,{reason = x}"},
        {"another scheme", QUrl("other://send?errCode=0"), nullptr, ""},
    };
    for (const auto& c : cases) {
        // The return value is true for another scheme as well, so it doesn't tell whether a share
        // handler took the URL; the alert does.
        EXPECT_TRUE(app.handleOpenURL(c.url)) << c.name;
        ui().settle();
        EXPECT_EQ(ui().isAlertShown(), c.title != nullptr) << c.name;
        if (c.title) {
            EXPECT_EQ(ui().alertTitle(), QString::fromUtf8(c.title)) << c.name;
            EXPECT_EQ(ui().alertMessage(), QString::fromUtf8(c.message)) << c.name;
            // Closes the alert, otherwise the next case's isAlertShown() would see this one.
            ui().answerAlert(0);
        }
    }
    EXPECT_EQ(app.wbtoken(), "wb-token"); // kept by later responses without one
    EXPECT_EQ(app.wbCurrentUserID(), "wb-user");
}

TEST_F(BaseScreens, ScreenshotSharing) {
    launch();
    auto screen = std::make_shared<SecondaryScreen>();
    // Presented without animation and inside a navigation controller, over the start screen.
    ASSERT_TRUE(shown<StartViewController>()->present(
        std::make_shared<platform::NavigationController>(screen), false));
    ui().settle();
    screen->share();
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertButtons(), (QStringList{"微信好友", "朋友圈", "新浪微博", "取消"}));
    // The index follows the button list above: 1 is the second button, whose request goes out with
    // scene 1.
    ui().answerAlert(1);
    // Stops the test here if nothing was sent, since the next line takes element 0.
    ASSERT_EQ(platform::WeChatClient::shared().sentRequests().size(), 1u);
    const auto& sent = platform::WeChatClient::shared().sentRequests()[0];
    EXPECT_EQ(sent.scene, 1);
    EXPECT_EQ(sent.message.title, "柯沃顺风车");
    EXPECT_EQ(sent.message.thumbnail.size(), QSize(130, 281));
    EXPECT_FALSE(screen->image().isNull());

    screen->share();
    ui().answerAlert(2);
    ASSERT_EQ(platform::WeiboClient::shared().sentRequests().size(), 1u);
    // No Weibo response has been handled in this test, so there is no token to send along.
    EXPECT_TRUE(platform::WeiboClient::shared().sentRequests()[0].accessToken.isEmpty());
    // The value names the base class even though the sharing screen is a SecondaryScreen.
    EXPECT_EQ(platform::WeiboClient::shared().sentRequests()[0].userInfo.value("ShareMessageFrom"),
              QVariant("BaseViewController"));

    screen->share();
    ui().answerAlert(3); // cancel
    // Cancelling sends nothing: both counts stay at the one request made earlier.
    EXPECT_EQ(platform::WeChatClient::shared().sentRequests().size(), 1u);
    EXPECT_EQ(platform::WeiboClient::shared().sentRequests().size(), 1u);
}

TEST_F(BaseScreens, HintAndAlerts) {
    launch();
    auto* start = shown<StartViewController>();
    // With false the hint says that the information doesn't exist and offers no retry, so no
    // callback is needed.
    start->showNotiView(start->view(), false, nullptr);
    ASSERT_TRUE(ui().isShown("sorry，您查看的信息不存在"));
    EXPECT_FALSE(start->hintView()->retryButton()->isVisible());
    int retries = 0;
    // Called while the first hint is still up: the bad-network hint takes its place, and its
    // button runs the callback once per tap.
    start->showNotiView(start->view(), true, [&] { ++retries; });
    EXPECT_FALSE(ui().isShown("sorry，您查看的信息不存在"));
    ASSERT_TRUE(ui().tap("重新加载"));
    EXPECT_EQ(retries, 1);
    screenshot("hint-bad-network");
    start->hiddenNotiView();
    EXPECT_FALSE(ui().isShown("网络无法连接，请检查你的网络"));

    start->showAlterViewWithTitle("温馨提示", "一");
    EXPECT_EQ(ui().alertButtons(), QStringList{"确定"});
    ui().answerAlert(0);
    // The first alert has been answered by now, so the message read next belongs to this call.
    start->showAlterViewWithTitle("温馨提示", "二");
    EXPECT_EQ(ui().alertMessage(), "二");
    ui().answerAlert(0);
}

// The current time is passed in, so the results don't depend on the clock. Days are compared by
// calendar date, not by hours: 00:01 on the 5th is almost 36 hours before noon on the 6th and
// still counts as yesterday, and 00:10 on New Year's Day is tomorrow only 40 minutes ahead. Names
// cover one day back to two days ahead; other dates show month and day, even the same day of
// another year. A time without a day gives an empty string.
TEST(BaseScreenDates, RelativeDayNamesAndComingDates) {
    struct Case {
        QDateTime now;
        const char* time;
        const char* name;
    } cases[] = {
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03-06 23:59", "今天"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03-05 00:01", "昨天"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03-07 07:30", "明天"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03-08 07:30", "后天"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03-11 07:30", "03月11日"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03-04 10:00", "03月04日"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2014-03-06 12:00", "03月06日"},
        // Across the turn of the year, late in the evening.
        {QDateTime(QDate(2015, 12, 31), QTime(23, 30)), "2016-01-01 00:10", "明天"},
        {QDateTime(QDate(2015, 12, 31), QTime(23, 30)), "2016-01-02 08:00", "后天"},
        {QDateTime(QDate(2015, 12, 31), QTime(23, 30)), "2015-12-30 08:00", "昨天"},
        {QDateTime(QDate(2015, 12, 31), QTime(23, 30)), "2016-12-31 23:30", "12月31日"},
        {QDateTime(QDate(2015, 3, 6), QTime(12, 0)), "2015-03", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SuperViewController::compareDate(c.time, c.now), QString::fromUtf8(c.name))
            << c.time << " at " << c.now.toString(Qt::ISODate).toStdString();

    // The count includes the start date, so 4 from 30 December ends on 2 January of the next year.
    EXPECT_EQ(SuperViewController::ontainComingDates("2015-12-30", 4),
              (QStringList{"2015-12-30", "2015-12-31", "2016-01-01", "2016-01-02"}));
    EXPECT_TRUE(SuperViewController::ontainComingDates("2015-12-30", 0).isEmpty());
    // Text that is no date gives an empty list, just as a count of zero does.
    EXPECT_TRUE(SuperViewController::ontainComingDates("next week", 3).isEmpty());
}
