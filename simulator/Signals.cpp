/*
 * Computes a scan's channel voltages one sample set at a time. Before noise, channels 0 to 6
 * follow from index / rate alone, so no timing error builds up, while channel 7 is a random walk
 * carried between calls. Walk and noise share one generator, so a repeated scan needs the same
 * seed, rate and order of calls.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qzsim {
namespace {

std::uint64_t splitmix64(std::uint64_t &state) noexcept
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

// What is left of cycles after the whole ones, in [0, 1).
double phaseOf(double cycles) noexcept { return cycles - std::floor(cycles); }

constexpr double kWalkLimitVolts = 8.0; // the random walk is reflected here
constexpr double kWalkVoltsPerRootSecond = 1.0;

} // namespace

Random::Random(std::uint64_t seed) noexcept
{
    // splitmix64 advances seed on each call, so the four words differ even for seed 0; an all-zero
    // state would make next() return 0 forever.
    for (auto &word : m_s)
        word = splitmix64(seed);
}

std::uint64_t Random::next() noexcept
{
    const std::uint64_t result = rotl(m_s[1] * 5, 7) * 9;
    const std::uint64_t t = m_s[1] << 17;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = rotl(m_s[3], 45);
    return result;
}

double Random::gaussian() noexcept
{
    if (m_hasSpare) {
        m_hasSpare = false;
        return m_spare;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    // Points outside the unit circle are rejected, and s == 0 would break the logarithm and
    // division below.
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    m_spare = v * scale;
    m_hasSpare = true;
    return u * scale;
}

// Variances of independent steps add up: at 1000 Hz a step is about 0.032 V, and 1000 of them
// spread by 1 V. rateHz must not be 0.
SignalSource::SignalSource(std::uint32_t rateHz, std::uint64_t seed) noexcept
    : m_rateHz(rateHz), m_walkStep(kWalkVoltsPerRootSecond / std::sqrt(static_cast<double>(rateHz))), m_random(seed)
{}

void SignalSource::sampleSet(std::uint64_t index, SampleSet &volts) noexcept
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double t = static_cast<double>(index) / m_rateHz;

    volts[0] = 5.0 * std::sin(twoPi * 1.0 * t);     // sine, 1 Hz, 5 V peak
    volts[1] = 2.0 * std::sin(twoPi * 10.0 * t);    // sine, 10 Hz, 2 V peak
    volts[2] = phaseOf(2.0 * t) < 0.5 ? 3.0 : -3.0; // square, 2 Hz, +-3 V
    const double triangle = phaseOf(0.5 * t);       // triangle, 0.5 Hz, +-4 V
    // Phase 0 gives -4 V, 0.25 gives 0 V, 0.5 gives +4 V and 0.75 gives 0 V again.
    volts[3] = triangle < 0.5 ? -4.0 + 16.0 * triangle : 12.0 - 16.0 * triangle;
    volts[4] = 5.0 * phaseOf(t); // sawtooth, 1 Hz, 0..5 V
    volts[5] = 2.5;              // reference
    volts[6] = 0.0;              // ground

    if (index > 0) { // random walk from 0 V
        m_walk += m_walkStep * m_random.gaussian();
        if (m_walk > kWalkLimitVolts)
            m_walk = 2.0 * kWalkLimitVolts - m_walk;
        else if (m_walk < -kWalkLimitVolts)
            m_walk = -2.0 * kWalkLimitVolts - m_walk;
        // Reflection turns 8.03 into 7.97, but a step over 16 V past one limit would land beyond
        // the other.
        m_walk = std::clamp(m_walk, -kWalkLimitVolts, kWalkLimitVolts);
    }
    volts[7] = m_walk;

    // Noise goes into the output only, never into m_walk, so it does not accumulate.
    for (double &v : volts)
        v = std::clamp(v + kNoiseVolts * m_random.gaussian(), -kInputRangeVolts, kInputRangeVolts);
}

} // namespace qzsim
