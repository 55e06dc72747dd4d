// The data log of a scan: its file, created safely, and its lines of CSV.
#pragma once

#include "Platform.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace qzsim {

inline constexpr std::string_view CsvHeader = "elapsed_s,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch6_V,ch7_V,ch8_V\n";

// The file name of the data log of a scan that starts at `start`: its UTC
// date and time to the millisecond, "scan-20261222T003800.123Z.csv". The
// names have one length and sort in the order of their times.
std::string dataLogName(std::chrono::system_clock::time_point start);

// Creates the data log of a scan that starts now in `folder`, named and
// guarded as simulator/README.md says, opens it in `file` and writes the
// header. Returns why not, with nothing left behind; empty when it is ready.
std::string createDataLog(platform::File &file, const std::filesystem::path &folder, std::filesystem::path &path);

// The eight channels of simulator/README.md, with their noise, as lines of
// the data log.
class Signals
{
public:
    Signals(std::uint32_t rateHz, std::uint64_t seed) : m_rate(rateHz), m_random(seed) {}

    // Appends the line of sample set `index`. Indices come in order: the
    // random walk moves one step per sample set.
    void appendLine(std::string &out, std::int64_t index);

private:
    std::int64_t m_rate;
    // The engine is fully specified by the standard and the distribution by
    // the standard library: a seed repeats its noise exactly within one
    // build, which is all QZSIM_SEED promises.
    std::mt19937_64 m_random;
    std::normal_distribution<double> m_gaussian; // standard normal
    double m_walk = 0.0;                         // ch8
};

} // namespace qzsim
