#pragma once

#include "KuvoViews.h"
#include "NotificationCenter.h"
#include "SuperViewController.h"

#include <QMargins>

// What the account forms share: the keyboard insets of their scrolling form and the
// verification code.
namespace kuvo::form {

// While the keyboard shows, the form's bottom content and indicator insets are its height.
inline void applyKeyboardInsets(platform::ScrollView* scrollView,
                                const platform::Notification* shown) {
    const int bottom = shown ? shown->userInfo.value("frame").toRect().height() : 0;
    scrollView->setContentInset(QMargins(0, 0, 0, bottom));
    scrollView->setScrollIndicatorInsets(QMargins(0, 0, 0, bottom));
}

// A form screen's root: the page under the navigation bar, filled by a scrolling form of the
// given content height (controls go into its contentView()).
KuvoScrollView* scrollForm(QWidget*& root, int contentHeight);

// The card of the registration and password-reset forms: number, code with its button,
// password and its repetition. Names and texts are the screen's own.
struct PasscodeCard {
    platform::TextField* phone;
    platform::TextField* code;
    platform::Button* codeButton;
    platform::TextField* password;
    platform::TextField* again;
};
struct PasscodeCardTexts {
    const char* phoneName;
    const char* phonePlaceholder;
    const char* codeName;
    const char* codeButtonName;
    const char* passwordName;
    const char* passwordLabel;
    const char* passwordPlaceholder;
    const char* againName;
    const char* againPlaceholder;
};
PasscodeCard passcodeCard(QWidget* content, const PasscodeCardTexts& texts,
                          platform::TextFieldDelegate* delegate);

// The button beside the code field that asks for a code and carries the countdown.
platform::Button* codeButton(QWidget* card, const QString& name);

// The code button's action: an 11-character number starts the 30-second countdown on the
// button and asks the server to send a code ("passcode/send"); any other length is refused
// with an alert.
void askForPasscode(SuperViewController& screen, const QString& phone, platform::Button* button);

// The request alone: the overlay while it runs, then the "sent" alert, or the bad-network
// hint when the exchange fails; other codes are silent.
void sendPasscode(SuperViewController& screen, const QString& phone);

} // namespace kuvo::form
