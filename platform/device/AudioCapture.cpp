#include "AudioCapture.h"

#include "AudioConvert.h"
#include "DeviceFactory.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

namespace {

DeviceFactory<AudioCapture> captureFactory;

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

} // namespace

void AudioCaptures::setFactory(Factory factory) {
    captureFactory.set(std::move(factory));
}

std::unique_ptr<AudioCapture> AudioCaptures::make() {
    return captureFactory.make<DeviceAudioCapture>();
}

bool FakeAudioCapture::start(int sampleRate, PcmHandler handler) {
    std::lock_guard hold(lock_);
    if (refuse_ || !handler || sampleRate <= 0)
        return false;
    sampleRate_ = sampleRate;
    handler_ = std::move(handler);
    return true;
}

void FakeAudioCapture::stop() {
    std::lock_guard hold(lock_);
    handler_ = nullptr;
}

void FakeAudioCapture::setRefuseStart(bool refuse) {
    std::lock_guard hold(lock_);
    refuse_ = refuse;
}

bool FakeAudioCapture::running() const {
    std::lock_guard hold(lock_);
    return static_cast<bool>(handler_);
}

int FakeAudioCapture::sampleRate() const {
    std::lock_guard hold(lock_);
    return sampleRate_;
}

void FakeAudioCapture::deliver(std::span<const int16_t> samples) {
    std::lock_guard hold(lock_);
    if (handler_)
        handler_(samples);
}

std::unique_ptr<AudioCapture> FakeAudioCapture::lend() {
    class Lent : public AudioCapture {
    public:
        explicit Lent(FakeAudioCapture& fake) : fake_(fake) {}
        bool start(int rate, PcmHandler handler) override {
            return fake_.start(rate, std::move(handler));
        }
        void stop() override { fake_.stop(); }

    private:
        FakeAudioCapture& fake_;
    };
    return std::make_unique<Lent>(*this);
}

float averagePowerDb(std::span<const int16_t> samples) {
    if (samples.empty())
        return -160.0f;
    double sum = 0;
    for (int16_t s : samples) {
        const double v = s / 32768.0;
        sum += v * v;
    }
    const double mean = sum / static_cast<double>(samples.size());
    if (mean <= 0)
        return -160.0f;
    return static_cast<float>(std::max(-160.0, 10.0 * std::log10(mean)));
}

} // namespace platform
