#include "AppFixture.h"
#include "LoginViewController.h"
#include "NewPsdViewController.h"
#include "NewRegDetailController.h"
#include "NewRegisterViewController.h"
#include "Overlays.h"
#include "StartViewController.h"
#include "Values.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <cmath>

using testbed::Reply;
using testbed::Sandbox;

namespace {
class AccountScreens : public AppFixture {
protected:
    void openLogin() {
        launch();
        ASSERT_TRUE(shown<StartViewController>());
        ASSERT_TRUE(ui().tap("loginButton"));
        ASSERT_TRUE(waitForScreen<LoginViewController>());
    }
    void logIn(const QString& phone, const QString& password) {
        ASSERT_TRUE(ui().type("accountTF", phone));
        ASSERT_TRUE(ui().type("passwordTF", password));
        ASSERT_TRUE(ui().tap("loginButton"));
    }
    // The screen whose request is still out.
    std::weak_ptr<platform::ViewController> asker;
};
} // namespace

TEST_F(AccountScreens, DemoLoginOpensTheShellOnHome) {
    launch();
    screenshot("start");
    EXPECT_TRUE(window()->isStatusBarHidden());
    ASSERT_TRUE(ui().tap("loginButton"));
    ASSERT_TRUE(waitForScreen<LoginViewController>());
    screenshot("login");
    logIn(Sandbox::DemoPhone, Sandbox::DemoPassword);
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    EXPECT_EQ(shell()->selectedIndex(), 2);
    EXPECT_TRUE(ui().isShown("首页"));
    screenshot("shell-home");

    const testbed::RecordedRequest login = requestTo("user/login");
    EXPECT_TRUE(login.signMatched);
    EXPECT_FALSE(login.hasHeader("TOKEN"));
    EXPECT_EQ(login.form.value("phone_number"), QVariant(Sandbox::DemoPhone));
    EXPECT_EQ(login.form.value("password"), QVariant(Sandbox::DemoPassword));
    EXPECT_FALSE(KuvoGlobal::readUserInfo().value("token").toString().isEmpty());
    EXPECT_EQ(KuvoUserModles::sharedUseInfo().nick_name, QVariant("柯沃小助手"));
    EXPECT_TRUE(platform::Analytics::events().contains("begin LoginViewController"));
}

TEST_F(AccountScreens, LoginFailuresShowAlerts) {
    openLogin();
    // Empty fields are sent as they are; the server's message is shown.
    ASSERT_TRUE(ui().tap("loginButton"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertTitle(), "温馨提示");
    EXPECT_EQ(ui().alertMessage(), "手机号或密码错误");
    EXPECT_EQ(requestTo("user/login").form.value("phone_number"), QVariant(""));
    ASSERT_TRUE(ui().answerAlert("确定"));

    // Any failure of the exchange itself gets the fixed text.
    server.script("user/login", Reply::json("<html>busy</html>", 502, "text/html"));
    logIn(Sandbox::DemoPhone, Sandbox::DemoPassword);
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "登录失败请重新登录！");
    ui().answerAlert(0);
    EXPECT_FALSE(shell());
}

TEST_F(AccountScreens, NicknameDecidesWhereLoginGoes) {
    struct Case {
        const char* name;
        QVariantMap info;
        bool opensShell;
    } cases[] = {
        {"nickname null",
         {{"id", 50}, {"token", "t"}, {"nick_name", QVariant::fromValue(nullptr)}},
         false},
        {"nickname empty", {{"id", 51}, {"token", "t"}, {"nick_name", ""}}, true},
        // Another user than the one in memory: the old nickname must not count.
        {"another user without nickname", {{"id", 99}, {"token", "t"}}, false},
    };
    for (const auto& c : cases) {
        QFile::remove(KuvoGlobal::getPath("UserInfo"));
        openLogin();
        KuvoUserModles::sharedUseInfo().setValuesForKeysWithDictionary(
            {{"id", 7}, {"nick_name", "Old"}});
        server.script("user/login", Reply::envelope(200, c.info));
        logIn("13900000000", "x");
        if (c.opensShell)
            EXPECT_TRUE(ui().waitFor([&] { return shell() != nullptr; })) << c.name;
        else
            EXPECT_TRUE(waitForScreen<NewRegDetailController>()) << c.name;
    }
}

TEST_F(AccountScreens, RegistrationWithCodeAndDetails) {
    launch();
    ASSERT_TRUE(ui().tap("registerButton"));
    ASSERT_TRUE(waitForScreen<NewRegisterViewController>());
    auto* screen = shown<NewRegisterViewController>();
    EXPECT_TRUE(screen->isSelect);

    // The number must have 11 characters before a code is asked for.
    ASSERT_TRUE(ui().type("regPhoneNumTF", "1391234567"));
    ASSERT_TRUE(ui().tap("regGetCode"));
    ASSERT_TRUE(ui().isAlertShown());
    EXPECT_EQ(ui().alertMessage(), "请填写正确的手机号码");
    ui().answerAlert(0);
    EXPECT_TRUE(server.requests().isEmpty());

    platform::Timers::setManual(true);
    ASSERT_TRUE(ui().type("regPhoneNumTF", "8"));
    ASSERT_TRUE(ui().tap("regGetCode"));
    EXPECT_EQ(screen->regGetCode->currentTitle(), "30秒");
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "验证码已发送，请您注意查收");
    ui().answerAlert(0);
    platform::Timers::advance(29000);
    EXPECT_EQ(screen->regGetCode->currentTitle(), "1秒");
    platform::Timers::advance(1000);
    EXPECT_EQ(screen->regGetCode->currentTitle(), "获取验证码");
    platform::Timers::setManual(false);

    // Checks in order: the agreement first, then the two passwords.
    ASSERT_TRUE(ui().type("regNewPsdTF", "secret1"));
    ASSERT_TRUE(ui().type("regPsdAgainTF", "secret2"));
    ASSERT_TRUE(ui().tap("selectLineView"));
    ASSERT_TRUE(ui().tap("regNew"));
    EXPECT_EQ(ui().alertMessage(), "请阅读用户协议并点击确定");
    ui().answerAlert(0);
    ASSERT_TRUE(ui().tap("selectLineView"));
    ASSERT_TRUE(ui().tap("regNew"));
    EXPECT_EQ(ui().alertMessage(), "请输入两次相同的密码");
    ui().answerAlert(0);
    screenshot("register");

    screen->regPsdAgainTF->clear();
    ASSERT_TRUE(ui().type("regPsdAgainTF", "secret1"));
    ASSERT_TRUE(ui().type("regCodeTF", sandbox.passcodeFor("13912345678")));
    ASSERT_TRUE(ui().tap("regNew"));
    ASSERT_TRUE(waitForScreen<NewRegDetailController>());
    const testbed::RecordedRequest registration = requestTo("user/register");
    EXPECT_EQ(registration.form.value("source"), QVariant("ios"));
    EXPECT_FALSE(registration.hasHeader("TOKEN"));
    const QString token = KuvoUserModles::sharedUseInfo().token.toString();
    EXPECT_FALSE(token.isEmpty());

    // The details: the three choices are asked for in order. The choice buttons go by
    // their tags: 2100 man, 2200 woman, 2300 car owner, 2400 passenger.
    auto* details = shown<NewRegDetailController>();
    EXPECT_EQ(details->datePicker->date(), QDate(1990, 1, 1));
    ASSERT_TRUE(ui().tap("next"));
    EXPECT_TRUE(ui().isShown("请选择生日！"));
    ASSERT_TRUE(ui().tap("selectBirth"));
    ASSERT_TRUE(ui().tap("confirmDate"));
    EXPECT_EQ(details->birthDate->text(), "1990-01-01");
    ASSERT_TRUE(ui().waitFor([&] { return !ui().isShown("请选择生日！"); }));
    ASSERT_TRUE(ui().tap("next"));
    EXPECT_TRUE(ui().isShown("请选择性别！"));
    ASSERT_TRUE(ui().tap("2100"));
    ASSERT_TRUE(ui().tap("2200"));
    EXPECT_TRUE(details->isSelectWoman);
    EXPECT_FALSE(details->isSelectMan);
    EXPECT_TRUE(details->isGender);
    ASSERT_TRUE(ui().tap("2200"));
    EXPECT_FALSE(details->isGender);
    ASSERT_TRUE(ui().tap("2100"));
    ASSERT_TRUE(ui().waitFor([&] { return !ui().isShown("请选择性别！"); }));
    ASSERT_TRUE(ui().tap("next"));
    EXPECT_TRUE(ui().isShown("请选择身份！"));
    ASSERT_TRUE(ui().tap("2300"));

    // The nickname is checked when its editing ends, with the login token.
    ASSERT_TRUE(ui().type("nickNameTF", "柯沃小助手"));
    ASSERT_TRUE(ui().type("kuvoNumTF", "10086"));
    ASSERT_TRUE(waitForRequest("user_info/isExistNickName"));
    ASSERT_TRUE(ui().waitFor([&] { return details->isAccountView->isVisible(); }));
    EXPECT_EQ(requestTo("user_info/isExistNickName").header("TOKEN"), token.toUtf8());
    screenshot("register-details");

    // A taken nickname does not block the save.
    ASSERT_TRUE(ui().waitFor([&] { return !ui().isShown("请选择身份！"); }));
    ASSERT_TRUE(ui().tap("next"));
    ASSERT_TRUE(ui().waitFor([&] { return shell() != nullptr; }));
    const testbed::RecordedRequest save = requestTo("user_info/save");
    EXPECT_TRUE(save.signMatched);
    EXPECT_EQ(save.form.value("gender"), QVariant("male"));
    EXPECT_EQ(save.form.value("role"), QVariant("owner"));
    EXPECT_EQ(save.form.value("birthday"), QVariant("1990-01-01"));
    EXPECT_EQ(save.form.value("inviter_id"), QVariant("10086"));
    EXPECT_EQ(save.form.value("user_id").toString(),
              testbed::Sandbox::userId(sandbox.accounts().value("13912345678")));
    ASSERT_EQ(save.files.size(), 1);
    EXPECT_EQ(save.files[0].field, "avatar_img");
    EXPECT_EQ(save.files[0].fileName, "img");
    EXPECT_EQ(save.files[0].mimeType, "image/png");
    EXPECT_TRUE(save.files[0].data.startsWith("\x89PNG"));
}

TEST_F(AccountScreens, PasswordReset) {
    openLogin();
    ASSERT_TRUE(ui().tap("forgetPassword"));
    ASSERT_TRUE(waitForScreen<NewPsdViewController>());
    auto* screen = shown<NewPsdViewController>();
    EXPECT_TRUE(dynamic_cast<platform::NavigationController*>(top())); // within "loginNav"

    // The number never holds more than 11 characters.
    ASSERT_TRUE(ui().type("phoneNumTF", "139876543210"));
    EXPECT_EQ(screen->phoneNumTF->text(), "13987654321");
    screen->phoneNumTF->setCursorPosition(0);
    screen->phoneNumTF->replaceRange({0, 0}, "9");
    EXPECT_EQ(screen->phoneNumTF->text(), "13987654321");
    screen->phoneNumTF->replaceRange({9, 2}, "123");
    EXPECT_EQ(screen->phoneNumTF->text(), "13987654312");
    screen->phoneNumTF->replaceRange({9, 2}, "21");

    platform::Timers::setManual(true);
    ASSERT_TRUE(ui().tap("resetPsdBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "验证码已发送，请您注意查收");
    ui().answerAlert(0);
    ASSERT_TRUE(ui().type("verificationCodeTF", "000000"));
    ASSERT_TRUE(ui().type("psdNewTF", "new-pass"));
    ASSERT_TRUE(ui().type("againPsdTF", "new-pass"));
    screenshot("password-reset");

    // The sandbox knows no such number: any refusal reads "发生错误".
    ASSERT_TRUE(ui().tap("resetPsd"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "发生错误");
    ui().answerAlert(0);

    // The demo account with the right code.
    screen->phoneNumTF->clear();
    ASSERT_TRUE(ui().type("phoneNumTF", Sandbox::DemoPhone));
    ASSERT_TRUE(ui().tap("resetPsdBtn"));
    EXPECT_TRUE(
        sandbox.passcodeFor(Sandbox::DemoPhone).isEmpty()); // still counting down: no request
    platform::Timers::advance(30000);
    ASSERT_TRUE(ui().tap("resetPsdBtn"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    ui().answerAlert(0);
    screen->verificationCodeTF->setText(sandbox.passcodeFor(Sandbox::DemoPhone));
    ASSERT_TRUE(ui().tap("resetPsd"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
    EXPECT_EQ(ui().alertMessage(), "密码更改成功");
    ui().answerAlert(0);
    EXPECT_EQ(screen->psdNewTF->text(), "new-pass"); // the form stays filled in
    EXPECT_EQ(sandbox.accounts().value(Sandbox::DemoPhone).password, "new-pass");
}

TEST_F(AccountScreens, ATapBesideTheFieldsClosesTheKeyboard) {
    openLogin();
    ASSERT_TRUE(ui().type("accountTF", "138"));
    EXPECT_TRUE(platform::Keyboard::isShown());
    ASSERT_TRUE(ui().tap("carImage"));
    EXPECT_FALSE(platform::Keyboard::isShown()) << "login";

    // A tap (not a drag) inside a scrolling form reaches the screen too.
    ASSERT_TRUE(ui().tap("registerNew"));
    ASSERT_TRUE(waitForScreen<NewRegisterViewController>());
    ASSERT_TRUE(ui().type("regPhoneNumTF", "139"));
    EXPECT_TRUE(platform::Keyboard::isShown());
    ASSERT_TRUE(ui().tap("registerHint"));
    EXPECT_FALSE(platform::Keyboard::isShown()) << "registration";
}

namespace {
// Overlays still shown over a screen's view: its own and any spinner.
int overlaysShown(platform::ViewController* screen) {
    int count = 0;
    for (platform::ProgressHUD* hud : platform::ProgressHUD::allHUDsForView(screen->view()))
        if (hud->isShowing())
            ++count;
    return count;
}
} // namespace

// A registration answered with any code but 200 shows the server's message and leaves the
// user file and the current user as they were: 410 is no different. A failed exchange
// leaves only the hint.
TEST_F(AccountScreens, RefusedRegistrationLeavesTheUserFileAsItWas) {
    KuvoGlobal::saveUserInfo({{"id", 5}, {"nick_name", "甲"}}); // no token: the start screen stays
    const QVariantMap before = KuvoGlobal::readUserInfo();
    launch();
    ASSERT_TRUE(ui().tap("registerButton"));
    ASSERT_TRUE(waitForScreen<NewRegisterViewController>());
    auto* screen = shown<NewRegisterViewController>();
    ASSERT_TRUE(ui().type("regPhoneNumTF", "13912345678"));
    ASSERT_TRUE(ui().type("regCodeTF", "123456"));
    ASSERT_TRUE(ui().type("regNewPsdTF", "pw"));
    ASSERT_TRUE(ui().type("regPsdAgainTF", "pw"));
    const QVariantMap newUser{{"id", 77}, {"token", "new"}, {"nick_name", "乙"}};
    struct Case {
        const char* name;
        Reply reply;
        const char* message; // the alert's text; nullptr: the bad-network hint instead
    } cases[] = {
        {"410", Reply::envelope(410, newUser, {{"error_msg", "登录已过期"}}), "登录已过期"},
        {"500 with a user", Reply::envelope(500, newUser, {{"error_msg", "验证码错误"}}),
         "验证码错误"},
        {"code as text",
         Reply::json(
             R"({"result_code":"201","info":{"id":77,"token":"new"},"error_msg":"已注册"})"),
         "已注册"},
        {"missing code", Reply::json(R"({"info":{"id":77,"token":"new"}})"), ""},
        {"failed exchange", Reply::json(R"({"result_code":200,"info":{"token":"new"}})", 502),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("user/register", c.reply);
        ASSERT_TRUE(ui().tap("regNew"));
        if (c.message) {
            ASSERT_TRUE(ui().waitFor([&] { return ui().isAlertShown(); }));
            EXPECT_EQ(ui().alertTitle(), "温馨提示");
            EXPECT_EQ(ui().alertMessage(), QString::fromUtf8(c.message));
            ui().answerAlert(0);
        } else {
            ASSERT_TRUE(ui().waitFor([&] { return screen->hintView()->isVisible(); }));
            EXPECT_FALSE(ui().isAlertShown());
            screen->hiddenNotiView();
        }
        EXPECT_EQ(overlaysShown(screen), 0);
        EXPECT_EQ(KuvoGlobal::readUserInfo(), before);
        EXPECT_TRUE(platform::isAbsent(KuvoUserModles::sharedUseInfo().token));
        EXPECT_EQ(KuvoUserModles::sharedUseInfo().nick_name, QVariant("甲"));
        EXPECT_EQ(shown<NewRegisterViewController>(), screen);
    }
}

// A refused save says why when the server gives a reason, and only then; 410 is no
// different and logs nobody out. The form stays as it was and nothing is saved.
TEST_F(AccountScreens, RefusedDetailsSaveShowsTheServersReason) {
    openLogin();
    server.script("user/login", Reply::envelope(200, QVariantMap{{"id", 50}, {"token", "t"}}));
    logIn("13900000000", "x");
    ASSERT_TRUE(waitForScreen<NewRegDetailController>());
    auto* details = shown<NewRegDetailController>();
    ASSERT_TRUE(ui().tap("selectBirth"));
    ASSERT_TRUE(ui().tap("confirmDate"));
    ASSERT_TRUE(ui().tap("2100"));
    ASSERT_TRUE(ui().tap("2300"));
    const QVariantMap before = KuvoGlobal::readUserInfo();
    struct Case {
        const char* name;
        Reply reply;
        const char* alert; // nullptr: no alert
        bool hint;
    } cases[] = {
        {"refused with a reason", Reply::envelope(500, {}, {{"error_msg", "昵称含有敏感词"}}),
         "昵称含有敏感词", false},
        {"410 with a reason", Reply::envelope(410, {}, {{"error_msg", "登录已过期"}}), "登录已过期",
         false},
        {"refused without a reason", Reply::envelope(500), nullptr, false},
        {"refused with an empty reason", Reply::envelope(500, {}, {{"error_msg", ""}}), nullptr,
         false},
        {"reason under another key", Reply::envelope(500, {}, {{"errors", "别处"}}), nullptr,
         false},
        {"failed exchange", Reply::json("", 502), nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Held, so the spinner is seen before the answer ends it.
        server.script("user_info/save", Reply(c.reply).held());
        ASSERT_TRUE(ui().tap("next"));
        ASSERT_TRUE(ui().waitFor([&] { return server.heldCount() == 1; }));
        EXPECT_EQ(overlaysShown(details), 1); // the spinner while the save is out
        server.releaseHeld();
        ASSERT_TRUE(waitForRequest("user_info/save"));
        ASSERT_TRUE(ui().waitFor([&] { return overlaysShown(details) == 0; }));
        ui().settle();
        EXPECT_EQ(ui().isAlertShown(), c.alert != nullptr);
        if (c.alert) {
            EXPECT_EQ(ui().alertTitle(), "温馨提示");
            EXPECT_EQ(ui().alertMessage(), QString::fromUtf8(c.alert));
            if (&c == &cases[0])
                screenshot("register-details-refused");
            ui().answerAlert(0);
        }
        EXPECT_EQ(details->hintView()->isVisible(), c.hint);
        details->hiddenNotiView();
        EXPECT_FALSE(shell());
        EXPECT_EQ(shown<NewRegDetailController>(), details);
        EXPECT_EQ(KuvoGlobal::readUserInfo(), before);
        EXPECT_EQ(KuvoUserModles::sharedUseInfo().token, QVariant("t"));
    }
}

// A reply that arrives after its screen's whole stack was closed and freed: the callback
// holds the screen, whose widgets must still be its own. The reply is handled unseen (the
// overlay hides, nothing crashes, nothing shows), then the screen goes with its callback.
TEST_F(AccountScreens, ALateReplyReachesAScreenWhoseStackWasClosed) {
    struct Case {
        const char* name;
        const char* path; // answered late
        std::function<void()> leave;
    } cases[] = {
        {"registration: 获取验证码, 返回", "passcode/send",
         [this] {
             ASSERT_TRUE(ui().tap("registerButton"));
             ASSERT_TRUE(waitForScreen<NewRegisterViewController>());
             ASSERT_TRUE(ui().type("regPhoneNumTF", "13912345678"));
             ASSERT_TRUE(ui().tap("regGetCode"));
             EXPECT_TRUE(ui().isShown("获取验证码.."));
             asker = shown<NewRegisterViewController>()->sharedFromThis();
             ASSERT_TRUE(ui().tap("goBack"));
         }},
        {"reset: 重设密码, 返回, 返回", "user/forgetPassword",
         [this] {
             ASSERT_TRUE(ui().tap("loginButton"));
             ASSERT_TRUE(waitForScreen<LoginViewController>());
             ASSERT_TRUE(ui().tap("forgetPassword"));
             ASSERT_TRUE(waitForScreen<NewPsdViewController>());
             ASSERT_TRUE(ui().tap("resetPsd"));
             asker = shown<NewPsdViewController>()->sharedFromThis();
             ASSERT_TRUE(ui().tap("goBack"));
             ASSERT_TRUE(waitForScreen<LoginViewController>());
             ASSERT_TRUE(ui().tap("back"));
         }},
        {"details: a nickname, 返回, 返回", "user_info/isExistNickName",
         [this] {
             server.script(
                 "user/login",
                 Reply::envelope(200, QVariantMap{{"id", 52},
                                                  {"token", "t"},
                                                  {"nick_name", QVariant::fromValue(nullptr)}}));
             ASSERT_TRUE(ui().tap("loginButton"));
             ASSERT_TRUE(waitForScreen<LoginViewController>());
             logIn("13900000000", "x");
             ASSERT_TRUE(waitForScreen<NewRegDetailController>());
             ASSERT_TRUE(ui().type("nickNameTF", "新昵称"));
             asker = shown<NewRegDetailController>()->sharedFromThis();
             ASSERT_TRUE(ui().tap("goBack")); // editing ends: the check goes out
             ASSERT_TRUE(waitForScreen<LoginViewController>());
             ASSERT_TRUE(ui().tap("back"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(KuvoGlobal::getPath("UserInfo"));
        launch();
        ASSERT_TRUE(shown<StartViewController>());
        server.script(c.path, Reply::envelope(200, {}, {{"error_msg", "late"}}).after(600));
        c.leave();
        ASSERT_TRUE(waitForRequest(c.path));
        ui().settle();
        {
            auto left = asker.lock();
            ASSERT_TRUE(left) << "the reply came before the stack was closed";
            ASSERT_FALSE(left->isShown());
        }
        platform::ViewController* onTop = top();
        // The reply is handled once it arrives; then the screen goes with its callback.
        EXPECT_TRUE(ui().waitFor([&] { return asker.expired(); }));
        ui().settle();
        EXPECT_EQ(top(), onTop);
        EXPECT_FALSE(ui().isAlertShown()); // nothing shows from a screen no longer shown
        server.clearRequests();
    }
}

// The lift belongs to editing: back from reset, registration or details the login screen is
// in its place, no field focused, its title clear of the status bar.
TEST_F(AccountScreens, TheLoginScreenComesBackInItsPlace) {
    struct Case {
        const char* name;
        std::function<void()> goAndComeBack;
    } cases[] = {
        {"reset",
         [this] {
             ASSERT_TRUE(ui().tap("forgetPassword"));
             ASSERT_TRUE(waitForScreen<NewPsdViewController>());
             ASSERT_TRUE(ui().type("phoneNumTF", "139"));
             ASSERT_TRUE(ui().tap("goBack"));
         }},
        {"registration",
         [this] {
             ASSERT_TRUE(ui().tap("registerNew"));
             ASSERT_TRUE(waitForScreen<NewRegisterViewController>());
             ASSERT_TRUE(ui().type("regPhoneNumTF", "139"));
             ASSERT_TRUE(ui().tap("goBack"));
         }},
        {"details",
         [this] {
             server.script(
                 "user/login",
                 Reply::envelope(200, QVariantMap{{"id", 53},
                                                  {"token", "t"},
                                                  {"nick_name", QVariant::fromValue(nullptr)}}));
             ASSERT_TRUE(ui().tap("loginButton"));
             ASSERT_TRUE(waitForScreen<NewRegDetailController>());
             ASSERT_TRUE(ui().type("nickNameTF", "柯"));
             ASSERT_TRUE(ui().tap("goBack"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(KuvoGlobal::getPath("UserInfo"));
        openLogin();
        auto* login = shown<LoginViewController>();
        ASSERT_TRUE(ui().type("accountTF", "138"));
        ASSERT_LT(login->view()->y(), 0); // lifted while editing
        c.goAndComeBack();
        ASSERT_TRUE(waitForScreen<LoginViewController>());
        ASSERT_EQ(shown<LoginViewController>(), login);
        ui().settle();
        EXPECT_EQ(login->view()->pos(), QPoint(0, 0));
        QWidget* focused = QApplication::focusWidget();
        EXPECT_FALSE(focused && login->view()->isAncestorOf(focused));
        EXPECT_FALSE(platform::Keyboard::isShown());
        QWidget* title = ui().find("loginTitle");
        ASSERT_TRUE(title);
        EXPECT_GE(title->mapTo(window(), QPoint(0, 0)).y(), platform::Window::kStatusBarHeight);
    }
}

// Going on to the password as a user does: a tap on the number field lifts the screen, and
// the next tap goes where the password field stood before. It edits the password at once;
// a press beside the fields still brings the screen down.
TEST_F(AccountScreens, ThePasswordTakesTheTapWhereItStoodBeforeTheLift) {
    openLogin();
    auto* login = shown<LoginViewController>();
    const QPoint password = login->passwordTF->mapTo(window(), login->passwordTF->rect().center());
    ASSERT_TRUE(ui().type("accountTF", "13800138000"));
    ASSERT_LT(login->view()->y(), 0);
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, password);
    ui().settle();
    EXPECT_EQ(QApplication::focusWidget(), login->passwordTF);
    EXPECT_LT(login->view()->y(), 0);
    for (const QChar c : QStringLiteral("kuvo2026"))
        QTest::keyClick(login->passwordTF, c.toLatin1());
    EXPECT_EQ(login->passwordTF->text(), "kuvo2026");
    EXPECT_EQ(login->accountTF->text(), "13800138000");

    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(195, 700));
    ui().settle();
    EXPECT_TRUE(ui().waitFor([&] { return login->view()->pos() == QPoint(0, 0); }));
    QWidget* focused = QApplication::focusWidget();
    EXPECT_FALSE(focused && login->view()->isAncestorOf(focused));
}

// Lifted for either field, the screen keeps its title below the status bar, and the fields
// and the login button above the keyboard.
TEST_F(AccountScreens, TheLiftedLoginKeepsItsTitleInSight) {
    openLogin();
    auto* login = shown<LoginViewController>();
    for (const char* field : {"accountTF", "passwordTF"}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(ui().type(field, "1"));
        ui().settle();
        EXPECT_LT(login->view()->y(), 0);
        QWidget* title = ui().find("loginTitle");
        ASSERT_TRUE(title);
        EXPECT_GE(title->mapTo(window(), QPoint(0, 0)).y(), platform::Window::kStatusBarHeight);
        const int keyboardTop = platform::Window::kHeight - platform::Keyboard::kHeight;
        for (const char* control : {"accountTF", "passwordTF", "loginButton"}) {
            QWidget* shown = ui().find(control);
            ASSERT_TRUE(shown);
            EXPECT_LE(shown->mapTo(window(), QPoint(0, shown->height())).y(), keyboardTop)
                << control;
        }
    }
}

// Under a screen lifted above the keyboard the window shows the screen's own colour.
TEST_F(AccountScreens, NoBlackBandUnderALiftedScreen) {
    openLogin();
    auto* login = shown<LoginViewController>();
    ASSERT_TRUE(ui().type("passwordTF", "x"));
    ASSERT_LT(login->view()->y(), 0);
    screenshot("login-lifted");
    // The keyboard's picture stands over the band; under it, the window's own paint.
    QWidget* keyboard = window()->findChild<QWidget*>("keyboard", Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(keyboard && keyboard->isVisible());
    EXPECT_EQ(window()->grab().toImage().pixelColor(195, platform::Window::kHeight - 2),
              QColor(209, 212, 217));
    keyboard->hide();
    const QImage shot = window()->grab().toImage();
    const QColor expected = login->view()->palette().color(login->view()->backgroundRole());
    // The band the lift uncovers, at its top and at its foot.
    for (int y : {platform::Window::kHeight + login->view()->y(), platform::Window::kHeight - 2})
        EXPECT_EQ(shot.pixelColor(195, y), expected) << y;
}

namespace {
double luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The contrast of a control's text as drawn in the window: the ground is read at the middle of
// the control's top edge, the text is the drawn pixel of its middle band furthest from it.
double drawnContrast(platform::Window* window, QWidget* control) {
    const QImage shot =
        window->grab().toImage().copy(QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
    const QColor ground = shot.pixelColor(shot.width() / 2, 4);
    double best = 1;
    for (int y = shot.height() / 4; y < shot.height() * 3 / 4; ++y)
        for (int x = 0; x < shot.width(); ++x)
            best = std::max(best, contrast(ground, shot.pixelColor(x, y)));
    return best;
}
} // namespace

// Texts in colours of our own choosing stand out from what is behind them by 4.5:1 at least.
TEST_F(AccountScreens, TextsStandOutFromTheirGround) {
    const struct Screen {
        const char* name;
        const char* opener; // tapped to reach it from the one before
        QStringList controls;
    } screens[] = {
        {"start",
         nullptr,
         {"loginButton", "registerButton", "lookAroundButton", "appName", "slogan"}},
        {"login",
         "loginButton",
         {"loginTitle", "accountTF", "loginButton", "forgetPassword", "registerNew"}},
        {"registration", "registerNew", {"registerHint", "regGetCode", "agreementText", "regNew"}},
    };
    launch();
    for (const auto& screen : screens) {
        SCOPED_TRACE(screen.name);
        if (screen.opener) {
            ASSERT_TRUE(ui().tap(screen.opener));
        }
        ui().settle();
        for (const QString& name : screen.controls) {
            QWidget* control = ui().find(name);
            ASSERT_TRUE(control) << name.toStdString();
            EXPECT_GE(drawnContrast(window(), control), 4.5) << name.toStdString();
        }
    }
}

// In the details, which of 男/女 and of 车主/乘客 is chosen reads at a glance: the chosen one's
// ground stands out from the other's, and its title from its own ground.
TEST_F(AccountScreens, TheChosenGenderAndRoleStandOut) {
    openLogin();
    server.script("user/login", Reply::envelope(200, QVariantMap{{"id", 50}, {"token", "t"}}));
    logIn("13900000000", "x");
    ASSERT_TRUE(waitForScreen<NewRegDetailController>());
    const struct {
        const char *chosen, *other;
    } pairs[] = {{"2100", "2200"}, {"2200", "2100"}, {"2300", "2400"}, {"2400", "2300"}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.chosen);
        ASSERT_TRUE(ui().tap(pair.chosen));
        ui().settle();
        auto* chosen = qobject_cast<platform::Button*>(ui().find(pair.chosen));
        auto* other = qobject_cast<platform::Button*>(ui().find(pair.other));
        ASSERT_TRUE(chosen && other);
        ASSERT_TRUE(chosen->isSelected());
        ASSERT_FALSE(other->isSelected());
        const QImage shot = window()->grab().toImage();
        const auto ground = [&](QWidget* button) { // beside the title, inside the border
            return shot.pixelColor(button->mapTo(window(), QPoint(12, button->height() / 2)));
        };
        EXPECT_GE(contrast(ground(chosen), ground(other)), 3.0);
        EXPECT_GE(drawnContrast(window(), chosen), 4.5);
        EXPECT_GE(drawnContrast(window(), other), 4.5);
    }
}

// The avatar comes from the in-app album (the sample photos when the pictures folder holds
// none) through the square crop step, never a desktop dialog.
TEST_F(AccountScreens, TheAvatarIsPickedFromTheAlbumAndCropped) {
    QTemporaryDir noPictures;
    platform::ImagePickerController::setAlbumFolders(noPictures.path(), ":/samples");
    server.script("user/login",
                  Reply::envelope(200, QVariantMap{{"id", 54},
                                                   {"token", "t"},
                                                   {"nick_name", QVariant::fromValue(nullptr)}}));
    openLogin();
    logIn("13900000000", "x");
    ASSERT_TRUE(waitForScreen<NewRegDetailController>());
    auto* details = shown<NewRegDetailController>();
    ASSERT_TRUE(ui().tap("selectImage"));
    ASSERT_TRUE(ui().isAlertShown());
    ASSERT_TRUE(ui().answerAlert("相册"));
    ASSERT_TRUE(ui().waitFor([&] { return ui().isShown("albumPhoto3"); }));
    EXPECT_FALSE(ui().isShown("albumPhoto4")); // the four samples
    screenshot("picker-album");
    ASSERT_TRUE(ui().tap("albumPhoto0"));
    ASSERT_TRUE(ui().isShown("选取"));
    screenshot("picker-crop");
    auto* crop = ui().find("cropView");
    ASSERT_TRUE(crop);
    ASSERT_TRUE(ui().scroll(crop, 1));
    ASSERT_TRUE(ui().tap("选取"));
    ASSERT_TRUE(waitForScreen<NewRegDetailController>());
    EXPECT_FALSE(details->userImage.isNull());
    EXPECT_EQ(details->userImage.width(), details->userImage.height());
    screenshot("register-details-avatar");
    platform::ImagePickerController::setAlbumFolders(QString(), QString());
}

// Right after the phone number, a tap on the password field starts editing it, with the
// screen lifting as a user sees it (animated): the first tap is not lost.
TEST_F(AccountScreens, TheFirstTapOnThePasswordFieldAfterThePhoneNumberLands) {
    openLogin();
    auto* login = shown<LoginViewController>();
    platform::Animation::setInstant(false);
    for (int pause : {0, 60, 150}) {
        SCOPED_TRACE(pause);
        login->getBackKeyBoard();
        ui().waitFor([] { return false; }, 300);
        ASSERT_TRUE(ui().type("accountTF", "13800138000"));
        QWidget* field = login->passwordTF;
        const QPoint at = field->mapTo(window(), field->rect().center());
        QTest::mousePress(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        if (pause)
            ui().waitFor([] { return false; }, pause);
        QTest::mouseRelease(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        ui().waitFor([] { return false; }, 300);
        EXPECT_EQ(QApplication::focusWidget(), field)
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("none"));
        EXPECT_LT(login->view()->y(), 0);
    }
    platform::Animation::setInstant(true);
}
