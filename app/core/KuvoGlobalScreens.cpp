/*
 * Ties screens to the navigation bar, the tab bar shell and the verification-code button. Bar
 * colours go into the shared appearance, while the title belongs to one screen's navigation item.
 * The countdown keeps no state here: each tick carries the remaining seconds to the next through a
 * timer. Showing or hiding the tab bar goes through shellOf() and does nothing for a screen
 * outside the shell.
 */
#include "Controls.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Storyboard.h"
#include "Style.h"
#include "SuperTabController.h"
#include "Timing.h"
#include "Window.h"

#include <QLabel>
#include <QPointer>
#include <algorithm>

using namespace platform;

std::shared_ptr<ViewController> KuvoGlobal::obtainVcFromStoryBoard(const QString& storyBoard,
                                                                   const QString& identifier) {
    return Storyboard::instantiate(storyBoard, identifier);
}

void KuvoGlobal::setNavItemWithVc(ViewController* vc, bool, const QStringList&,
                                  std::function<void()>, const QString& title) {
    NavigationBar::Appearance& bar = NavigationBar::appearance();
    bar.backgroundColor = rgb(129, 216, 208);
    bar.backgroundImage = Images::named("nav.png");
    bar.showsShadow = false;

    auto* titleView = new QWidget;
    titleView->setAttribute(Qt::WA_TranslucentBackground);
    // Clear of the bar's items, as the bar's own title: a longer title ends in "…".
    titleView->setFixedSize(std::min(20 * int(title.size()), Window::kWidth - 160), 18);
    auto* label = new ElidedLabel(title, titleView);
    label->setObjectName("navigationTitle");
    label->setGeometry(0, 0, titleView->width(), 18);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Fonts::named("STHeitiSC-Medium", 17));
    setTextColor(label, Qt::white);
    vc->navigationItem().title = title;
    vc->navigationItem().setTitleView(titleView);
    // A screen already inside a navigation controller has its bar updated for the new title;
    // outside one there is nothing to refresh.
    if (NavigationController* navigation = vc->navigationController())
        navigation->updateNavigationBar();
}

namespace {

// Started with 2, it shows 2秒, then 1秒 a second later, and gives the button back after two
// seconds; a start of 0 or less gives it back at once.
void countdownTick(QPointer<Button> button, int remaining) {
    if (!button)
        return; // the screen is gone: nothing left to count on
    if (remaining <= 0) {
        button->setUserInteractionEnabled(true);
        button->setTitle("获取验证码");
        return;
    }
    button->setUserInteractionEnabled(false);
    button->setTitle(QStringLiteral("%1秒").arg(remaining));
    Timers::after(button, 1000, [button, remaining] { countdownTick(button, remaining - 1); });
}

// Null for a null screen, one without a tab bar controller or one whose controller is of another
// type.
SuperTabController* shellOf(ViewController* vc) {
    return vc ? dynamic_cast<SuperTabController*>(vc->tabBarController()) : nullptr;
}

} // namespace

void KuvoGlobal::getVerificationCodeWithBtn(Button* button, int seconds) {
    countdownTick(QPointer<Button>(button), seconds);
}

void KuvoGlobal::showTabBarOfVc(ViewController* vc) {
    if (SuperTabController* shell = shellOf(vc))
        shell->showTabBar();
}

void KuvoGlobal::hiddenTabBarOfVc(ViewController* vc) {
    if (SuperTabController* shell = shellOf(vc))
        shell->hiddenTabBar();
}
