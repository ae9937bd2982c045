#include "AcceptVoipViewController.h"
#include "NavigationController.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "QXKitUtility.h"
#include "Timing.h"

// Receiving: messages that arrive while the screen lives.

void QXChatViewController::received(const std::shared_ptr<QXMessage>& message) {
    if (QString::fromStdString(message->targetId) != currentTarget_ ||
        int(message->conversationType) != conversationType_) {
        showUnreadMessageCountOnNavigation();
        return;
    }
    applyRemovalRule(message->content);
    const bool call =
        message->content && message->content->contentClass().className == "QXVoipCallMessage";
    if (call && isShown() && !QXKitUtility::getIsVoipRunningOrNot()) {
        const double now = double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
        if (now - double(message->sentTime / 1000) < 60) {
            auto screen = std::make_shared<AcceptVoipViewController>();
            screen->setVoipMsg(message->content);
            screen->setTargetId(AcceptVoipViewController::callerOf(*message->content));
            present(std::make_shared<platform::NavigationController>(screen), true);
            return;
        }
    }
    if (!conversionDataSource_)
        return;
    conversionDataSource_->addMessage(message);
    reloadMessages();
    scrollToBottom(true);
}
