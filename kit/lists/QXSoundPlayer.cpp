/*
 * Decides for each incoming message whether it is heard, then plays one registered system sound
 * over the loudspeaker. A message has to pass the switch and the open conversation, then the
 * foreground check, then the interval check; failing one drops it silently. The lock is taken
 * twice, so the foreground check, the audio session and the playing itself run outside it.
 */
#include "QXSoundPlayer.h"

#include "AudioSession.h"
#include "Paths.h"
#include "QXIM.h"
#include "QXKitUtility.h"
#include "SystemSounds.h"

#include <QDir>

QXSoundPlayer& QXSoundPlayer::defaultPlayer() {
    static QXSoundPlayer player;
    return player;
}

void QXSoundPlayer::playMessage(const std::shared_ptr<QXMessage>& message) {
    if (!message)
        return;
    {
        std::lock_guard hold(fieldsLock_);
        if (!needsPlay_)
            return;
        // Type and id must both match; with no target id set, no conversation counts as open.
        const bool open = int64_t(message->conversationType) == conversationType_ && targetId_ &&
                          *targetId_ == QString::fromStdString(message->targetId);
        if (open)
            return;
    }
    if (!QXIM::sharedQXIM().isForeground())
        return;

    auto& session = platform::AudioSession::sharedInstance();
    session.setCategory(platform::AudioSession::Category::Playback);
    session.overrideOutputAudioPort(platform::AudioSession::RouteOverride::Speaker);
    session.setActive(true);

    uint32_t sound;
    {
        std::lock_guard hold(fieldsLock_);
        // A failed registration leaves registered_ false, so the next message to get here tries
        // again; until one succeeds, the id played stays 4095.
        if (!registered_) {
            const QString path = QDir(platform::Paths::resourcePath())
                                     .filePath(kQexonBundle + QStringLiteral("/sms-received.caf"));
            if (auto id = platform::SystemSounds::createSystemSoundID(path)) {
                soundId_ = *id;
                registered_ = true;
            }
        }
        // Measured from the last sound played, in whole milliseconds of the clock so that
        // exactly 0.9 s later is reliably still too soon.
        stopTimeMs_ = QXKitUtility::now().toMSecsSinceEpoch();
        // With the last sound at 10000, a message at 10900 is dropped and one at 10901 sounds. A
        // dropped one leaves startTimeMs_ alone, so a steady stream cannot hold the sound off for
        // good. Check and update share one lock hold, so two threads cannot both pass.
        if (stopTimeMs_ - startTimeMs_ <= 900)
            return;
        startTimeMs_ = stopTimeMs_;
        sound = soundId_;
    }
    platform::SystemSounds::playSystemSound(sound);
}

void QXSoundPlayer::setTargetId(std::optional<QString> targetId) {
    std::lock_guard hold(fieldsLock_);
    targetId_ = std::move(targetId);
}

std::optional<QString> QXSoundPlayer::targetId() const {
    std::lock_guard hold(fieldsLock_);
    return targetId_;
}

void QXSoundPlayer::setConversationType(int64_t type) {
    std::lock_guard hold(fieldsLock_);
    conversationType_ = type;
}

int64_t QXSoundPlayer::conversationType() const {
    std::lock_guard hold(fieldsLock_);
    return conversationType_;
}

void QXSoundPlayer::setNeedsPlay(bool needsPlay) {
    std::lock_guard hold(fieldsLock_);
    needsPlay_ = needsPlay;
}

bool QXSoundPlayer::isNeedsPlay() const {
    std::lock_guard hold(fieldsLock_);
    return needsPlay_;
}

uint32_t QXSoundPlayer::soundId() const {
    std::lock_guard hold(fieldsLock_);
    return soundId_;
}

double QXSoundPlayer::startTime() const {
    std::lock_guard hold(fieldsLock_);
    return double(startTimeMs_) / 1000.0;
}

double QXSoundPlayer::stopTime() const {
    std::lock_guard hold(fieldsLock_);
    return double(stopTimeMs_) / 1000.0;
}

void QXSoundPlayer::reset() {
    std::lock_guard hold(fieldsLock_);
    targetId_.reset();
    conversationType_ = -1;
    needsPlay_ = true;
    soundId_ = 4095;
    registered_ = false;
    startTimeMs_ = 0;
    stopTimeMs_ = 0;
}
