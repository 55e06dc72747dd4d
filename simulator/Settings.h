// The simulator's settings, taken from QZSIM_* environment variables once,
// when the library is loaded. simulator/README.md describes each one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qzsim {

struct Settings
{
    static constexpr std::uint32_t kMinRateHz = 1;
    static constexpr std::uint32_t kMaxRateHz = 1'000'000;
    static constexpr int kMaxConnectMs = 600'000;

    std::chrono::milliseconds connectDelay{1500}; // QZSIM_CONNECT_MS
    std::int16_t deviceId = 1;                    // QZSIM_DEVICE_ID
    bool attached = true;                         // QZSIM_ATTACHED
    std::uint32_t rateHz = 1000;                  // QZSIM_RATE_HZ
    // QZSIM_DATA_DIR, or the default under the user's data folder. Always
    // absolute; empty when no folder could be determined (no HOME).
    std::string dataDir;
    // QZSIM_SEED: noise and random walk repeat exactly with the same seed;
    // without one every scan gets fresh randomness.
    std::optional<std::uint64_t> seed;
};

// Reads the settings; an invalid value is reported on standard error (one
// line naming the variable and the value) and the default is used instead.
Settings settingsFromEnvironment();

} // namespace qzsim
