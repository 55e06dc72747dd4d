// The simulator's settings, read from the QZSIM_* environment variables once
// when the library is loaded (simulator/README.md describes each), and its
// messages to the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qzsim {

struct Settings
{
    std::chrono::milliseconds connectDelay{1500}; // QZSIM_CONNECT_MS
    std::int16_t deviceId = 1;                    // QZSIM_DEVICE_ID
    bool attached = true;                         // QZSIM_ATTACHED
    std::uint32_t rateHz = 1000;                  // QZSIM_RATE_HZ
    // QZSIM_DATA_DIR made absolute, or the default data folder; empty when
    // no folder could be found.
    std::filesystem::path dataDir;
    std::optional<std::uint64_t> seed; // QZSIM_SEED; none: fresh randomness per scan
};

// Reads the settings. An invalid value is reported in one line naming the
// variable and the value, and the default is used instead.
Settings settingsFromEnvironment();

// Writes "QZ_USB2k simulator: <message>" to standard error as one line, in
// one call, so lines from different threads never mix.
void report(std::string_view message) noexcept;

// `path` as UTF-8, for a message: path.string() is in the ANSI code page on
// Windows, which holds few scripts.
std::string utf8(const std::filesystem::path &path);

} // namespace qzsim
