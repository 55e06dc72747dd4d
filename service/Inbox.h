// The commands waiting for the run's thread, and what each is answered
// with. The HTTP threads and the stop signals post; each post wakes the
// run (headless/Wakeups.h), which takes them when it is idle and from its
// poll loop's pauses while a scan runs.
#pragma once

#include "Request.h"
#include "Wakeups.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvex::service {

// What a command's request is answered with: the HTTP status and the JSON.
struct Reply
{
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {}; // beside the usual ones
};

[[nodiscard]] Reply errorReply(const HttpError &error);

// What the service refuses once it is stopping (503): a command that comes
// once the run has ended, a request while the streams drain; its reply is
// also the last event of each event stream then.
[[nodiscard]] inline HttpError serviceStopping()
{
    return {503, ErrorCode::ServiceStopping, "the service is stopping"};
}
[[nodiscard]] Reply stoppingReply();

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

    struct Item
    {
        std::variant<Connect, StartScan, StopScan, MarkScan, SignalStop> what;
        Done done; // may be empty (a signal)
    };

    // false once the inbox is closed: the item is not taken.
    bool post(Item item);
    // The run's thread: what is waiting, without waiting for it.
    std::deque<Item> take();
    // The run's thread: items taken but not carried out, back to the front.
    void putBack(std::deque<Item> items);
    // Refuses any further post; returns what was still waiting.
    std::deque<Item> close();

    // What each post wakes: the run's.
    [[nodiscard]] headless::Wakeups &wakeups() { return m_wakeups; }

private:
    headless::Wakeups m_wakeups;
    std::mutex m_mutex;
    std::deque<Item> m_items;
    bool m_closed = false;
};

} // namespace korvex::service
