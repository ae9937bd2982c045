#pragma once

#include "ViewController.h"

#include <QString>

// The kit's chat screen, as far as the app's screens rely on it for now: the conversation
// it shows (type, partner id and partner name), read when the screen loads. The title is
// the partner's name.
class QXChatViewController : public platform::ViewController {
public:
    QXChatViewController();

    void setConversationType(int type) { conversationType_ = type; }
    void setCurrentTarget(const QString& target) { currentTarget_ = target; }
    void setCurrentTargetName(const QString& name) { currentTargetName_ = name; }
    int conversationType() const { return conversationType_; }
    QString currentTarget() const { return currentTarget_; }
    QString currentTargetName() const { return currentTargetName_; }

    // The screen's switches, all on by default.
    bool enableSettings = true;
    bool enableVoIP = true;
    bool enableUnreadMessageIcon = true;
    bool enableLocation = true;

    // The sending mark: YES while a send of this screen waits for its outcome. The kit's
    // cache of open chat screens keeps sending screens when it prunes.
    bool SendingCount() const { return sendingCount_; }

    void loadView() override;
    void viewDidLoad() override;

protected:
    bool sendingCount_ = false;

private:
    int conversationType_ = 1; // private
    QString currentTarget_;
    QString currentTargetName_;
};
