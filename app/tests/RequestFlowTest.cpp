#include "AppFixture.h"
#include "Log.h"
#include "LoginViewController.h"
#include "Overlays.h"
#include "StartViewController.h"
#include "SuperViewController.h"
#include "Values.h"

#include <QLabel>

using testbed::Reply;

namespace {

// A screen that sends whatever request a test gives it and counts its hint's retries.
class Probe : public SuperViewController {
    KUVO_SCREEN_NAME(Probe)
public:
    void showView() override {
        ++retries;
        SuperViewController::showView();
    }
    int retries = 0;
};

// Which of the request's handlers ran, and what was written to the log meanwhile.
struct Outcome {
    QStringList branches; // "success", "refusal", "failure"
    QStringList logged;
};

class RequestFlow : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        launch();
        navigation = std::make_shared<platform::NavigationController>(probe);
        ASSERT_TRUE(shown<StartViewController>()->present(navigation, false));
        ui().settle();
        platform::Log::setSink([this](const QString& line) { outcome.logged << line; });
    }
    void TearDown() override {
        platform::Log::setSink(nullptr);
        AppFixture::TearDown();
    }

    // Sends through the probe's flow; the handlers the test set still run after the
    // branch is noted.
    void send(kuvo::Request request) {
        outcome = {};
        auto note = [this](const char* branch) { outcome.branches << branch; };
        request.onSuccess = [note, then = request.onSuccess](const kuvo::ReplyEnvelope& reply) {
            note("success");
            if (then)
                then(reply);
        };
        request.onRefusal = [note, then = request.onRefusal](const kuvo::ReplyEnvelope& reply) {
            note("refusal");
            if (then)
                then(reply);
        };
        request.onFailure = [note, then = request.onFailure](const platform::HttpError& error) {
            note("failure");
            if (then)
                then(error);
        };
        probe->request(std::move(request));
    }
    // Waits until the request was answered: a branch ran, or the user was sent to log in.
    bool answered() {
        return ui().waitFor(
            [&] { return !outcome.branches.isEmpty() || shown<LoginViewController>() != nullptr; });
    }
    // The spinners laid over the probe's view, its own text overlay aside.
    int spinnersShown() const {
        int shownSpinners = 0;
        for (platform::ProgressHUD* hud : platform::ProgressHUD::allHUDsForView(probe->view()))
            if (hud != probe->progressHUD() && hud->isShowing())
                ++shownSpinners;
        return shownSpinners;
    }
    // The spinners still held by the probe's view, shown or not.
    int spinnersHeld() const {
        return int(platform::ProgressHUD::allHUDsForView(probe->view()).size()) - 1;
    }

    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::shared_ptr<platform::NavigationController> navigation;
    Outcome outcome;
};

QVariantMap messages(const char* errorMsg, const char* errors) {
    return {{"error_msg", QString::fromUtf8(errorMsg)}, {"errors", QString::fromUtf8(errors)}};
}

} // namespace

// Each outcome takes its branch and tells the user the way the request asks.
TEST_F(RequestFlow, OutcomesAndWhatTheUserSees) {
    KuvoGlobal::saveUserInfo({{"id", 7}, {"token", "kept"}});
    KuvoUserModles::sharedUseInfo().token = "kept";
    struct Case {
        const char* name;
        Reply reply;
        std::function<void(kuvo::Request&)> options;
        const char* branch;
        const char* toast;   // shown as a toast, or nullptr
        const char* alert;   // the alert's message, or nullptr for none
        const char* unshown; // a text that must not appear, or nullptr
        bool hint;
        int logLines;
        bool noDataHint = false;
    } cases[] = {
        {"200", Reply::envelope(200, QVariantMap{{"a", 1}}, messages("甲0", "乙0")), nullptr,
         "success", nullptr, nullptr, "甲0", false, 0},
        {"410 taken as a refusal where it does not log in again",
         Reply::envelope(410, {}, messages("甲1", "乙1")),
         [](kuvo::Request& r) {
             r.onExpiry = kuvo::Expiry::AsRefusal;
             r.refusal = kuvo::Notice::Alert;
         },
         "refusal", nullptr, "甲1", "登录信息失效", false, 0},
        {"410 where it only takes the overlay away: no message, no hint, no login",
         Reply::envelope(410, {}, messages("甲11", "乙11")),
         [](kuvo::Request& r) {
             r.onExpiry = kuvo::Expiry::HideOverlay;
             r.hintOnRefusal = true;
         },
         "refusal", nullptr, nullptr, "甲11", false, 0},
        {"another code where 410 only takes the overlay away",
         Reply::envelope(500, {}, messages("甲12", "乙12")),
         [](kuvo::Request& r) { r.onExpiry = kuvo::Expiry::HideOverlay; }, "refusal", "甲12",
         nullptr, nullptr, false, 0},
        {"another code shows \"error_msg\" as a toast",
         Reply::envelope(500, {}, messages("甲2", "乙2")), nullptr, "refusal", "甲2", nullptr,
         "乙2", false, 0},
        {"another code shows \"errors\" where the endpoint uses it",
         Reply::envelope(201, {}, messages("甲3", "乙3")),
         [](kuvo::Request& r) { r.messageKey = "errors"; }, "refusal", "乙3", nullptr, "甲3", false,
         0},
        {"a code as text and a missing code are codes like any other",
         Reply::json(R"({"result_code":"404","error_msg":"甲4"})"), nullptr, "refusal", "甲4",
         nullptr, nullptr, false, 0},
        {"missing code", Reply::json(R"({"info":{"token":"x"},"error_msg":"甲5"})"), nullptr,
         "refusal", "甲5", nullptr, nullptr, false, 0},
        {"a list screen adds the hint with its retry",
         Reply::envelope(500, {}, messages("甲6", "乙6")),
         [](kuvo::Request& r) {
             r.messageKey = "errors";
             r.hintOnRefusal = true;
         },
         "refusal", "乙6", nullptr, nullptr, true, 0},
        {"a record the server would not give: the no-data hint, whose button still retries",
         Reply::envelope(500, {}, messages("甲13", "乙13")),
         [](kuvo::Request& r) {
             r.hintOnRefusal = true;
             r.refusalHintIsNoData = true;
         },
         "refusal", "甲13", nullptr, nullptr, true, 0, true},
        {"an account screen shows the message in an alert",
         Reply::envelope(500, {}, messages("甲7", "乙7")),
         [](kuvo::Request& r) { r.refusal = kuvo::Notice::Alert; }, "refusal", nullptr, "甲7",
         nullptr, false, 0},
        {"a silent refusal", Reply::envelope(500, {}, messages("甲8", "乙8")),
         [](kuvo::Request& r) { r.refusal = kuvo::Notice::Nothing; }, "refusal", nullptr, nullptr,
         "甲8", false, 0},
        {"a failed exchange shows the hint", Reply::json(R"({"result_code":200})", 502),
         [](kuvo::Request& r) { r.hintOnFailure = true; }, "failure", nullptr, nullptr, nullptr,
         true, 1},
        {"a failed exchange with a fixed toast", Reply::json("<html>", 200, "text/html"),
         [](kuvo::Request& r) {
             r.failure = kuvo::Notice::Toast;
             r.failureText = "网络不给力9";
         },
         "failure", "网络不给力9", nullptr, nullptr, false, 1},
        {"a failed exchange with a fixed alert", Reply::reset(),
         [](kuvo::Request& r) {
             r.failure = kuvo::Notice::Alert;
             r.failureText = "请检查网络10";
         },
         "failure", nullptr, "请检查网络10", nullptr, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setDefault("probe/outcome", c.reply);
        kuvo::Request request;
        request.path = "probe/outcome";
        if (c.options)
            c.options(request);
        send(std::move(request));
        ASSERT_TRUE(answered());
        ui().settle();
        EXPECT_EQ(outcome.branches, QStringList{c.branch});
        if (c.toast) {
            EXPECT_TRUE(ui().isShown(QString::fromUtf8(c.toast)));
        }
        EXPECT_EQ(ui().isAlertShown(), c.alert != nullptr);
        if (c.alert) {
            EXPECT_EQ(ui().alertTitle(), "温馨提示");
            EXPECT_EQ(ui().alertMessage(), QString::fromUtf8(c.alert));
            ui().answerAlert(0);
        }
        if (c.unshown) {
            EXPECT_FALSE(ui().isShown(QString::fromUtf8(c.unshown)));
        }
        EXPECT_EQ(probe->hintView()->isVisible(), c.hint);
        if (c.hint) {
            // The default retry is the screen's own showView.
            EXPECT_FALSE(ui().isShown(c.noDataHint ? "重新加载" : "刷新"));
            ASSERT_TRUE(ui().tap(c.noDataHint ? "刷新" : "重新加载"));
            EXPECT_EQ(probe->retries, 1);
            probe->retries = 0;
        }
        probe->hiddenNotiView();
        ASSERT_EQ(outcome.logged.size(), c.logLines);
        if (c.logLines) {
            EXPECT_TRUE(outcome.logged[0].startsWith("Error: ")) << outcome.logged[0].toStdString();
        }
        // Only 410 with re-login touches the login.
        EXPECT_EQ(KuvoUserModles::sharedUseInfo().token, QVariant("kept"));
        EXPECT_FALSE(shown<LoginViewController>());
    }
}

TEST_F(RequestFlow, ExpiredLoginLogsInAgainAndNothingElse) {
    // The toast lives one second: the clock holds still so that a slow machine still sees it.
    platform::Timers::setManual(true);
    KuvoGlobal::saveUserInfo({{"id", 7}, {"token", "old"}});
    KuvoUserModles::sharedUseInfo().token = "old";
    server.script("probe/expired", Reply::envelope(410, {}, messages("甲", "乙")));
    kuvo::Request request;
    request.path = "probe/expired";
    request.hintOnRefusal = true;
    request.hintOnFailure = true;
    send(std::move(request));
    ASSERT_TRUE(answered());
    ui().settle();
    EXPECT_TRUE(outcome.branches.isEmpty());
    ASSERT_TRUE(shown<LoginViewController>());
    EXPECT_EQ(shown<LoginViewController>()->loginType, "reLogin");
    EXPECT_EQ(navigation->viewControllers().size(), 2u); // pushed over the probe
    // The toast goes over the screen that met the 410, now under the login screen.
    bool toasted = false;
    for (const QLabel* label : probe->view()->findChildren<QLabel*>())
        toasted |= label->text() == "登录信息失效";
    EXPECT_TRUE(toasted);
    EXPECT_FALSE(ui().isShown("甲"));
    EXPECT_FALSE(probe->hintView()->isVisible());
    EXPECT_EQ(KuvoGlobal::readUserInfo(), (QVariantMap{{"token", ""}}));
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().token, QVariant(""));
}

TEST_F(RequestFlow, OverlayWhileTheRequestIsOut) {
    struct Case {
        const char* name;
        kuvo::Request::Overlay overlay;
        bool keepsOnSuccess;
        Reply reply;
        bool textShownAfter;
    } cases[] = {
        {"text, 200", kuvo::Request::Overlay::Text, false, Reply::envelope(200), false},
        {"text kept on 200", kuvo::Request::Overlay::Text, true, Reply::envelope(200), true},
        {"text kept on 200 only", kuvo::Request::Overlay::Text, true, Reply::envelope(500), false},
        {"text, failure", kuvo::Request::Overlay::Text, true, Reply::json("", 500), false},
        {"spinner, 200", kuvo::Request::Overlay::Spinner, false, Reply::envelope(200), false},
        {"spinner, failure", kuvo::Request::Overlay::Spinner, false, Reply::reset(), false},
        {"none", kuvo::Request::Overlay::None, false, Reply::envelope(200), false},
        // The screen put its text overlay up itself (a page loading through several requests).
        {"shown by the screen, kept on 200", kuvo::Request::Overlay::ShownByScreen, true,
         Reply::envelope(200), true},
        {"shown by the screen, refused", kuvo::Request::Overlay::ShownByScreen, true,
         Reply::envelope(500), false},
        {"shown by the screen, 410 taking only the overlay away",
         kuvo::Request::Overlay::ShownByScreen, true, Reply::envelope(410), false},
        {"shown by the screen, failure", kuvo::Request::Overlay::ShownByScreen, true,
         Reply::reset(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe->hideHUD();
        ui().settle();
        const bool byScreen = c.overlay == kuvo::Request::Overlay::ShownByScreen;
        if (byScreen)
            probe->showHUDwithStr("加载中..");
        server.setDefault("probe/overlay", c.reply);
        kuvo::Request request;
        request.path = "probe/overlay";
        request.overlay = c.overlay;
        request.overlayText = "加载中..";
        request.keepsOverlayOnSuccess = c.keepsOnSuccess;
        request.refusal = kuvo::Notice::Nothing;
        request.onExpiry = kuvo::Expiry::HideOverlay;
        send(std::move(request));
        // Shown before the request has even reached the server.
        const bool text = c.overlay == kuvo::Request::Overlay::Text || byScreen;
        EXPECT_EQ(probe->progressHUD()->isShowing(), text);
        if (text) {
            EXPECT_TRUE(ui().isShown("加载中.."));
        }
        EXPECT_EQ(spinnersShown(), c.overlay == kuvo::Request::Overlay::Spinner ? 1 : 0);
        ASSERT_TRUE(answered());
        ui().settle();
        EXPECT_EQ(probe->progressHUD()->isShowing(), c.textShownAfter);
        EXPECT_EQ(spinnersShown(), 0);
        // A request's spinner is let go with its reply, not kept hidden until the screen goes.
        EXPECT_EQ(spinnersHeld(), 0);
    }
}

// Two requests out at once, each with its spinner: the first reply takes away its own and
// leaves the second's up until that one is answered.
TEST_F(RequestFlow, EachSpinnerGoesWithItsOwnReply) {
    server.setDefault("probe/first", Reply::envelope(200));
    server.setDefault("probe/second", Reply::envelope(200).after(400));
    int answers = 0;
    for (const char* path : {"probe/second", "probe/first"}) {
        kuvo::Request request;
        request.path = path;
        request.overlay = kuvo::Request::Overlay::Spinner;
        request.onSuccess = [&](const kuvo::ReplyEnvelope&) { ++answers; };
        probe->request(std::move(request));
    }
    EXPECT_EQ(spinnersShown(), 2);
    ASSERT_TRUE(ui().waitFor([&] { return answers == 1; }));
    ui().settle();
    EXPECT_EQ(spinnersShown(), 1);
    ASSERT_TRUE(ui().waitFor([&] { return answers == 2; }));
    ui().settle();
    EXPECT_EQ(spinnersShown(), 0);
    EXPECT_EQ(spinnersHeld(), 0);
}

// A refresh asks for page 0 and a further page for the one after the last that came: a
// further page that fails is asked for again, and a refresh that fails leaves the pager where
// it was, so the rows still shown go on from their last page; the page joins the screen's
// own parameters and the signature covers it.
TEST_F(RequestFlow, PagingWithAPager) {
    kuvo::Pager pager;
    struct Step {
        bool more;
        Reply reply;
        const char* page;  // sent
        const char* after; // the pager's page once answered
    } steps[] = {
        {false, Reply::envelope(200, QVariantList{}), "0", "0"},
        {true, Reply::envelope(200, QVariantList{}), "1", "1"},
        {true, Reply::json("", 500), "2", "1"},
        {true, Reply::envelope(500), "2", "1"},
        {true, Reply::envelope(410), "2", "1"},
        {true, Reply::envelope(200, QVariantList{}), "2", "2"},
        {false, Reply::envelope(500), "0", "2"},
        {false, Reply::json("", 502), "0", "2"},
        {true, Reply::envelope(200, QVariantList{}), "3", "3"},
        {false, Reply::envelope(200, QVariantList{}), "0", "0"},
        {true, Reply::envelope(200, QVariantList{}), "1", "1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.page);
        server.script("route/getList", step.reply);
        kuvo::Request request;
        request.path = "route/getList";
        request.parameters = {{"type", "owner"}, {"page", "99"}};
        request.pager = &pager;
        request.loadsMore = step.more;
        request.refusal = kuvo::Notice::Nothing;
        request.onExpiry = kuvo::Expiry::AsRefusal;
        send(std::move(request));
        ASSERT_TRUE(answered());
        const testbed::RecordedRequest sent = server.lastRequest();
        EXPECT_EQ(sent.form,
                  (QVariantMap{{"type", "owner"}, {"page", step.page}, {"per_page", "10"}}));
        EXPECT_TRUE(sent.signMatched);
        EXPECT_EQ(QString::number(pager.page()), step.after);
    }
}

// "no token" never sends the header; "the current token" sends what the record holds when
// the request leaves: nothing before a login, the empty text after one expired.
TEST_F(RequestFlow, TokenChoices) {
    struct Case {
        const char* name;
        QVariant stored;
        kuvo::Token token;
        bool header;
        QByteArray value;
    } cases[] = {
        {"no token with a stored one", "t-1", kuvo::Token::None, false, {}},
        {"current token", "t-1", kuvo::Token::Current, true, "t-1"},
        {"current token before any login", QVariant(), kuvo::Token::Current, false, {}},
        {"current token after logout", QString(""), kuvo::Token::Current, true, ""},
        {"current token null", platform::nullValue(), kuvo::Token::Current, false, {}},
    };
    server.setDefault("probe/token", Reply::envelope(200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KuvoUserModles::sharedUseInfo().token = c.stored;
        kuvo::Request request;
        request.path = "probe/token";
        request.token = c.token;
        send(std::move(request));
        ASSERT_TRUE(answered());
        EXPECT_EQ(server.lastRequest().hasHeader("TOKEN"), c.header);
        EXPECT_EQ(server.lastRequest().header("TOKEN"), c.value);
    }

    // A multipart request carries the same headers and its file parts.
    KuvoUserModles::sharedUseInfo().token = "t-2";
    kuvo::Request upload;
    upload.path = "probe/token";
    upload.parameters = {{"user_id", "7"}};
    upload.body = [](platform::MultipartFormData& form) {
        form.appendPartWithFileData("png", "avatar_img", "img", "image/png");
    };
    send(std::move(upload));
    ASSERT_TRUE(answered());
    const testbed::RecordedRequest sent = server.lastRequest();
    EXPECT_TRUE(sent.contentType.startsWith("multipart/form-data"));
    EXPECT_EQ(sent.header("TOKEN"), "t-2");
    EXPECT_TRUE(sent.signMatched);
    ASSERT_EQ(sent.files.size(), 1);
    EXPECT_EQ(sent.files[0].field, "avatar_img");
}

// The pending reply holds the screen: it is handled after the screen has left and
// nobody else holds it.
TEST_F(RequestFlow, AReplyReachesAScreenThatHasLeft) {
    server.script("probe/late", Reply::envelope(200).after(300));
    std::weak_ptr<Probe> left = probe;
    bool handled = false;
    kuvo::Request request;
    request.path = "probe/late";
    request.onSuccess = [&](const kuvo::ReplyEnvelope&) { handled = left.lock() != nullptr; };
    send(std::move(request));
    navigation->dismiss(false);
    navigation.reset();
    probe.reset();
    ui().settle();
    ASSERT_TRUE(ui().waitFor([&] { return !outcome.branches.isEmpty(); }));
    EXPECT_TRUE(handled);
    ui().waitFor([&] { return left.expired(); }, 1000);
    EXPECT_TRUE(left.expired()); // and let go once handled
}
