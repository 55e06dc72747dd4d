// The service's board: the status snapshot, the in-memory message log and
// the event subscribers, behind one mutex so that a subscriber's backlog and
// its live events follow each other without a gap or a repeat. The run's
// thread writes; any thread reads, without ever waiting for the device.
#pragma once

#include "Records.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvex::service {

// One client of the event stream: the events not yet sent, bounded. A
// subscriber that falls behind by more than Capacity events is dropped
// instead of holding the run's thread back.
class Subscriber
{
public:
    // Room for a whole log as the backlog, and more.
    static constexpr std::size_t Capacity = 12'000;

    // wake: called (under the board's lock, on the thread that added an
    // event) when events arrive for a subscriber that had none waiting.
    explicit Subscriber(std::function<void()> wake) : m_wake(std::move(wake)) {}

    // The events waiting, in order; none once the subscriber was dropped.
    std::optional<std::vector<std::string>> take();

private:
    friend class Board;
    void push(std::string event);

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    bool m_dropped = false;
    std::function<void()> m_wake;
};

class Board
{
public:
    static constexpr std::size_t LogCapacity = 10'000;

    explicit Board(std::string instance);

    [[nodiscard]] const std::string &instance() const { return m_instance; }

    // The run's thread: logs a message, hands it to the subscribers, and
    // returns it.
    Message add(std::string text, PanelView::Tone tone, bool set, std::optional<std::int64_t> scan);
    // The run's thread: changes the status; the subscribers get it when its
    // state or its scans changed.
    void update(const std::function<void(Status &)> &change);

    // A connect asked for: false (and nothing changes) while a connect is
    // asked for or runs, or a scan runs or stops; otherwise the state is
    // "connecting" from now on, until the run's thread has carried it out.
    bool claimConnect();
    // The run's thread: a claimed connect is being carried out (or refused).
    void releaseConnect();

    // Any thread.
    [[nodiscard]] Status status() const;
    [[nodiscard]] std::string statusJson() const;
    // {"messages": [...], "next": N, "instance": ...}: the messages after seq.
    [[nodiscard]] std::string messagesJson(std::uint64_t after) const;
    // A new subscriber: first the current state, then the messages after
    // seq, then every event as it comes.
    std::shared_ptr<Subscriber> subscribe(std::uint64_t after, std::function<void()> wake);

private:
    [[nodiscard]] std::string stateEvent() const;
    void publish(const std::string &event);

    const std::string m_instance;
    mutable std::mutex m_mutex;
    Status m_status;
    std::deque<Message> m_log;
    std::uint64_t m_lastSeq = 0;
    int m_connectClaims = 0; // connects asked for, not yet taken by the run's thread
    std::vector<std::weak_ptr<Subscriber>> m_subscribers;
};

// The text of one server-sent event.
[[nodiscard]] std::string sseEvent(std::string_view name, std::string_view data, std::optional<std::uint64_t> id);

} // namespace korvex::service
