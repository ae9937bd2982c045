#pragma once

// What the kit's list screens take from the rest of the kit: images of the kit bundle, the
// app's providers, the cache of open chat screens, summaries of contents, the network check.

#include "QXMessage.h"

#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QXChatViewController;
class QXMessageContent;

namespace kitscreens {

// An image of the kit bundle "Qexon.bundle" by its name without suffix; null when missing.
QPixmap kitImage(const QString& name);

// The app's providers. A provider answers through its completion, on any thread, any number
// of times (only the first answer counts for a row), or never.
struct Providers {
    std::function<void(const std::string& userId,
                       std::function<void(std::shared_ptr<QXUserInfo>)> completion)>
        userInfo;
    std::function<void(const std::string& groupId,
                       std::function<void(std::shared_ptr<QXGroup>)> completion)>
        groupInfo;
    // The friends, as the member picker lists them; nothing without a provider.
    std::function<std::optional<std::vector<QXUserInfo>>()> friends;
};
Providers& providers();

// The open chat screens, by target and conversation type (main thread).
std::shared_ptr<QXChatViewController> getConversationController(const std::string& targetId,
                                                                 uint64_t conversationType);
void addConversationController(const std::shared_ptr<QXChatViewController>& screen);
void clearConversationControllers();

// The summary line of a content.
QString localizedDescription(const QXMessageContent* content);
// Whether the network can be reached now (tests set the answer).
bool netWorkAvailable();
void setNetWorkAvailableForTesting(std::optional<bool> answer);
// The short time text of the lists: "HH:mm" today, "昨天 HH:mm" yesterday, else the date.
QString convertMessageTime(long long seconds);
// Whether a voice call runs.
bool isVoipRunning();

// Runs fit each time the root view resizes (the screens keep their views fitted to it).
void onResize(QWidget* root, std::function<void()> fit);

// The exact class name of a content ("" for none).
std::string classNameOf(const QXMessageContent* content);

} // namespace kitscreens
