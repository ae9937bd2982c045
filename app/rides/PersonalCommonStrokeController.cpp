#include "PersonalCommonStrokeController.h"

#include "FormStyle.h"
#include "KuvoGlobal.h"
#include "NavigationController.h"
#include "Window.h"

void PersonalCommonStrokeController::loadView() {
    QWidget* root = kuvo::form::page(nullptr);
    root->resize(platform::Window::kWidth,
                 platform::Window::kHeight - platform::NavigationBar::kHeight);
    kuvo::form::label(root, "noCommonRoute", "还没有常用路线",
                      QRect(0, 120, platform::Window::kWidth, 30), 16, kuvo::form::kGrey,
                      Qt::AlignCenter);
    setView(root);
}

void PersonalCommonStrokeController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    KuvoGlobal::setNavItemWithVc(this, false, {}, nullptr, "常用路线");
}
