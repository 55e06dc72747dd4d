// One command of AfterScan through the system's shell, waited for: in
// AfterScanPosix.cpp and AfterScanWindows.cpp.
#pragma once

#include "AfterScan.h"

#include <string>

namespace korvex::headless {

// Runs command with job's variables added to the program's environment and
// waits for it; the outcome's scan is left to the caller.
AfterScan::Outcome runCommand(const std::string &command, const AfterScan::Job &job);

} // namespace korvex::headless
