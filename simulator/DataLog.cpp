/*
 * Creates a scan's CSV data log and produces its lines. Creation tries time-stamped names until
 * the file opens, then writes the header, so sample lines can follow directly. Each line is
 * computed from its index, except that the random walk and the noise carry state over from the
 * lines before it. Volts and times are turned into scaled integers first, and one fixed-point
 * routine prints both.
 */
#include "DataLog.h"

#include "Settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <numbers>
#include <system_error>

namespace qzsim {
namespace {

constexpr int kMaxNames = 10000;        // -2 up to -10000
constexpr double kRangeVolts = 10.0;    // the input range: values beyond it clip
constexpr double kNoiseVolts = 0.001;   // standard deviation of each channel's noise
constexpr double kWalkLimitVolts = 8.0; // the random walk is reflected here

// value / 10^decimals with exactly `decimals` digits after the '.', from
// integers alone: exact, and the same in every locale.
char *putFixed(char *p, std::int64_t value, int decimals)
{
    if (value < 0)
        *p++ = '-';
    // Negating in unsigned arithmetic keeps the most negative int64 well defined, where a signed
    // negation would overflow.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    p = std::to_chars(p, p + 20, magnitude / scale).ptr;
    *p++ = '.';
    // Filled from the right so leading zeros survive: value 50 with 4 decimals gives 0.0050.
    for (int i = decimals; i > 0; --i, magnitude /= 10)
        p[i - 1] = static_cast<char>('0' + magnitude % 10);
    return p + decimals;
}

double phase(double cycles) { return cycles - std::floor(cycles); }

} // namespace

std::string createDataLog(platform::File &file, const std::filesystem::path &folder, std::filesystem::path &path)
{
    if (folder.empty())
        return "no data folder: QZSIM_DATA_DIR is not set, and there is no home folder";
    if (const platform::Error e = platform::createFolders(folder); !e.empty())
        return "cannot create the data folder " + utf8(folder) + ": " + e;
    char base[32];
    const std::tm local = platform::localTime(std::time(nullptr));
    std::strftime(base, sizeof base, "scan-%Y%m%d-%H%M%S", &local);
    // A taken name leaves the file closed without an error, so the loop moves on from base.csv to
    // base-2.csv and so on.
    for (int n = 1; !file.isOpen(); ++n) {
        if (n > kMaxNames)
            return "cannot create a data log in " + utf8(folder) + ": every name for " + base + " is taken";
        path = folder / (base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".csv");
        bool exists = false;
        if (const platform::Error e = file.create(path, exists); !e.empty())
            return "cannot create the data log " + utf8(path) + ": " + e;
        // With an error code the status query does not throw; if it fails, the name counts as
        // merely taken and the next one is tried.
        std::error_code unreadable;
        if (exists && std::filesystem::is_symlink(std::filesystem::symlink_status(path, unreadable)))
            return "the data log name " + utf8(path) + " is taken by a symbolic link; refusing to write through it";
    }
    std::size_t written = 0;
    const platform::Error e = file.write(kCsvHeader, written);
    if (e.empty())
        return {};
    (void)file.close();
    // A failed removal is ignored so that the write error is what gets reported.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return "cannot write the data log " + utf8(path) + ": " + e;
}

void Signals::appendLine(std::string &out, std::int64_t index)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double t = static_cast<double>(index) / static_cast<double>(m_rate);
    if (index > 0) { // 1 V/√s from 0 V, reflected at the limits
        // Dividing by the root of the rate keeps the spread per second the same at any rate: at
        // 10000 Hz a step has a deviation of 0.01 V.
        m_walk += m_gaussian(m_random) / std::sqrt(static_cast<double>(m_rate));
        // Mirrors the overshoot back inside: 8.3 becomes 16 - 8.3 = 7.7.
        if (std::abs(m_walk) > kWalkLimitVolts)
            m_walk = std::copysign(2.0 * kWalkLimitVolts, m_walk) - m_walk;
        // Catches a step so large that its reflection passes the opposite limit.
        m_walk = std::clamp(m_walk, -kWalkLimitVolts, kWalkLimitVolts);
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
    // Elapsed time in whole microseconds, rounded, in integers.
    char line[160];
    // Whole seconds are split off so the multiplication stays small. At rate 3, index 5 gives
    // 1000000 + (2000000 + 1) / 3 = 1666667, printed as 1.666667.
    char *p = putFixed(line, index / m_rate * 1'000'000 + (index % m_rate * 1'000'000 + m_rate / 2) / m_rate, 6);
    for (const double v : volts) {
        *p++ = ',';
        // Noise draws come from the same generator as the walk, so changing their order or number
        // changes the output for a given seed.
        p = putFixed(
            p, std::llround(std::clamp(v + kNoiseVolts * m_gaussian(m_random), -kRangeVolts, kRangeVolts) * 1e4), 4);
    }
    *p++ = '\n';
    out.append(line, p);
}

} // namespace qzsim
