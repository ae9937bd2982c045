/*
 * Checks the services around the app: share clients that take return URLs, analytics that log
 * calls, and application calls such as opening addresses. These record what they are asked, and
 * the tests read the records back. The records live in shared instances and static state that
 * outlast a test, so the tests that read them reset first. Settings changed along the way, such as
 * the version, the environment and the URL handlers, are put back before the test ends.
 */
#include "Services.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace platform;

namespace {
// Turns each response into one line of text, so that a whole delivery can be compared at once.
// Missing optional values read "(none)", but a missing reason is an empty string, which leaves a
// space at the end of the weibo line.
struct Receiver : WeChatDelegate, WeiboDelegate {
    void onResp(const WeChatResponse& r) override {
        got << QStringLiteral("wechat %1 %2 %3")
                   .arg(r.kind == WeChatResponse::Kind::SendMessage ? "send" : "other")
                   .arg(r.errCode)
                   .arg(r.errStr.value_or("(none)"));
    }
    void didReceiveWeiboResponse(const WeiboResponse& r) override {
        // Passing the three strings to a single arg() call fills their places in one pass, so a
        // "%1" inside a token or a reason would not be replaced in turn.
        got << QStringLiteral("weibo %1 %2 %3 %4")
                   .arg(r.statusCode)
                   .arg(r.accessToken.value_or("(none)"), r.userID.value_or("(none)"),
                        r.userInfo.value("reason").toString());
    }
    QStringList got;
};
} // namespace

TEST(ShareClients, ReturnUrlsReachTheClientOfTheirScheme) {
    WeChatClient& wechat = WeChatClient::shared();
    WeiboClient& weibo = WeiboClient::shared();
    // Both clients are shared by the whole process, so an earlier registration must go before new
    // ones are made.
    wechat.reset();
    weibo.reset();
    ASSERT_TRUE(wechat.registerApp("wx3d91fa28be4c0a6e", "柯沃顺风车"));
    ASSERT_TRUE(weibo.registerApp("6417239154"));

    struct Case {
        QString url;
        bool wechatTakes;
        bool weiboTakes;
        QString delivered;
    };
    // A WeChat URL has the app id itself as its scheme, a Weibo one has "wb" before the app key.
    // The host picks the kind, "send" or another, and a "userInfo.reason" item lands under
    // "reason" in userInfo. The last two URLs belong to neither client: one has a foreign scheme,
    // the other the right prefix with a different key.
    const std::vector<Case> cases{
        {"wx3d91fa28be4c0a6e://send?errCode=0&errStr=%E6%88%90%E5%8A%9F", true, false,
         "wechat send 0 成功"},
        {"wx3d91fa28be4c0a6e://send?errCode=-2", true, false, "wechat send -2 (none)"},
        {"wx3d91fa28be4c0a6e://pay?errCode=0", true, false, "wechat other 0 (none)"},
        {"wb6417239154://send?statusCode=0&accessToken=T1&userID=42", false, true,
         "weibo 0 T1 42 "},
        {"wb6417239154://send?statusCode=-8&userInfo.reason=x", false, true,
         "weibo -8 (none) (none) x"},
        {"other://send?errCode=0", false, false, ""},
        {"wb123://send?statusCode=0", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        Receiver receiver;
        // Both clients get every URL and share one receiver, so a URL delivered twice or to the
        // wrong client shows up as an extra line.
        EXPECT_EQ(wechat.handleOpenURL(QUrl(c.url), &receiver), c.wechatTakes);
        EXPECT_EQ(weibo.handleOpenURL(QUrl(c.url), &receiver), c.weiboTakes);
        EXPECT_EQ(receiver.got, c.delivered.isEmpty() ? QStringList() : QStringList{c.delivered});
    }

    // The URLs the stand-ins build for a response route back to the same response.
    Receiver receiver;
    WeiboResponse response;
    response.statusCode = -1;
    response.accessToken = "tok";
    // The status and the token are the only values set, so the user must come back as "(none)" and
    // the reason empty. For WeChat below, the Chinese text has to survive the encoding into the
    // URL and back.
    EXPECT_TRUE(weibo.handleOpenURL(WeiboClient::returnURL("6417239154", response), &receiver));
    WeChatResponse sent;
    sent.errCode = -2;
    sent.errStr = "用户取消";
    EXPECT_TRUE(
        wechat.handleOpenURL(WeChatClient::returnURL("wx3d91fa28be4c0a6e", sent), &receiver));
    EXPECT_EQ(receiver.got, (QStringList{"weibo -1 tok (none) ", "wechat send -2 用户取消"}));
}

TEST(ServiceStandIns, RecordWhatTheyWereAsked) {
    Analytics::reset();
    Analytics::startWithAppKey("3e0244f7b8dbd7aa6f60b8f3", 1);
    Analytics::setEncryptEnabled(true);
    Analytics::beginLogPageView("LoginViewController");
    Analytics::endLogPageView("LoginViewController");
    // The list is compared as a whole, so the order of the calls counts as well as their
    // arguments.
    EXPECT_EQ(Analytics::events(),
              (QStringList{"start 3e0244f7b8dbd7aa6f60b8f3 1", "encrypt on",
                           "begin LoginViewController", "end LoginViewController"}));

    WeChatClient::shared().reset();
    WeChatSendRequest request;
    request.scene = 1;
    request.message.title = "柯沃顺风车";
    WeChatClient::shared().sendRequest(request);
    // Has to be an ASSERT: with an empty list the test must stop here, before the next line reads
    // element 0.
    ASSERT_EQ(WeChatClient::shared().sentRequests().size(), 1u);
    EXPECT_EQ(WeChatClient::shared().sentRequests()[0].scene, 1);
}

TEST(ApplicationServices, OpenedAddressesAreRecordedAndStayOffTheDesktopInTests) {
    Application::reset();
    EXPECT_TRUE(Application::openURL(QUrl("https://apps.example.com/app/id1?l=zh%20cn")));
    // An empty address and one with an unclosed bracket, which QUrl finds invalid, are refused.
    // Neither appears in the record below.
    EXPECT_FALSE(Application::openURL(QUrl()));
    EXPECT_FALSE(Application::openURL(QUrl("http://[broken")));
    EXPECT_EQ(Application::openedURLs(),
              QList<QUrl>{QUrl("https://apps.example.com/app/id1?l=zh%20cn")});
    Application::reset();
    EXPECT_TRUE(Application::openedURLs().isEmpty());
}

TEST(ApplicationServices, TheVersionIsTheBuildsUnlessATestSetsOne) {
    Application::reset();
    // Read before a version is set, so that it can be compared with the value at the end.
    const QString built = Application::version();
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(built).hasMatch())
        << built.toStdString();
    // Two parts instead of three, so it cannot equal the built version, which has just matched the
    // three-part pattern.
    Application::setVersion("1.9");
    EXPECT_EQ(Application::version(), "1.9");
    // An empty value drops the override and brings the built version back.
    Application::setVersion({});
    EXPECT_EQ(Application::version(), built);
}

TEST(ApplicationServices, ThePromotionalPageComesFromTheEnvironment) {
    // qgetenv() returns a null array for a variable that is not set and an empty one for a
    // variable set to nothing. The isNull() check at the end relies on that to restore either case
    // exactly.
    const QByteArray saved = qgetenv("KUVO_PROMO_URL");
    qunsetenv("KUVO_PROMO_URL");
    EXPECT_EQ(Analytics::promotionalPageURL(), QString());
    // The address must come back as written, with its percent-encoding kept.
    qputenv("KUVO_PROMO_URL", "http://127.0.0.1:8080/promo?from=%E9%A6%96%E9%A1%B5");
    EXPECT_EQ(Analytics::promotionalPageURL(),
              "http://127.0.0.1:8080/promo?from=%E9%A6%96%E9%A1%B5");
    if (saved.isNull())
        qunsetenv("KUVO_PROMO_URL");
    else
        qputenv("KUVO_PROMO_URL", saved);
}

TEST(ServiceStandIns, IdleTimerSwitchesAreRecordedAndResetClearsThem) {
    Application::reset();
    EXPECT_FALSE(Application::isIdleTimerDisabled());
    Application::setIdleTimerDisabled(true);
    EXPECT_TRUE(Application::isIdleTimerDisabled());
    Application::setIdleTimerDisabled(false);
    EXPECT_FALSE(Application::isIdleTimerDisabled());
    // The record keeps the switches in order, on and then off, where the current state alone would
    // show just the last one.
    EXPECT_EQ(Application::idleTimerSwitches(), (std::vector<bool>{true, false}));
    Application::reset();
    EXPECT_TRUE(Application::idleTimerSwitches().empty());
}

namespace {
// Stands in for the desktop's handlers of a scheme: counts what reaches it.
class SchemeCatcher : public QObject {
    Q_OBJECT
public:
    int opened = 0;
    // QDesktopServices calls its handler by name through Qt's meta-object system, so the method
    // must be Q_INVOKABLE or a slot, and the class needs Q_OBJECT.
    Q_INVOKABLE void open(const QUrl&) { ++opened; }
};
} // namespace

// Even where addresses go on to the desktop (a real run), a "tel:" address is only recorded.
TEST(ApplicationServices, PhoneAddressesAreRecordedAndNeverDialled) {
    Application::reset();
    SchemeCatcher tel, web;
    QDesktopServices::setUrlHandler("tel", &tel, "open");
    // This second scheme is the control: it must reach its catcher, which proves that addresses
    // are being passed on and that the zero for "tel" means something.
    QDesktopServices::setUrlHandler("kuvotest", &web, "open");
    Application::setOpensURLsOnDesktop(true);
    EXPECT_TRUE(Application::openURL(QUrl("tel://13800138000")));
    EXPECT_TRUE(Application::openURL(QUrl("kuvotest://x")));
    // The switch and the handlers are global, and the handlers point at objects on this test's
    // stack, so all of it is undone before the checks. The EXPECTs above do not leave the test, so
    // these lines are reached even when one fails.
    Application::setOpensURLsOnDesktop(false);
    QDesktopServices::unsetUrlHandler("tel");
    QDesktopServices::unsetUrlHandler("kuvotest");
    EXPECT_EQ(tel.opened, 0);
    EXPECT_EQ(web.opened, 1);
    EXPECT_EQ(Application::openedURLs(),
              (QList<QUrl>{QUrl("tel://13800138000"), QUrl("kuvotest://x")}));
    Application::reset();
}

#include "ServicesTest.moc"
