#pragma once

#include "QXBasicViewController.h"

#include <QString>

// The conversation's settings, as far as the chat screen relies on them for now: one row,
// "清空聊天记录", which deletes the conversation's stored messages and then posts
// "KNotificationClearConversationMessage" with this screen as its object (the chat screens
// read its target id and conversation type).
class QXChatSettingViewController : public QXBasicViewController {
public:
    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    void setConversationType(int type) { conversationType_ = type; }
    QString targetId() const { return targetId_; }
    int conversationType() const { return conversationType_; }

    void viewDidLoad() override;
    // The row's action.
    void clearConversationMessages();

private:
    QString targetId_;
    int conversationType_ = 1;
};
