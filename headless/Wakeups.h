// What wakes the run's thread of a front end without a window: something
// posted from another thread (a stop, a command), and the run's timers (a
// scan's deadline, the front end's own). The run's thread sees all of them
// as one flag that costs a single load to test, so that polling back to
// back pays nothing for them until one is there; it looks at the clock for
// its timers in its own pauses, and now and then between two status calls
// when it polls back to back: no other thread keeps time for it.
#pragma once

#include "Pause.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvex::headless {

class Wakeups
{
public:
    using Clock = std::chrono::steady_clock;

    // Timer 0 is the run's (the running scan's deadline); the front end
    // has the others.
    static constexpr std::size_t TimerCount = 3;
    static constexpr std::size_t Deadline = 0;
    using Due = std::array<bool, TimerCount>;

    // Any thread, once what it posts is in place: the run's thread takes it
    // at its next look.
    void post()
    {
        m_pending.store(true, std::memory_order_relaxed);
        m_pause.wake();
    }

    // The run's thread: whether anything is waiting to be taken.
    [[nodiscard]] bool pending() const { return m_pending.load(std::memory_order_relaxed); }
    // Waits for at most timeout (none: no limit); returns sooner once
    // something is posted (or was, since the last wait) or a timer is due.
    void wait(std::optional<std::chrono::milliseconds> timeout);
    // Between two status calls that do not wait: looks at the clock once in
    // a while, about every StrideTarget of polling.
    void poll()
    {
        if (--m_countdown == 0) [[unlikely]]
            pollClock();
    }
    // Looks at the clock: the timers that are due become pending.
    void checkTimers() { lookAtClock(); }
    // Takes what is waiting: the timers that are due. Posts are taken by
    // whoever posted them, after this.
    Due take();
    // Arms a timer at a time, or disarms it.
    void setTimer(std::size_t timer, std::optional<Clock::time_point> at);

private:
    static constexpr std::chrono::microseconds StrideTarget{250};
    static constexpr std::uint32_t MaxStride = 1U << 16U;
    static constexpr std::uint32_t Never = 0xffffffffU;

    // Marks the timers that are due; returns the time it read.
    Clock::time_point lookAtClock();
    void pollClock();
    [[nodiscard]] std::optional<Clock::time_point> nextTimer() const;

    Pause m_pause;
    std::atomic<bool> m_pending{false};

    // The run's thread only.
    std::array<std::optional<Clock::time_point>, TimerCount> m_timers{};
    Due m_due{};
    std::uint32_t m_countdown = Never; // status calls until the next look at the clock
    std::uint32_t m_stride = 1;
    Clock::time_point m_lastLook{};
};

} // namespace korvex::headless
