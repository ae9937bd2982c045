#pragma once

#include "QXAudioRecord.h"
#include "Timing.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
namespace platform {
class ImageView;
}

// Told once when a recording reaches its limit, with the recorded bytes and 60 (0 when
// nothing was recorded: an input that never started).
class VoiceCaptureControlDelegate {
public:
    virtual ~VoiceCaptureControlDelegate() = default;
    virtual void autoStopRecord(const QByteArray& data, int duration) = 0;
};

// The overlay in the middle of the screen while the talk button is held: a microphone that
// follows the input level, a hint, the countdown of the last ten seconds, and the cancel view
// while the finger is off the button. One shared control; each recording resets it. It
// lets touches through, so the talk button under it keeps the finger. Main thread.
class QXVoiceCaptureControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 20;
    static constexpr float kLimitSeconds = 60;

    static QXVoiceCaptureControl* shareInstance();

    void resetVoiceCaptureControl();
    // Hidden below 50 s, otherwise shows 60 − t.
    void setEscapeTime(int t);
    void startRecord();
    QByteArray stopRecord();
    void cancelRecord();
    // One tick of the level timer.
    void scheduleOperarion();
    // Into the key window's top layer, or out of it.
    void addToKeyWindow();
    void removeFromWindow();
    bool isInWindow() const { return parentWidget() != nullptr; }

    // Held weakly: the screen cancels a recording before it goes.
    std::weak_ptr<VoiceCaptureControlDelegate> delegate;
    QWidget* contentView = nullptr;
    platform::ImageView* microPhoneView = nullptr;
    QLabel* escapeTimeLabel = nullptr;
    QLabel* TextLabel = nullptr;
    QWidget* recordCancelView = nullptr;
    std::shared_ptr<QXAudioRecord> myRecorder;
    bool isCalled = false;

    float secs() const { return secs_; }
    // The name of the image the microphone shows.
    QString microPhoneImage() const { return microPhoneImage_; }
    bool isTicking() const { return timer_.isActive(); }

private:
    QXVoiceCaptureControl();
    void setMicroPhoneImage(const QString& name);
    void stopTimer();

    platform::RepeatingTimer timer_;
    float secs_ = 0;
    QString microPhoneImage_;
};
