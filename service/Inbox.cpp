#include "Inbox.h"

#include "Records.h"

#include <algorithm>
#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include <system_error>
#endif

namespace korvex::service {

using Clock = std::chrono::steady_clock;

Reply errorReply(int status, std::string_view text) { return {status, dump({{"error", text}})}; }

#if defined(_WIN32)
Inbox::Inbox() : m_posted(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (m_posted == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
}

Inbox::~Inbox() { CloseHandle(m_posted); }
#else
Inbox::Inbox() = default;
Inbox::~Inbox() = default;
#endif

bool Inbox::post(Item item)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_items.push_back(std::move(item));
        m_pending.store(true, std::memory_order_relaxed);
    }
#if defined(_WIN32)
    SetEvent(m_posted);
#else
    m_posted.notify_one();
#endif
    return true;
}

std::deque<Inbox::Item> Inbox::take(std::optional<Clock::duration> timeout)
{
    std::unique_lock lock(m_mutex);
    const auto waiting = [this] { return !m_items.empty(); };
#if defined(_WIN32)
    // Each post sets the event once its item is in, so that a post between
    // the look and the wait still ends the wait at once. A setting left by
    // an item taken without a wait ends a later wait early: it looks again
    // and waits for the rest of its time.
    if (!timeout || *timeout > Clock::duration::zero()) {
        const Clock::time_point until = timeout ? Clock::now() + *timeout : Clock::time_point::max();
        while (!waiting()) {
            DWORD ms = INFINITE;
            if (timeout) {
                const Clock::time_point now = Clock::now();
                if (now >= until)
                    break;
                // Whole milliseconds, rounded up: never shorter than asked.
                ms = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
                    std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), INFINITE - 1));
            }
            lock.unlock();
            const DWORD woken = WaitForSingleObject(m_posted, ms);
            lock.lock();
            if (woken != WAIT_OBJECT_0)
                break;
        }
    }
#else
    if (!timeout)
        m_posted.wait(lock, waiting);
    else if (*timeout > Clock::duration::zero())
        m_posted.wait_for(lock, *timeout, waiting);
#endif
    m_pending.store(false, std::memory_order_relaxed);
    return std::exchange(m_items, {});
}

void Inbox::putBack(std::deque<Item> items)
{
    if (items.empty())
        return;
    const std::lock_guard lock(m_mutex);
    m_items.insert(m_items.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    m_pending.store(true, std::memory_order_relaxed);
}

std::deque<Inbox::Item> Inbox::close()
{
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    m_pending.store(false, std::memory_order_relaxed);
    return std::exchange(m_items, {});
}

} // namespace korvex::service
