#pragma once
// Test signals as interleaved float samples.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vd_audio_test {

// `samples` samples of a sine on every channel, starting at frame `first`.
inline std::vector<float> sine(std::size_t samples, std::size_t channels, double hz, float amplitude,
                               std::size_t first = 0) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(first + i / channels) / 48000.0;
        out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
    }
    return out;
}

}  // namespace vd_audio_test
