#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace platform::media {

// Goertzel over the whole buffer: the amplitude of the frequency's component in the samples.
inline double toneLevel(const std::vector<int16_t>& pcm, double frequency, int rate) {
    if (pcm.empty())
        return 0;
    const double w = 2 * std::numbers::pi * frequency / rate;
    double s1 = 0, s2 = 0;
    for (int16_t x : pcm) {
        const double s = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / double(pcm.size());
}

} // namespace platform::media
