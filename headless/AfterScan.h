// Runs a command after each scan (--on-scan-end) on a thread of its own, so
// that the device never waits for it: through the shell (/bin/sh -c; on
// Windows, %ComSpec% /d /s /c), one at a time in the order queued, with the
// program's environment plus the scan's variables, standard input from the
// null device and standard output sent to standard error (standard output
// may carry JSON Lines).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::headless {

class AfterScan
{
public:
    struct Job
    {
        std::int64_t scan = 0;
        std::vector<std::pair<std::string, std::string>> environment; // added to the program's, UTF-8
    };

    // How a command ended: its exit status, or the signal that ended it, or
    // why it could not be started.
    struct Outcome
    {
        std::int64_t scan = 0;
        std::optional<int> exitStatus;
        std::optional<int> signal; // POSIX only
        std::string failure;       // could not be started: why
    };

    // done: called on the worker thread after each command; it must not
    // block (it posts).
    AfterScan(std::string command, std::function<void(const Outcome &)> done);
    ~AfterScan(); // as finish(zero), then joins the worker when no command runs
    AfterScan(const AfterScan &) = delete;
    AfterScan &operator=(const AfterScan &) = delete;

    // Any thread; never blocks.
    void queue(Job job);

    // What is left at the end of the run.
    struct Left
    {
        std::optional<std::int64_t> running;  // the scan whose command still runs
        std::vector<std::int64_t> notStarted; // queued, never started (dropped)
    };
    // The scan whose command runs now, if any.
    [[nodiscard]] std::optional<std::int64_t> running() const;
    // The end of the run: waits at most wait for the queued commands and
    // the running one to finish; those that have not started by then are
    // dropped, a running one is left running (detached, never killed).
    Left finish(std::chrono::milliseconds wait);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace korvex::headless
