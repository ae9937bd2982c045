#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace platform {

// Microphone input as 16-bit mono PCM at the rate the caller asks for. The device one reads
// the default input and converts when the device prefers another format; tests install a
// fake and hand it samples themselves. Buffers arrive on the thread that called start (it
// needs an event loop), in the order they were captured.
class AudioCapture {
public:
    using PcmHandler = std::function<void(std::span<const int16_t> samples)>;
    virtual ~AudioCapture() = default;
    // False when nothing could be opened; the handler is then never called.
    virtual bool start(int sampleRate, PcmHandler handler) = 0;
    // No buffer reaches the handler after stop returns.
    virtual void stop() = 0;
};

class AudioCaptures {
public:
    using Factory = std::function<std::unique_ptr<AudioCapture>()>;
    // Empty: the device capture.
    static void setFactory(Factory factory);
    static std::unique_ptr<AudioCapture> make();
};

// Hands the PCM a test gives it to whoever started it. Start succeeds unless refused. The
// test may deliver from a thread of its own while another starts and stops it.
class FakeAudioCapture : public AudioCapture {
public:
    bool start(int sampleRate, PcmHandler handler) override;
    void stop() override;

    void setRefuseStart(bool refuse);
    bool running() const;
    int sampleRate() const;
    // Delivers the samples at once on the calling thread; nothing when not running.
    void deliver(std::span<const int16_t> samples);
    // A capture that starts and stops this one, for an owner that makes and drops its
    // devices (a media engine) while the test keeps the fake. This one must outlive it.
    std::unique_ptr<AudioCapture> lend();

private:
    // Held while a buffer is handed over, so none arrives after stop returns.
    mutable std::recursive_mutex lock_;
    bool refuse_ = false;
    int sampleRate_ = 0;
    PcmHandler handler_;
};

// The mean power of the samples in dB relative to full scale: 0 for a full-scale square
// wave, -160 for silence or no samples.
float averagePowerDb(std::span<const int16_t> samples);

} // namespace platform
