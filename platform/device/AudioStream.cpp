#include "AudioStream.h"

#include "DeviceFactory.h"
#include "MultimediaDevices.h"

#include <chrono>

namespace platform {

namespace {

// Stands for the device when the multimedia module cannot be loaded: nothing to open.
class UnavailableStreamOutput : public AudioStreamOutput {
public:
    bool start(int) override { return false; }
    void write(std::span<const int16_t>) override {}
    void stop() override {}
};

DeviceFactory<AudioStreamOutput> streamFactory;

} // namespace

void AudioStreamOutputs::setFactory(Factory factory) {
    streamFactory.set(std::move(factory));
}

std::unique_ptr<AudioStreamOutput> AudioStreamOutputs::make() {
    return streamFactory.makeOr([]() -> std::unique_ptr<AudioStreamOutput> {
        if (multimedia::Devices* devices = multimedia::devices())
            return devices->makeStreamOutput();
        return std::make_unique<UnavailableStreamOutput>();
    });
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
