#include "AccountForms.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "ReplyEnvelope.h"
#include "SignedRequestManager.h"
#include "Style.h"

using namespace platform;

namespace kuvo::form {

Button* codeButton(QWidget* card, const QString& name) {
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
    KuvoGlobal::getVerificationCodeWithBtn(button, 30);
    sendPasscode(screen, phone);
}

void sendPasscode(SuperViewController& screen, const QString& phone) {
    screen.showHUDwithStr("获取验证码..");
    const QVariantMap parameters{{"phone_number", phone}};
    auto self = std::static_pointer_cast<SuperViewController>(screen.sharedFromThis());
    SignedRequestManager::POST(
        SignedRequestManager::urlForPath("passcode/send"), screen.sign(parameters), QVariant(),
        parameters,
        [self](const auto&, const QVariant& reply) {
            self->hideHUD();
            if (ReplyEnvelope(reply).isSuccess())
                self->showAlterViewWithTitle("温馨提示", "验证码已发送，请您注意查收");
        },
        [self](const auto&, const HttpError& error) {
            ReplyEnvelope::logFailure(error);
            self->hideHUD();
            self->showNotiView(self->view(), true, self->weakly(&SuperViewController::showView));
        });
}

} // namespace kuvo::form
