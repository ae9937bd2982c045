/*
 * Lays out a voice message row, its bubble wider the longer the voice, and plays it on a tap.
 * Playback is tracked in VoicePlaybackState, shared by the voice rows: the direction in lastOwner
 * (1 sent, 0 received, -1 none), the icon being animated and the timer that animates it.
 * handleTapMessage stops what plays or starts this row's wavData. Playback ends either through
 * stopPlayAudio, which works on the shared state from whichever row it is called, or through the
 * player's listener and playbackEnded; both leave the icon on frame 3.
 */
#include "QXVoiceMessageCell.h"

#include "AudioPlayer.h"
#include "KitScreenSupport.h"
#include "Log.h"
#include "QXIMClient.h"
#include "QXKitDataCenter.h"
#include "QXMediaMessages.h"
#include "Style.h"
#include "Window.h"

#include <algorithm>

namespace {
// A dynamic property on the image view with the name of its picture, which the pixmap itself
// cannot tell; setPlayImage writes it and playVoiceImage reads it back.
const char* const kVoiceIconProperty = "imageName";
} // namespace

VoicePlaybackState& VoicePlaybackState::shared() {
    static VoicePlaybackState state;
    return state;
}

void VoicePlaybackState::reset() {
    // Stopped first, because the assignment below replaces the timer's handle.
    animationTimer.stop();
    *this = VoicePlaybackState();
}

// The player's delegate for one row: it ends with the row, so a row that is gone hears
// nothing more.
class QXVoiceMessageCell::PlayerListener : public platform::AudioPlayerDelegate {
public:
    explicit PlayerListener(QXVoiceMessageCell* row) : row_(row) {}
    // The success flag is ignored: a normal end, a failed one and a decode error all bring the row
    // back to rest in the same way.
    void audioPlayerDidFinishPlaying(platform::AudioPlayer*, bool) override { ended(); }
    void audioPlayerDecodeErrorDidOccur(platform::AudioPlayer*, const QString&) override {
        ended();
    }

private:
    void ended() {
        // Null once the row is destroyed, so a player still holding the listener calls into
        // nothing.
        if (row_)
            row_->playbackEnded();
    }
    QPointer<QXVoiceMessageCell> row_;
};

QXVoiceMessageCell::QXVoiceMessageCell(const QString& reuseIdentifier, bool isOwner,
                                       QWidget* parent)
    : QXMessageCell(reuseIdentifier, isOwner, parent),
      listener_(std::make_shared<PlayerListener>(this)) {
    playVoiceView = new platform::ImageView(bubbleBg, platform::ImageView::ContentMode::AspectFit);
    playVoiceView->setObjectName(QStringLiteral("playVoiceView"));
    playVoiceView->setGeometry(0, 0, 0, 0);
    voiceDuraionLabel = new QLabel(messageContentView);
    voiceDuraionLabel->setObjectName(QStringLiteral("voiceDuraionLabel"));
    voiceDuraionLabel->setGeometry(0, 0, 0, 0);
    voiceDuraionLabel->setFont(platform::Fonts::system(16));
    voiceDuraionLabel->setAlignment(Qt::AlignCenter);
    voiceDuraionLabel->setText(QStringLiteral("10''"));
    voiceUnreadTagView = new platform::ImageView(messageContentView);
    voiceUnreadTagView->setObjectName(QStringLiteral("voiceUnreadTagView"));
    voiceUnreadTagView->setGeometry(0, 0, 0, 0);
    voiceUnreadTagView->setPixmap(kitscreens::kitImage(QStringLiteral("voice_unread")));
    voiceUnreadTagView->hide();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Each row subscribes, yet one notification stops the playback once: the first row's call
    // clears playbackActive and the others return early.
    const auto stop = [this](const platform::Notification&) { stopPlayAudio(); };
    stopObservations_.push_back(center.addObserver(
        QStringLiteral("KNotificationConcersationCellReceiveStopPalyNotification"), stop));
    stopObservations_.push_back(
        center.addObserver(QStringLiteral("UIApplicationDidEnterBackgroundNotification"), stop));
}

QXVoiceMessageCell::~QXVoiceMessageCell() = default;

int QXVoiceMessageCell::bubbleWidth(int64_t seconds) {
    // 60 wide plus 2 for each second: 15 s gives 90, and from 60 s on it stays at 180. A negative
    // length counts as 0.
    return int(double(std::clamp<int64_t>(seconds, 0, 60)) * 120 / 60 + 60);
}

QString QXVoiceMessageCell::directionPrefix() const {
    return isowner ? QStringLiteral("to_voice_play") : QStringLiteral("from_voice_play");
}

void QXVoiceMessageCell::setPlayImage(platform::ImageView* view, const QString& name) {
    if (!view)
        return;
    view->setPixmap(kitscreens::kitImage(name));
    view->setProperty(kVoiceIconProperty, name);
}

QString QXVoiceMessageCell::playVoiceImage() const {
    return playVoiceView->property(kVoiceIconProperty).toString();
}

bool QXVoiceMessageCell::showsUnreadDot() const {
    // Visibility relative to the row, so the answer holds even while the row itself is not on
    // screen.
    return voiceUnreadTagView->isVisibleTo(this);
}

void QXVoiceMessageCell::configWithMessage(const std::shared_ptr<QXMessage>& message) {
    QXMessageCell::configWithMessage(message);
    if (!message)
        return;
    auto voice = std::dynamic_pointer_cast<QXVoiceMessage>(message->content);
    // Cleared first, so a reused row given another kind of content does not keep the former voice.
    wavData.clear();
    duration = 0;
    if (voice) {
        // QByteArray copies the bytes here, so the row can play them whatever becomes of the
        // message's buffer.
        if (voice->wavAudioData)
            wavData = QByteArray(reinterpret_cast<const char*>(voice->wavAudioData->data()),
                                 qsizetype(voice->wavAudioData->size()));
        // Clamped before narrowing, as a length beyond 32 bits would otherwise turn into an
        // unrelated number.
        duration = int32_t(std::clamp<int64_t>(voice->duration, INT32_MIN, INT32_MAX));
    }
    const int d = bubbleWidth(duration);
    const int h = kBubbleHeight;
    int contentHeight = kPortraitSize;
    if (isowner) {
        // The right edge stays 10 left of the portrait and only the left edge moves with the
        // length: at 15 s it lies 100 left of the portrait, at 60 s 190.
        const int bx = portraitImageView->x() - 10 - d;
        bubbleBg->setGeometry(bx, 10, d, h);
        playVoiceView->setGeometry(d - 40, 10, 16, 16);
        voiceDuraionLabel->setGeometry(bx - 36, 10, 36, 36);
        placeStatusViews(bx, h, 36);
    } else {
        int y = 10;
        if (showsNickname()) {
            nicknameLabel->setGeometry(65, 10, std::max(d, 150), 20);
            nicknameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            nicknameLabel->show();
            y = 33;
            // The duration label, 36 high, starts 23 lower under a nickname; together that is 59,
            // and the 20 added below leaves 10 above and 10 under.
            contentHeight = 59;
        }
        bubbleBg->setGeometry(65, y, d, h);
        playVoiceView->setGeometry(20, 10, 16, 16);
        voiceDuraionLabel->setGeometry(65 + d + 5, y, 36, 36);
        // 2 is the status handleTapMessage stores once the voice has been tapped.
        if (message->receivedStatus != 2) {
            const QRect label = voiceDuraionLabel->geometry();
            // QRect::right() is the last pixel inside, so + 1 reaches the true edge and + 2 is the
            // gap: with d at 90 the label covers 160 to 195 and the dot starts at 198.
            voiceUnreadTagView->setGeometry(label.right() + 1 + 2,
                                            label.y() + (label.height() - 11) / 2, 11, 11);
            voiceUnreadTagView->show();
        }
    }
    setPlayImage(playVoiceView, directionPrefix());
    voiceDuraionLabel->setText(QStringLiteral("%1''").arg(duration));
    const int ch = contentHeight + 20;
    messageContentView->setGeometry(0, kTimeBand, platform::Window::kWidth, ch);
    resize(platform::Window::kWidth, ch + kTimeBand);
}

void QXVoiceMessageCell::cellReceiveNotification(const platform::Notification& n) {
    if (!messageItem || notifiedMessageId(n) != messageItem->messageId)
        return;
    showSendStatus(n.userInfo.value(QStringLiteral("NotificationType")).toString());
}

void QXVoiceMessageCell::handleTapMessage(platform::GestureRecognizer*) {
    VoicePlaybackState& state = VoicePlaybackState::shared();
    const int direction = isowner ? 1 : 0;
    if (direction == state.lastOwner) {
        // While a voice plays, a tap on any voice of its direction only stops it.
        stopPlayAudio();
        // Cleared only after stopPlayAudio, which needs the old value to choose the icon. With -1
        // the next tap starts a playback instead of landing here again.
        state.lastOwner = -1;
        QXKitDataCenter::disableProximityMonitoring();
        return;
    }
    // The active voice runs in the other direction. It has to stop before the lines below
    // overwrite lastOwner and animatedView, or its icon would be left on a moving frame.
    if (state.playbackActive) {
        platform::Log::line(QStringLiteral("self.isowner >>%1, __lastOwner >%2")
                                .arg(direction)
                                .arg(state.lastOwner));
        stopPlayAudio();
        QXKitDataCenter::disableProximityMonitoring();
    }
    state.lastOwner = direction;
    state.playbackActive = true;
    // Remembered so that a stop called on another row can still reset this row's icon.
    state.animatedView = playVoiceView;
    const bool started = QXKitDataCenter::shareData().playAudio(wavData, listener_);
    state.animationTimer.stop();
    state.animationTimer = {};
    if (started) {
        state.animationTimer =
            platform::Timers::every(this, kFrameMs, [this] { scheduleOperarion(); });
        scheduleOperarion();
        // The call above draws a frame without waiting for the timer; counting again from 0, the
        // ticks go on with frames 1, 2, 3, 0.
        state.frameCounter = 0;
    }
    if (messageItem) {
        QXIMClient::sharedQXIMClient().setMessageReceivedStatus(messageItem->messageId, 2);
        // The message in memory is marked as well, so laying the row out again with it does not
        // bring the dot back.
        messageItem->receivedStatus = 2;
    }
    voiceUnreadTagView->hide();
}

void QXVoiceMessageCell::scheduleOperarion() {
    VoicePlaybackState& state = VoicePlaybackState::shared();
    ++state.frameCounter;
    setPlayImage(playVoiceView, directionPrefix() + QString::number(state.frameCounter % 4));
}

void QXVoiceMessageCell::stopPlayAudio() {
    VoicePlaybackState& state = VoicePlaybackState::shared();
    // Nothing plays: the icons stay as they are.
    if (!state.playbackActive)
        return;
    QXKitDataCenter::shareData().stopPlayAudio();
    // lastOwner gives the direction of the voice being stopped, which may differ from this row's,
    // so isowner could pick the wrong picture.
    setPlayImage(state.animatedView, state.lastOwner == 0 ? QStringLiteral("from_voice_play3")
                                                          : QStringLiteral("to_voice_play3"));
    state.animationTimer.stop();
    state.animationTimer = {};
    state.playbackActive = false;
}

void QXVoiceMessageCell::playbackEnded() {
    VoicePlaybackState& state = VoicePlaybackState::shared();
    // The listener belongs to the row that started the voice, so here the row's own icon and
    // direction are the right ones, unlike in stopPlayAudio.
    setPlayImage(playVoiceView, directionPrefix() + QStringLiteral("3"));
    state.animationTimer.stop();
    state.animationTimer = {};
    state.playbackActive = false;
    // With no direction left, the next tap on a sent or a received voice starts a playback.
    state.lastOwner = -1;
    QXKitDataCenter::disableProximityMonitoring();
}
