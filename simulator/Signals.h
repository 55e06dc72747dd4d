// The eight simulated input channels. simulator/README.md lists the
// waveforms; every channel also carries a little Gaussian noise, and every
// value is clipped to the input range, as a real converter would.
#pragma once

#include <array>
#include <cstdint>

namespace qzsim {

inline constexpr int kChannels = 8;
inline constexpr double kInputRangeVolts = 10.0; // inputs read -10 V .. +10 V
inline constexpr double kNoiseVolts = 0.001;     // standard deviation of the noise

using SampleSet = std::array<double, kChannels>;

// xoshiro256**: fast, small state, plenty good for measurement noise.
class Random
{
public:
    explicit Random(std::uint64_t seed) noexcept;
    std::uint64_t next() noexcept;
    // Uniform in [0, 1).
    double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Standard normal (Marsaglia's polar method).
    double gaussian() noexcept;

private:
    std::array<std::uint64_t, 4> m_s{};
    double m_spare = 0.0;
    bool m_hasSpare = false;
};

class SignalSource
{
public:
    SignalSource(std::uint32_t rateHz, std::uint64_t seed) noexcept;

    // The voltages of sample set `index`, taken index / rate seconds after
    // the scan began. Indices are asked for in order 0, 1, 2, ...: the
    // random walk moves one step per sample set.
    void sampleSet(std::uint64_t index, SampleSet &volts) noexcept;

private:
    double m_rateHz;
    double m_walkStep; // standard deviation of one step of the random walk
    double m_walk = 0.0;
    Random m_random;
};

} // namespace qzsim
