#include "Events.h"

#include <algorithm>
#include <string>

namespace korvex::cli {

bool Events::requestStop(int status)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        m_stop = status;
        m_pending.store(true, std::memory_order_relaxed);
    }
    m_posted.wake();
    return true;
}

void Events::wait(std::chrono::milliseconds timeout)
{
    const std::optional<Clock::time_point> next = nextTimer();
    if (!next) {
        if (!pending())
            m_posted.wait(timeout);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!pending() && *next > now)
        m_posted.wait(std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(*next - now)));
    lookAtClock();
}

Events::Due Events::take()
{
    Due due;
    {
        const std::lock_guard lock(m_mutex);
        due.stop = m_stop;
        m_pending.store(false, std::memory_order_relaxed);
    }
    due.scanEnd = std::exchange(m_due[static_cast<std::size_t>(Timer::ScanEnd)], false);
    due.runEnd = std::exchange(m_due[static_cast<std::size_t>(Timer::RunEnd)], false);
    due.redraw = std::exchange(m_due[static_cast<std::size_t>(Timer::Redraw)], false);
    return due;
}

void Events::setTimer(Timer timer, std::optional<Clock::time_point> at)
{
    const auto index = static_cast<std::size_t>(timer);
    m_timers[index] = at;
    m_due[index] = false;
    m_countdown = nextTimer() ? 1 : Never;
}

Events::Clock::time_point Events::lookAtClock()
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

void Events::pollClock()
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

std::optional<Events::Clock::time_point> Events::nextTimer() const
{
    std::optional<Clock::time_point> next;
    for (const std::optional<Clock::time_point> &at : m_timers) {
        if (at && (!next || *at < *next))
            next = at;
    }
    return next;
}

void StopRoute::open(Events &events, Terminal &terminal)
{
    const std::lock_guard lock(m_mutex);
    m_events = &events;
    m_terminal = &terminal;
}

void StopRoute::close()
{
    const std::lock_guard lock(m_mutex);
    m_events = nullptr;
    m_terminal = nullptr;
}

void StopRoute::stop(int status, const char *name)
{
    const std::lock_guard lock(m_mutex);
    if (m_events == nullptr)
        return;
    m_events->requestStop(status);
    // The first stop of a user's is answered as such even when the run was
    // already ending for another reason (standard output gone).
    if (!m_noted) {
        m_noted = true;
        const char *what = "no scan will start";
        if (m_events->phase() == Events::Phase::Connecting)
            what = "the connect under way is let finish, and no scan will start";
        else if (m_events->phase() == Events::Phase::Scanning)
            what = "the running scan is ended first, as EndScan does";
        m_terminal->note(std::string(name) + ": stopping; " + what);
        return;
    }
    const Events::Clock::time_point now = Events::Clock::now();
    if (m_lastRepeat && now - *m_lastRepeat < std::chrono::seconds(1))
        return;
    m_lastRepeat = now;
    m_terminal->note(std::string(name) + ": already stopping; waiting for the device to finish its stop");
}

} // namespace korvex::cli
