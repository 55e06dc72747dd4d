// Reading a data log back and checking that it is what the simulator
// promises: the header line, then complete lines of nine fields (elapsed
// seconds with 6 decimals, strictly increasing; eight voltages with 4
// decimals, within the input range), nothing after the last newline.
// Standard C++ only, so that any test can use it.
//
// A last line without its line end is never read as a row: a process that
// was killed while its library wrote can leave one partial line behind its
// whole ones, and a reader drops it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr char ExpectedHeader[] = "elapsed_s,ch1_V,ch2_V,ch3_V,ch4_V,ch5_V,ch6_V,ch7_V,ch8_V";
// No line of a data log is longer than this (an elapsed time of many days
// and eight voltages of -10.0000 V).
inline constexpr int LongestLine = 100;

// How a data log may end.
enum class Ending {
    // At a line end, as every data log of a scan that has ended is left (a
    // stop, the automatic end, a failed write cut back, the library's
    // unload or the process's exit): a partial last line is a problem.
    Whole,
    // As a killed process may leave it: whole lines up to some point,
    // possibly followed by one partial line.
    MayBeCut,
};

struct DataLog
{
    std::int64_t size = 0;                   // bytes in the file
    std::vector<std::array<double, 9>> rows; // elapsed, ch1..ch8, of the whole lines
    std::int64_t dropped = 0;                // bytes after the last line end, not read
    std::string problem;                     // empty when the file is a well-formed data log
};

DataLog readDataLog(const std::filesystem::path &path, Ending ending = Ending::Whole);

// Names of the *.csv entries (files or links) in dir, sorted; none when
// dir does not exist.
std::vector<std::string> dataLogNames(const std::filesystem::path &dir);
