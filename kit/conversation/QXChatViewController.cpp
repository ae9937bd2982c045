#include "QXChatViewController.h"

#include "Window.h"

#include <QLabel>
#include <QPalette>

QXChatViewController::QXChatViewController() = default;

void QXChatViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName("chatView");
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(235, 235, 235));
    root->setPalette(palette);
    root->resize(platform::Window::kWidth, platform::Window::kHeight);
    // The partner stays in view even where no navigation bar shows the title.
    auto* partner = new QLabel(root);
    partner->setObjectName("chatPartner");
    partner->setAlignment(Qt::AlignCenter);
    partner->setGeometry(0, 16, platform::Window::kWidth, 24);
    partner->setStyleSheet("color: #606060; font-size: 13px;");
    setView(root);
}

void QXChatViewController::viewDidLoad() {
    setTitle(currentTargetName_);
    if (auto* partner = view()->findChild<QLabel*>("chatPartner"))
        partner->setText(currentTargetName_);
}
