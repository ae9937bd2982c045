#include "NotificationCenter.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "Window.h"

#include <QLineEdit>
#include <QPushButton>

// The bottom area: the input bar, the panels below it and the keyboard.

void QXChatViewController::initializedInputBar() {
    QWidget* root = view();
    // The input sits where the input bar rests: 48 high at the bottom of the usable height.
    field_ = new QLineEdit(root);
    field_->setObjectName(QStringLiteral("chatField"));
    send_ = new QPushButton(QStringLiteral("发送"), root);
    send_->setObjectName(QStringLiteral("chatSend"));
    std::weak_ptr<int> life = life_;
    QObject::connect(send_, &QPushButton::clicked, [this, life] {
        if (life.lock()) {
            setMsgContent(field_->text());
            sendTextMessage();
        }
    });
}

void QXChatViewController::layoutBottomArea() {
    if (!chatListTableView_)
        return;
    const int h = view()->height();
    const int barY = h - qxchat::kInputBarHeight;
    const bool barShown = field_ && !field_->isHidden();
    chatListTableView_->setGeometry(0, 0, view()->width(), barShown ? barY : h);
    if (field_)
        field_->setGeometry(12, barY + 6, view()->width() - 100, 36);
    if (send_)
        send_->setGeometry(view()->width() - 80, barY + 6, 68, 36);
}

void QXChatViewController::resignInKeyBoardEvent() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The bottom area follows the keyboard once the input bar lands.
    for (const QString& name :
         {platform::Keyboard::willShowNotification, platform::Keyboard::willHideNotification})
        observations_.push_back(center.addObserver(name, [](const platform::Notification&) {}));
}

void QXChatViewController::setChatSessionInputBarViewHidden(bool hidden) {
    if (field_)
        field_->setVisible(!hidden);
    if (send_)
        send_->setVisible(!hidden);
    if (chatListTableView_ && isViewLoaded())
        chatListTableView_->resize(view()->width(),
                                   hidden ? view()->height()
                                          : view()->height() - qxchat::kInputBarHeight);
}

bool QXChatViewController::isInputBarHidden() const {
    return !field_ || field_->isHidden();
}

QString QXChatViewController::inputText() const {
    return field_ ? field_->text() : QString();
}

void QXChatViewController::setInputText(const QString& text) {
    if (field_)
        field_->setText(text);
}
