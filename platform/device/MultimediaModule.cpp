// The module behind MultimediaDevices.h: every device of the layer that talks to Qt
// Multimedia. Linked only into this module, never into a program.
#include "AudioConvert.h"
#include "MultimediaDevices.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QUrl>
#include <algorithm>
#include <map>

namespace platform::multimedia {

namespace {

// Reads the default input in the format it prefers and converts to the asked rate, mono,
// 16-bit. Without an input device start answers false.
class DeviceAudioCapture : public AudioCapture {
public:
    ~DeviceAudioCapture() override { stop(); }

    bool start(int sampleRate, PcmHandler handler) override {
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull() || !handler || sampleRate <= 0)
            return false;
        format_ = device.preferredFormat();
        if (!format_.isValid())
            return false;
        converter_ = std::make_unique<PcmConverter>(format_.sampleRate(), sampleRate);
        handler_ = std::move(handler);
        source_ = std::make_unique<QAudioSource>(device, format_);
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            stop();
            return false;
        }
        QObject::connect(io_, &QIODevice::readyRead, source_.get(), [this] { readAvailable(); });
        return true;
    }

    void stop() override {
        if (source_)
            source_->stop();
        io_ = nullptr;
        source_.reset();
        handler_ = nullptr;
        converter_.reset();
    }

private:
    void readAvailable() {
        if (!io_)
            return;
        const QByteArray bytes = io_->readAll();
        const std::vector<int16_t> pcm =
            converter_->fromDevice(bytes.constData(), bytes.size(), format_);
        if (!pcm.empty() && handler_)
            handler_(pcm);
    }

    QAudioFormat format_;
    std::unique_ptr<PcmConverter> converter_;
    std::unique_ptr<QAudioSource> source_;
    QIODevice* io_ = nullptr;
    PcmHandler handler_;
};

// Plays through the default output in the format it prefers, converted from ours.
class DeviceStreamOutput : public AudioStreamOutput {
public:
    ~DeviceStreamOutput() override { stop(); }

    bool start(int sampleRate) override {
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull() || sampleRate <= 0)
            return false;
        format_ = device.preferredFormat();
        if (!format_.isValid())
            return false;
        converter_ = std::make_unique<PcmConverter>(sampleRate, format_.sampleRate());
        sink_ = std::make_unique<QAudioSink>(device, format_);
        io_ = sink_->start();
        if (!io_ || sink_->error() != QAudio::NoError) {
            stop();
            return false;
        }
        // A fifth of a second of backlog at most: later talk beats complete talk.
        maxBacklog_ = format_.bytesForDuration(200'000);
        return true;
    }

    void write(std::span<const int16_t> samples) override {
        if (!io_)
            return;
        pending_ += converter_->toDevice(samples, format_);
        if (pending_.size() > maxBacklog_) {
            const qsizetype frame = format_.bytesPerFrame();
            qsizetype cut = pending_.size() - maxBacklog_;
            cut -= frame > 0 ? cut % frame : 0;
            pending_.remove(0, cut);
        }
        const qint64 room = sink_->bytesFree();
        const qint64 n = io_->write(pending_.constData(), std::min<qint64>(room, pending_.size()));
        if (n > 0)
            pending_.remove(0, n);
    }

    void stop() override {
        if (sink_)
            sink_->stop();
        io_ = nullptr;
        sink_.reset();
        converter_.reset();
        pending_.clear();
    }

private:
    QAudioFormat format_;
    std::unique_ptr<PcmConverter> converter_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr;
    QByteArray pending_;
    qsizetype maxBacklog_ = 0;
};

// Samples through QAudioSink, an MP3 through QMediaPlayer, on the default output.
class DevicePlayback : public Playback {
public:
    ~DevicePlayback() override { stop(); }

    PlaybackStart start(const PcmAudio& audio, double volume,
                        std::function<void()> finished) override {
        stop();
        finished_ = std::move(finished);
        const auto token = std::make_shared<int>(0);
        token_ = token;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (!audio.encoded.isEmpty())
            return startEncoded(device, audio.encoded, volume, token);
        QAudioFormat format;
        format.setSampleRate(audio.sampleRate);
        format.setChannelCount(audio.channels);
        format.setSampleFormat(audio.bitsPerSample == 8    ? QAudioFormat::UInt8
                               : audio.bitsPerSample == 16 ? QAudioFormat::Int16
                                                           : QAudioFormat::Int32);
        if (device.isNull() || !device.isFormatSupported(format))
            return PlaybackStart::noDevice;
        buffer_ = new QBuffer;
        buffer_->setData(audio.samples);
        buffer_->open(QIODevice::ReadOnly);
        sink_ = new QAudioSink(device, format);
        sink_->setVolume(volume);
        std::weak_ptr<int> alive = token;
        QObject::connect(sink_, &QAudioSink::stateChanged, sink_, [this, alive](QAudio::State s) {
            if (s == QAudio::IdleState && alive.lock())
                done();
        });
        sink_->start(buffer_);
        return sink_->error() == QAudio::NoError ? PlaybackStart::started : PlaybackStart::failed;
    }

    void stop() override {
        token_.reset();
        if (media_) {
            media_->stop();
            media_->deleteLater();
            media_ = nullptr;
        }
        if (mediaOutput_) {
            mediaOutput_->deleteLater();
            mediaOutput_ = nullptr;
        }
        if (sink_) {
            sink_->stop();
            sink_->deleteLater();
            sink_ = nullptr;
        }
        if (buffer_) {
            buffer_->deleteLater();
            buffer_ = nullptr;
        }
    }

    void setVolume(double volume) override {
        if (sink_)
            sink_->setVolume(volume);
        if (mediaOutput_)
            mediaOutput_->setVolume(float(volume));
    }

private:
    PlaybackStart startEncoded(const QAudioDevice& device, const QByteArray& bytes, double volume,
                               const std::shared_ptr<int>& token) {
        if (device.isNull())
            return PlaybackStart::noDevice;
        buffer_ = new QBuffer;
        buffer_->setData(bytes);
        buffer_->open(QIODevice::ReadOnly);
        mediaOutput_ = new QAudioOutput(device);
        mediaOutput_->setVolume(float(volume));
        media_ = new QMediaPlayer;
        media_->setAudioOutput(mediaOutput_);
        std::weak_ptr<int> alive = token;
        QObject::connect(media_, &QMediaPlayer::mediaStatusChanged, media_,
                         [this, alive](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia && alive.lock())
                                 done();
                         });
        media_->setSourceDevice(buffer_, QUrl(QStringLiteral("tone.mp3")));
        media_->play();
        return media_->error() == QMediaPlayer::NoError ? PlaybackStart::started
                                                        : PlaybackStart::failed;
    }

    void done() {
        auto finished = finished_;
        stop();
        if (finished)
            finished();
    }

    std::shared_ptr<int> token_;
    QAudioSink* sink_ = nullptr;
    QBuffer* buffer_ = nullptr;
    QMediaPlayer* media_ = nullptr;
    QAudioOutput* mediaOutput_ = nullptr;
    std::function<void()> finished_;
};

class QtDevices : public Devices {
public:
    std::unique_ptr<AudioCapture> makeCapture() override {
        return std::make_unique<DeviceAudioCapture>();
    }
    std::unique_ptr<AudioStreamOutput> makeStreamOutput() override {
        return std::make_unique<DeviceStreamOutput>();
    }
    std::unique_ptr<Playback> makePlayback() override { return std::make_unique<DevicePlayback>(); }
    bool hasAudioInput() override { return !QMediaDevices::audioInputs().isEmpty(); }
    void playEffect(const QString& path) override {
        if (!QCoreApplication::instance())
            return;
        // The effects live on the main thread with the application, one per file.
        QSoundEffect*& effect = effects_[path];
        if (!effect) {
            effect = new QSoundEffect(QCoreApplication::instance());
            effect->setSource(QUrl::fromLocalFile(path));
        }
        effect->play();
    }

private:
    std::map<QString, QSoundEffect*> effects_;
};

} // namespace

} // namespace platform::multimedia

extern "C" Q_DECL_EXPORT platform::multimedia::Devices* kuvoCreateMultimediaDevices() {
    static platform::multimedia::QtDevices devices;
    return &devices;
}
