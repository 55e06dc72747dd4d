// Text of the data log: comma-separated, '.' as the decimal point whatever
// the process locale, fixed decimals. Only integer conversions are used, so
// the output is exact and fast enough for a million lines a second.
#pragma once

#include "Signals.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qzsim {

inline constexpr std::string_view kCsvHeader = "elapsed_s,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch6_V,ch7_V,ch8_V\n";

// Longest line formatSampleSet can produce.
inline constexpr std::size_t kMaxCsvLine = 128;

// Writes the line of sample set `index` (elapsed time index / rateHz with
// 6 decimals, then the eight voltages with 4 decimals, then '\n') into out,
// which holds at least kMaxCsvLine characters. Returns the line's length.
std::size_t formatSampleSet(char *out, std::uint64_t index, std::uint32_t rateHz, const SampleSet &volts) noexcept;

} // namespace qzsim
