/*
 * Builds the parts shared by the registration and password-reset forms and runs their request for
 * a verification code. A screen takes its root and scroll view from scrollForm, puts the
 * passcodeCard into it, and passes the code button's tap to askForPasscode, which checks the
 * number, starts the countdown and hands over to sendPasscode.
 */
#include "AccountForms.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "ReplyEnvelope.h"
#include "Style.h"
#include "Window.h"

using namespace platform;

namespace kuvo::form {

KuvoScrollView* scrollForm(QWidget*& root, int contentHeight) {
    root = page(nullptr);
    // The root needs its size before the scroll view copies root->rect(). It has no parent yet, so
    // it is the caller's to place, while the scroll view belongs to it as a child.
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    auto* scrollView = new KuvoScrollView(root);
    scrollView->setObjectName("scrollView");
    scrollView->setGeometry(root->rect());
    scrollView->setContentSize(QSize(Window::kWidth, contentHeight));
    return scrollView;
}

PasscodeCard passcodeCard(QWidget* content, const PasscodeCardTexts& texts,
                          TextFieldDelegate* delegate) {
    RoundedView* box = card(content, QRect(kMargin, 50, 350, 4 * kRowHeight));
    PasscodeCard fields{};
    fields.phone = field(box, 0, texts.phoneName, "手机号", texts.phonePlaceholder);
    separator(box, 1);
    fields.code = field(box, 1, texts.codeName, "验证码", "请输入验证码", 110);
    fields.codeButton = codeButton(box, texts.codeButtonName);
    separator(box, 2);
    fields.password =
        field(box, 2, texts.passwordName, texts.passwordLabel, texts.passwordPlaceholder);
    fields.password->setSecureTextEntry(true);
    separator(box, 3);
    fields.again = field(box, 3, texts.againName, "确认密码", texts.againPlaceholder);
    fields.again->setSecureTextEntry(true);
    // One delegate hears all four fields and tells them apart by the pointers in the returned
    // card.
    for (TextField* each : {fields.phone, fields.code, fields.password, fields.again})
        each->setDelegate(delegate);
    return fields;
}

Button* codeButton(QWidget* card, const QString& name) {
    // The offset of one row height puts the button in the card's second row, beside the code
    // field. Its radius of 16 is half its height of 32, which makes the ends round.
    Button* button = linkButton(card, name, "获取验证码", QRect(240, kRowHeight + 10, 100, 32));
    button->setBorder(kTeal, 1);
    button->setCornerRadius(16);
    button->setTitleFont(Fonts::system(13));
    return button;
}

void askForPasscode(SuperViewController& screen, const QString& phone, Button* button) {
    if (phone.size() != 11) {
        screen.showAlterViewWithTitle("温馨提示", "请填写正确的手机号码");
        return;
    }
    // The countdown starts before the request is sent, and sendPasscode is not given the button,
    // so its reply cannot shorten the wait.
    KuvoGlobal::getVerificationCodeWithBtn(button, 30);
    sendPasscode(screen, phone);
}

void sendPasscode(SuperViewController& screen, const QString& phone) {
    Request request;
    request.path = "passcode/send";
    request.parameters = {{"phone_number", phone}};
    request.token = Token::None;
    request.overlay = Request::Overlay::Text;
    request.overlayText = "获取验证码..";
    // An expiry is handled like any other refusal, and refusals show nothing.
    request.onExpiry = kuvo::Expiry::AsRefusal;
    // Another code is silent; the countdown goes on.
    request.refusal = Notice::Nothing;
    request.hintOnFailure = true;
    request.onSuccess = [&screen](const ReplyEnvelope&) {
        screen.showAlterViewWithTitle("温馨提示", "验证码已发送，请您注意查收");
    };
    screen.request(std::move(request));
}

} // namespace kuvo::form
