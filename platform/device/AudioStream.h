#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

// Streaming playback of 16-bit mono PCM at a rate the caller picks, fed buffer by buffer (a
// call's voice). The device one plays through QAudioSink on the default output, converted to
// the format the device prefers; the silent one plays into nothing; tests install a fake that
// records. Used from one thread, which needs an event loop for the device one.
class AudioStreamOutput {
public:
    virtual ~AudioStreamOutput() = default;
    // False when nothing could be opened.
    virtual bool start(int sampleRate) = 0;
    // Queues samples behind those written before. The device one keeps at most a short
    // backlog and drops the oldest beyond it, so playback never lags far behind the talk.
    virtual void write(std::span<const int16_t> samples) = 0;
    virtual void stop() = 0;
};

class AudioStreamOutputs {
public:
    using Factory = std::function<std::unique_ptr<AudioStreamOutput>()>;
    // Empty: the device output.
    static void setFactory(Factory factory);
    static std::unique_ptr<AudioStreamOutput> make();
};

// Plays into nothing: stands for a machine without an output device.
class SilentStreamOutput : public AudioStreamOutput {
public:
    bool start(int) override { return true; }
    void write(std::span<const int16_t>) override {}
    void stop() override {}
};

// Records what it is given; any thread may read while another writes.
class FakeStreamOutput : public AudioStreamOutput {
public:
    bool start(int sampleRate) override;
    void write(std::span<const int16_t> samples) override;
    void stop() override;

    bool running() const;
    int sampleRate() const;
    // Every sample written so far, in order.
    std::vector<int16_t> samples() const;
    size_t sampleCount() const;
    // Waits until at least count samples were written or timeoutMs passed; answers whether
    // they were.
    bool waitForSamples(size_t count, int timeoutMs) const;
    // An output that starts, feeds and stops this one, for an owner that makes and drops
    // its devices (a media engine) while the test keeps the fake. This one must outlive it.
    std::unique_ptr<AudioStreamOutput> lend();

private:
    mutable std::mutex lock_;
    mutable std::condition_variable written_;
    std::vector<int16_t> samples_;
    int sampleRate_ = 0;
    bool running_ = false;
};

} // namespace platform
