#pragma once

#include "VoipBaseViewController.h"

#include <memory>

class QXMessage;

// Told by the outgoing call screen that its call ended for a reason the chat shows (405: the
// partner has blacklisted the user; the message is the notice it sent).
class CallVoIPDelegate {
public:
    virtual ~CallVoIPDelegate() = default;
    virtual void callVoIPInterrupt(int64_t code, std::shared_ptr<QXMessage> message) = 0;
};

// The outgoing call: a status message to the partner at load (its send result tells of a
// blacklist), the call request on appearing, then on the call result the media link, the
// call message and the ring-back tone; the partner's accept starts the call timer. A call
// result that is not four "|" fields with a dotted IPv4 relay is an error like any other.
class CallVoipViewController : public VoipBaseViewController {
public:
    void setCallVoIPDelegate(std::weak_ptr<CallVoIPDelegate> delegate) {
        callVoIPDelegate_ = std::move(delegate);
    }
    bool inBlackList = false;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void startVoipCall();
    // The call signalling's answers, on the main thread.
    void callResult(const std::string& data);
    void callError(int64_t code);
    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override;
    void responseError(int32_t status, int64_t messageId, const std::any& object) override;

    // The alert text of an outgoing call's error code.
    static QString errorText(int64_t code);

protected:
    void receivedFromPartner(const std::shared_ptr<QXMessage>& message) override;
    // Any message of the partner silences the ring-back.
    bool partnerMessageStopsRinging() const override { return true; }
    void partnerAccepted() override;
    // Only once the call message has gone: before it the partner has heard of no call of ours,
    // so an accept then belongs to an earlier call.
    bool partnerKnowsThisCall() const override { return callMessageSent_; }
    // The user waits at this screen for the call to start: its first frame is the whole screen.
    bool showsPartnerAtOnce() const override { return true; }

private:
    void refusedByBlacklist(int64_t code);

    std::weak_ptr<CallVoIPDelegate> callVoIPDelegate_;
    bool callAnswered_ = false; // the signalling answered once
    bool callMessageSent_ = false;
};
