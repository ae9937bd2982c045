/*
 * Recognises a sound's container, plays it and repeats it as asked. Bytes are tried as WAV, then
 * CAF, then MP3, and end up as a PcmAudio holding either samples or the undecoded MP3. The player
 * hands that to an AudioOutput created on first use, whose finished callback leads to playedOnce,
 * which starts the next pass or tells the delegate. Callbacks may come due after the player is
 * gone, so they hold a weak reference to alive_ and do nothing once it has expired or turned
 * false.
 */
#include "AudioPlayer.h"

#include "DeviceFactory.h"
#include "Dispatch.h"
#include "MultimediaDevices.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QtEndian>
#include <algorithm>
#include <mutex>

namespace platform {

// 8000 bytes of 8 kHz mono 16-bit are 8000 * 1000 / 16000 = 500 ms. An undecoded MP3 has no
// format, so the divisor is zero and the answer is 0.
qint64 PcmAudio::durationMs() const {
    const qint64 bytesPerSecond = qint64(sampleRate) * channels * (bitsPerSample / 8);
    return bytesPerSecond > 0 ? samples.size() * 1000 / bytesPerSecond : 0;
}

namespace {
// Integer samples of 8, 16 or 32 bits, 1 to 8 channels, 1 to 384 kHz.
bool playableFormat(const PcmAudio& audio) {
    // Both readers take a remainder by the frame size, so channels and bytes per sample must be at
    // least 1 before any "data" chunk is handled.
    return audio.channels >= 1 && audio.channels <= 8 && audio.sampleRate >= 1000 &&
           audio.sampleRate <= 384000 &&
           (audio.bitsPerSample == 8 || audio.bitsPerSample == 16 || audio.bitsPerSample == 32);
}
} // namespace

std::optional<PcmAudio> readPcmWav(const QByteArray& data) {
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    PcmAudio audio;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = data.size() - body;
        if (id == "fmt ") {
            // The fields below reach up to offset 16, so a shorter or cut-off chunk must be
            // refused before they are read.
            if (size < 16 || qsizetype(size) > available)
                return std::nullopt;
            const char* f = data.constData() + body;
            const quint16 format = qFromLittleEndian<quint16>(f);
            audio.channels = qFromLittleEndian<quint16>(f + 2);
            audio.sampleRate = int(qFromLittleEndian<quint32>(f + 4));
            audio.bitsPerSample = qFromLittleEndian<quint16>(f + 14);
            if (format != 1 || !playableFormat(audio))
                return std::nullopt;
            haveFormat = true;
        } else if (id == "data") {
            // Without the format the frame size is unknown, so a "data" chunk that comes first
            // ends the reading.
            if (!haveFormat)
                return std::nullopt;
            // A data chunk longer than what arrived plays what there is.
            audio.samples = data.mid(body, std::min<qsizetype>(size, available));
            // Only whole frames are kept: 10 bytes of 16-bit stereo, at 4 bytes a frame, become 8.
            const int frame = audio.channels * (audio.bitsPerSample / 8);
            audio.samples.truncate(audio.samples.size() - audio.samples.size() % frame);
            return audio;
        }
        // Chunks are padded to an even length.
        const qsizetype next = body + qsizetype(size) + (size & 1);
        // The first test guarantees the walk moves forward even if the sum wraps where qsizetype
        // is 32 bits; the second ends it at a chunk that runs past the data.
        if (next <= at || next > data.size())
            break;
        at = next;
    }
    return std::nullopt;
}

// The bytes FF FB pass as a frame header. FF F1, as AAC in ADTS framing can begin, fails because
// its layer bits are zero.
bool looksLikeMp3(const QByteArray& data) {
    if (data.startsWith("ID3"))
        return true;
    // Frame sync, a known MPEG version and layer.
    return data.size() >= 4 && uint8_t(data[0]) == 0xff && (uint8_t(data[1]) & 0xe0) == 0xe0 &&
           (uint8_t(data[1]) & 0x18) != 0x08 && (uint8_t(data[1]) & 0x06) != 0;
}

std::optional<PcmAudio> readPcmCaf(const QByteArray& data) {
    if (data.size() < 8 || !data.startsWith("caff") ||
        qFromBigEndian<quint16>(data.constData() + 4) != 1)
        return std::nullopt;
    PcmAudio audio;
    bool haveFormat = false;
    bool bigEndian = false;
    qsizetype at = 8;
    while (at + 12 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const qint64 size = qFromBigEndian<qint64>(data.constData() + at + 4);
        const qsizetype body = at + 12;
        const qsizetype available = data.size() - body;
        if (id == "desc") {
            if (size < 32 || size > available)
                return std::nullopt;
            const char* d = data.constData() + body;
            const double rate = qFromBigEndian<double>(d);
            const quint32 flags = qFromBigEndian<quint32>(d + 12);
            audio.channels = int(qFromBigEndian<quint32>(d + 24));
            audio.bitsPerSample = int(qFromBigEndian<quint32>(d + 28));
            // A rate out of range, or NaN, for which both comparisons are false, becomes 0 and is
            // then refused by playableFormat.
            audio.sampleRate = rate >= 1 && rate <= 1e6 ? int(rate + 0.5) : 0;
            // Flag bit 1 marks floating-point samples, which are not taken.
            if (QByteArray(d + 8, 4) != "lpcm" || (flags & 1) != 0 || !playableFormat(audio))
                return std::nullopt;
            // Flag bit 2 marks little-endian samples; when it is clear they have to be swapped.
            bigEndian = (flags & 2) == 0;
            haveFormat = true;
        } else if (id == "data") {
            // A size of -1 means the length was left open and the chunk runs to the end of the
            // data. Any other size has to cover the 4-byte edit count.
            if (!haveFormat || available < 4 || (size != -1 && size < 4))
                return std::nullopt;
            // The edit count is taken off either way: a size of 324 leaves 320 bytes of samples.
            const qsizetype length = size == -1
                                         ? available - 4
                                         : std::min<qsizetype>(qsizetype(size) - 4, available - 4);
            audio.samples = data.mid(body + 4, length);
            const int bytes = audio.bitsPerSample / 8;
            const int frame = audio.channels * bytes;
            audio.samples.truncate(audio.samples.size() - audio.samples.size() % frame);
            // Done after the truncation, so each step reverses one complete sample. Single bytes
            // have no order to change.
            if (bigEndian && bytes > 1) {
                char* p = audio.samples.data();
                for (qsizetype i = 0; i < audio.samples.size(); i += bytes)
                    std::reverse(p + i, p + i + bytes);
            }
            return audio;
        }
        // Only "data" may have an open size; a negative one elsewhere gives no next chunk to go
        // to. Unlike WAV, no padding byte is skipped.
        if (size < 0 || size > available)
            break;
        at = body + qsizetype(size);
    }
    return std::nullopt;
}

namespace {

// Plays through the default output device (the multimedia module's playback); without one,
// or without the module, into silence for the samples' length on the layer's clock (an MP3
// of unknown length plays into silence until stopped).
class DeviceOutput : public AudioOutput {
public:
    ~DeviceOutput() override { stop(); }

    // Ends whatever was playing, then tries the device and falls back to silence only on noDevice.
    // Any other failure is returned as false. finished is passed to the device as a copy because
    // the silent path may still need it.
    bool start(const PcmAudio& audio, double volume, std::function<void()> finished) override {
        stop();
        // Kept for later starts. While there is no module the question is asked again at each
        // start.
        if (!playback_) {
            if (multimedia::Devices* devices = multimedia::devices())
                playback_ = devices->makePlayback();
        }
        if (playback_) {
            const multimedia::PlaybackStart started = playback_->start(audio, volume, finished);
            if (started != multimedia::PlaybackStart::noDevice)
                return started == multimedia::PlaybackStart::started;
        }
        // The length of an MP3 is unknown here, so no timer is set and finished does not run.
        if (!audio.encoded.isEmpty())
            return true;
        // silence_ becomes the token's only owner once this returns. A stop, a new start or the
        // destructor releases it, and the timer then finds its weak reference expired and leaves
        // this object alone.
        const auto token = std::make_shared<int>(0);
        silence_ = token;
        std::weak_ptr<int> alive = token;
        Timers::after(qApp, int(audio.durationMs()), [this, alive, finished = std::move(finished)] {
            if (!alive.lock())
                return;
            // Before finished, because finished may start the next pass, whose new token a later
            // stop would release.
            stop();
            if (finished)
                finished();
        });
        return true;
    }

    void stop() override {
        silence_.reset();
        if (playback_)
            playback_->stop();
    }

    void setVolume(double volume) override {
        if (playback_)
            playback_->setVolume(volume);
    }

private:
    std::unique_ptr<multimedia::Playback> playback_;
    std::shared_ptr<int> silence_;
};

DeviceFactory<AudioOutput> outputFactory;

} // namespace

void AudioOutputs::setFactory(Factory factory) {
    outputFactory.set(std::move(factory));
}

std::unique_ptr<AudioOutput> AudioOutputs::make() {
    return outputFactory.make<DeviceOutput>();
}

std::unique_ptr<AudioPlayer> AudioPlayer::withData(const QByteArray& data, QString* error) {
    auto audio = readPcmWav(data);
    if (!audio)
        audio = readPcmCaf(data);
    if (!audio && looksLikeMp3(data)) {
        audio = PcmAudio{};
        audio->encoded = data;
    }
    if (!audio) {
        if (error)
            *error = QStringLiteral("neither a PCM WAV, a PCM CAF nor an MP3");
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(*audio)));
}

std::unique_ptr<AudioPlayer> AudioPlayer::withContentsOfFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    // A voice message or a short sound: refuse anything implausibly large.
    if (file.size() > 64 * 1024 * 1024) {
        if (error)
            *error = QStringLiteral("file too large");
        return nullptr;
    }
    return withData(file.readAll(), error);
}

// The flag is cleared before the output stops, so a callback arriving during the stop finds the
// player already gone.
AudioPlayer::~AudioPlayer() {
    *alive_ = false;
    if (output_)
        output_->stop();
}

// Creates the output once and keeps it across stops and repeats; false when the factory gives
// none.
bool AudioPlayer::prepareToPlay() {
    if (!output_)
        output_ = AudioOutputs::make();
    return output_ != nullptr;
}

bool AudioPlayer::play() {
    if (audio_.samples.isEmpty() && audio_.encoded.isEmpty()) {
        // Nothing decodable to play: the delegate hears of it on the main thread.
        std::weak_ptr<bool> alive = alive_;
        // The player may be destroyed before this queued call runs, hence the check of alive.
        MainQueue::async([this, alive] {
            auto still = alive.lock();
            if (!still || !*still)
                return;
            if (auto d = delegate())
                d->audioPlayerDecodeErrorDidOccur(this, QStringLiteral("no samples"));
        });
        return false;
    }
    if (!prepareToPlay())
        return false;
    // Counts the repeats after the first pass: with 2, playedOnce starts two more and the third
    // ending is reported. A negative value is never counted down.
    playsLeft_ = loops_;
    std::weak_ptr<bool> alive = alive_;
    playing_ = output_->start(audio_, volume_, [this, alive] {
        auto still = alive.lock();
        if (still && *still)
            playedOnce();
    });
    return playing_;
}

// Runs at the end of each pass. loops_ is read afresh, so switching to -1 during playback takes
// effect here, while a new positive count waits for the next play(). If a repeat cannot start,
// control falls through to the end report.
void AudioPlayer::playedOnce() {
    if (loops_ < 0 || playsLeft_ > 0) {
        if (playsLeft_ > 0)
            --playsLeft_;
        std::weak_ptr<bool> alive = alive_;
        if (output_->start(audio_, volume_, [this, alive] {
                auto still = alive.lock();
                if (still && *still)
                    playedOnce();
            }))
            return;
    }
    // Cleared first, so the delegate sees isPlaying() as false and may call play() again without
    // its result being overwritten.
    playing_ = false;
    // The delegate may drop this player while it hears of the end: nothing runs after.
    if (auto d = delegate())
        d->audioPlayerDidFinishPlaying(this, true);
}

// Keeps the output for a later play(), which hands over the whole sound again. The delegate is not
// told.
void AudioPlayer::stop() {
    if (output_)
        output_->stop();
    playing_ = false;
}

// Clamps to 0 to 1, so 1.5 becomes 1. The value is kept for the next start even if no output
// exists yet.
void AudioPlayer::setVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    if (output_)
        output_->setVolume(volume_);
}

} // namespace platform
