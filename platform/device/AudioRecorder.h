#pragma once

#include "AudioCapture.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <vector>

namespace platform {

// Records the default input (AudioCaptures::make) into a Core Audio Format file of 8 kHz
// mono 16-bit little-endian integer PCM: "caff" version 1, "desc", a "free" chunk, then
// "data" (a 4-byte edit count, then the samples), in that order. The samples go to the file
// as they come; the stop writes the "data" size of every one of them, so the file then has
// exact chunk sizes and a reader never meets an open-ended chunk. Main thread.
class AudioRecorder {
public:
    static constexpr int kSampleRate = 8000;
    // The "free" chunk's content: room a writer may later use without moving the samples.
    static constexpr int kFreeBytes = 4008;

    explicit AudioRecorder(QString path);
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Creates (or empties) the file, 0600: a complete file with no samples.
    bool prepareToRecord();
    // Starts the input; false when the file cannot be written or no input opens.
    bool record();
    // Ends the input and completes the file.
    void stop();
    bool isRecording() const { return capture_ != nullptr; }
    // Stops and removes the file.
    bool deleteRecording();
    QString path() const { return path_; }
    // Seconds of sound captured since record().
    double currentTime() const { return double(samples_) / kSampleRate; }

    void setMeteringEnabled(bool enabled) { metering_ = enabled; }
    // Takes the level of the last buffer as the one averagePower reports.
    void updateMeters() { meteredDb_ = metering_ ? lastDb_ : -160.0f; }
    // dB relative to full scale, -160 for silence.
    float averagePower(int channel = 0) const { return channel == 0 ? meteredDb_ : -160.0f; }

    // For the client: on a machine without an audio input (a container) recordings take a
    // tone instead. The devices are asked only when the first input is opened, so the start
    // of the program loads nothing for it; noticed (may be empty) runs once, on that thread,
    // when the tone is taken.
    static void useToneWithoutInput(std::function<void()> noticed = {});

    // The file's bytes ahead of the samples for that many sample bytes.
    static QByteArray cafHeader(qint64 sampleBytes);
    // Where the "data" chunk's size sits in the header.
    static qint64 dataSizeOffset();

private:
    void append(std::span<const int16_t> samples);

    QString path_;
    QFile file_;
    std::unique_ptr<AudioCapture> capture_;
    qint64 samples_ = 0;
    bool metering_ = false;
    float lastDb_ = -160.0f;
    float meteredDb_ = -160.0f;
};

// An input that plays a tone: a square wave whose RMS level is the one set (1.0 full
// scale), 20 ms at a time on the layer's timers, so a manual clock paces it. The client takes
// it when the machine has no audio input; tests set levels on it.
class ToneAudioCapture : public AudioCapture {
public:
    static constexpr int kBufferMs = 20;

    explicit ToneAudioCapture(double level = 0.3, int frequencyHz = 400);
    ~ToneAudioCapture() override;
    bool start(int sampleRate, PcmHandler handler) override;
    void stop() override;
    void setLevel(double level) { level_ = level; }
    bool running() const { return static_cast<bool>(handler_); }

    // The samples of one buffer at that level (phase continues from the last one).
    std::vector<int16_t> nextBuffer();

private:
    struct Ticker;
    double level_;
    int frequency_;
    int sampleRate_ = 0;
    int64_t phase_ = 0;
    PcmHandler handler_;
    std::unique_ptr<Ticker> ticker_;
};

} // namespace platform
