#include "AudioStream.h"

#include "AudioConvert.h"
#include "DeviceFactory.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <chrono>

namespace platform {

namespace {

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

DeviceFactory<AudioStreamOutput> streamFactory;

} // namespace

void AudioStreamOutputs::setFactory(Factory factory) {
    streamFactory.set(std::move(factory));
}

std::unique_ptr<AudioStreamOutput> AudioStreamOutputs::make() {
    return streamFactory.make<DeviceStreamOutput>();
}

bool FakeStreamOutput::start(int sampleRate) {
    std::lock_guard hold(lock_);
    if (sampleRate <= 0)
        return false;
    sampleRate_ = sampleRate;
    running_ = true;
    return true;
}

void FakeStreamOutput::write(std::span<const int16_t> samples) {
    {
        std::lock_guard hold(lock_);
        if (!running_)
            return;
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    written_.notify_all();
}

void FakeStreamOutput::stop() {
    std::lock_guard hold(lock_);
    running_ = false;
}

bool FakeStreamOutput::running() const {
    std::lock_guard hold(lock_);
    return running_;
}

int FakeStreamOutput::sampleRate() const {
    std::lock_guard hold(lock_);
    return sampleRate_;
}

std::vector<int16_t> FakeStreamOutput::samples() const {
    std::lock_guard hold(lock_);
    return samples_;
}

size_t FakeStreamOutput::sampleCount() const {
    std::lock_guard hold(lock_);
    return samples_.size();
}

bool FakeStreamOutput::waitForSamples(size_t count, int timeoutMs) const {
    std::unique_lock hold(lock_);
    return written_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return samples_.size() >= count; });
}

std::unique_ptr<AudioStreamOutput> FakeStreamOutput::lend() {
    class Lent : public AudioStreamOutput {
    public:
        explicit Lent(FakeStreamOutput& fake) : fake_(fake) {}
        bool start(int rate) override { return fake_.start(rate); }
        void write(std::span<const int16_t> samples) override { fake_.write(samples); }
        void stop() override { fake_.stop(); }

    private:
        FakeStreamOutput& fake_;
    };
    return std::make_unique<Lent>(*this);
}

} // namespace platform
