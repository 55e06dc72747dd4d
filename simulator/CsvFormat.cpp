#include "CsvFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qzsim {
namespace {

// whole "." then frac with exactly `digits` digits (leading zeros kept).
char *putFixed(char *p, std::uint64_t whole, std::uint64_t frac, int digits) noexcept
{
    p = std::to_chars(p, p + 20, whole).ptr;
    *p++ = '.';
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    return p + digits;
}

char *putVolts(char *p, double volts) noexcept
{
    const double clipped = std::clamp(volts, -kInputRangeVolts, kInputRangeVolts);
    const long long tenthMillivolts = std::llround(clipped * 10000.0);
    if (tenthMillivolts < 0)
        *p++ = '-';
    const auto magnitude = static_cast<std::uint64_t>(tenthMillivolts < 0 ? -tenthMillivolts : tenthMillivolts);
    return putFixed(p, magnitude / 10000, magnitude % 10000, 4);
}

} // namespace

std::size_t formatSampleSet(char *out, std::uint64_t index, std::uint32_t rateHz, const SampleSet &volts) noexcept
{
    // Elapsed time rounded to the microsecond, without floating point: the
    // remainder is below rateHz <= 10^6, so remainder * 10^6 fits easily.
    std::uint64_t seconds = index / rateHz;
    const std::uint64_t remainder = index % rateHz;
    std::uint64_t micros = (remainder * 1'000'000 + rateHz / 2) / rateHz;
    if (micros >= 1'000'000) {
        ++seconds;
        micros -= 1'000'000;
    }
    char *p = putFixed(out, seconds, micros, 6);
    for (double v : volts) {
        *p++ = ',';
        p = putVolts(p, v);
    }
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

} // namespace qzsim
