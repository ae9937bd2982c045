#include "AudioCapture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

namespace {

std::mutex captureFactoryMutex;
AudioCaptures::Factory captureFactory;

// Opens nothing: stands for a machine without an input device.
class NoAudioCapture : public AudioCapture {
public:
    bool start(int, PcmHandler) override { return false; }
    void stop() override {}
};

} // namespace

void AudioCaptures::setFactory(Factory factory) {
    std::lock_guard lock(captureFactoryMutex);
    captureFactory = std::move(factory);
}

std::unique_ptr<AudioCapture> AudioCaptures::make() {
    Factory factory;
    {
        std::lock_guard lock(captureFactoryMutex);
        factory = captureFactory;
    }
    if (factory)
        return factory();
    return std::make_unique<NoAudioCapture>();
}

bool FakeAudioCapture::start(int sampleRate, PcmHandler handler) {
    if (refuse_ || !handler || sampleRate <= 0)
        return false;
    sampleRate_ = sampleRate;
    handler_ = std::move(handler);
    return true;
}

void FakeAudioCapture::stop() {
    handler_ = nullptr;
}

void FakeAudioCapture::deliver(std::span<const int16_t> samples) {
    if (handler_)
        handler_(samples);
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
