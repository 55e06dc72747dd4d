// What korvex-scan needs of its platform, one implementation each
// (PlatformPosix.cpp, PlatformWindows.cpp): the ways a user stops a run,
// the standard streams (what they are, and writing to them) and the local
// time. The pause of the run's thread is headless/Pause.h.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace korvex::cli::platform {

// Called on a thread of the platform's for each stop a user asks for:
// the exit status it asks for (128 + the signal's number) and its name.
using StopHandler = std::function<void(int status, const char *name)>;

// Readies the process before anything else runs:
// - a standard stream closed at start (descriptors 0-2, or an invalid
//   standard handle) is opened on the null device, so that no file opened
//   later (the data log) takes its place; writes to standard output then
//   fail as on a closed stream;
// - the stop signals or console events no longer end the process: they
//   wait for watchStops, and none is lost in between; one ignored at start
//   (nohup) stays ignored;
// - a write to a closed pipe or past a file-size limit fails instead of
//   ending the process;
// - the console takes UTF-8.
// Call it first in main, before any other thread is started.
void prepare();

// From now on, for the rest of the process, each stop a user asks for goes
// to onStop, including one asked for since prepare(). Throws
// std::system_error when its thread cannot be started.
void watchStops(StopHandler onStop);

// Called once the run has ended everything it started, just before the
// program exits: a console event that would end the process as soon as its
// handler returns (Windows' close, log-off and shut-down) waits for this;
// and this waits, for at most a second, for the threads that the console
// events ran on to end.
void runEnded();

enum class Stream { Out, Err };

// The line end of what korvex-scan writes ("\r\n" on Windows).
extern const std::string_view NewLine;

struct WriteResult
{
    enum Outcome { Written, Closed, Failed };
    Outcome outcome = Written; // Closed: nobody reads any more (a closed pipe)
    std::string error;         // Failed: why, as the system says it
};
// Writes all of text, waiting for as long as the stream makes it.
WriteResult write(Stream stream, std::string_view text);
// Whether standard output is known to be closed by its reader although
// nothing was written (a pipe whose reading end is gone). Windows cannot
// tell without writing.
[[nodiscard]] bool stdoutGone();
#if defined(_WIN32)
inline constexpr bool TellsStdoutGone = false;
#else
inline constexpr bool TellsStdoutGone = true;
#endif

[[nodiscard]] bool stderrIsTerminal();
[[nodiscard]] bool stdoutIsPipe();
// The width of standard error's terminal in columns; 0 if unknown.
[[nodiscard]] int terminalWidth();

} // namespace korvex::cli::platform
