#pragma once

#include "KuvoViews.h"
#include "NotificationCenter.h"

#include <QMargins>

// What the account forms share: the keyboard insets of their scrolling form.
namespace kuvo::form {

// While the keyboard shows, the form's bottom content and indicator insets are its height.
inline void applyKeyboardInsets(platform::ScrollView* scrollView,
                                const platform::Notification* shown) {
    const int bottom = shown ? shown->userInfo.value("frame").toRect().height() : 0;
    scrollView->setContentInset(QMargins(0, 0, 0, bottom));
    scrollView->setScrollIndicatorInsets(QMargins(0, 0, 0, bottom));
}

} // namespace kuvo::form
