#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Short system sounds played through Qt Multimedia. Any thread may register and play; the
// sound itself plays on the main thread. QSoundEffect reads only WAV, so a ".caf" file plays
// its ".wav" twin beside it.
class SystemSounds {
public:
    static constexpr uint32_t kVibrate = 4095;

    // Nothing when the file (or, for ".caf", its WAV twin) does not exist.
    static std::optional<uint32_t> createSystemSoundID(const QString& path);
    // The vibration id is recorded and never played; an unknown id plays nothing.
    static void playSystemSound(uint32_t soundId);

    // Test support: every play asked for (vibration included), in order.
    static std::vector<uint32_t> played();
    // The file an id plays, empty when unknown.
    static QString pathOf(uint32_t soundId);
    // Tests switch the output off so nothing reaches a sound server.
    static void setSilent(bool silent);
    static void reset();
};

} // namespace platform
