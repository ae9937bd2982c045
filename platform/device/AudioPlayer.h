#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

class AudioPlayer;

// Hears of the end of playback and of data that cannot be decoded, on the main thread.
class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) = 0;
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer* /*player*/, const QString& /*error*/) {
    }
};

// PCM of a WAV file: its format and its samples. Or, for an MP3, its bytes as they are in
// encoded (no samples, no format): the output decodes them while it plays.
struct PcmAudio {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    QByteArray samples;
    QByteArray encoded;
    // Milliseconds of sound the samples hold.
    qint64 durationMs() const;
};

// Reads a RIFF/WAVE of linear PCM (format 1) with a "fmt " chunk of 16 bytes or more (the
// voice conversion writes 20) and a "data" chunk; chunks are walked within the data, never
// past it. Nothing for anything else.
std::optional<PcmAudio> readPcmWav(const QByteArray& data);
// An MP3: an ID3 tag or an MPEG audio frame header at the start.
bool looksLikeMp3(const QByteArray& data);

// Reads a Core Audio Format file of integer linear PCM ("caff" version 1, a "desc" chunk
// before the "data" chunk, whose content opens with a 4-byte edit count): 8, 16 or 32 bits,
// either byte order (big-endian samples are swapped). Chunks are walked within the data; a
// "data" chunk longer than the data holds what there is. Nothing for anything else.
std::optional<PcmAudio> readPcmCaf(const QByteArray& data);

// Where the samples go. The device one plays through QAudioSink (an MP3 through QMediaPlayer);
// without an output device it plays into silence for the samples' length (an MP3 of unknown
// length plays into silence until stopped). Tests install a fake.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts playing; answers whether it started. finished runs on the main thread once
    // the samples have been played out (not after stop).
    virtual bool start(const PcmAudio& audio, double volume, std::function<void()> finished) = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;
};

class AudioOutputs {
public:
    using Factory = std::function<std::unique_ptr<AudioOutput>()>;
    // Empty: the device output.
    static void setFactory(Factory factory);
    static std::unique_ptr<AudioOutput> make();
};

// Plays one sound from data or a file. Main thread.
class AudioPlayer {
public:
    // Nothing when the data is neither a PCM WAV, a PCM CAF nor an MP3 (error then holds why).
    static std::unique_ptr<AudioPlayer> withData(const QByteArray& data, QString* error = nullptr);
    static std::unique_ptr<AudioPlayer> withContentsOfFile(const QString& path,
                                                           QString* error = nullptr);
    ~AudioPlayer();

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<AudioPlayerDelegate> delegate() const { return delegate_.lock(); }
    bool prepareToPlay();
    // Answers whether playback started.
    bool play();
    void stop();
    bool isPlaying() const { return playing_; }
    void setVolume(double volume);
    double volume() const { return volume_; }
    // -1 plays endlessly; n plays n more times after the first.
    void setNumberOfLoops(int loops) { loops_ = loops; }
    int numberOfLoops() const { return loops_; }
    double duration() const { return audio_.durationMs() / 1000.0; }

private:
    explicit AudioPlayer(PcmAudio audio) : audio_(std::move(audio)) {}
    void playedOnce();

    PcmAudio audio_;
    std::unique_ptr<AudioOutput> output_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    double volume_ = 1.0;
    int loops_ = 0;
    int playsLeft_ = 0;
    bool playing_ = false;
};

} // namespace platform
