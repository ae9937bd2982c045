#pragma once

#include "ViewController.h"

#include <QString>
#include <memory>

class CallVoIPDelegate;

// The outgoing voice-call screen, as far as the chat screen relies on it for now: it shows
// "正在呼叫中…" and ends itself on "结束". When the call request is refused because the partner
// has blacklisted the user, it sends the notice "您的消息已发出，但是被对方拒收。" to its
// target (a private conversation, no result asked), tells its delegate with 405 and that
// message, and ends. Without a signalling peer here, the refusal is what a test scripts.
class CallVoipViewController : public platform::ViewController {
public:
    void setCallVoIPDelegate(std::weak_ptr<CallVoIPDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    void setTargetId(const QString& targetId) { targetId_ = targetId; }
    QString targetId() const { return targetId_; }

    // The next call screens to appear are refused by the partner's blacklist (tests).
    static void setRefusedByBlacklistForTesting(bool refused);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // The refusal: the notice to the target, the delegate told, the call ended.
    void callRefusedByBlacklist();

private:
    std::weak_ptr<CallVoIPDelegate> delegate_;
    QString targetId_;
    bool ended_ = false;
};
