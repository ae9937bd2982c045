// The chat screen in a window, pushed over a plain first screen, against the testbed's
// messaging server (the kit screens' fixture).
#pragma once

#include "KitScreenFixture.h"
#include "NavigationController.h"
#include "QXBasicViewController.h"
#include "QXChatViewController.h"

#include <functional>
#include <memory>

namespace kittest {

// A message of the private conversation with "wang" as the data source lists it: sent by
// "me" (direction 1) or received from "wang" (2).
inline std::shared_ptr<QXMessage> WangMessage(int direction, int64_t id,
                                              std::shared_ptr<QXMessageContent> content) {
    auto m = std::make_shared<QXMessage>();
    m->messageId = id;
    m->conversationType = 1;
    m->targetId = "wang";
    m->messageDirection = direction;
    m->senderUserId = direction == 1 ? "me" : "wang";
    m->content = std::move(content);
    return m;
}

class ChatScreen : public KitScreens {
protected:
    // A navigation stack with a plain first screen, and the chat pushed over it.
    template <class Chat = QXChatViewController>
    std::shared_ptr<Chat> Open(const QString& target, int type,
                               std::function<void(Chat&)> configure = {}) {
        if (!window) {
            window = std::make_unique<platform::Window>();
            home_ = std::make_shared<QXBasicViewController>();
            nav = std::make_shared<platform::NavigationController>(home_);
            window->setRootViewController(nav);
            window->makeKeyAndVisible();
            driver = std::make_unique<platform::testing::Driver>(window.get());
        }
        auto chat = std::make_shared<Chat>();
        chat->setCurrentTarget(target);
        chat->setConversationType(type);
        chat->setCurrentTargetName(QStringLiteral("顺路小王"));
        if (configure)
            configure(*chat);
        nav->push(chat, false);
        driver->settle();
        return chat;
    }
    QWidget* SettingsButton(QXChatViewController& chat) {
        return chat.navigationItem().rightItem();
    }
    std::shared_ptr<QXBasicViewController> home_;
};

} // namespace kittest
