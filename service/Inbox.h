// The commands waiting for the run's thread, and what each is answered
// with. The HTTP threads and the stop signals post; the run's thread takes
// them, and while a scan runs its poll loop's pause waits on the same inbox.
#pragma once

#include "Request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvex::service {

// What a command's request is answered with: the HTTP status and the JSON.
struct Reply
{
    int status = 200;
    std::string body;
};

[[nodiscard]] Reply errorReply(int status, std::string_view text);

// A stop asked for by a signal or a console event: the exit status.
struct SignalStop
{
    int status = 0;
};

// The commands waiting for the run's thread. Any thread posts; once the
// run has ended, a post is refused.
class Inbox
{
public:
    using Done = std::function<void(Reply)>;
    Inbox();
    ~Inbox();
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;
    Inbox(Inbox &&) = delete;
    Inbox &operator=(Inbox &&) = delete;

    struct Item
    {
        std::variant<Connect, StartScan, StopScan, SignalStop> what;
        Done done; // may be empty (a signal)
    };

    // false once the inbox is closed: the item is not taken.
    bool post(Item item);
    // The run's thread: whether an item is waiting (one load, for the poll loop).
    [[nodiscard]] bool pending() const { return m_pending.load(std::memory_order_relaxed); }
    // Takes what is waiting; waits for it first, at most until timeout
    // when one is given.
    std::deque<Item> take(std::optional<std::chrono::steady_clock::duration> timeout);
    // The run's thread: items taken but not carried out, back to the front.
    void putBack(std::deque<Item> items);
    // Refuses any further post; returns what was still waiting.
    std::deque<Item> close();

private:
    std::mutex m_mutex;
#if defined(_WIN32)
    // An auto-reset event, set by each post: the MinGW runtime's timed wait
    // of a condition variable waits about 1 ms longer than asked, which at
    // the poll interval of 1 ms halves the poll rate.
    void *m_posted;
#else
    std::condition_variable m_posted;
#endif
    std::deque<Item> m_items;
    std::atomic<bool> m_pending{false};
    bool m_closed = false;
};

} // namespace korvex::service
