/*
 * Builds the registration form in code, checks the input and sends it to the server. loadView
 * creates the controls and wires their clicks to the handlers, which later read the controls
 * through the member pointers, so it has to run before any of them. regNew does the local checks
 * and hands over to sendRegistration, whose success callback stores the user and opens the next
 * screen.
 */
#include "NewRegisterViewController.h"

#include "AccountForms.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Style.h"
#include "Window.h"

using namespace platform;
namespace form = kuvo::form;

void NewRegisterViewController::loadView() {
    QWidget* root = nullptr;
    // root goes in null and has to come back filled, because it serves below as the context of the
    // connections and as the view itself.
    scrollView = form::scrollForm(root, 560);
    QWidget* content = scrollView->contentView();
    form::label(content, "registerHint", "使用手机号注册柯沃顺风车",
                QRect(form::kMargin, 18, 350, 22), 13, form::kGrey);
    const form::PasscodeCard card = form::passcodeCard(
        content,
        {"regPhoneNumTF", "请输入11位手机号", "regCodeTF", "regGetCode", "regNewPsdTF", "密码",
         "请设置登录密码", "regPsdAgainTF", "请再次输入密码"},
        this);
    regPhoneNumTF = card.phone;
    regCodeTF = card.code;
    regGetCode = card.codeButton;
    regNewPsdTF = card.password;
    regPsdAgainTF = card.again;
    // With root as context, Qt drops the connection when root is destroyed, so the lambda cannot
    // be called through it after that.
    QObject::connect(regGetCode, &Button::clicked, root, [this] { getCodeAgain(); });

    // The offset counts the card's four rows (phone, code, password, repeat), so it follows a
    // change of kRowHeight but not a change in the number of rows.
    const int agreementY = 50 + 4 * form::kRowHeight + 16;
    auto* mark = new Button(content);
    mark->setObjectName("selectLineView");
    mark->setGeometry(form::kMargin, agreementY, 240, 24);
    lineImageView = makeImageView(mark, "line_select_on.png", QRect(0, 2, 20, 20));
    lineImageView->setObjectName("lineImageView");
    form::label(mark, "agreementText", "我已阅读并同意《柯沃用户协议》", QRect(28, 0, 212, 24), 13,
                form::kGrey);
    QObject::connect(mark, &Button::clicked, root, [this] { selectLineView(); });

    auto* registerButton = form::primaryButton(content, "regNew", "注册",
                                               QRect(form::kMargin, agreementY + 50, 350, 48));
    QObject::connect(registerButton, &Button::clicked, root, [this] { regNew(); });

    auto* backButton = form::linkButton(nullptr, "goBack", "返回", QRect(0, 0, 50, 32), Qt::white);
    QObject::connect(backButton, &Button::clicked, root, [this] { goBack(); });
    navigationItem().setLeftItem(backButton);
    setView(root);
}

void NewRegisterViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "会员注册");
    // The flag and the picture are set together so that they agree from the start; regNew looks
    // only at the flag.
    isSelect = true;
    lineImageView->setPixmap(Images::named("line_select_on.png"));
}

// Flips the flag first and picks the picture from the new value: the first tap turns true into
// false and shows the off picture.
void NewRegisterViewController::selectLineView() {
    isSelect = !isSelect;
    lineImageView->setPixmap(
        Images::named(isSelect ? "line_select_on.png" : "line_select_off.png"));
}

void NewRegisterViewController::getCodeAgain() {
    kuvo::form::askForPasscode(*this, regPhoneNumTF->text(), regGetCode);
}

void NewRegisterViewController::getCode() {
    kuvo::form::sendPasscode(*this, regPhoneNumTF->text());
}

// Each failed check returns at once, so one tap shows at most one of these alerts and sends
// nothing until both checks pass.
void NewRegisterViewController::regNew() {
    if (!isSelect) {
        showAlterViewWithTitle("温馨提示", "请阅读用户协议并点击确定");
        return;
    }
    if (regNewPsdTF->text() != regPsdAgainTF->text()) {
        showAlterViewWithTitle("温馨提示", "请输入两次相同的密码");
        return;
    }
    sendRegistration();
}

void NewRegisterViewController::sendRegistration() {
    kuvo::Request request;
    request.path = "user/register";
    request.parameters = {{"phone_number", regPhoneNumTF->text()},
                          {"password", regNewPsdTF->text()},
                          {"passcode", regCodeTF->text()},
                          {"source", "ios"}};
    request.token = kuvo::Token::None;
    request.overlay = kuvo::Request::Overlay::Spinner;
    request.onExpiry = kuvo::Expiry::AsRefusal;
    request.refusal = kuvo::Notice::Alert;
    request.hintOnFailure = true;
    // The user info is stored before the next screen is created. Without a navigation controller
    // the info is still saved and only the push is left out.
    request.onSuccess = [this](const kuvo::ReplyEnvelope& reply) {
        KuvoGlobal::saveUserInfo(reply.infoMap());
        if (NavigationController* navigation = navigationController())
            navigation->push(KuvoGlobal::obtainVcFromStoryBoard("Login", "detail"), true);
    };
    // The local variable hides the inherited method of the same name, so the call needs the class
    // name in front. The local is moved from and must not be used afterwards.
    SuperViewController::request(std::move(request));
}

void NewRegisterViewController::goBack() {
    dismiss(true);
}

void NewRegisterViewController::keyboardDidShow(const Notification& notification) {
    form::applyKeyboardInsets(scrollView, &notification);
}

// A null pointer in place of the notification stands for a hidden keyboard.
void NewRegisterViewController::keyboardDidHide(const Notification&) {
    form::applyKeyboardInsets(scrollView, nullptr);
}

void NewRegisterViewController::touchesBegan() {
    endEditing();
}

bool NewRegisterViewController::textFieldShouldReturn(TextField* field) {
    field->resignFirstResponder();
    return true;
}
