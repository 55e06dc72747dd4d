// The service's side of the run (headless/Run.h), on the run's one thread:
// it carries out the commands that the HTTP threads and the stop signals
// post to the inbox, through the run, exactly as the panel's clicks do, and
// keeps the board's status up to date. When idle the run waits on the
// inbox's wakeups; while a scan runs, the poll loop's pause takes the
// commands that arrive.
#pragma once

#include "Board.h"
#include "DeviceLibrary.h"
#include "Inbox.h"
#include "Request.h"
#include "Run.h"
#include "StartSettings.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex::service {

class Runner final : public headless::Front
{
public:
    using MessageSink = std::function<void(const headless::LogLine &, std::uint64_t seq)>;
    using ScanSink = std::function<void(const ScanRecord &)>;

    // defaults: a start's settings that the request leaves out.
    Runner(DeviceLibrary &device, Board &board, Inbox &inbox, headless::StartSettings defaults,
           std::chrono::milliseconds pollInterval, MessageSink onMessage, ScanSink onScanEnded);

    // Carries out commands until a signal stop; returns its exit status.
    // Commands still waiting then are answered 503.
    int run();

    // headless::Front
    void message(const headless::LogLine &line) override;
    void connecting(bool underWay) override;
    void scanStarted(const ScanRecord &scan) override;
    void scanStopping() override { refresh(); }
    void scanEnded(const ScanRecord &scan) override;
    void arrived(const headless::Wakeups::Due &due) override;

private:
    void carryOutWaiting();
    void carryOut(Inbox::Item &item);
    void connect(Inbox::Done &done);
    void start(const StartScan &request, Inbox::Done &done);
    void stop(Inbox::Done &done);
    [[nodiscard]] State state() const;
    void refresh();

    Board &m_board;
    Inbox &m_inbox;
    const headless::StartSettings m_defaults;
    MessageSink m_onMessage;
    ScanSink m_onScanEnded;
    headless::Run m_run;

    Inbox::Done m_startDone; // the start being carried out, until its scan starts
    std::optional<std::string> m_startFailure;
    std::vector<Inbox::Done> m_stopsDone;

    std::deque<Inbox::Item> m_waiting; // taken from the inbox, not yet carried out
    std::optional<int> m_exit;
};

} // namespace korvex::service
