// The chat screen's press to talk: the talk button's five handlers, the stop that waits
// 0.3 s after the finger lets go, the automatic stop at the limit, and the cancellations
// when the screen goes, the app goes to the background or a call comes in.
#include "AudioSession.h"
#include "Gestures.h"
#include "Overlays.h"
#include "QXChatViewController.h"
#include "QXVoiceCaptureControl.h"

#include <utility>

namespace {
constexpr int kPendingStopMs = 300;
const QString kStopPlayingNotification =
    QStringLiteral("KNotificationConcersationCellReceiveStopPalyNotification");
QXData recordedData(const QByteArray& bytes) {
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.constData());
    return QXData(begin, begin + bytes.size());
}
} // namespace

void QXChatViewController::setSwipeEnabled(bool enabled) {
    if (platform::SwipeGestureRecognizer* swipe = swipeRecognizer())
        swipe->setEnabled(enabled);
}

void QXChatViewController::voiceRecordButtonTouchDown() {
    platform::NotificationCenter::defaultCenter().post(kStopPlayingNotification);
    // Moving the held finger must not pop the screen.
    setSwipeEnabled(false);
    stoppedAtLimit_ = false;
    bool granted = false;
    platform::AudioSession::sharedInstance().requestRecordPermission(
        [&granted](bool answer) { granted = answer; });
    if (!granted)
        return;
    QXVoiceCaptureControl* control = QXVoiceCaptureControl::shareInstance();
    voiceCaptureControl_ = control;
    control->resetVoiceCaptureControl();
    control->delegate = std::static_pointer_cast<QXChatViewController>(sharedFromThis());
    control->startRecord();
    control->addToKeyWindow();
    onBeginRecordEvent();
}

void QXChatViewController::voiceRecordBtnStop() {
    // A second release within the wait replaces the first: one stop.
    pendingStop_ = std::make_unique<QObject>();
    std::weak_ptr<int> life = life_;
    platform::Timers::after(pendingStop_.get(), kPendingStopMs, [this, life] {
        if (!life.lock())
            return;
        pendingStop_.reset(); // this closure's context: the timer is done with it
        voiceRecordButtonTouchUpInside();
    });
}

void QXChatViewController::voiceRecordButtonTouchUpInside() {
    if (std::exchange(stoppedAtLimit_, false)) {
        setSwipeEnabled(true);
        return;
    }
    QXVoiceCaptureControl* control = voiceCaptureControl_.data();
    // Not after the limit's own stop, nor after a cancel (the control has left the window).
    if (control && !control->isCalled && control->isInWindow()) {
        control->removeFromWindow();
        const QByteArray data = control->stopRecord();
        const int length = control->myRecorder ? control->myRecorder->audioLength : 0;
        if (length < 1) {
            platform::Toast::show(view(), QStringLiteral("说话时间太短"), 2500,
                                  QStringLiteral("center"));
        } else {
            sendVoiceMessage(QXVoiceMessage::messageWithAudio(recordedData(data), length));
        }
    }
    onEndRecordEvent();
    setSwipeEnabled(true);
}

void QXChatViewController::voiceRecordButtonTouchDragExit() {
    if (voiceCaptureControl_)
        voiceCaptureControl_->recordCancelView->show();
}

void QXChatViewController::voiceRecordButtonTouchDragEnter() {
    if (voiceCaptureControl_)
        voiceCaptureControl_->recordCancelView->hide();
}

void QXChatViewController::voiceRecordButtonTouchUpOutside() {
    // A cancelled recording leaves no stop behind to report it too short.
    pendingStop_.reset();
    if (std::exchange(stoppedAtLimit_, false)) {
        setSwipeEnabled(true);
        return;
    }
    if (QXVoiceCaptureControl* control = voiceCaptureControl_.data()) {
        control->cancelRecord();
        control->removeFromWindow();
    }
    onEndRecordEvent();
    setSwipeEnabled(true);
}

void QXChatViewController::autoStopRecord(const QByteArray& data, int duration) {
    if (voiceCaptureControl_)
        voiceCaptureControl_->removeFromWindow();
    // As the release: nothing recorded (an input that failed to start) is too short.
    if (data.isEmpty() || duration < 1)
        platform::Toast::show(view(), QStringLiteral("说话时间太短"), 2500,
                              QStringLiteral("center"));
    else
        sendVoiceMessage(QXVoiceMessage::messageWithAudio(recordedData(data), duration));
    onEndRecordEvent();
    stoppedAtLimit_ = true;
}

void QXChatViewController::cancelRunningRecording() {
    QXVoiceCaptureControl* control = voiceCaptureControl_.data();
    if ((control && control->isTicking()) || pendingStop_)
        voiceRecordButtonTouchUpOutside();
}

QXVoiceCaptureControl* QXChatViewController::voiceCaptureControl() const {
    return voiceCaptureControl_.data();
}
