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
