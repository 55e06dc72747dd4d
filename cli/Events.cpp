#include "Events.h"

namespace korvex::cli {

Events::Events(Clock::duration tickEvery) : m_tickEvery(tickEvery), m_timer([this] { timer(); }) {}

Events::~Events()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_timer.join();
}

bool Events::requestStop(int status)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_due.stop)
            return false;
        m_due.stop = status;
        m_pending.store(true, std::memory_order_relaxed);
    }
    m_posted.wake();
    return true;
}

void Events::wait(std::chrono::milliseconds timeout) { m_posted.wait(timeout); }

Events::Due Events::take()
{
    const std::lock_guard lock(m_mutex);
    Due due = m_due;
    // A stop stays asked for; the rest is taken once.
    m_due.deadline = false;
    m_due.tick = false;
    m_pending.store(false, std::memory_order_relaxed);
    return due;
}

void Events::setDeadline(std::optional<Clock::time_point> deadline)
{
    {
        const std::lock_guard lock(m_mutex);
        m_deadline = deadline;
        m_due.deadline = false;
    }
    m_changed.notify_all();
}

void Events::timer()
{
    std::unique_lock lock(m_mutex);
    Clock::time_point nextTick = Clock::now() + m_tickEvery;
    while (!m_ending) {
        std::optional<Clock::time_point> next = m_deadline;
        if (m_tickEvery != Clock::duration::zero() && (!next || nextTick < *next))
            next = nextTick;
        if (next)
            m_changed.wait_until(lock, *next);
        else
            m_changed.wait(lock);
        const Clock::time_point now = Clock::now();
        bool posted = false;
        if (m_deadline && now >= *m_deadline) {
            m_deadline.reset();
            m_due.deadline = posted = true;
        }
        if (m_tickEvery != Clock::duration::zero() && now >= nextTick) {
            nextTick = now + m_tickEvery;
            m_due.tick = posted = true;
        }
        if (posted) {
            m_pending.store(true, std::memory_order_relaxed);
            m_posted.wake();
        }
    }
}

} // namespace korvex::cli
