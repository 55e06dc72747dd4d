// A pause of one thread that any other can cut short, for the run's thread
// of the front ends without a window (korvex-scan, its service): wait()
// returns after its timeout, or once wake() was called since the last
// wait() returned. Windows waits on an event: the MinGW runtime's timed
// wait of a condition variable lasts about 1 ms longer than asked, which
// at the poll interval of 1 ms halves the poll rate.
#pragma once

#include <chrono>
#include <optional>

#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace korvex::headless {

class Pause
{
public:
    // A pause of at most this long runs its whole length as a plain sleep:
    // the cheapest wait (under Wine a sleep stays in the process, a wait on
    // an event is a round trip to the Wine server), and the caller looks at
    // what was posted right after it.
    static constexpr std::chrono::milliseconds ShortPause{4};

    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;
    Pause(Pause &&) = delete;
    Pause &operator=(Pause &&) = delete;

    // No timeout: until woken.
    void wait(std::optional<std::chrono::milliseconds> timeout);
    void wake();

private:
#if defined(_WIN32)
    void *m_event; // auto-reset: set by wake(), taken by the wait it ends
#else
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_wakeUp = false;
#endif
};

} // namespace korvex::headless
