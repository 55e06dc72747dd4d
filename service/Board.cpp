#include "Board.h"

#include <algorithm>

namespace korvex::service {

std::string sseEvent(std::string_view name, std::string_view data, std::optional<std::uint64_t> id)
{
    std::string event;
    if (id)
        event += "id: " + std::to_string(*id) + "\n";
    event += "event: ";
    event += name;
    event += "\ndata: ";
    // dump() writes one line: a data field never holds a line break.
    event += data;
    event += "\n\n";
    return event;
}

std::optional<std::vector<std::string>> Subscriber::take()
{
    const std::lock_guard lock(m_mutex);
    if (m_dropped)
        return std::nullopt;
    return std::exchange(m_events, {});
}

void Subscriber::push(std::string event)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_dropped)
            return;
        if (m_events.size() >= Capacity) {
            m_dropped = true;
            m_events.clear();
        } else {
            m_events.push_back(std::move(event));
        }
        wake = m_dropped || m_events.size() == 1;
    }
    if (wake)
        m_wake();
}

Board::Board(std::string instance) : m_instance(std::move(instance)) {}

Message Board::add(std::string text, PanelView::Tone tone, bool set, std::optional<std::int64_t> scan)
{
    const std::lock_guard lock(m_mutex);
    Message message{++m_lastSeq, std::chrono::system_clock::now(), std::move(text), tone, set, scan};
    if (m_log.size() == LogCapacity)
        m_log.pop_front();
    m_log.push_back(message);
    if (!m_subscribers.empty())
        publish(sseEvent("message", dump(toJson(message)), message.seq));
    return message;
}

void Board::update(const std::function<void(Status &)> &change)
{
    const std::lock_guard lock(m_mutex);
    const State state = m_status.state;
    const std::int64_t scans = m_status.scans;
    const std::optional<std::int16_t> deviceId = m_status.deviceId;
    const bool ended = m_status.lastScan.has_value();
    change(m_status);
    if (m_connectClaims > 0 && (m_status.state == State::Disconnected || m_status.state == State::Connected))
        m_status.state = State::Connecting;
    if (!m_subscribers.empty()
        && (state != m_status.state || scans != m_status.scans || deviceId != m_status.deviceId
            || ended != m_status.lastScan.has_value()))
        publish(stateEvent());
}

bool Board::claimConnect()
{
    const std::lock_guard lock(m_mutex);
    if (m_connectClaims > 0 || (m_status.state != State::Disconnected && m_status.state != State::Connected))
        return false;
    ++m_connectClaims;
    m_status.state = State::Connecting;
    if (!m_subscribers.empty())
        publish(stateEvent());
    return true;
}

void Board::releaseConnect()
{
    const std::lock_guard lock(m_mutex);
    --m_connectClaims;
}

Status Board::status() const
{
    const std::lock_guard lock(m_mutex);
    return m_status;
}

std::string Board::statusJson() const
{
    const std::lock_guard lock(m_mutex);
    return dump(toJson(m_status, m_instance, std::chrono::steady_clock::now()));
}

std::string Board::messagesJson(std::uint64_t after) const
{
    nlohmann::json messages = nlohmann::json::array();
    const std::lock_guard lock(m_mutex);
    for (const Message &message : m_log) {
        if (message.seq > after)
            messages.push_back(toJson(message));
    }
    return dump({{"messages", std::move(messages)}, {"next", m_lastSeq}, {"instance", m_instance}});
}

std::shared_ptr<Subscriber> Board::subscribe(std::uint64_t after, std::function<void()> wake)
{
    auto subscriber = std::make_shared<Subscriber>(std::move(wake));
    const std::lock_guard lock(m_mutex);
    {
        const std::lock_guard events(subscriber->m_mutex);
        subscriber->m_events.push_back(stateEvent());
        for (const Message &message : m_log) {
            if (message.seq > after)
                subscriber->m_events.push_back(sseEvent("message", dump(toJson(message)), message.seq));
        }
    }
    std::erase_if(m_subscribers, [](const std::weak_ptr<Subscriber> &weak) { return weak.expired(); });
    m_subscribers.push_back(subscriber);
    return subscriber;
}

std::string Board::stateEvent() const
{
    return sseEvent("state", dump(toJson(m_status, m_instance, std::chrono::steady_clock::now())), std::nullopt);
}

void Board::publish(const std::string &event)
{
    bool expired = false;
    for (const std::weak_ptr<Subscriber> &weak : m_subscribers) {
        if (const std::shared_ptr<Subscriber> subscriber = weak.lock())
            subscriber->push(event);
        else
            expired = true;
    }
    if (expired)
        std::erase_if(m_subscribers, [](const std::weak_ptr<Subscriber> &weak) { return weak.expired(); });
}

} // namespace korvex::service
