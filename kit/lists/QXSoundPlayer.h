#pragma once

#include "QXMessage.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// Plays the kit's new-message sound: not while switched off (a call screen rings), not for
// the conversation open on screen, not in the background, and not within 0.9 s of the last
// sound played. playMessage runs on messaging threads while the chat screen sets the open
// conversation on the main thread: one lock guards the fields.
class QXSoundPlayer {
public:
    static QXSoundPlayer& defaultPlayer();

    void playMessage(const std::shared_ptr<QXMessage>& message);

    void setTargetId(std::optional<QString> targetId);
    std::optional<QString> targetId() const;
    void setConversationType(int64_t type);
    int64_t conversationType() const;
    void setNeedsPlay(bool needsPlay);
    bool isNeedsPlay() const;
    uint32_t soundId() const;
    double startTime() const;
    double stopTime() const;

    void playSoundFromURL(const QString&) {}
    void stop() {}

    // Test support: back to the state at creation.
    void reset();

private:
    QXSoundPlayer() = default;

    mutable std::mutex fieldsLock_;
    std::optional<QString> targetId_;
    int64_t conversationType_ = -1;
    bool needsPlay_ = true;
    uint32_t soundId_ = 4095;
    bool registered_ = false;
    int64_t startTimeMs_ = 0; // the last sound played
    int64_t stopTimeMs_ = 0;  // the last sound asked for
};
