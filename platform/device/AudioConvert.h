#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Converts between the 16-bit mono PCM the app works in and whatever format an audio device
// prefers (rate, channel count, sample format). The rate is converted by linear interpolation
// that carries its phase from one buffer to the next, so a stream cut into buffers of any
// length converts as one piece. One converter per stream and direction.
class PcmConverter {
public:
    PcmConverter(int fromRate, int toRate);

    // Mono 16-bit at fromRate in, mono 16-bit at toRate out.
    std::vector<int16_t> resample(std::span<const int16_t> in);

    // Device bytes in the device's format (at fromRate) to mono 16-bit at toRate: channels
    // are averaged, a partial frame at the end is dropped.
    std::vector<int16_t> fromDevice(const char* data, qsizetype size, const QAudioFormat& format);
    // Mono 16-bit at fromRate to the device's format at toRate, every channel the same.
    QByteArray toDevice(std::span<const int16_t> in, const QAudioFormat& format);

private:
    int fromRate_;
    int toRate_;
    // Where the next output sample falls, counted in input samples from the start of the next
    // buffer (-1 is the last sample of the previous one).
    double carry_ = 0;
    int16_t last_ = 0;
};

} // namespace platform
