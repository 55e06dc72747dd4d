#include "Settings.h"

#include "Diagnostics.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace qzsim {
namespace {

const char *variable(const char *name) { return std::getenv(name); }

void warnInvalid(const char *name, std::string_view value, std::string_view expected, std::string_view fallback)
{
    std::string message = "ignoring ";
    message += name;
    message += "=\"";
    message += value;
    message += "\": expected ";
    message += expected;
    message += "; using ";
    message += fallback;
    report(message);
}

// A whole decimal number, nothing before or after it.
template <typename T>
std::optional<T> parseWhole(std::string_view text)
{
    T value{};
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

template <typename T>
T readWhole(const char *name, T fallback, long long min, long long max, std::string_view expected)
{
    const char *raw = variable(name);
    if (raw == nullptr)
        return fallback;
    const std::optional<long long> value = parseWhole<long long>(raw);
    if (!value || *value < min || *value > max) {
        warnInvalid(name, raw, expected, std::to_string(fallback));
        return fallback;
    }
    return static_cast<T>(*value);
}

bool isAbsolute(const char *path) { return path != nullptr && path[0] == '/'; }

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder()
{
    if (const char *home = variable("HOME"); isAbsolute(home))
        return home;
    // No usable HOME: ask the user database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && isAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

std::string defaultDataDir()
{
    std::string base;
    if (const char *xdg = variable("XDG_DATA_HOME"); isAbsolute(xdg)) {
        base = withoutTrailingSlashes(xdg);
    } else {
        const std::string home = homeFolder();
        if (home.empty())
            return {};
        base = withoutTrailingSlashes(home) + "/.local/share";
    }
    if (base == "/")
        base.clear();
    return base + "/korvex-panel/datalogs";
}

std::string readDataDir()
{
    const char *raw = variable("QZSIM_DATA_DIR");
    if (raw == nullptr)
        return defaultDataDir();
    std::string dir = raw;
    if (dir.empty()) {
        std::string fallback = defaultDataDir();
        warnInvalid("QZSIM_DATA_DIR", raw, "a folder", fallback.empty() ? "none" : fallback);
        return fallback;
    }
    if (dir.front() != '/') {
        // Relative to the working directory at load, so a later change of
        // directory does not move the data logs.
        std::vector<char> cwd(4096);
        while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE) {
                std::string fallback = defaultDataDir();
                warnInvalid("QZSIM_DATA_DIR", raw, "an absolute folder (the working folder is unknown)",
                            fallback.empty() ? "none" : fallback);
                return fallback;
            }
            cwd.resize(cwd.size() * 2);
        }
        std::string base = cwd.data();
        dir = (base == "/" ? std::string() : base) + "/" + dir;
    }
    return withoutTrailingSlashes(dir);
}

} // namespace

Settings settingsFromEnvironment()
{
    Settings s;
    s.connectDelay = std::chrono::milliseconds(readWhole<int>("QZSIM_CONNECT_MS", 1500, 0, Settings::kMaxConnectMs,
                                                              "a whole number of milliseconds from 0 to 600000"));
    s.deviceId = readWhole<std::int16_t>("QZSIM_DEVICE_ID", 1, -32768, 32767, "a whole number from -32768 to 32767");
    s.attached = readWhole<int>("QZSIM_ATTACHED", 1, 0, 1, "0 or 1") == 1;
    s.rateHz = readWhole<std::uint32_t>("QZSIM_RATE_HZ", 1000, Settings::kMinRateHz, Settings::kMaxRateHz,
                                        "a whole number of sample sets per second from 1 to 1000000");
    s.dataDir = readDataDir();
    if (const char *raw = variable("QZSIM_SEED")) {
        s.seed = parseWhole<std::uint64_t>(raw);
        if (!s.seed)
            warnInvalid("QZSIM_SEED", raw, "a whole number from 0 to 18446744073709551615",
                        "fresh randomness for every scan");
    }
    return s;
}

} // namespace qzsim
