#pragma once

#include "VoipBaseViewController.h"

#include <QPointer>

class QXMessageContent;
class QXVoipCallMessage;

// The incoming call: it rings, offers "应答" over "结束", and on answering sends the accept
// request with the call message's session and relay; on 200 the media link and the accept
// message follow. A call message whose relay is not a dotted IPv4 address is refused with
// the network alert and no request.
class AcceptVoipViewController : public VoipBaseViewController {
public:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void layoutAcceptVoipView();
    void accpetButtonEvent();
    void acceptVoipCall();
    // The accept request's answer, on the main thread.
    void acceptResult(int64_t code);

    platform::Button* accpetButton() const { return accpetButton_; }

    // The call message of a content: the content itself when it is one, else built from the
    // JSON it kept; nothing when there is none.
    static std::shared_ptr<QXVoipCallMessage> callMessageOf(const QXMessageContent& content);
    // The caller of a call content ("fromId"); empty when there is none.
    static QString callerOf(const QXMessageContent& content);
    // The alert text of an incoming call's error code.
    static QString errorText(int64_t code);

protected:
    void partnerAccepted() override { didAcceptVoIPCall(); }

private:
    void showButtons(bool shown);

    QPointer<platform::Button> accpetButton_;
};
