// The simulator's settings, read once from the QZSIM_* environment variables
// when the library is loaded (simulator/README.md), and its messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qzsim {

// Each with its default.
struct Settings
{
    std::chrono::milliseconds connectDelay{1500};        // QZSIM_CONNECT_MS
    std::int16_t deviceId = 1;                           // QZSIM_DEVICE_ID
    bool attached = true;                                // QZSIM_ATTACHED
    std::uint32_t failedSearches = 0;                    // QZSIM_FAILED_SEARCHES
    std::uint32_t rateHz = 1000;                         // QZSIM_RATE_HZ
    std::filesystem::path dataDir;                       // QZSIM_DATA_DIR made absolute, or the default; empty: none
    std::optional<std::uint64_t> seed;                   // QZSIM_SEED; none: fresh randomness per scan
    std::optional<std::chrono::milliseconds> stallAfter; // QZSIM_STALL_AFTER_MS; none: the data log never stalls
};

// Reads the settings; an invalid value is reported, and the default used.
Settings settingsFromEnvironment();

// Writes "QZ_USB2k simulator: <message>" to standard error as one line, in
// one call, so lines from different threads never mix.
void report(std::string_view message) noexcept;

// `path` as UTF-8, for a message (path.string() is in the ANSI code page on Windows).
std::string utf8(const std::filesystem::path &path);

} // namespace qzsim
