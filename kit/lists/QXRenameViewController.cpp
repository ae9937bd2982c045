#include "QXRenameViewController.h"

#include "Controls.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "KitScreenSupport.h"
#include "NavigationController.h"
#include "QXIMClient.h"
#include "Style.h"
#include "Window.h"

#include <QPushButton>

void QXRenameViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    platform::setBackgroundColor(view(), QColor(230, 230, 230));
    initNavigationItem();
    textField_ = new platform::TextField(view());
    textField_->setObjectName(QStringLiteral("renameTextField"));
    textField_->setGeometry(10, 8, platform::Window::kWidth - 20, 40);
    textField_->setClearButtonEnabled(true);
    textField_->setLeftPadding(6);
    textField_->setFrame(false);
    textField_->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; border: none; border-radius: 4px; }"));
    textField_->setText(oldName);
    textField_->show();
    textField_->becomeFirstResponder();
}

void QXRenameViewController::viewDidAppear(bool animated) {
    QXBasicViewController::viewDidAppear(animated);
    if (textField_ && !textField_->hasFocus())
        textField_->becomeFirstResponder();
}

void QXRenameViewController::initNavigationItem() {
    QPushButton* left = kitscreens::barTextButton(QStringLiteral("取消"), 50);
    left->setObjectName(QStringLiteral("renameCancel"));
    QPushButton* right = kitscreens::barTextButton(QStringLiteral("确定"), 65);
    right->setObjectName(QStringLiteral("renameConfirm"));
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QXRenameViewController* self = this;
    QObject::connect(left, &QPushButton::clicked, [weak, self] {
        if (weak.lock())
            self->leftBarButtonItemPressed();
    });
    QObject::connect(right, &QPushButton::clicked, [weak, self] {
        if (weak.lock())
            self->rightBarButtonItemPressed();
    });
    navigationItem().setLeftItem(left);
    navigationItem().setRightItem(right);
}

void QXRenameViewController::leftBarButtonItemPressed() {
    dismiss(true);
}

void QXRenameViewController::rightBarButtonItemPressed() {
    const QString text = textField_ ? textField_->text() : QString();
    if (text.isEmpty()) {
        platform::AlertView::show({}, QStringLiteral("名称不能为空"), {}, {QStringLiteral("确定")});
        return;
    }
    if (text.size() > kMaxNameLength) { // UTF-16 units, as typed
        platform::AlertView::show({}, QStringLiteral("名称不能大于40个字符"), {},
                                  {QStringLiteral("确定")});
        return;
    }
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    QXIMClient::sharedQXIMClient().setDiscussionName(
        targetId.toStdString(), text.toStdString(),
        [weak] {
            platform::MainQueue::async([weak] {
                auto screen = std::static_pointer_cast<QXRenameViewController>(weak.lock());
                if (!screen || !screen->isShown())
                    return;
                screen->dismiss(true);
                const QString name = screen->textField_ ? screen->textField_->text() : QString();
                if (auto answer = screen->delegate.lock())
                    answer->didRenameDiscussonName(name);
            });
        },
        [](int64_t) {
            platform::MainQueue::async([] {
                platform::AlertView::show({}, QStringLiteral("修改讨论组名字失败"),
                                          QStringLiteral("取消"));
            });
        });
}
