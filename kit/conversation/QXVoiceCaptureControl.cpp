/*
 * Shows the recording overlay and runs one recording up to its stop, its cancel or the time limit.
 * startRecord starts the recorder and a timer whose tick, scheduleOperarion, advances secs_, polls
 * the input level and updates the countdown and the microphone; past the limit the tick stops the
 * recording itself and hands the bytes to the delegate. Call resetVoiceCaptureControl before
 * startRecord, which clears neither secs_ nor isCalled. Stopping or cancelling ends the timer but
 * leaves the overlay up until removeFromWindow.
 */
#include "QXVoiceCaptureControl.h"

#include "Controls.h"
#include "ImageView.h"
#include "KitScreenSupport.h"
#include "Style.h"
#include "Window.h"

#include <QLabel>
#include <cmath>

namespace {

QLabel* captureHintLabel(QWidget* parent, const QRect& frame, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(platform::Fonts::system(13.5));
    platform::setTextColor(label, Qt::white);
    return label;
}

platform::ImageView* captureImageView(QWidget* parent, const QRect& frame, const QString& name) {
    auto* view = new platform::ImageView(parent, platform::ImageView::ContentMode::ScaleToFill);
    view->setGeometry(frame);
    view->setPixmap(kitscreens::kitImage(name));
    return view;
}

} // namespace

QXVoiceCaptureControl* QXVoiceCaptureControl::shareInstance() {
    // The window it is shown in may take it along when it goes: made again then.
    static QPointer<QXVoiceCaptureControl> shared;
    if (!shared)
        shared = new QXVoiceCaptureControl();
    return shared;
}

QXVoiceCaptureControl::QXVoiceCaptureControl() {
    setObjectName(QStringLiteral("voiceCaptureControl"));
    const int top = platform::Window::kStatusBarHeight;
    setGeometry(0, top, platform::Window::kWidth, platform::Window::kHeight - top);
    setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* panel = new platform::RoundedView(this);
    panel->setObjectName(QStringLiteral("voiceCaptureContent"));
    panel->setColor(QColor(0, 0, 0, int(std::lround(0.7 * 255))));
    panel->setCornerRadius(4);
    panel->setGeometry((width() - 160) / 2, (height() - 160) / 2, 160, 160);
    contentView = panel;

    microPhoneView =
        captureImageView(panel, QRect(50, 10, 60, 60), QStringLiteral("voice_volume0"));
    // Must name the picture just loaded, because setMicroPhoneImage skips a name equal to this
    // one.
    microPhoneImage_ = QStringLiteral("voice_volume0");
    escapeTimeLabel = captureHintLabel(panel, QRect(0, 75, 160, 30), QString());
    escapeTimeLabel->setObjectName(QStringLiteral("escapeTimeLabel"));
    escapeTimeLabel->hide();
    TextLabel =
        captureHintLabel(panel, QRect(5, 110, 150, 30), QStringLiteral("手指上滑，取消发送"));

    auto* cancel = new platform::RoundedView(panel);
    cancel->setObjectName(QStringLiteral("recordCancelView"));
    cancel->setColor(Qt::black);
    cancel->setCornerRadius(4);
    // Covers the whole panel and is created after the microphone, countdown and hint, so showing
    // it hides all three without touching them.
    cancel->setGeometry(0, 0, 160, 160);
    captureImageView(cancel, QRect(50, 10, 60, 60), QStringLiteral("voice_record_cancel"));
    auto* warning = new platform::RoundedView(cancel);
    warning->setColor(Qt::red);
    warning->setCornerRadius(4);
    warning->setGeometry(5, 110, 150, 30);
    captureHintLabel(warning, QRect(0, 0, 150, 30), QStringLiteral("松开手指，取消发送"));
    cancel->hide();
    recordCancelView = cancel;
    hide();
}

void QXVoiceCaptureControl::setMicroPhoneImage(const QString& name) {
    // The tick asks for an image about 50 times a second; while the level stays in one range this
    // saves loading the picture again.
    if (name == microPhoneImage_)
        return;
    microPhoneImage_ = name;
    microPhoneView->setPixmap(kitscreens::kitImage(name));
}

void QXVoiceCaptureControl::resetVoiceCaptureControl() {
    recordCancelView->hide();
    TextLabel->setText(QStringLiteral("手指上滑，取消发送"));
    setMicroPhoneImage(QStringLiteral("voice_volume0"));
    // This call writes 0 and shows the label, so the hide has to come after it.
    setEscapeTime(60);
    escapeTimeLabel->hide();
    myRecorder = std::make_shared<QXAudioRecord>();
    secs_ = 0;
    isCalled = false;
}

void QXVoiceCaptureControl::setEscapeTime(int t) {
    // At 50 the label reads 10, at 59 it reads 1.
    if (t < 50) {
        escapeTimeLabel->hide();
        return;
    }
    escapeTimeLabel->setText(QString::number(60 - t));
    escapeTimeLabel->show();
}

void QXVoiceCaptureControl::startRecord() {
    stopTimer();
    timer_ = platform::Timers::every(this, kTickMs, [this] { scheduleOperarion(); });
    if (!myRecorder)
        myRecorder = std::make_shared<QXAudioRecord>();
    myRecorder->startRecord();
    // A first tick at once, so the meter does not wait 20 ms. After a reset, secs_ is therefore
    // already 0.02 when the timer first fires.
    scheduleOperarion();
}

QByteArray QXVoiceCaptureControl::stopRecord() {
    stopTimer();
    // The recorder is kept after the stop, as scheduleOperarion still reads its audioLength.
    return myRecorder ? myRecorder->stopRecord() : QByteArray();
}

void QXVoiceCaptureControl::cancelRecord() {
    if (myRecorder)
        myRecorder->cancelRecord();
    stopTimer();
}

void QXVoiceCaptureControl::stopTimer() {
    timer_.stop();
    timer_ = {};
}

void QXVoiceCaptureControl::scheduleOperarion() {
    // The elapsed time counts ticks, each 0.02 s, in single precision.
    secs_ += 0.02f;
    setEscapeTime(int(secs_));
    const double level = myRecorder ? myRecorder->updateMeters() : 0;
    // A level of 0.3 picks voice_volume2. A level above 1.0 matches no branch and keeps the image
    // last shown.
    if (level < 0.1)
        setMicroPhoneImage(QStringLiteral("voice_volume0"));
    else if (level < 0.25)
        setMicroPhoneImage(QStringLiteral("voice_volume1"));
    else if (level < 0.4)
        setMicroPhoneImage(QStringLiteral("voice_volume2"));
    else if (level < 0.65)
        setMicroPhoneImage(QStringLiteral("voice_volume3"));
    else if (level <= 1.0)
        setMicroPhoneImage(QStringLiteral("voice_volume4"));
    if (secs_ > kLimitSeconds) {
        // This also ends the timer, so no later tick of the same recording comes through here
        // again.
        const QByteArray data = stopRecord();
        // An input that never started leaves nothing and no length: reported as such (0),
        // as the release would find it, not as a minute of silence.
        const int recorded = myRecorder ? myRecorder->audioLength : 0;
        const int duration = data.isEmpty() || recorded < 1 ? 0 : 60;
        if (auto d = delegate.lock())
            d->autoStopRecord(data, duration);
        // Set after the delegate returns, so inside autoStopRecord it still has its earlier value,
        // false after a reset.
        isCalled = true;
    }
}

void QXVoiceCaptureControl::addToKeyWindow() {
    platform::Window* window = platform::Window::key();
    if (!window)
        return;
    // setParent hides the widget and moves it to the new parent's origin, so the geometry and the
    // show must follow it.
    setParent(window->overlayLayer());
    const int top = platform::Window::kStatusBarHeight;
    setGeometry(0, top, window->width(), window->height() - top);
    show();
    raise();
}

void QXVoiceCaptureControl::removeFromWindow() {
    hide();
    // Without a parent the control is no longer deleted along with the window, and isInWindow
    // turns false.
    setParent(nullptr);
}
