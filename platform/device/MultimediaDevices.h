#pragma once

#include "AudioCapture.h"
#include "AudioPlayer.h"
#include "AudioStream.h"

#include <QString>
#include <functional>
#include <memory>

// The seam between the device layer and Qt Multimedia. The devices that need it live in a
// module of their own (kuvo_multimedia), opened by the first sound, recording or call that
// asks for a device: a program linking the device layer loads neither Qt Multimedia nor the
// sound libraries behind it at start. Only plain interfaces cross here, no Qt Multimedia type.
namespace platform::multimedia {

enum class PlaybackStart { started, failed, noDevice };

// Plays one sound through the default output: samples through an audio sink, an encoded
// sound (MP3) through the media player. Main thread.
class Playback {
public:
    virtual ~Playback() = default;
    // noDevice when there is no output, or none that takes the samples' format: the caller
    // decides what silence stands in. finished runs on the main thread once the sound has
    // played out (not after stop).
    virtual PlaybackStart start(const PcmAudio& audio, double volume,
                                std::function<void()> finished) = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
};

class Devices {
public:
    virtual ~Devices() = default;
    virtual std::unique_ptr<AudioCapture> makeCapture() = 0;
    virtual std::unique_ptr<AudioStreamOutput> makeStreamOutput() = 0;
    virtual std::unique_ptr<Playback> makePlayback() = 0;
    virtual bool hasAudioInput() = 0;
    // Main thread: plays a short WAV file, through one effect per file kept for the next time.
    virtual void playEffect(const QString& path) = 0;
};

// The module's one entry point: the devices, made once and kept for the program's life.
using CreateDevices = Devices* (*)();
inline constexpr char kCreateDevicesSymbol[] = "kuvoCreateMultimediaDevices";

// The module's devices, loading it on the first call (any thread); null, with the reason
// logged once, when it cannot be loaded.
Devices* devices();
// Whether this process has loaded the module.
bool loaded();

} // namespace platform::multimedia
