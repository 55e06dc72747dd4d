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
#include "Service.h"
#include "StartSettings.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace korvex::service {

class Runner final : public headless::Front
{
public:
    // settings: a start's defaults (what a request leaves out), the poll
    // interval, whether to connect at start; output: where the messages,
    // the ended scans and the notes go (each may be empty).
    Runner(DeviceLibrary &device, Board &board, Inbox &inbox, const Settings &settings, Output output);

    // Carries out commands until a signal stop; returns its exit status.
    // Commands still waiting then are answered 503.
    int run();

    // headless::Front
    void message(const headless::LogLine &line) override;
    void connecting(bool underWay) override;
    void scanStarted(const ScanRecord &scan) override;
    void scanStopping() override { refresh(); }
    void scanEnded(const ScanRecord &scan) override;
    void dataLogChanged(const ScanRecord &scan) override;
    void marked(const ScanRecord &scan, const headless::Marker &marker) override;
    void note(std::string_view text) override;
    void arrived(const headless::Wakeups::Due &due) override;

private:
    void carryOutWaiting();
    void carryOut(Inbox::Item &item);
    void connect(Inbox::Done &done);
    // --connect-at-start: a connect, and once more after a wait while none
    // has succeeded.
    void connectAtStart();
    void start(const StartScan &request, Inbox::Done &done);
    void stop(Inbox::Done &done);
    void mark(MarkScan &request, Inbox::Done &done);
    [[nodiscard]] State state() const;
    void refresh();

    // The device's 502: the panel's message, and the library's reason when
    // it tells one.
    [[nodiscard]] HttpError deviceFailed(std::string text);

    DeviceLibrary &m_device;
    Board &m_board;
    Inbox &m_inbox;
    const headless::StartSettings m_defaults;
    Output m_output;
    // --connect-at-start: the wait before the next try; none once a connect
    // has succeeded, or without it.
    std::optional<std::chrono::seconds> m_retryWait;
    headless::Run m_run;

    Inbox::Done m_startDone; // the start being carried out, until its scan starts
    std::optional<std::string> m_startFailure;
    std::vector<Inbox::Done> m_stopsDone;

    std::deque<Inbox::Item> m_waiting; // taken from the inbox, not yet carried out
    std::optional<int> m_exit;
};

} // namespace korvex::service
