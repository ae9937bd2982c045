#pragma once

#include "ImageView.h"
#include "QXMessageCell.h"
#include "Timing.h"

#include <QByteArray>
#include <QLabel>
#include <QPointer>
#include <memory>

// What every voice row shares about the playback under way: one record for the process,
// main thread only. lastOwner: 1 a sent voice started last, 0 a received one, -1 none.
struct VoicePlaybackState {
    int lastOwner = -1;
    bool playbackActive = false;
    int frameCounter = 0;
    platform::RepeatingTimer animationTimer;
    QPointer<platform::ImageView> animatedView;

    static VoicePlaybackState& shared();
    // Back to idle (tests).
    void reset();
};

// The row of a voice message: a bubble as wide as the recording is long, a play icon that
// animates while the voice plays through the kit's player, the length beside it and, for a
// received voice not yet listened to, an unread dot. A tap plays, or stops what plays.
class QXVoiceMessageCell : public QXMessageCell {
    Q_OBJECT
public:
    static constexpr int kBubbleHeight = 36;
    static constexpr int kFrameMs = 500;

    QXVoiceMessageCell(const QString& reuseIdentifier, bool isOwner, QWidget* parent = nullptr);
    ~QXVoiceMessageCell() override;

    // 2 points a second plus 60, the seconds held to 0 to 60: a peer's length cannot push
    // the bubble off the screen or turn it inside out.
    static int bubbleWidth(int64_t seconds);

    void configWithMessage(const std::shared_ptr<QXMessage>& message) override;
    void cellReceiveNotification(const platform::Notification& notification) override;
    void handleTapMessage(platform::GestureRecognizer* gesture) override;
    void scheduleOperarion();
    // Stops a playback a voice row started and shows the stopped icon; nothing while
    // nothing plays.
    void stopPlayAudio();
    // The player's end of playback and decoding error.
    void playbackEnded();

    platform::ImageView* playVoiceView = nullptr;
    QLabel* voiceDuraionLabel = nullptr;
    platform::ImageView* voiceUnreadTagView = nullptr;
    QByteArray wavData;
    int32_t duration = 0;

    // The name of the picture the play icon shows.
    QString playVoiceImage() const;
    bool showsUnreadDot() const;

private:
    class PlayerListener;
    QString directionPrefix() const;
    void setPlayImage(platform::ImageView* view, const QString& name);

    std::shared_ptr<PlayerListener> listener_;
    std::vector<platform::ObservationToken> stopObservations_;
};
