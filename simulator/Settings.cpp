#include "Settings.h"

#include "Platform.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

namespace qzsim {
namespace {

void ignoring(const char *name, std::string_view value, std::string_view expected, const std::string &instead)
{
    report(std::string("ignoring ") + name + "=\"" + std::string(value) + "\": expected " + std::string(expected)
           + "; using " + instead);
}

// The variable `name` if it is set, as a whole decimal number from min to
// max and nothing else: no '+', no spaces, no units. An invalid value is
// reported with what is used `instead`, and gives nothing.
template <typename T>
std::optional<T> number(const char *name, std::type_identity_t<T> min, std::type_identity_t<T> max, const char *unit,
                        const std::string &instead)
{
    const char *raw = std::getenv(name);
    if (raw == nullptr)
        return std::nullopt;
    const std::string_view text = raw;
    T value{};
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && stop == text.data() + text.size() && value >= min && value <= max)
        return value;
    ignoring(name, text,
             std::string("a whole number") + unit + " from " + std::to_string(min) + " to " + std::to_string(max),
             instead);
    return std::nullopt;
}

// The variable `name` as number() reads it, or `fallback`.
template <typename T>
T numberOr(const char *name, T fallback, std::type_identity_t<T> min, std::type_identity_t<T> max,
           const char *unit = "")
{
    return number<T>(name, min, max, unit, std::to_string(fallback)).value_or(fallback);
}

std::filesystem::path dataFolder()
{
    // As a path, so that any folder name comes through whole, on Windows
    // from the wide environment.
    const std::optional<std::filesystem::path> raw = platform::environmentPath("QZSIM_DATA_DIR");
    if (!raw)
        return platform::defaultDataFolder();
    // Made absolute now, at load, so that a later change of the working
    // folder does not move the data logs.
    std::error_code unknownWorkingFolder;
    std::filesystem::path folder = raw->empty() ? "" : std::filesystem::absolute(*raw, unknownWorkingFolder);
    if (folder.empty()) {
        folder = platform::defaultDataFolder();
        ignoring("QZSIM_DATA_DIR", utf8(*raw), "a folder", folder.empty() ? "none" : utf8(folder));
    }
    return folder;
}

} // namespace

Settings settingsFromEnvironment()
{
    Settings s;
    s.connectDelay =
        std::chrono::milliseconds(numberOr("QZSIM_CONNECT_MS", s.connectDelay.count(), 0, 600'000, " of milliseconds"));
    s.deviceId = numberOr("QZSIM_DEVICE_ID", s.deviceId, -32768, 32767);
    s.attached = numberOr("QZSIM_ATTACHED", int{s.attached}, 0, 1) == 1;
    s.failedSearches = numberOr("QZSIM_FAILED_SEARCHES", s.failedSearches, 0, 1'000'000, " of searches");
    s.rateHz = numberOr("QZSIM_RATE_HZ", s.rateHz, 1, 1'000'000, " of sample sets per second");
    s.dataDir = dataFolder();
    s.seed = number<std::uint64_t>("QZSIM_SEED", 0, std::numeric_limits<std::uint64_t>::max(), "",
                                   "fresh randomness for every scan");
    if (const auto ms = number<std::uint32_t>("QZSIM_STALL_AFTER_MS", 0, std::numeric_limits<std::uint32_t>::max(),
                                              " of milliseconds", "none"))
        s.stallAfter = std::chrono::milliseconds(*ms);
    return s;
}

void report(std::string_view message) noexcept
{
    try {
        std::string line = "QZ_USB2k simulator: ";
        for (const char c : message) // a control character would break the line
            line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Out of memory while reporting: nothing sensible is left to do.
    }
}

std::string utf8(const std::filesystem::path &path)
{
    try {
        const std::u8string text = path.u8string();
        return {text.begin(), text.end()};
    } catch (const std::filesystem::filesystem_error &) {
        return "(a name that is not valid Unicode)"; // a Windows name with a lone surrogate
    }
}

} // namespace qzsim
