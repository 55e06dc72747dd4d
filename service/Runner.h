// The run's one thread, which alone calls the device library: it carries
// out the commands that the HTTP threads and the stop signals post to its
// inbox through Module1's handlers, exactly as the panel's clicks do, and
// keeps the board's status up to date. When idle it blocks on the inbox;
// while a scan runs, the poll loop's pause waits on the same inbox.
#pragma once

#include "Board.h"
#include "DeviceLibrary.h"
#include "Inbox.h"
#include "LogMaxSize.h"
#include "Module1.h"
#include "PanelView.h"
#include "Request.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex::service {

// A start's settings that the request leaves out: the command line's.
struct StartDefaults
{
    bool autoEnd = true;
    std::string maxSize = LogMaxSizeDefault; // the MaxFilesize text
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
