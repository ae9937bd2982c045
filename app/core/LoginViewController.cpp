#include "LoginViewController.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "RecordFields.h"
#include "Style.h"
#include "Timing.h"
#include "Window.h"

#include <algorithm>

using namespace platform;
namespace form = kuvo::form;

void LoginViewController::loadView() {
    auto* root = new QWidget;
    root->resize(Window::kWidth, Window::kHeight);
    root->setAutoFillBackground(true);
    // The picture's own colour at its foot: what shows under the screen while it is lifted.
    setBackgroundColor(root, QColor(11, 79, 74));
    makeImageView(root, "login_bg", QRect(0, 0, Window::kWidth, Window::kHeight));

    auto* backButton = form::linkButton(root, "back", "返回", QRect(10, 30, 60, 32), Qt::white);
    QObject::connect(backButton, &Button::clicked, root, [this] { back(); });
    auto* title = form::label(root, "loginTitle", "会员登录", QRect(95, 30, 200, 32), 18, Qt::white,
                              Qt::AlignCenter);
    title->setFont(Fonts::named("STHeitiSC-Medium", 18));

    carImage = makeImageView(root, "car_logo1.png", QRect(135, 110, 120, 80));
    carImage->setObjectName("carImage");

    tfView = new RoundedView(root);
    tfView->setObjectName("tfView");
    tfView->setColor(QColor(255, 255, 255, 40));
    tfView->setGeometry(30, 230, 330, 2 * form::kRowHeight);
    auto makeField = [&](int row, const QString& name, const QString& placeholder, int tag) {
        auto* field = new TextField(tfView);
        setTag(field, tag);
        field->setObjectName(name);
        field->setGeometry(18, row * form::kRowHeight + 6, 294, form::kRowHeight - 12);
        field->setFrame(false);
        field->setFont(Fonts::system(16));
        field->setTextColor(Qt::white);
        field->setPlaceholderText(placeholder);
        field->setDelegate(this);
        return field;
    };
    accountTF = makeField(0, "accountTF", "请输入手机号", AccountTag);
    passwordTF = makeField(1, "passwordTF", "请输入密码", PasswordTag);
    passwordTF->setSecureTextEntry(true);
    auto* line = new QWidget(tfView);
    line->setAutoFillBackground(true);
    setBackgroundColor(line, QColor(255, 255, 255, 120));
    line->setGeometry(18, form::kRowHeight, 294, 1);

    auto* loginButton = form::primaryButton(root, "loginButton", "登录", QRect(30, 370, 330, 48));
    loginButton->setBackgroundColor(Qt::white);
    loginButton->setTitleColor(form::kAccent);
    QObject::connect(loginButton, &Button::clicked, root, [this] { login(); });

    auto* forget =
        form::linkButton(root, "forgetPassword", "忘记密码", QRect(30, 430, 90, 32), Qt::white);
    QObject::connect(forget, &Button::clicked, root, [this] { performSegue("forget"); });
    auto* registerButton =
        form::linkButton(root, "registerNew", "注册新用户", QRect(250, 430, 110, 32), Qt::white);
    QObject::connect(registerButton, &Button::clicked, root, [this] {
        registerNew();
        performSegue("register");
    });
    setView(root);
}

void LoginViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    tfView->setCornerRadius(8);
    accountTF->setPlaceholderColor(Qt::white);
    passwordTF->setPlaceholderColor(Qt::white);
}

void LoginViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "会员登录");
}

void LoginViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    if (NavigationController* navigation = navigationController())
        navigation->setNavigationBarHidden(true, true);
    KuvoGlobal::hiddenTabBarOfVc(this);
}

void LoginViewController::viewWillDisappear(bool animated) {
    SuperViewController::viewWillDisappear(animated);
    // The lift belongs to editing: a screen pushed or presented over this one finds it, and
    // leaves it when it goes, in its place.
    Animation::stop(view(), "pos");
    view()->move(0, 0);
    if (NavigationController* navigation = navigationController())
        navigation->setNavigationBarHidden(false, true);
}

void LoginViewController::viewDidDisappear(bool) {
    // A login that opened the shell leaves "登录中.." up under it; once covered it goes, so
    // the screen is usable again when the shell is dismissed back to it.
    progressHUD()->hideHUD(false);
}

void LoginViewController::moveCentreUp(int points) {
    QWidget* root = view();
    // The screen is its own title bar: lifted, its title stays below the status bar. The
    // fields and the button stand well above the keyboard even so.
    if (const QWidget* title = root->findChild<QWidget*>("loginTitle"))
        points = std::min(points, std::max(0, title->y() - Window::kStatusBarHeight));
    const QWidget* area = root->parentWidget();
    const QSize size = area ? area->size() : QSize(Window::kWidth, Window::kHeight);
    Animation::moveCentre(root, QPoint(size.width() / 2, size.height() / 2 - points), 0.2);
}

void LoginViewController::textFieldDidBeginEditing(TextField* field) {
    carImage->setPixmap(Images::named(field == passwordTF ? "car_logo4.png" : "car_logo1.png"));
    if (isAppearing()) // never lifted while another screen covers this one
        moveCentreUp(tag(field) == AccountTag ? 40 : 96);
}

// A press beside the fields closes the keyboard and brings the screen back to rest. While
// the screen is lifted for the number, the password field no longer lies where the user saw
// it before the first tap; a press there (the usual way to go on to the password) would
// only bring the screen down. When the press, with the screen at rest, falls on a field,
// that field begins editing instead.
void LoginViewController::touchesBeganAt(const QPoint& at) {
    QWidget* root = view();
    const QWidget* area = root->parentWidget();
    const QSize size = area ? area->size() : QSize(Window::kWidth, Window::kHeight);
    const QPoint lift = root->pos() - QPoint((size.width() - root->width()) / 2,
                                             (size.height() - root->height()) / 2);
    const QPoint atRest = at + lift;
    for (TextField* field : {accountTF, passwordTF}) {
        const QRect frame(field->mapTo(root, QPoint(0, 0)), field->size());
        if (!lift.isNull() && frame.contains(atRest)) {
            field->becomeFirstResponder();
            return;
        }
    }
    touchesBegan();
}

bool LoginViewController::textFieldShouldReturn(TextField*) {
    getBackKeyBoard();
    return true;
}

void LoginViewController::getBackKeyBoard() {
    accountTF->resignFirstResponder();
    passwordTF->resignFirstResponder();
    moveCentreUp(0);
}

void LoginViewController::back() {
    dismiss(true);
}

void LoginViewController::login() {
    kuvo::Request request;
    request.path = "user/login";
    request.parameters = {{"phone_number", accountTF->text()}, {"password", passwordTF->text()}};
    request.token = kuvo::Token::None;
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = "登录中..";
    // The shell or the dismissal that follows covers the overlay.
    request.keepsOverlayOnSuccess = true;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Alert;
    request.failure = kuvo::Notice::Alert;
    request.failureText = "登录失败请重新登录！";
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        KuvoGlobal::saveUserInfo(reply.infoMap());
        // An empty nickname counts as one; a missing or null one asks for the details.
        const kuvo::Field<QString> nickName =
            kuvo::field::text(KuvoUserModles::sharedUseInfo().nick_name);
        if (!nickName.isAbsent() && !nickName.isNull()) {
            if (loginType == "reLogin")
                dismiss(true);
            else
                present(KuvoGlobal::obtainVcFromStoryBoard("Main", "supTab"), true);
            return;
        }
        hideHUD();
        if (NavigationController* navigation = navigationController())
            navigation->push(KuvoGlobal::obtainVcFromStoryBoard("Login", "detail"), true);
    };
    SuperViewController::request(std::move(request));
    moveCentreUp(0);
}
