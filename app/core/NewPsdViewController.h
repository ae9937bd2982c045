/*
 * Declares a form screen that is also the delegate of its text fields, which is how it limits the
 * phone number while it is typed. The controls are created in loadView() and are null until then.
 */
#pragma once

#include "Controls.h"
#include "KuvoViews.h"
#include "SuperViewController.h"

// Sets a new password for an account, proven by a verification code sent to its number.
class NewPsdViewController : public SuperViewController, public platform::TextFieldDelegate {
    KUVO_SCREEN_NAME(NewPsdViewController)
public:
    // Longest phone number the field accepts; shorter ones are not refused while typing.
    static constexpr int PhoneLength = 11;

    void loadView() override;
    void viewDidLoad() override;
    void keyboardDidShow(const platform::Notification& notification) override;
    void keyboardDidHide(const platform::Notification& notification) override;
    void touchesBegan() override { endEditing(); }
    bool shouldChangeCharacters(platform::TextField* field, platform::TextRange range,
                                const QString& replacement) override;
    bool textFieldShouldReturn(platform::TextField* field) override;

    void getCodeButton();
    void resetPsdButton();
    void goBack();
    void getCode();
    void resetPsd();

    KuvoScrollView* scrollView = nullptr;
    platform::TextField* phoneNumTF = nullptr;
    platform::TextField* verificationCodeTF = nullptr;
    platform::TextField* psdNewTF = nullptr;
    platform::TextField* againPsdTF = nullptr;
    // Despite its name, this button asks for the code. The one that submits the new password is
    // local to loadView().
    platform::Button* resetPsdBtn = nullptr;
};
