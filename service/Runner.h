// The run's one thread, which alone calls the device library: it carries
// out the commands that the HTTP threads and the stop signals post to its
// inbox through Module1's handlers, exactly as the panel's clicks do, and
// keeps the board's status up to date. When idle it blocks on the inbox;
// while a scan runs, the poll loop's pause waits on the same inbox.
#pragma once

#include "Board.h"
#include "DeviceLibrary.h"
#include "Module1.h"
#include "PanelView.h"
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
#include <vector>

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

// A start's settings that the request leaves out: the command line's.
struct StartDefaults
{
    bool autoEnd = true;
    std::string maxSize = "5000"; // the MaxFilesize text
    std::optional<std::chrono::milliseconds> duration;
};

class Runner final : public PanelView
{
public:
    using MessageSink = std::function<void(const Message &)>;
    using ScanSink = std::function<void(const ScanRecord &)>;

    Runner(DeviceLibrary &device, Board &board, Inbox &inbox, StartDefaults defaults,
           std::chrono::milliseconds pollInterval, MessageSink onMessage, ScanSink onScanEnded);

    // Carries out commands until a signal stop; returns its exit status.
    // Commands still waiting then are answered 503.
    int run();

    // PanelView
    void setConnectingNoticeVisible(bool visible) override;
    void setControlEnabled(Control which, bool enabled) override;
    void setDeviceIdText(const std::string & /*text*/) override {}
    void setLog(const std::string &text, Tone tone) override;
    void appendLog(const std::string &message, Tone tone) override;
    [[nodiscard]] CheckState autoEndState() const override;
    [[nodiscard]] std::string logMaxSizeText() const override { return m_start.maxSize; }
    void focusEndScan() override;
    void yield() override;
    void pollPause() override;

private:
    void take(std::optional<std::chrono::steady_clock::duration> timeout);
    void carryOutWaiting();
    void carryOut(Inbox::Item &item);
    void connect(Inbox::Done &done);
    void start(const StartScan &request, Inbox::Done &done);
    void stop(Inbox::Done &done);
    void endScan(EndedBy by);
    void endAtDeadline();
    void scanStarted();
    void scanEnded();
    void endFinished();
    void log(std::string text, Tone tone, bool set);
    [[nodiscard]] State state() const;
    void refresh();

    Board &m_board;
    Inbox &m_inbox;
    const StartDefaults m_defaults;
    const std::chrono::milliseconds m_pollInterval;
    MessageSink m_onMessage;
    ScanSink m_onScanEnded;
    DeviceLibrary &m_device;
    Module1 m_module;

    // What the panel's controls would show.
    bool m_connecting = false;
    bool m_startEnabled = false;
    bool m_endEnabled = false;
    bool m_stopping = false; // the end procedure runs
    bool m_ending = false;   // "Scan Ended" logged, the buttons not yet back
    bool m_everConnected = false;
    std::optional<std::string> m_connectFailure; // of the connect being carried out

    // The start being carried out, and the scan it started.
    StartDefaults m_start;
    Inbox::Done m_startDone;
    std::optional<std::string> m_startFailure;
    std::optional<ScanRecord> m_scan;
    std::optional<ScanRecord> m_lastScan;
    std::int64_t m_scans = 0;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::optional<EndedBy> m_endingBy;
    bool m_failedDuringScan = false;
    bool m_endedItself = false; // the status reported the running scan's automatic end (bit 8)
    std::vector<Inbox::Done> m_stopsDone;

    std::deque<Inbox::Item> m_waiting; // taken from the inbox, not yet carried out
    std::optional<int> m_exit;
};

} // namespace korvex::service
