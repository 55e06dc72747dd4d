// The data log of a scan: its file, created safely, and its lines of CSV.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace qzsim {

inline constexpr std::string_view kCsvHeader = "elapsed_s,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch6_V,ch7_V,ch8_V\n";

// Creates the data log of a scan that starts now, opens it in `file` and
// writes the header. It goes in `folder`, made when missing, and is named
// scan-YYYYMMDD-HHMMSS.csv after the local time, or with -2, -3, ... when
// that name is taken. An existing name is never opened, and a symbolic link
// at the name refuses the scan. Returns why it failed, with nothing left
// behind; empty when the file is ready.
std::string createDataLog(platform::File &file, const std::filesystem::path &folder, std::filesystem::path &path);

// The eight channels of simulator/README.md, with their noise, as lines of
// the data log: the elapsed time with 6 decimals, then the volts with 4.
class Signals
{
public:
    Signals(std::uint32_t rateHz, std::uint64_t seed) : m_rate(rateHz), m_random(seed) {}

    // Appends the line of sample set `index`. Indices come in order 0, 1,
    // 2, ...: the random walk moves one step per sample set.
    void appendLine(std::string &out, std::int64_t index);

private:
    std::int64_t m_rate;
    // The engine is fully specified by the standard, the distribution by
    // the standard library, so a seed repeats its noise exactly within one
    // build of the library. That is all QZSIM_SEED promises: builds for
    // other systems differ in their maths functions anyway.
    std::mt19937_64 m_random;
    std::normal_distribution<double> m_gaussian; // standard normal
    double m_walk = 0.0;                         // ch8
};

} // namespace qzsim
