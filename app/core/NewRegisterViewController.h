#pragma once

#include "Controls.h"
#include "KuvoViews.h"
#include "SuperViewController.h"

#include <QLabel>

// The first step of a new account: mobile number, verification code, password twice and
// the user agreement. A success stores the new user and goes on to the details.
class NewRegisterViewController : public SuperViewController, public platform::TextFieldDelegate {
    KUVO_SCREEN_NAME(NewRegisterViewController)
public:
    void loadView() override;
    void viewDidLoad() override;
    void keyboardDidShow(const platform::Notification& notification) override;
    void keyboardDidHide(const platform::Notification& notification) override;
    void touchesBegan() override;
    bool textFieldShouldReturn(platform::TextField* field) override;

    void getCodeAgain();
    void regNew();
    void selectLineView();
    void goBack();
    void getCode();
    void sendRegistration();

    KuvoScrollView* scrollView = nullptr;
    platform::TextField* regPhoneNumTF = nullptr;
    platform::TextField* regCodeTF = nullptr;
    platform::Button* regGetCode = nullptr;
    platform::TextField* regNewPsdTF = nullptr;
    platform::TextField* regPsdAgainTF = nullptr;
    QLabel* lineImageView = nullptr;
    bool isSelect = false;
};
