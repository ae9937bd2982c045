/*
 * Gives sound files numeric ids and plays them by id. Registering stores the playable path under a
 * new id or finds the one it already has. Playing records the request, looks the path up under
 * soundsLock, and posts the playback to the main queue once the lock is released. The silent
 * switch stops the sound but not the record.
 */
#include "SystemSounds.h"

#include "Dispatch.h"
#include "MultimediaDevices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <map>
#include <mutex>

namespace platform {

namespace {

std::mutex soundsLock; // ids, paths, the play record and the silent switch
std::map<uint32_t, QString> paths;
std::vector<uint32_t> playedIds;
uint32_t nextSoundId = 1;
bool silent = false;

// QSoundEffect reads WAV only: a ".caf" plays the ".wav" beside it.
QString playablePath(const QString& path) {
    if (path.endsWith(QStringLiteral(".caf"), Qt::CaseInsensitive))
        return path.left(path.size() - 4) + QStringLiteral(".wav");
    return path;
}

} // namespace

std::optional<uint32_t> SystemSounds::createSystemSoundID(const QString& path) {
    const QString playable = playablePath(path);
    if (path.isEmpty() || !QFileInfo(playable).isFile())
        return std::nullopt;
    std::lock_guard hold(soundsLock);
    // The playable path is compared, so "a.caf" and "a.wav" in one folder share an id.
    for (const auto& [id, known] : paths)
        if (known == playable)
            return id;
    uint32_t id = nextSoundId++;
    // The vibration id is stepped over, so no file can get it: after 4094 comes 4096.
    if (id == kVibrate)
        id = nextSoundId++;
    paths[id] = playable;
    return id;
}

void SystemSounds::playSystemSound(uint32_t soundId) {
    QString path;
    {
        std::lock_guard hold(soundsLock);
        playedIds.push_back(soundId);
        if (soundId == kVibrate || silent)
            return;
        auto it = paths.find(soundId);
        if (it == paths.end())
            return;
        path = it->second;
    }
    MainQueue::async([path] {
        if (!QCoreApplication::instance())
            return;
        if (multimedia::Devices* devices = multimedia::devices())
            devices->playEffect(path);
    });
}

std::vector<uint32_t> SystemSounds::played() {
    std::lock_guard hold(soundsLock);
    return playedIds;
}

QString SystemSounds::pathOf(uint32_t soundId) {
    std::lock_guard hold(soundsLock);
    auto it = paths.find(soundId);
    return it == paths.end() ? QString() : it->second;
}

void SystemSounds::setSilent(bool value) {
    std::lock_guard hold(soundsLock);
    silent = value;
}

// Clears the play record only: registered ids stay valid and the silent switch keeps its value.
void SystemSounds::reset() {
    std::lock_guard hold(soundsLock);
    playedIds.clear();
}

} // namespace platform
