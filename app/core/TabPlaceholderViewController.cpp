#include "TabPlaceholderViewController.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Style.h"
#include "Window.h"

using namespace platform;

void TabPlaceholderViewController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(Window::kWidth, Window::kHeight - NavigationBar::kHeight);
    makeImageView(root, "tip_no_info.png", QRect(146, 180, 98, 159));
    kuvo::form::label(root, "emptyTab", "暂无内容", QRect(0, 360, Window::kWidth, 24), 15,
                      kuvo::form::kGrey, Qt::AlignCenter);
    setView(root);
}

void TabPlaceholderViewController::setNavigationBarView() {
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, tabTitle_);
}

void TabPlaceholderViewController::viewWillAppear(bool animated) {
    SuperViewController::viewWillAppear(animated);
    KuvoGlobal::showTabBarOfVc(this);
}
