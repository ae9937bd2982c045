/*
 * Shows a message's picture in a preview presented over the conversation. The notification route
 * first requires this screen to be in view and the message to belong to its conversation; a direct
 * call to the second method skips those checks.
 */
#include "NavigationController.h"
#include "QXChatViewController.h"
#include "QXPreviewViewController.h"

// The chat screen's entry points into the media screens.

void QXChatViewController::doPreviewPicture(const platform::Notification& n) {
    const auto message = n.object.value<std::shared_ptr<QXMessage>>();
    if (!message || !isScreenInView() || message->conversationType != uint64_t(conversationType_) ||
        QString::fromStdString(message->targetId) != currentTarget_)
        return;
    showPreviewPictureController(message);
}

void QXChatViewController::showPreviewPictureController(const std::shared_ptr<QXMessage>& message) {
    auto preview = std::make_shared<QXPreviewViewController>();
    preview->qxMessage = message;
    auto nav = std::make_shared<platform::NavigationController>(preview);
    // The preview has its own navigation controller, so the bar's background must be copied
    // across.
    if (platform::NavigationController* own = navigationController())
        nav->navigationBar()->setBackgroundImage(own->navigationBar()->backgroundImage());
    present(nav, true);
}
