#include "QXChatSettingViewController.h"

#include "NotificationCenter.h"
#include "QXIMClient.h"
#include "Style.h"
#include "Window.h"

#include <QPushButton>

void QXChatSettingViewController::viewDidLoad() {
    QXBasicViewController::viewDidLoad();
    platform::setBackgroundColor(view(), QColor(239, 239, 244));
    setNavigationTitle(QStringLiteral("聊天设置"), Qt::white);
    auto* row = new QPushButton(QStringLiteral("清空聊天记录"), view());
    row->setObjectName(QStringLiteral("clearConversationMessages"));
    row->setGeometry(0, 20, platform::Window::kWidth, 44);
    row->setStyleSheet(QStringLiteral("QPushButton { background: white; border: none; "
                                      "text-align: left; padding-left: 15px; font-size: 16px; "
                                      "color: #202020; }"));
    QObject::connect(row, &QPushButton::clicked, [this] { clearConversationMessages(); });
}

void QXChatSettingViewController::clearConversationMessages() {
    QXIMClient::sharedQXIMClient().clearMessages(uint64_t(conversationType_),
                                                 targetId_.toStdString());
    auto self = std::static_pointer_cast<QXChatSettingViewController>(sharedFromThis());
    platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("KNotificationClearConversationMessage"), QVariant::fromValue(self));
}
