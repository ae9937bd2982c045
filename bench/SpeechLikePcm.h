// The voice benches' test signal: speech-like 16-bit PCM, a gliding voiced tone with
// harmonics, a syllable envelope and a little noise, the same on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<short> speechLikePcm(int seconds, int sampleRate) {
    std::vector<short> samples(size_t(seconds) * size_t(sampleRate));
    uint32_t seed = 99;
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / sampleRate;
        const double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / sampleRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3.1 * t);
        seed = seed * 1664525 + 1013904223;
        const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.05;
        const double v = envelope * (0.6 * std::sin(phase) + 0.3 * std::sin(2 * phase) +
                                     0.1 * std::sin(3 * phase)) +
                         noise;
        samples[i] = short(std::clamp(v * 12000, -32768.0, 32767.0));
    }
    return samples;
}
