/*
 * Lays out the welcome screen and a small closable placeholder screen, and decides where the user
 * goes from the first. Once the welcome screen has appeared, a logged-in user is sent on to the
 * tab shell, with a messaging connection started beforehand if a token is stored. Otherwise its
 * buttons present the login, registration or shell screens, looked up by storyboard name. The
 * status bar is hidden as the welcome screen appears and restored when it disappears.
 */
#include "StartViewController.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "MessagingSession.h"
#include "Style.h"
#include "Values.h"
#include "Window.h"

#include <QLabel>

using namespace platform;
namespace form = kuvo::form;

void StartViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight);
    root->setAutoFillBackground(true);
    setBackgroundColor(root, form::kTeal);
    // Qt stacks sibling widgets in creation order, so the backdrop is made before the logo, labels
    // and buttons that lie over it.
    makeBackdropView(root, "start_bg", QRect(0, 0, Window::kWidth, Window::kHeight));
    makeImageView(root, "start_logo", QRect(105, 150, 180, 180));
    auto* name = form::label(root, "appName", "柯沃顺风车", QRect(0, 350, Window::kWidth, 44), 30,
                             form::kAccent, Qt::AlignCenter);
    name->setFont(Fonts::named("STHeitiSC-Medium", 30));
    form::label(root, "slogan", "上下班，顺路一起走", QRect(0, 398, Window::kWidth, 24), 15,
                form::kNavy, Qt::AlignCenter);

    auto* loginButton = form::primaryButton(root, "loginButton", "登录", QRect(40, 620, 310, 48));
    loginButton->setBackgroundColor(Qt::white);
    loginButton->setTitleColor(form::kAccent);
    // With root as the context object, Qt drops the connection when root is destroyed, so no click
    // can reach the captured `this` through a view that is gone. The other buttons follow the same
    // pattern.
    QObject::connect(loginButton, &Button::clicked, root, [this] { login(); });
    auto* registerButton =
        form::choiceButton(root, "registerButton", "注册", QRect(40, 682, 310, 48));
    // Filled: white text on the light picture behind it would be unreadable.
    registerButton->setBackgroundColor(form::kAccent);
    registerButton->setBorder(form::kAccent, 1.5);
    registerButton->setTitleColor(Qt::white);
    registerButton->setTitleFont(Fonts::named("STHeitiSC-Medium", 17));
    QObject::connect(registerButton, &Button::clicked, root, [this] { registerUser(); });
    auto* lookButton =
        form::linkButton(root, "lookAroundButton", "随便看看", QRect(120, 748, 150, 36));
    QObject::connect(lookButton, &Button::clicked, root, [this] { lookAround(); });
    setView(root);
}

void StartViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    if (Window* w = window())
        w->setStatusBarHidden(true, false);
}

void StartViewController::viewDidDisappear(bool) {
    if (Window* w = Window::key())
        w->setStatusBarHidden(false, true);
}

// The check runs at each appearance, not once at load, so a login stored in the meantime takes
// effect the next time this screen shows.
void StartViewController::viewDidAppear(bool) {
    const KuvoUserModles& user = KuvoUserModles::sharedUseInfo();
    if (!user.isLoggedIn())
        return;
    if (!isAbsentOrEmpty(user.qxToken))
        connectQXWithToken(textForm(user.qxToken));
    // The shell opens without waiting for the messaging connection; an absent or empty token skips
    // the connection but not the shell.
    present(KuvoGlobal::obtainVcFromStoryBoard("Main", "supTab"), true);
}

// The callbacks hold a weak pointer, so a pending connection does not keep this screen alive and a
// result that arrives after it is gone does nothing. Success and failure both just hide the HUD,
// which viewDidLoad must have built.
void StartViewController::connectQXWithToken(const QString& token) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto hide = [weak] {
        if (auto self = std::static_pointer_cast<StartViewController>(weak.lock()))
            self->hideHUD();
    };
    // A stored token may be one the messaging server no longer knows: the home screen's fresh
    // one then makes a connection of its own.
    kuvo::messaging::connect(
        token, [hide](const QString&) { hide(); }, [hide](int) { hide(); });
}

void StartViewController::login() {
    present(KuvoGlobal::obtainVcFromStoryBoard("Login", "loginNav"), true);
}

void StartViewController::registerUser() {
    present(KuvoGlobal::obtainVcFromStoryBoard("Login", "registerNav"), true);
}

// Same destination as for a logged-in user, but no messaging connection is started here.
void StartViewController::lookAround() {
    present(KuvoGlobal::obtainVcFromStoryBoard("Main", "supTab"), true);
}

void ChoiceViewController::loadView() {
    QWidget* root = form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight);
    auto* close = form::linkButton(root, "goBack", "关闭", QRect(15, 30, 60, 30));
    QObject::connect(close, &Button::clicked, root, [this] { goBack(); });
    form::label(root, "choiceEmpty", "暂无精选内容", QRect(0, 380, Window::kWidth, 30), 15,
                form::kGrey, Qt::AlignCenter);
    setView(root);
}

void ChoiceViewController::viewDidLoad() {
    // The base call comes first: it builds the HUD and hint view and sets the navigation item from
    // title(), after which the fixed title is set.
    SuperViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "精选");
}

void ChoiceViewController::goBack() {
    dismiss(true);
}
