/*
 * Chooses which microphone capture a caller gets, provides a hand-fed fake, and measures loudness.
 * The factory's fallback asks the multimedia module for a capture and, without that module,
 * returns one whose start fails. The fake keeps a single handler and rate under one lock, shared
 * by whatever captures it lends.
 */
#include "AudioCapture.h"

#include "DeviceFactory.h"
#include "MultimediaDevices.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace platform {

namespace {

DeviceFactory<AudioCapture> captureFactory;

// Stands for the device when the multimedia module cannot be loaded: nothing to open.
class UnavailableCapture : public AudioCapture {
public:
    bool start(int, PcmHandler) override { return false; }
    void stop() override {}
};

} // namespace

void AudioCaptures::setFactory(Factory factory) {
    captureFactory.set(std::move(factory));
}

std::unique_ptr<AudioCapture> AudioCaptures::make() {
    return captureFactory.makeOr([]() -> std::unique_ptr<AudioCapture> {
        if (multimedia::Devices* devices = multimedia::devices())
            return devices->makeCapture();
        return std::make_unique<UnavailableCapture>();
    });
}

bool FakeAudioCapture::start(int sampleRate, PcmHandler handler) {
    std::lock_guard hold(lock_);
    // A rejected start leaves the earlier handler and rate as they were; an accepted one replaces
    // both, even while running.
    if (refuse_ || !handler || sampleRate <= 0)
        return false;
    sampleRate_ = sampleRate;
    handler_ = std::move(handler);
    return true;
}

void FakeAudioCapture::stop() {
    std::lock_guard hold(lock_);
    // Clearing the handler is what ends running; the last rate stays readable.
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
    // The mutex is recursive, so a handler can call running or sampleRate from inside this call
    // without deadlocking.
    std::lock_guard hold(lock_);
    if (handler_)
        handler_(samples);
}

std::unique_ptr<AudioCapture> FakeAudioCapture::lend() {
    // Destroying a Lent leaves the fake's handler in place, so its owner must call stop first.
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
    // Samples of 16384 give v = 0.5 and a mean of 0.25, so about -6 dB.
    return static_cast<float>(std::max(-160.0, 10.0 * std::log10(mean)));
}

} // namespace platform
