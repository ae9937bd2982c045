#pragma once

#include "Controls.h"
#include "SuperViewController.h"

#include <QLabel>

// Logs a registered user in with mobile number and password. A complete profile opens the
// tab bar shell; a profile without a nickname goes on to the registration details; after
// an expired login ("reLogin") a success closes the shell's presentation instead.
class LoginViewController : public SuperViewController, public platform::TextFieldDelegate {
    KUVO_SCREEN_NAME(LoginViewController)
public:
    static constexpr int AccountTag = 1001;
    static constexpr int PasswordTag = 1002;

    void loadView() override;
    void viewDidLoad() override;
    void setNavigationBarView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void touchesBegan() override { getBackKeyBoard(); }
    void touchesBeganAt(const QPoint& at) override;

    void textFieldDidBeginEditing(platform::TextField* field) override;
    bool textFieldShouldReturn(platform::TextField* field) override;

    void getBackKeyBoard();
    void login();
    void back();
    void registerNew() {}

    QString loginType; // "reLogin" when opened by an expired login
    platform::TextField* accountTF = nullptr;
    platform::TextField* passwordTF = nullptr;
    QLabel* carImage = nullptr;
    platform::RoundedView* tfView = nullptr;

private:
    void moveCentreUp(int points);
};
