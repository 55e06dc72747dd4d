// What korvex-scan needs of its platform, one implementation each
// (PlatformPosix.cpp, PlatformWindows.cpp): the ways a user stops a run,
// whether standard error is a terminal, and the local time.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace korvex::cli::platform {

// Called on a thread of the platform's for each stop a user asks for:
// the exit status it asks for (128 + the signal's number) and its name.
using StopHandler = std::function<void(int status, const char *name)>;

// Readies the process before anything else runs: the stop signals or
// console events no longer end it (they wait for watchStops); a write to a
// closed pipe or past a file-size limit fails instead of ending it; the
// console takes UTF-8. Call it first in main, before any other thread is
// started.
void prepare();

// From now on, for the rest of the process, each stop a user asks for goes
// to onStop, including one asked for since prepare().
void watchStops(StopHandler onStop);

// Called once the run has ended everything it started, just before the
// program exits: a console event that would end the process as soon as its
// handler returns (Windows' close, log-off and shut-down) waits for this.
void runEnded();

[[nodiscard]] bool stderrIsTerminal();

[[nodiscard]] std::tm localTime(std::time_t time);

} // namespace korvex::cli::platform
