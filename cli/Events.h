// What can happen to korvex-scan's run from outside its one thread: a stop
// asked for (a signal, a console event, standard output failing). Each is
// posted through the run's wakeups (headless/Wakeups.h), which also hold
// the console's own timers beside the run's deadline: the end of the whole
// run and the next redraw of the progress line.
#pragma once

#include "Wakeups.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>

namespace korvex::cli {

class Events
{
public:
    using Clock = headless::Wakeups::Clock;

    // The console's timers.
    static constexpr std::size_t RunEnd = 1; // the run's time (--stop-after) is over
    static constexpr std::size_t Redraw = 2; // time to redraw the progress line
    static_assert(RunEnd != headless::Wakeups::Deadline && Redraw != headless::Wakeups::Deadline
                  && Redraw < headless::Wakeups::TimerCount);

    // What the run is doing, for the words of a stop's note.
    enum class Phase { Starting, Connecting, Idle, Scanning };

    // From any thread. The first stop asked for is the one that counts;
    // false if one had been asked for before.
    bool requestStop(int status);
    // The run's thread: the exit status of the stop asked for, if any.
    [[nodiscard]] std::optional<int> stop();

    [[nodiscard]] headless::Wakeups &wakeups() { return m_wakeups; }

    void setPhase(Phase phase) { m_phase.store(phase, std::memory_order_relaxed); }
    [[nodiscard]] Phase phase() const { return m_phase.load(std::memory_order_relaxed); }

private:
    headless::Wakeups m_wakeups;
    std::mutex m_mutex;
    std::optional<int> m_stop; // under m_mutex
    std::atomic<Phase> m_phase{Phase::Starting};
};

} // namespace korvex::cli
