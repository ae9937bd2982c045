#pragma once

#include "SuperViewController.h"

// The welcome screen: with a stored login it opens the tab bar shell at once (connecting
// the messaging client first when a messaging token is stored too); otherwise it offers
// login, registration and looking around without an account.
class StartViewController : public SuperViewController {
    KUVO_SCREEN_NAME(StartViewController)
public:
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void connectQXWithToken(const QString& token);
    void login();
    void registerUser();
    void lookAround();
};

// A titled screen that can only close itself.
class ChoiceViewController : public SuperViewController {
    KUVO_SCREEN_NAME(ChoiceViewController)
public:
    void loadView() override;
    void viewDidLoad() override;
    void goBack();
};
