#include "Settings.h"

#include "Platform.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace qzsim {
namespace {

void ignoring(const char *name, std::string_view value, std::string_view expected, const std::string &instead)
{
    report(std::string("ignoring ") + name + "=\"" + std::string(value) + "\": expected " + std::string(expected)
           + "; using " + instead);
}

// A whole decimal number from min to max, and nothing else: no '+', no
// spaces, no units.
template <typename T>
std::optional<T> parse(std::string_view text, T min, T max)
{
    T value{};
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < min || value > max)
        return std::nullopt;
    return value;
}

long long number(const char *name, long long fallback, long long min, long long max, std::string_view expected)
{
    const char *raw = std::getenv(name);
    if (raw == nullptr)
        return fallback;
    if (const std::optional<long long> value = parse(raw, min, max))
        return *value;
    ignoring(name, raw, expected, std::to_string(fallback));
    return fallback;
}

std::filesystem::path dataFolder()
{
    // As a path, so that any folder name comes through whole (Platform.h).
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
    s.connectDelay = std::chrono::milliseconds(
        number("QZSIM_CONNECT_MS", 1500, 0, 600'000, "a whole number of milliseconds from 0 to 600000"));
    s.deviceId =
        static_cast<std::int16_t>(number("QZSIM_DEVICE_ID", 1, -32768, 32767, "a whole number from -32768 to 32767"));
    s.attached = number("QZSIM_ATTACHED", 1, 0, 1, "0 or 1") == 1;
    s.rateHz = static_cast<std::uint32_t>(
        number("QZSIM_RATE_HZ", 1000, 1, 1'000'000, "a whole number of sample sets per second from 1 to 1000000"));
    s.dataDir = dataFolder();
    if (const char *raw = std::getenv("QZSIM_SEED")) {
        s.seed = parse<std::uint64_t>(raw, 0, std::numeric_limits<std::uint64_t>::max());
        if (!s.seed)
            ignoring("QZSIM_SEED", raw, "a whole number from 0 to 18446744073709551615",
                     "fresh randomness for every scan");
    }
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
