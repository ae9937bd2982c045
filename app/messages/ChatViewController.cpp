#include "ChatViewController.h"

#include "KuvoGlobal.h"
#include "RouteMarker.h"

std::string ChatViewController::routeMarker(const QString& routeId, const QString& targetId) {
    return kuvo::messages::routeMarker(routeId.toStdString(), targetId.toStdString());
}

std::shared_ptr<ChatViewController> ChatViewController::sendMessageWithTargetId(
    const QString& targetId, const QString& targetName, const std::optional<QString>& content,
    const QString& routeId, const std::shared_ptr<QXSendMessageDelegate>& delegate) {
    if (content) {
        auto message = QXTextMessage::messageWithContent(content->toStdString());
        message->setExtra(routeMarker(routeId, targetId));
        QXIM::sharedQXIM().sendTextMessage(1, targetId, message, delegate);
    }
    auto chat = std::make_shared<ChatViewController>();
    chat->setConversationType(1);
    chat->setCurrentTarget(targetId);
    chat->setCurrentTargetName(targetName);
    return chat;
}

void ChatViewController::viewWillAppear(bool animated) {
    QXChatViewController::viewWillAppear(animated);
    KuvoGlobal::hiddenTabBarOfVc(this);
}
