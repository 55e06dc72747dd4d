// The service's board: the status snapshot, the in-memory message log and
// the event subscribers, behind one mutex so that a subscriber's backlog and
// its live events follow each other without a gap or a repeat. The run's
// thread writes; any thread reads, without ever waiting for the device.
#pragma once

#include "Admission.h"
#include "Metrics.h"
#include "Records.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::service {

// One client of the event stream. Its backlog is read from the board's log
// a slice at a time, as fast as it is sent; once it has caught up, the
// board queues each new event for it. A client that leaves more than
// MaxUnsent bytes of events unsent is dropped instead of holding memory or
// the run's thread, and its stream ends with an event that says so.
class Subscriber
{
public:
    static constexpr std::size_t MaxUnsent = std::size_t{1} << 20;
    // About this much of its events is taken at a time, of the backlog or
    // of the queue: a few hundred messages.
    static constexpr std::size_t BatchBytes = std::size_t{16} * 1024;

    // wake: called (under the board's lock, on the thread that added an
    // event) when events arrive for a subscriber that had none waiting,
    // and when it is dropped.
    explicit Subscriber(std::function<void()> wake) : m_wake(std::move(wake)) {}

private:
    friend class Board;

    // The board's mutex guards these.
    std::function<void()> m_wake;
    std::uint64_t m_cursor = 0;  // the last message sent, or queued to be
    bool m_live = false;         // caught up: each new event is queued
    bool m_stateChanged = false; // while catching up
    bool m_dropped = false;
    std::deque<std::string> m_events;
    std::size_t m_unsent = 0; // the bytes of m_events
};

// The text of a subscriber's next events; the stream ends after it when
// last is set.
struct EventBatch
{
    std::string text;
    bool last = false;
};

class Board
{
public:
    static constexpr std::size_t LogCapacity = 10'000;
    static constexpr std::size_t HistoryCapacity = 100;

    explicit Board(std::string instance);

    // The run's thread: logs a message, hands it to the subscribers, and
    // returns it.
    Message add(std::string text, PanelView::Tone tone, bool set, std::optional<std::int64_t> scan);
    // The run's thread: changes the status; the subscribers get it when its
    // state or its scans changed.
    void update(const std::function<void(Status &)> &change);
    // The run's thread: an event of its own for the subscribers (a data
    // log's figures, a marker). One that is catching up gets the state
    // after its backlog instead.
    void event(std::string_view name, const nlohmann::json &data);

    // A command about to be posted to the run's thread: the refusal of the
    // admission rules (for a connect, the state counts a connect already
    // asked for as running). A connect let through makes the state
    // "connecting" from now on, until the run's thread has carried it out.
    // A start or a stop is judged here only while Connect runs, as the run's
    // thread, inside EX_Connect, cannot judge it before the state changes.
    [[nodiscard]] std::optional<Denial> admit(Change change);
    // The run's thread: an admitted connect is being carried out (or refused).
    void releaseConnect();

    // Any thread.
    [[nodiscard]] Status status() const;
    // with: fields added at the status's top level (those of a command's
    // scan, in its reply).
    [[nodiscard]] std::string statusJson(const nlohmann::json &with = nlohmann::json::object()) const;
    // The ended scans' records and the running scan's, newest first, and
    // one of them by its number.
    [[nodiscard]] std::string scansJson() const;
    [[nodiscard]] std::optional<std::string> scanJson(std::uint64_t number) const;
    // The run's thread: a scan has ended; the board keeps the newest
    // HistoryCapacity records.
    void addRecord(const ScanRecord &record);
    // The run's thread: a marker was put on the running scan, which the
    // status only counts; the board lists it in the scan's record.
    void addMarker(const headless::Marker &marker);
    // {"messages": [...], "next": N, "oldest": N, "instance": ...}: the
    // messages after seq, and the first seq that the log still holds.
    [[nodiscard]] std::string messagesJson(std::uint64_t after) const;
    // A new subscriber: first the current state, then a gap event if
    // messages after seq are gone from the log, then the messages after seq
    // that it holds, then every event as it comes.
    std::shared_ptr<Subscriber> subscribe(std::uint64_t after, std::function<void()> wake);
    // What the subscriber is to be sent next: the events queued for it and a
    // slice of its backlog (empty when there are none), or the event of its
    // drop. The board's lock is held only to copy out about BatchBytes.
    EventBatch next(Subscriber &subscriber);
    // The subscriber's stream has ended: the board forgets it at once.
    void unsubscribe(const Subscriber &subscriber);

    // Any thread: what the service has done, for /metrics.
    [[nodiscard]] Counters &counters() { return m_counters; }

private:
    // The seq of the oldest message in the log; with none, the next one's.
    [[nodiscard]] std::uint64_t oldestHeld() const;
    [[nodiscard]] std::string stateEvent() const;
    // The running scan's record, its markers listed; under the lock.
    [[nodiscard]] nlohmann::json runningJson(SteadyTime now) const;
    void publish(const std::string &event, bool state);
    static void drop(Subscriber &subscriber);

    const std::string m_instance;
    mutable std::mutex m_mutex;
    Status m_status;
    // A logged message with the text of its event, made once for every
    // subscriber.
    struct Logged
    {
        Message message;
        std::string event;
    };
    std::deque<Logged> m_log;
    std::deque<ScanRecord> m_history;        // newest first
    std::vector<headless::Marker> m_markers; // of the running scan, until its record is added
    std::uint64_t m_lastSeq = 0;
    int m_connectClaims = 0; // connects asked for, not yet taken by the run's thread
    std::vector<std::weak_ptr<Subscriber>> m_subscribers;
    Counters m_counters;
};

// The text of one server-sent event.
[[nodiscard]] std::string sseEvent(std::string_view name, std::string_view data, std::optional<std::uint64_t> id);

} // namespace korvex::service
