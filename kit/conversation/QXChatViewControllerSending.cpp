#include "Dispatch.h"
#include "QXChatViewController.h"
#include "QXChatViewControllerSupport.h"
#include "QXIM.h"
#include "QXKitMessages.h"

// Sending: every send of the screen, the results and the resend.

// The outcome of one send of the screen; it holds the screen weakly.
class QXChatViewController::SendOutcome : public QXSendMessageDelegate {
public:
    SendOutcome(QXChatViewController* screen, std::weak_ptr<int> life)
        : screen_(screen), life_(std::move(life)) {}
    void responseSendMessageStatus(int64_t status, int64_t messageId, const std::any&) override {
        done(messageId, status == 0);
    }
    void responseError(int32_t, int64_t messageId, const std::any&) override {
        done(messageId, false);
    }

private:
    void done(int64_t messageId, bool sent) {
        QXChatViewController* screen = screen_;
        platform::MainQueue::async([screen, life = life_, messageId, sent] {
            if (!life.lock())
                return;
            if (screen->conversionDataSource_)
                for (const auto& m : screen->conversionDataSource_->chatDataRepository)
                    if (m->messageId == messageId)
                        m->sentStatus = sent ? 30 : 20;
            qxchat::postCellStatus(messageId, sent ? "CONVERSATION_CELL_STATUS_SEND_FINISH"
                                                   : "CONVERSATION_CELL_STATUS_SEND_FAIL");
            screen->pendingSends_ = std::max(0, screen->pendingSends_ - 1);
            screen->sendingCount_ = screen->pendingSends_ > 0;
            screen->reloadMessages();
        });
    }
    QXChatViewController* screen_;
    std::weak_ptr<int> life_;
};

void QXChatViewController::sendMessage(const platform::Notification&) {}

void QXChatViewController::setMsgContent(const QString& text) {
    msgContent_ = text;
}

void QXChatViewController::sendTextMessage() {
    if (msgContent_.trimmed().isEmpty())
        return;
    auto text = QXTextMessage::messageWithContent(msgContent_.toStdString());
    setInputText(QString());
    ++pendingSends_;
    sendingCount_ = true;
    auto sent = QXIM::sharedQXIM().sendTextMessage(conversationType_, currentTarget_, text,
                                                   std::make_shared<SendOutcome>(this, life_));
    if (sent && conversionDataSource_) {
        conversionDataSource_->addMessage(sent);
        qxchat::postCellStatus(sent->messageId, "CONVERSATION_CELL_STATUS_SEND_BEGIN");
        reloadMessages();
        scrollToBottom(true);
    }
}
