/*
 * Turns device audio into 16-bit mono at another rate, and back again. Device input is mixed down
 * to mono first and then resampled; output is resampled first and then copied to every channel in
 * the device's sample type. Both directions run through the same carried position and last sample,
 * so buffers must arrive in stream order.
 */
#include "AudioConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

// Rates below 1 become 1: a step of zero would keep the loop in resample from ever advancing.
PcmConverter::PcmConverter(int fromRate, int toRate)
    : fromRate_(std::max(1, fromRate)), toRate_(std::max(1, toRate)) {}

std::vector<int16_t> PcmConverter::resample(std::span<const int16_t> in) {
    if (fromRate_ == toRate_)
        return {in.begin(), in.end()};
    std::vector<int16_t> out;
    if (in.empty())
        return out;
    // Input samples per output sample: 48000 to 16000 gives 3, 8000 to 16000 gives 0.5.
    const double step = double(fromRate_) / double(toRate_);
    out.reserve(size_t(double(in.size()) / step) + 2);
    // Sample i of this buffer sits at position i; the previous buffer's last sample at -1.
    const auto n = std::ptrdiff_t(in.size());
    double pos = carry_;
    while (pos <= double(n - 1)) {
        const double floorPos = std::floor(pos);
        const auto index = static_cast<std::ptrdiff_t>(floorPos);
        const double frac = pos - floorPos;
        // Index -1 occurs only at the start of a buffer, when the position falls between the
        // previous buffer's last sample and this one's first.
        const double a = index < 0 ? last_ : in[size_t(index)];
        // A fraction above zero means pos is below n - 1, so index + 1 is still inside the buffer.
        const double b = frac > 0 ? in[size_t(index + 1)] : a;
        out.push_back(int16_t(std::lround(a + (b - a) * frac)));
        pos += step;
    }
    // With step 0.5 and 4 samples the loop ends at 3.5 and carries -0.5, so the next buffer opens
    // halfway between last_ and its first sample.
    carry_ = pos - double(n);
    last_ = in.back();
    return out;
}

std::vector<int16_t> PcmConverter::fromDevice(const char* data, qsizetype size,
                                              const QAudioFormat& format) {
    const int channels = std::max(1, format.channelCount());
    const int bytes = format.bytesPerSample();
    if (bytes <= 0 || size <= 0)
        return {};
    const qsizetype frames = size / (qsizetype(bytes) * channels);
    std::vector<int16_t> mono(size_t(frames), 0);
    for (qsizetype f = 0; f < frames; ++f) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const char* p = data + (f * channels + c) * bytes;
            sum += double(format.normalizedSampleValue(p));
        }
        const double v = std::clamp(sum / channels, -1.0, 1.0) * 32767.0;
        mono[size_t(f)] = int16_t(std::lround(v));
    }
    return resample(mono);
}

QByteArray PcmConverter::toDevice(std::span<const int16_t> in, const QAudioFormat& format) {
    const std::vector<int16_t> samples = resample(in);
    const int channels = std::max(1, format.channelCount());
    const int bytes = format.bytesPerSample();
    QByteArray out;
    if (bytes <= 0)
        return out;
    out.resize(qsizetype(samples.size()) * channels * bytes);
    char* p = out.data();
    for (int16_t s : samples) {
        for (int c = 0; c < channels; ++c) {
            switch (format.sampleFormat()) {
            case QAudioFormat::UInt8: {
                // Unsigned 8-bit is centred on 128: -32768 becomes 0, 0 becomes 128 and 32767
                // becomes 255.
                const auto v = uint8_t((int(s) >> 8) + 128);
                std::memcpy(p, &v, 1);
                break;
            }
            case QAudioFormat::Int16:
                std::memcpy(p, &s, 2);
                break;
            case QAudioFormat::Int32: {
                const int32_t v = int32_t(s) << 16;
                std::memcpy(p, &v, 4);
                break;
            }
            case QAudioFormat::Float: {
                const float v = float(s) / 32768.0f;
                std::memcpy(p, &v, 4);
                break;
            }
            default:
                // An unhandled sample format gets zero bytes, and p still advances, so the length
                // stays right.
                std::memset(p, 0, size_t(bytes));
                break;
            }
            p += bytes;
        }
    }
    return out;
}

} // namespace platform
