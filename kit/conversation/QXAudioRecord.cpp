#include "QXAudioRecord.h"

#include "AudioRecorder.h"
#include "AudioSession.h"
#include "Dispatch.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <cmath>

namespace {
// A minute at 8 kHz, 16 bits, is under 1 MB; a file far beyond that is not ours to send.
constexpr qint64 kMaximumRecordingBytes = 8 * 1024 * 1024;
} // namespace

QXAudioRecord::QXAudioRecord() {
    auto& session = platform::AudioSession::sharedInstance();
    session.setCategory(platform::AudioSession::Category::Record);
    session.setActive(true);
}

QXAudioRecord::~QXAudioRecord() = default;

QString QXAudioRecord::filePath() {
    return QDir(platform::Paths::temporaryDirectory()).filePath(QString::fromLatin1(kFileName));
}

void QXAudioRecord::startRecord() {
    recorder_ = std::make_unique<platform::AudioRecorder>(filePath());
    recorder_->setMeteringEnabled(true);
    // No input to record from: as if no recorder had been made, so the stop yields nothing.
    if (!recorder_->prepareToRecord() || !recorder_->record()) {
        recorder_->deleteRecording();
        recorder_.reset();
    }
}

bool QXAudioRecord::isRecording() const {
    return recorder_ && recorder_->isRecording();
}

QByteArray QXAudioRecord::stopRecord() {
    if (!recorder_) {
        audioLength = 0;
        return {};
    }
    // The recorder completes its file as it stops: the bytes read then are the whole
    // recording up to the stop, with its sizes written.
    const double seconds = recorder_->currentTime();
    recorder_->stop();
    QByteArray bytes;
    QFile file(recorder_->path());
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaximumRecordingBytes)
        bytes = file.readAll();
    audioLength = int(std::trunc(seconds + 0.5));
    recorder_.reset();
    return bytes;
}

void QXAudioRecord::cancelRecord() {
    if (!recorder_)
        return;
    recorder_->deleteRecording();
    recorder_.reset();
}

double QXAudioRecord::updateMeters() {
    if (!recorder_)
        return 0;
    recorder_->updateMeters();
    return std::pow(10.0, 0.05 * double(recorder_->averagePower(0)));
}

void QXAudioRecord::play(const QByteArray& data) {
    if (player_ && player_->isPlaying()) {
        player_->stop();
        return;
    }
    player_ = platform::AudioPlayer::withData(data);
    if (!player_) {
        report(2);
        return;
    }
    player_->setDelegate(weak_from_this());
    player_->setVolume(1.0);
    player_->prepareToPlay();
    player_->play();
}

void QXAudioRecord::stopPlay() {
    if (player_)
        player_->stop();
    report(1);
}

int QXAudioRecord::getAudioDuration(const QByteArray& data) {
    auto player = platform::AudioPlayer::withData(data);
    return player ? int(std::trunc(player->duration() + 0.5)) : 0;
}

void QXAudioRecord::audioPlayerDidFinishPlaying(platform::AudioPlayer*, bool) {
    report(1);
}

void QXAudioRecord::audioPlayerDecodeErrorDidOccur(platform::AudioPlayer*, const QString&) {
    report(2);
}

void QXAudioRecord::report(int status) {
    if (delegate)
        delegate->RecordStatus(status);
    if (status != 0 && player_) {
        player_->stop();
        // Let go after the player's own callback has returned.
        std::shared_ptr<platform::AudioPlayer> done(std::move(player_));
        platform::MainQueue::async([done] {});
    }
}
