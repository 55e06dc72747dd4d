#include "Inbox.h"

#include "Records.h"

#include <iterator>
#include <utility>

namespace korvex::service {

Reply errorReply(const HttpError &error)
{
    nlohmann::json body = {{"error", error.text}, {"code", codeName(error.code)}};
    if (!error.reason.empty())
        body["reason"] = error.reason;
    Reply reply{error.status, dump(body), {}};
    if (!error.allow.empty())
        reply.headers.emplace_back("Allow", error.allow);
    return reply;
}

Reply stoppingReply() { return errorReply(serviceStopping()); }

bool Inbox::post(Item item)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_items.push_back(std::move(item));
    }
    m_wakeups.post();
    return true;
}

std::deque<Inbox::Item> Inbox::take()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_items, {});
}

void Inbox::putBack(std::deque<Item> items)
{
    if (items.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_items.insert(m_items.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    m_wakeups.post();
}

std::deque<Inbox::Item> Inbox::close()
{
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    return std::exchange(m_items, {});
}

} // namespace korvex::service
