// What korvex-scan needs of its platform, one implementation each
// (PlatformPosix.cpp, PlatformWindows.cpp): the ways a user stops a run,
// whether standard error is a terminal, the local time, and the poll
// loop's pause.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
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

// A pause of one thread that any other can cut short: wait() returns after
// timeout, or at once when wake() was called since the last wait()
// returned. On Windows it waits on an event: the MinGW runtime's timed wait
// of a condition variable waits a millisecond longer than asked (2 ms for
// the default poll interval of 1 ms).
class Pause
{
public:
    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;
    Pause(Pause &&) = delete;
    Pause &operator=(Pause &&) = delete;

    void wait(std::chrono::milliseconds timeout);
    void wake();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace korvex::cli::platform
