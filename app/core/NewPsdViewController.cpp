/*
 * Lets a user who cannot log in prove a phone number with a code and set a new password. loadView
 * builds the form from the shared passcode card and wires its buttons. One button asks for the
 * code; the other compares the two passwords and, when they agree, posts number, password and code
 * together. The outcome is told in an alert, and the screen stays open until the user goes back.
 */
#include "NewPsdViewController.h"

#include "AccountForms.h"
#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Style.h"
#include "Window.h"

using namespace platform;
namespace form = kuvo::form;

void NewPsdViewController::loadView() {
    // Passed in empty and filled by scrollForm; the connections below and setView() depend on it.
    QWidget* root = nullptr;
    scrollView = form::scrollForm(root, 480);
    QWidget* content = scrollView->contentView();
    form::label(content, "resetHint", "验证手机号后设置新密码", QRect(form::kMargin, 18, 350, 22),
                13, form::kGrey);
    const form::PasscodeCard card =
        form::passcodeCard(content,
                           {"phoneNumTF", "请输入注册手机号", "verificationCodeTF", "resetPsdBtn",
                            "psdNewTF", "新密码", "请设置新密码", "againPsdTF", "请再次输入新密码"},
                           this);
    phoneNumTF = card.phone;
    verificationCodeTF = card.code;
    resetPsdBtn = card.codeButton;
    psdNewTF = card.password;
    againPsdTF = card.again;
    // With root as the context, Qt drops the connection when root is destroyed.
    QObject::connect(resetPsdBtn, &Button::clicked, root, [this] { getCodeButton(); });

    auto* resetButton =
        form::primaryButton(content, "resetPsd", "重设密码",
                            QRect(form::kMargin, 50 + 4 * form::kRowHeight + 30, 350, 48));
    QObject::connect(resetButton, &Button::clicked, root, [this] { resetPsdButton(); });

    // Has no parent here because it goes to the navigation item, not into the form.
    auto* backButton = form::linkButton(nullptr, "goBack", "返回", QRect(0, 0, 50, 32), Qt::white);
    QObject::connect(backButton, &Button::clicked, root, [this] { goBack(); });
    navigationItem().setLeftItem(backButton);
    setView(root);
}

void NewPsdViewController::viewDidLoad() {
    SuperViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "重设密码");
}

bool NewPsdViewController::shouldChangeCharacters(TextField* field, TextRange range,
                                                  const QString& replacement) {
    if (field != phoneNumTF)
        return true;
    // The number never holds more than 11 characters: what does not fit is refused, and a
    // paste keeps the part that fits.
    const QString text = field->text();
    // The range is brought inside the text first, so the room worked out below cannot count
    // characters that are not there.
    const int start = std::clamp(range.location, 0, int(text.size()));
    const int length = std::clamp(range.length, 0, int(text.size()) - start);
    // Selected characters count as free. With 9 typed and none selected, room is 2, and a paste of
    // 5 keeps its first 2; with 11 typed and 3 selected, room is 3.
    const int room = PhoneLength - (int(text.size()) - length);
    if (int(replacement.size()) <= room)
        return true;
    if (room <= 0)
        return false;
    // The field is changed here by hand, so the answer is false: true would let the whole
    // replacement in as well.
    field->replaceRange(TextRange{start, length}, replacement.left(room));
    return false;
}

bool NewPsdViewController::textFieldShouldReturn(TextField*) {
    endEditing();
    return true;
}

void NewPsdViewController::getCodeButton() {
    kuvo::form::askForPasscode(*this, phoneNumTF->text(), resetPsdBtn);
}

void NewPsdViewController::getCode() {
    kuvo::form::sendPasscode(*this, phoneNumTF->text());
}

// The comparison happens only here; resetPsd() sends the first field without looking at the
// second.
void NewPsdViewController::resetPsdButton() {
    if (psdNewTF->text() != againPsdTF->text()) {
        showAlterViewWithTitle("温馨提示", "请输入两次相同的密码");
        return;
    }
    resetPsd();
}

void NewPsdViewController::resetPsd() {
    kuvo::Request request;
    request.path = "user/forgetPassword";
    request.parameters = {{"phone_number", phoneNumTF->text()},
                          {"password", psdNewTF->text()},
                          {"passcode", verificationCodeTF->text()}};
    // The user is not logged in on this path, so the request goes without a token and the code
    // stands as the proof.
    request.token = kuvo::Token::None;
    request.overlay = kuvo::Request::Overlay::Text;
    request.overlayText = "重设密码中..";
    request.onExpiry = kuvo::Expiry::AsRefusal;
    // The server's message is not shown: every refusal reads the same.
    request.refusal = kuvo::Notice::Nothing;
    request.hintOnFailure = true;
    request.onSuccess = [this](const kuvo::ReplyEnvelope&) {
        showAlterViewWithTitle("温馨提示", "密码更改成功");
    };
    request.onRefusal = [this](const kuvo::ReplyEnvelope&) {
        showAlterViewWithTitle("温馨提示", "发生错误");
    };
    SuperViewController::request(std::move(request));
}

void NewPsdViewController::goBack() {
    back();
}

void NewPsdViewController::keyboardDidShow(const Notification& notification) {
    form::applyKeyboardInsets(scrollView, &notification);
}

// Null in place of a notification tells the shared helper that no keyboard is showing.
void NewPsdViewController::keyboardDidHide(const Notification&) {
    form::applyKeyboardInsets(scrollView, nullptr);
}
