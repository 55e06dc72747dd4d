// What can happen to a run from outside its one thread, and when: a stop
// asked for (a signal, a console event), the end of a scan's duration, the
// next redraw of the progress line. Other threads post them; the run's
// thread sees them as one flag that costs a single load to test, so that
// polling back to back pays nothing for them until one is there.
#pragma once

#include "Platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace korvex::cli {

class Events
{
public:
    using Clock = std::chrono::steady_clock;

    // What had happened when the run's thread took it.
    struct Due
    {
        std::optional<int> stop; // the exit status the stop asks for
        bool deadline = false;   // the scan's duration is over
        bool tick = false;       // time to redraw the progress line
    };

    // tickEvery: how often the progress line is redrawn; zero for never.
    explicit Events(Clock::duration tickEvery);
    ~Events();
    Events(const Events &) = delete;
    Events &operator=(const Events &) = delete;
    Events(Events &&) = delete;
    Events &operator=(Events &&) = delete;

    // From any thread. The first stop asked for is the one that counts;
    // false if one had been asked for before.
    bool requestStop(int status);

    // The run's thread: whether anything is waiting to be taken.
    [[nodiscard]] bool pending() const { return m_pending.load(std::memory_order_relaxed); }
    // Waits for at most timeout; returns sooner once something is posted
    // (or was, since the last wait).
    void wait(std::chrono::milliseconds timeout);
    // Takes what is waiting.
    Due take();
    // The end of the running scan's duration; none: no deadline.
    void setDeadline(std::optional<Clock::time_point> deadline);

private:
    void timer();

    std::mutex m_mutex;
    std::condition_variable m_changed; // for the timer thread: deadline or end
    platform::Pause m_posted;          // for the run's thread: something pending
    std::atomic<bool> m_pending{false};
    Due m_due;
    std::optional<Clock::time_point> m_deadline;
    Clock::duration m_tickEvery;
    bool m_ending = false;
    std::thread m_timer; // last: it starts once the rest is made
};

} // namespace korvex::cli
