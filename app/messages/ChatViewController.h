#pragma once

#include "QXChatViewController.h"
#include "QXIM.h"

#include <QString>
#include <memory>
#include <optional>

// The app's chat screen with a booking partner: the kit's chat screen plus the partner's id
// that the booking flow sends to the app server and the partner's nickname.
class ChatViewController : public QXChatViewController {
public:
    void setTargerId(const QString& targerId) { targerId_ = targerId; }
    void setTargetName(const QString& targetName) { targetName_ = targetName; }
    QString targerId() const { return targerId_; }
    QString targetName() const { return targetName_; }

    // The route marker carried in the extra of an automatic text: compact UTF-8 JSON
    // {"mmg_type":"route","mmg_content":{"route_id":...,"target_id":...}}.
    static std::string routeMarker(const QString& routeId, const QString& targetId);

    // A new chat screen with the target (private conversation, not yet shown). When a text
    // is given it first goes to the target as an automatic text, marked with the route
    // `routeId`, through the kit with `delegate` as send delegate; the sent message is not
    // used.
    static std::shared_ptr<ChatViewController>
    sendMessageWithTargetId(const QString& targetId, const QString& targetName,
                            const std::optional<QString>& content, const QString& routeId,
                            const std::shared_ptr<QXSendMessageDelegate>& delegate);

    void viewWillAppear(bool animated) override;

private:
    QString targerId_;
    QString targetName_;
};
