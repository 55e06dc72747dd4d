#include "Wakeups.h"

#include <algorithm>
#include <utility>

namespace korvex::headless {

void Wakeups::wait(std::optional<std::chrono::milliseconds> timeout)
{
    const std::optional<Clock::time_point> next = nextTimer();
    if (!next) {
        if (!pending())
            m_pause.wait(timeout);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!pending() && *next > now) {
        const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
        m_pause.wait(timeout ? std::min(*timeout, untilNext) : untilNext);
    }
    lookAtClock();
}

Wakeups::Due Wakeups::take()
{
    m_pending.store(false, std::memory_order_relaxed);
    return std::exchange(m_due, {});
}

void Wakeups::setTimer(std::size_t timer, std::optional<Clock::time_point> at)
{
    m_timers.at(timer) = at;
    m_due.at(timer) = false;
    m_countdown = nextTimer() ? 1 : Never;
}

Wakeups::Clock::time_point Wakeups::lookAtClock()
{
    const Clock::time_point now = Clock::now();
    for (std::size_t index = 0; index < TimerCount; ++index) {
        if (m_timers[index] && now >= *m_timers[index]) {
            m_timers[index].reset();
            m_due[index] = true;
            m_pending.store(true, std::memory_order_relaxed);
        }
    }
    return now;
}

void Wakeups::pollClock()
{
    // The stride of status calls between two looks follows their speed: a
    // look costs about what a fast status call does, so it is made rare
    // there, and a slow status call is followed by one each time.
    const Clock::time_point now = lookAtClock();
    if (now - m_lastLook < StrideTarget)
        m_stride = std::min(m_stride * 2, MaxStride);
    else if (m_stride > 1)
        m_stride /= 2;
    m_lastLook = now;
    m_countdown = nextTimer() ? m_stride : Never;
}

std::optional<Wakeups::Clock::time_point> Wakeups::nextTimer() const
{
    std::optional<Clock::time_point> next;
    for (const std::optional<Clock::time_point> &at : m_timers) {
        if (at && (!next || *at < *next))
            next = at;
    }
    return next;
}

} // namespace korvex::headless
