#pragma once

#include "NotificationCenter.h"
#include "QXBasicViewController.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QXMessage;

// The kit's chat screen, as a plain stand-in: the conversation's latest 20 messages, one line
// each (sender, summary), and a text field with "发送" that sends a text through the kit. It
// keeps what the kit and the app rely on: the conversation it shows (read when the view
// loads), the switches, the sending mark, the unread state cleared on every appearance, the
// sound player's open conversation, the cache pruned as it leaves, the suspend message when
// it leaves customer service, the incoming-call screen for a fresh call while shown, and an
// empty list on "KNotificationClearConversationMessage" for its conversation.
class QXChatViewController : public QXBasicViewController {
public:
    QXChatViewController();
    ~QXChatViewController() override;

    void setConversationType(int type) { conversationType_ = type; }
    void setCurrentTarget(const QString& target) { currentTarget_ = target; }
    void setCurrentTargetName(const QString& name) { currentTargetName_ = name; }
    int conversationType() const { return conversationType_; }
    QString currentTarget() const { return currentTarget_; }
    QString currentTargetName() const { return currentTargetName_; }

    // The switches, all on by default, read when the view loads.
    bool enableSettings = true;
    bool enableVoIP = true;
    bool enableUnreadBadge = true;
    bool enablePOI = true;

    // The sending mark: YES while a send of this screen waits for its outcome. The kit's
    // cache of open chat screens keeps sending screens when it prunes.
    bool SendingCount() const { return sendingCount_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // Leaving: a customer-service conversation first hears the suspend message.
    void leftBarButtonItemPressed();
    // Sends the field's text.
    void sendText();
    // The lines shown (tests).
    QStringList shownLines() const;
    void reloadMessages();

protected:
    bool sendingCount_ = false;

private:
    class SendOutcome;
    void received(const std::shared_ptr<QXMessage>& message);
    void clearShown();

    int conversationType_ = 1; // private
    QString currentTarget_;
    QString currentTargetName_;
    QPointer<QWidget> lines_;
    QPointer<QLineEdit> field_;
    std::vector<platform::ObservationToken> observations_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    int pendingSends_ = 0;
};
