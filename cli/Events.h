// What can happen to a run, and when: a stop asked for from outside its
// one thread (a signal, a console event, standard output failing), and the
// run's own timers (the end of a scan's duration, the end of the whole run,
// the next redraw of the progress line). The run's thread sees all of them
// as one flag that costs a single load to test, so that polling back to
// back pays nothing for them until one is there; it looks at the clock for
// its timers in its own pauses, and now and then between two status calls
// when it polls back to back: no other thread keeps time for it.
#pragma once

#include "Platform.h"
#include "Terminal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace korvex::cli {

class Events
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Timer { ScanEnd, RunEnd, Redraw };
    // What the run is doing, for the words of a stop's note.
    enum class Phase { Starting, Connecting, Idle, Scanning };

    // What had happened when the run's thread took it.
    struct Due
    {
        std::optional<int> stop; // the exit status the stop asks for
        bool scanEnd = false;    // the scan's duration is over
        bool runEnd = false;     // the run's time (--stop-after) is over
        bool redraw = false;     // time to redraw the progress line
    };

    // From any thread. The first stop asked for is the one that counts;
    // false if one had been asked for before.
    bool requestStop(int status);

    // The run's thread: whether anything is waiting to be taken.
    [[nodiscard]] bool pending() const { return m_pending.load(std::memory_order_relaxed); }
    // Waits for at most timeout; returns sooner once something is posted
    // (or was, since the last wait) or a timer is due.
    void wait(std::chrono::milliseconds timeout);
    // Between two status calls that do not wait: looks at the clock once in
    // a while, about every StrideTarget of polling.
    void poll()
    {
        if (--m_countdown == 0) [[unlikely]]
            pollClock();
    }
    // Looks at the clock: the timers that are due become pending.
    void checkTimers() { lookAtClock(); }
    // Takes what is waiting.
    Due take();
    // Arms a timer at a time, or disarms it.
    void setTimer(Timer timer, std::optional<Clock::time_point> at);

    void setPhase(Phase phase) { m_phase.store(phase, std::memory_order_relaxed); }
    [[nodiscard]] Phase phase() const { return m_phase.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t TimerCount = 3;
    static constexpr std::chrono::microseconds StrideTarget{250};
    static constexpr std::uint32_t MaxStride = 1U << 16U;
    static constexpr std::uint32_t Never = 0xffffffffU;

    // Marks the timers that are due; returns the time it read.
    Clock::time_point lookAtClock();
    void pollClock();
    [[nodiscard]] std::optional<Clock::time_point> nextTimer() const;

    std::mutex m_mutex;
    platform::Pause m_posted; // for the run's thread: something pending
    std::atomic<bool> m_pending{false};
    std::optional<int> m_stop; // under m_mutex
    std::atomic<Phase> m_phase{Phase::Starting};

    // The run's thread only.
    std::array<std::optional<Clock::time_point>, TimerCount> m_timers{};
    std::array<bool, TimerCount> m_due{};
    std::uint32_t m_countdown = Never; // status calls until the next look at the clock
    std::uint32_t m_stride = 1;
    Clock::time_point m_lastLook{};
};

// Where the platform's stops go, for as long as a run is there to take
// them: each is asked of the run's Events, the first with a note on
// standard error of what happens now, the ones after with at most one note
// a second.
class StopRoute
{
public:
    void open(Events &events, Terminal &terminal);
    void close();
    // On the platform's thread.
    void stop(int status, const char *name);

private:
    std::mutex m_mutex;
    Events *m_events = nullptr;
    Terminal *m_terminal = nullptr;
    bool m_noted = false;
    std::optional<Events::Clock::time_point> m_lastRepeat;
};

} // namespace korvex::cli
