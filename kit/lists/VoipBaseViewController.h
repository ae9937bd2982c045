#pragma once

#include "AudioPlayer.h"
#include "Dialogs.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "QXBasicViewController.h"
#include "QXIMClient.h"
#include "Timing.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QXMessage;
class QXMessageContent;
class QXUserInfo;
namespace platform {
class Button;
}

// What the two voice-call screens share: the black call view with the partner's portrait,
// name and status line, "结束", mute and loudspeaker, the ring tone, the proximity sensor,
// the one timer slot (the 60-second wait for an answer, then the call time) and the way a
// call ends (finish message, media link down, end request, screen dismissed). Everything
// runs on the main thread; received messages are matched on the delivering thread and the
// rest is moved to the main queue, holding the screen weakly. A screen ends once: whatever
// arrives after that starts nothing.
class VoipBaseViewController : public QXBasicViewController,
                               public QXSendMessageDelegate,
                               public platform::AudioPlayerDelegate,
                               public platform::AlertViewDelegate {
public:
    VoipBaseViewController();
    ~VoipBaseViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // --- properties ---
    QString targetId() const;
    void setTargetId(const QString& targetId);
    QString remoteIP;
    int32_t remotePort = 0;
    int32_t remoteControlPort = 0;
    QString sessionId;
    std::shared_ptr<QXMessageContent> voipMsg() const { return voipMsg_; }
    void setVoipMsg(std::shared_ptr<QXMessageContent> message) { voipMsg_ = std::move(message); }
    uint64_t finishState = 0;
    platform::AlertView* errAlert() const { return errAlert_.get(); }
    QString ringSoundURL;

    // --- operations ---
    void layoutVoipView();
    void layoutUserInfoUI(const std::shared_ptr<QXUserInfo>& user);
    // The end button: the finish message with finishState, then endVoipAndExit.
    void endVoip();
    // Once per screen: the timer stopped, the error alert closed unanswered, the media link
    // down, the end request, the screen's stack dismissed.
    void endVoipAndExit();
    void endVoipCall();
    void startRinging();
    void stopRinging();
    void calculateTimeReducing();
    void updateReducingTime();
    void stopReducingTime();
    void startCalculateTime();
    void updateCallingTime();
    void stopCalculateTime();
    void muteStatusWillChange(platform::Button* button);
    void speakerStatusWillChange(platform::Button* button);
    void speakerStatusDidChange(bool on);
    virtual void didAcceptVoIPCall();
    virtual void didFinishVoIPCall() {}
    static QImage createImageWithColor(const QColor& color);

    void responseSendMessageStatus(int64_t status, int64_t messageId,
                                   const std::any& object) override;
    void audioPlayerDidFinishPlaying(platform::AudioPlayer* player, bool successfully) override;
    void alertViewClickedButtonAtIndex(platform::AlertView* alert, int index) override;

    // The call time as the status line shows it: "mm:ss", "hh:mm:ss" from an hour on, the
    // hours held at 99 from 360000 s on.
    static QString callTimeText(int64_t seconds);
    // The portrait block's vertical offset: 0 only on a 640 x 1136 pixel screen mode.
    static int portraitOffset();
    // Whether the text is a dotted IPv4 address.
    static bool isDottedIPv4(const QString& text);

    // For tests and the subclasses.
    QWidget* contentView() const { return contentView_; }
    QLabel* timeConsumingLabel() const { return timeConsumingLabel_; }
    platform::Button* muteButton() const { return muteButton_; }
    platform::Button* speakerButton() const { return speakerButton_; }
    platform::Button* endButton() const { return endButton_; }
    platform::AudioPlayer* ringingPlayer() const { return ringingPlayer_.get(); }
    bool hasEnded() const { return ended_; }
    bool isTimerRunning() const { return calllingTimer_.isActive(); }

protected:
    // A received message of the partner's conversation, on the delivering thread, before
    // the content is looked at on the main queue.
    virtual void receivedFromPartner(const std::shared_ptr<QXMessage>&) {}
    // Whether any message of the partner stops the ring tone. It is stopped on the main queue
    // in the same turn that looks at the message (an accept, a finish), even once the screen
    // has ended.
    virtual bool partnerMessageStopsRinging() const { return false; }
    // An accept content from the partner, on the main queue.
    virtual void partnerAccepted() = 0;
    // Whether the partner's accept can be about this screen's call yet, on the main queue. An
    // accept names no call, and a message sync hands earlier calls' accepts over again.
    virtual bool partnerKnowsThisCall() const { return true; }
    // Whether the partner's record, when it comes on the main thread while the view loads, is
    // laid out at once (part of the first frame) rather than a turn later.
    virtual bool showsPartnerAtOnce() const { return false; }
    void observeReceivedMessages();
    // Shows "提示" with the message and "确定", kept as errAlert (an earlier one closed first).
    void showErrorAlert(const QString& message);
    // Runs work on the main queue with this screen, unless it is gone or has ended.
    template <class Screen> void onMain(std::function<void(Screen*)> work) {
        std::weak_ptr<platform::ViewController> weak = weak_from_this();
        platform::MainQueue::async([weak, work = std::move(work)] {
            auto screen = std::static_pointer_cast<Screen>(weak.lock());
            if (screen && !screen->hasEnded())
                work(screen.get());
        });
    }

private:
    void askForPartner();
    void onReceived(const platform::Notification& notification);

    mutable std::mutex targetLock_;
    QString targetId_;
    std::shared_ptr<QXMessageContent> voipMsg_;
    std::unique_ptr<platform::AlertView> errAlert_;
    QPointer<QWidget> contentView_;
    void moveContentOverBar();
    QPointer<platform::Button> endButton_;
    QPointer<platform::Button> muteButton_;
    QPointer<platform::Button> speakerButton_;
    QPointer<QLabel> timeConsumingLabel_;
    QPointer<QWidget> portraitBlock_;
    std::unique_ptr<platform::AudioPlayer> ringingPlayer_;
    platform::RepeatingTimer calllingTimer_;
    double startTime_ = 0;
    double delayTime_ = 0;
    bool ended_ = false;
    // Last: reset first, so no observer runs while the fields go.
    platform::ObservationToken receivedObservation_;
};
