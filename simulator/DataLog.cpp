#include "DataLog.h"

#include "Settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <system_error>

namespace qzsim {
namespace {

constexpr int MaxNames = 10000;        // ten seconds of names from the start on
constexpr double RangeVolts = 10.0;    // the input range: values beyond it clip
constexpr double NoiseVolts = 0.001;   // standard deviation of each channel's noise
constexpr double WalkLimitVolts = 8.0; // the random walk is reflected here

double phase(double cycles) { return cycles - std::floor(cycles); }

} // namespace

std::string dataLogName(std::chrono::system_clock::time_point start)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(start);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    char name[48];
    std::snprintf(name, sizeof name, "scan-%04d%02u%02uT%02d%02d%02d.%03dZ.csv", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return name;
}

std::string createDataLog(platform::File &file, const std::filesystem::path &folder, std::filesystem::path &path)
{
    if (folder.empty())
        return "no data folder: QZSIM_DATA_DIR is not set, and there is no home folder";
    if (const platform::Error e = platform::createFolders(folder); !e.empty())
        return "cannot create the data folder " + utf8(folder) + ": " + e;
    // The first free name from the start on, one millisecond later each: a
    // later scan never gets an earlier name.
    const auto start = std::chrono::system_clock::now();
    for (int n = 0; !file.isOpen(); ++n) {
        if (n == MaxNames)
            return "cannot create a data log in " + utf8(folder) + ": every name from " + dataLogName(start) + " to "
                   + dataLogName(start + std::chrono::milliseconds(MaxNames - 1)) + " is taken";
        path = folder / dataLogName(start + std::chrono::milliseconds(n));
        bool exists = false;
        if (const platform::Error e = file.create(path, exists); !e.empty())
            return "cannot create the data log " + utf8(path) + ": " + e;
        std::error_code unreadable;
        if (exists && std::filesystem::is_symlink(std::filesystem::symlink_status(path, unreadable)))
            return "the data log name " + utf8(path) + " is taken by a symbolic link; refusing to write through it";
    }
    std::size_t written = 0;
    const platform::Error e = file.write(CsvHeader, written);
    if (e.empty())
        return {};
    (void)file.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return "cannot write the data log " + utf8(path) + ": " + e;
}

void Signals::appendLine(std::string &out, std::int64_t index)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double t = static_cast<double>(index) / static_cast<double>(m_rate);
    if (index > 0) { // 1 V/√s from 0 V, reflected at the limits
        m_walk += m_gaussian(m_random) / std::sqrt(static_cast<double>(m_rate));
        if (std::abs(m_walk) > WalkLimitVolts)
            m_walk = std::copysign(2.0 * WalkLimitVolts, m_walk) - m_walk;
        m_walk = std::clamp(m_walk, -WalkLimitVolts, WalkLimitVolts);
    }
    const double triangle = phase(0.5 * t);
    const std::array<double, 8> volts = {
        5.0 * std::sin(twoPi * t),                                        // sine, 1 Hz, 5 V peak
        2.0 * std::sin(twoPi * 10.0 * t),                                 // sine, 10 Hz, 2 V peak
        phase(2.0 * t) < 0.5 ? 3.0 : -3.0,                                // square, 2 Hz, ±3 V
        triangle < 0.5 ? -4.0 + 16.0 * triangle : 12.0 - 16.0 * triangle, // triangle, 0.5 Hz, ±4 V
        5.0 * phase(t),                                                   // sawtooth, 1 Hz, 0 to 5 V
        2.5,                                                              // reference
        0.0,                                                              // ground
        m_walk,
    };
    // Elapsed seconds with 6 decimals, from whole microseconds rounded in
    // integers; each voltage with 4, rounded to 0.1 mV half away from zero.
    // The same in every locale, and exact: the nearest double to such a
    // number shows its digits again (for the elapsed time, for some 70 years).
    const std::int64_t micros = index / m_rate * 1'000'000 + (index % m_rate * 1'000'000 + m_rate / 2) / m_rate;
    char line[160];
    char *p = std::to_chars(line, std::end(line), static_cast<double>(micros) / 1e6, std::chars_format::fixed, 6).ptr;
    for (const double v : volts) {
        const double clipped = std::clamp(v + NoiseVolts * m_gaussian(m_random), -RangeVolts, RangeVolts);
        const double rounded = static_cast<double>(std::llround(clipped * 1e4)) / 1e4;
        *p++ = ',';
        p = std::to_chars(p, std::end(line), rounded, std::chars_format::fixed, 4).ptr;
    }
    *p++ = '\n';
    out.append(line, p);
}

} // namespace qzsim
