#include "Board.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

Board::Board(std::string instance) : m_instance(std::move(instance)) {}

Message Board::add(std::string text, PanelView::Tone tone, bool set, std::optional<std::int64_t> scan)
{
    const std::lock_guard lock(m_mutex);
    Message message{++m_lastSeq, std::chrono::system_clock::now(), std::move(text), tone, set, scan};
    if (m_log.size() == LogCapacity)
        m_log.pop_front();
    m_log.push_back({message, sseEvent("message", dump(toJson(message)), message.seq)});
    if (!m_subscribers.empty())
        publish(m_log.back().event, false);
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
        publish(stateEvent(), true);
}

void Board::event(std::string_view name, const nlohmann::json &data)
{
    const std::string text = sseEvent(name, dump(data), std::nullopt);
    const std::lock_guard lock(m_mutex);
    publish(text, true);
}

std::optional<Denial> Board::admit(Change change)
{
    const std::lock_guard lock(m_mutex);
    const State state = m_status.state;
    if (change != Change::Connect)
        return state == State::Connecting ? refusal(change, state) : std::nullopt;
    if (const std::optional<Denial> refused = refusal(change, state))
        return refused;
    ++m_connectClaims;
    m_status.state = State::Connecting;
    if (!m_subscribers.empty())
        publish(stateEvent(), true);
    return std::nullopt;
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

std::string Board::statusJson(const nlohmann::json &with) const
{
    nlohmann::json status;
    {
        const std::lock_guard lock(m_mutex);
        status = toJson(m_status, m_instance, std::chrono::steady_clock::now());
    }
    status.update(with);
    return dump(status);
}

void Board::addRecord(const ScanRecord &record)
{
    const std::lock_guard lock(m_mutex);
    if (m_history.size() == HistoryCapacity)
        m_history.pop_back();
    m_history.push_front(record);
    m_markers.clear();
}

void Board::addMarker(const headless::Marker &marker)
{
    const std::lock_guard lock(m_mutex);
    m_markers.push_back(marker);
}

nlohmann::json Board::runningJson(SteadyTime now) const
{
    nlohmann::json json = toJson(*m_status.scan, now);
    json["markers"] = headless::markersJson(m_markers);
    return json;
}

std::string Board::scansJson() const
{
    const auto now = std::chrono::steady_clock::now();
    nlohmann::json scans = nlohmann::json::array();
    const std::lock_guard lock(m_mutex);
    if (m_status.scan)
        scans.push_back(runningJson(now));
    for (const ScanRecord &record : m_history)
        scans.push_back(toJson(record, now));
    return dump({{"scans", std::move(scans)}, {"instance", m_instance}});
}

std::optional<std::string> Board::scanJson(std::uint64_t number) const
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(m_mutex);
    const auto numbered = [number](const ScanRecord &record) {
        return record.number >= 0 && static_cast<std::uint64_t>(record.number) == number;
    };
    if (m_status.scan && numbered(*m_status.scan))
        return dump(runningJson(now));
    const auto found = std::find_if(m_history.begin(), m_history.end(), numbered);
    if (found == m_history.end())
        return std::nullopt;
    return dump(toJson(*found, now));
}

std::string Board::messagesJson(std::uint64_t after) const
{
    // Copied under the lock, written out after it.
    std::vector<Message> copied;
    std::uint64_t next = 0;
    std::uint64_t oldest = 0;
    {
        const std::lock_guard lock(m_mutex);
        for (const Logged &logged : m_log) {
            if (logged.message.seq > after)
                copied.push_back(logged.message);
        }
        next = m_lastSeq;
        oldest = oldestHeld();
    }
    nlohmann::json messages = nlohmann::json::array();
    for (const Message &message : copied)
        messages.push_back(toJson(message));
    return dump({{"messages", std::move(messages)}, {"next", next}, {"oldest", oldest}, {"instance", m_instance}});
}

std::shared_ptr<Subscriber> Board::subscribe(std::uint64_t after, std::function<void()> wake)
{
    auto subscriber = std::make_shared<Subscriber>(std::move(wake));
    const std::lock_guard lock(m_mutex);
    subscriber->m_events.push_back(stateEvent());
    // Messages older than the log's are gone: the backlog starts at its
    // oldest, and the client is told so first.
    const std::uint64_t oldest = oldestHeld();
    if (after + 1 < oldest)
        subscriber->m_events.push_back(sseEvent("gap", dump({{"oldest", oldest}}), std::nullopt));
    for (const std::string &event : subscriber->m_events)
        subscriber->m_unsent += event.size();
    subscriber->m_cursor = std::max(after, oldest - 1);
    subscriber->m_live = subscriber->m_cursor >= m_lastSeq;
    std::erase_if(m_subscribers, [](const std::weak_ptr<Subscriber> &weak) { return weak.expired(); });
    m_subscribers.push_back(subscriber);
    return subscriber;
}

EventBatch Board::next(Subscriber &subscriber)
{
    EventBatch batch;
    const std::lock_guard lock(m_mutex);
    if (!subscriber.m_live && !subscriber.m_dropped && !m_log.empty()
        && subscriber.m_cursor + 1 < m_log.front().message.seq)
        drop(subscriber); // the log moved on past the backlog not yet sent
    if (subscriber.m_dropped) {
        batch.text = sseEvent("dropped", dump({{"error", "this client fell too far behind the events"}}), std::nullopt);
        batch.last = true;
        return batch;
    }
    batch.text.reserve(Subscriber::BatchBytes + 1024);
    while (!subscriber.m_events.empty() && batch.text.size() < Subscriber::BatchBytes) {
        batch.text += subscriber.m_events.front();
        subscriber.m_unsent -= subscriber.m_events.front().size();
        subscriber.m_events.pop_front();
    }
    if (!subscriber.m_live) {
        auto logged = m_log.end() - static_cast<std::ptrdiff_t>(m_lastSeq - subscriber.m_cursor);
        for (; logged != m_log.end() && batch.text.size() < Subscriber::BatchBytes; ++logged)
            batch.text += logged->event;
        subscriber.m_cursor = std::prev(logged)->message.seq;
        // Caught up: from here on the board queues the new events. A state
        // that changed meanwhile follows the backlog.
        subscriber.m_live = subscriber.m_cursor == m_lastSeq;
        if (subscriber.m_live && std::exchange(subscriber.m_stateChanged, false))
            batch.text += stateEvent();
    }
    return batch;
}

void Board::unsubscribe(const Subscriber &subscriber)
{
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_subscribers, [&subscriber](const std::weak_ptr<Subscriber> &weak) {
            const std::shared_ptr<Subscriber> other = weak.lock();
            return !other || other.get() == &subscriber;
        });
    }
#if defined(__GLIBC__)
    // glibc keeps the pages that a thread's frees leave, for its next
    // allocations: after many streams at once, the server's thread would
    // hold their peak for good.
    malloc_trim(0);
#endif
}

std::uint64_t Board::oldestHeld() const { return m_log.empty() ? m_lastSeq + 1 : m_log.front().message.seq; }

std::string Board::stateEvent() const
{
    return sseEvent("state", dump(toJson(m_status, m_instance, std::chrono::steady_clock::now())), std::nullopt);
}

void Board::publish(const std::string &event, bool state)
{
    bool expired = false;
    for (const std::weak_ptr<Subscriber> &weak : m_subscribers) {
        const std::shared_ptr<Subscriber> subscriber = weak.lock();
        if (!subscriber) {
            expired = true;
            continue;
        }
        if (subscriber->m_dropped)
            continue;
        if (!subscriber->m_live) {
            // Its backlog, read from the log, will hold the messages.
            subscriber->m_stateChanged = subscriber->m_stateChanged || state;
        } else if (subscriber->m_unsent + event.size() > Subscriber::MaxUnsent) {
            drop(*subscriber);
        } else {
            subscriber->m_events.push_back(event);
            subscriber->m_unsent += event.size();
            if (subscriber->m_events.size() == 1)
                subscriber->m_wake();
        }
    }
    if (expired)
        std::erase_if(m_subscribers, [](const std::weak_ptr<Subscriber> &weak) { return weak.expired(); });
}

void Board::drop(Subscriber &subscriber)
{
    subscriber.m_dropped = true;
    subscriber.m_events = {};
    subscriber.m_unsent = 0;
    subscriber.m_wake();
}

} // namespace korvex::service
