#include "Runner.h"

#include "Admission.h"
#include "LibraryEnd.h"
#include "LogMaxSize.h"

#include <algorithm>
#include <utility>

namespace korvex::service {

using Clock = std::chrono::steady_clock;

Runner::Runner(DeviceLibrary &device, Board &board, Inbox &inbox, StartDefaults defaults,
               std::chrono::milliseconds pollInterval, MessageSink onMessage, ScanSink onScanEnded)
    : m_board(board), m_inbox(inbox), m_defaults(std::move(defaults)), m_pollInterval(pollInterval),
      m_onMessage(std::move(onMessage)), m_onScanEnded(std::move(onScanEnded)), m_device(device),
      m_module(*this, device)
{
    if (m_defaults.maxSize.empty())
        m_start.maxSize = LogMaxSizeDefault;
}

int Runner::run()
{
    refresh();
    while (!m_exit) {
        m_waiting = m_inbox.take(std::nullopt);
        carryOutWaiting();
    }
    for (Inbox::Item &item : m_inbox.close()) {
        if (item.done)
            item.done(errorReply(503, "the service is stopping"));
    }
    return *m_exit;
}

void Runner::carryOutWaiting()
{
    // One at a time from the member queue, so that the commands behind one
    // that runs a scan are carried out from within its poll loop.
    while (!m_waiting.empty()) {
        Inbox::Item item = std::move(m_waiting.front());
        m_waiting.pop_front();
        carryOut(item);
    }
}

void Runner::take(std::optional<Clock::duration> timeout)
{
    for (Inbox::Item &item : m_inbox.take(timeout))
        m_waiting.push_back(std::move(item));
    carryOutWaiting();
}

void Runner::carryOut(Inbox::Item &item)
{
    if (m_exit && !std::holds_alternative<SignalStop>(item.what)) {
        if (item.done)
            item.done(errorReply(503, "the service is stopping"));
        return;
    }
    if (std::holds_alternative<Connect>(item.what)) {
        connect(item.done);
    } else if (const auto *request = std::get_if<StartScan>(&item.what)) {
        start(*request, item.done);
    } else if (std::holds_alternative<StopScan>(item.what)) {
        stop(item.done);
    } else {
        if (!m_exit)
            m_exit = std::get<SignalStop>(item.what).status;
        if (m_module.ScanRunning != 0)
            endScan(EndedBy::Signal);
    }
}

void Runner::connect(Inbox::Done &done)
{
    m_board.releaseConnect();
    if (const std::optional<std::string_view> refused = refusal(Change::Connect, state())) {
        refresh();
        done(errorReply(409, *refused));
        return;
    }
    m_connectFailure.reset();
    m_module.BtnConnect_Click();
    if (!m_connectFailure) {
        m_everConnected = true;
        refresh();
        done({200, m_board.statusJson()});
    } else {
        refresh();
        done(errorReply(502, *m_connectFailure));
    }
}

void Runner::start(const StartScan &request, Inbox::Done &done)
{
    if (const std::optional<std::string_view> refused = refusal(Change::StartScan, state())) {
        done(errorReply(409, *refused));
        return;
    }
    m_start.autoEnd = request.autoEnd.value_or(m_defaults.autoEnd);
    m_start.maxSize = request.maxSize.value_or(m_defaults.maxSize.empty() ? LogMaxSizeDefault : m_defaults.maxSize);
    m_start.duration =
        request.durationMs ? std::optional(std::chrono::milliseconds(*request.durationMs)) : m_defaults.duration;
    m_startDone = std::move(done);
    m_startFailure.reset();
    m_failedDuringScan = false;
    m_endingBy.reset();
    // The commands taken with this one go back to the inbox, where the
    // scan's poll loop looks for them.
    m_inbox.putBack(std::exchange(m_waiting, {}));
    // Returns once the scan has ended, or at once when it did not start.
    m_module.btnStartScan_Click();
    if (m_startDone) {
        // The panel's rule refused the size: its message, as the log has it.
        const bool refused = m_start.autoEnd && !parseLogMaxSize(m_start.maxSize);
        std::exchange(m_startDone,
                      nullptr)(errorReply(refused ? 422 : 502, m_startFailure.value_or("Failed to start scan")));
    }
}

void Runner::stop(Inbox::Done &done)
{
    if (const std::optional<std::string_view> refused = refusal(Change::StopScan, state())) {
        done(errorReply(409, *refused));
        return;
    }
    m_stopsDone.push_back(std::move(done));
    endScan(EndedBy::Request);
}

void Runner::endScan(EndedBy by)
{
    m_endingBy = by;
    m_module.btnEndScan_Click();
}

void Runner::yield()
{
    if (m_endEnabled && m_module.ScanRunning == 0 && !m_stopping) {
        // The end procedure has cleared ScanRunning: "stopping" until
        // "Scan Ended". (ScanRunning is set after EndScan is enabled, with
        // no yield between them.)
        m_stopping = true;
        refresh();
    }
    if (m_deadline)
        endAtDeadline();
    if (m_inbox.pending() || !m_waiting.empty())
        take(Clock::duration::zero());
}

void Runner::pollPause()
{
    // The poll loop's every pass: back to back, this is all it costs.
    if (m_pollInterval != std::chrono::milliseconds::zero() && !m_inbox.pending()) {
        Clock::duration timeout = m_pollInterval;
        if (m_deadline)
            timeout = std::min(timeout, *m_deadline - Clock::now());
        if (timeout > Clock::duration::zero())
            take(timeout);
    }
    if (m_deadline) [[unlikely]]
        endAtDeadline();
    if (m_inbox.pending()) [[unlikely]]
        take(Clock::duration::zero());
}

void Runner::endAtDeadline()
{
    if (m_module.ScanRunning != 0 && Clock::now() >= *m_deadline) {
        m_deadline.reset();
        endScan(EndedBy::Duration);
    }
}

void Runner::focusEndScan()
{
    // The library has ended the scan by itself (not the last status call
    // after an end from outside): judged once the scan has ended.
    if (m_module.ScanRunning != 0)
        m_endedItself = true;
}

void Runner::setConnectingNoticeVisible(bool visible)
{
    m_connecting = visible;
    refresh();
}

void Runner::setControlEnabled(Control which, bool enabled)
{
    switch (which) {
    case Control::StartScan:
        m_startEnabled = enabled;
        // Disabled right after EndScan is enabled at a start: the state
        // is "scanning" already.
        if (!m_endEnabled)
            refresh();
        return;
    case Control::EndScan:
        if (enabled != m_endEnabled)
            enabled ? scanStarted() : scanEnded();
        return;
    case Control::Connect:
        // Enabled last in the end procedure: the scan has ended now.
        if (enabled && m_ending)
            endFinished();
        return;
    case Control::Exit:
    case Control::ScanVoltage:
        return;
    }
}

void Runner::scanStarted()
{
    // EX_Run has reported the start.
    m_endEnabled = true;
    m_stopping = false;
    m_endedItself = false;
    ScanRecord scan;
    scan.number = ++m_scans;
    scan.started = std::chrono::system_clock::now();
    scan.startedSteady = Clock::now();
    scan.autoEnd = m_start.autoEnd;
    if (m_start.autoEnd)
        scan.maxSizeKib = parseLogMaxSize(m_start.maxSize);
    if (m_start.duration) {
        scan.durationMs = m_start.duration->count();
        m_deadline = scan.startedSteady + *m_start.duration;
    }
    m_scan = scan;
    refresh();
    if (m_startDone)
        std::exchange(m_startDone, nullptr)({201, dump(toJson(scan, scan.startedSteady))});
}

void Runner::scanEnded()
{
    // "Scan Ended" is logged; the panel's buttons follow. A failure of the
    // end is logged after it, as korvex-scan does, whatever ended the scan.
    m_endEnabled = false;
    m_stopping = false;
    const ScanEnd end = judgeScanEnd(m_device, m_module.DevID, m_endedItself, m_start.autoEnd);
    if (end.failure) {
        log(std::string(*end.failure), Tone::Failure, false);
        m_failedDuringScan = true;
    }
    ScanRecord ended = *m_scan;
    ended.ended = std::chrono::system_clock::now();
    ended.endedSteady = Clock::now();
    ended.endedBy =
        end.failure ? EndedBy::Failure : m_endingBy.value_or(m_failedDuringScan ? EndedBy::Failure : EndedBy::AutoEnd);
    m_scan.reset();
    m_lastScan = ended;
    m_deadline.reset();
    m_endingBy.reset();
    m_ending = true;
}

void Runner::endFinished()
{
    m_ending = false;
    refresh();
    const std::string record = dump(toJson(*m_lastScan, Clock::now()));
    for (Inbox::Done &done : std::exchange(m_stopsDone, {}))
        done({200, record});
    if (m_onScanEnded)
        m_onScanEnded(*m_lastScan);
}

void Runner::setLog(const std::string &text, Tone tone)
{
    if (tone == Tone::Failure && m_connecting)
        m_connectFailure = text;
    // One message a line, the first of them replacing the log.
    bool set = true;
    for (std::size_t at = 0; at < text.size() || set;) {
        const std::size_t end = std::min(text.find(LineEnd, at), text.size());
        log(text.substr(at, end - at), tone, set);
        set = false;
        at = end + sizeof LineEnd - 1;
    }
}

void Runner::appendLog(const std::string &message, Tone tone)
{
    if (tone == Tone::Failure) {
        if (m_startDone)
            m_startFailure = message;
        if (m_module.ScanRunning != 0)
            m_failedDuringScan = true;
    }
    log(message, tone, false);
}

void Runner::log(std::string text, Tone tone, bool set)
{
    std::optional<std::int64_t> scan;
    if (m_scan)
        scan = m_scan->number;
    else if (m_startDone)
        scan = m_scans + 1; // the start being carried out
    const Message message = m_board.add(std::move(text), tone, set, scan);
    if (m_onMessage)
        m_onMessage(message);
}

PanelView::CheckState Runner::autoEndState() const
{
    return m_start.autoEnd ? CheckState::Checked : CheckState::Unchecked;
}

State Runner::state() const
{
    if (m_connecting)
        return State::Connecting;
    if (m_endEnabled)
        return m_stopping ? State::Stopping : State::Scanning;
    if (m_startEnabled)
        return State::Connected;
    return State::Disconnected;
}

void Runner::refresh()
{
    m_board.update([this](Status &status) {
        status.state = state();
        if (m_everConnected)
            status.deviceId = m_module.DevID;
        status.scan = m_scan;
        status.lastScan = m_lastScan;
        status.scans = m_scans;
    });
}

} // namespace korvex::service
