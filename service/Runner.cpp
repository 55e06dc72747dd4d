#include "Runner.h"

#include "Admission.h"
#include "LogMaxSize.h"

#include <algorithm>
#include <string>
#include <utility>

namespace korvex::service {

using Clock = std::chrono::steady_clock;

namespace {

// The front end's timer of the Wakeups: the next try of --connect-at-start.
constexpr std::size_t RetryTimer = 1;
static_assert(RetryTimer != headless::Wakeups::Deadline && RetryTimer < headless::Wakeups::TimerCount);

} // namespace

Runner::Runner(DeviceLibrary &device, Board &board, Inbox &inbox, const Settings &settings, Output output)
    : m_device(device), m_board(board), m_inbox(inbox), m_defaults(settings.start), m_output(std::move(output)),
      m_run(device, inbox.wakeups(), *this,
            {.pollInterval = settings.pollInterval,
             .watchAutoEnds = false,
             .record = settings.record,
             .statusCalls = &board.counters().statusCallCount()})
{
    if (settings.connectAtStart)
        m_retryWait = ConnectRetryFirst;
}

int Runner::run()
{
    refresh();
    if (m_retryWait)
        connectAtStart();
    while (!m_exit)
        m_run.idle();
    for (Inbox::Item &item : m_inbox.close()) {
        if (item.done)
            item.done(stoppingReply());
    }
    m_run.finish();
    return *m_exit;
}

void Runner::arrived(const headless::Wakeups::Due &due)
{
    for (Inbox::Item &item : m_inbox.take())
        m_waiting.push_back(std::move(item));
    carryOutWaiting();
    if (due[RetryTimer] && m_retryWait && !m_exit) {
        // A connect of a request's under way: its outcome comes first.
        if (m_run.connecting())
            m_inbox.wakeups().setTimer(RetryTimer, Clock::now() + *m_retryWait);
        else
            connectAtStart();
    }
}

void Runner::connectAtStart()
{
    if (!m_run.connected())
        m_run.connect();
    refresh();
    // A stop ends the tries; so does a connect that succeeded, this one or
    // a request's in the wait.
    if (m_exit || m_run.connected()) {
        m_retryWait.reset();
        m_inbox.wakeups().setTimer(RetryTimer, std::nullopt);
        return;
    }
    if (m_output.note)
        m_output.note("--connect-at-start: no device connected; trying again in " + std::to_string(m_retryWait->count())
                      + " s");
    m_inbox.wakeups().setTimer(RetryTimer, Clock::now() + *m_retryWait);
    m_retryWait = std::min(*m_retryWait * 2, ConnectRetryLongest);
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

void Runner::carryOut(Inbox::Item &item)
{
    if (m_exit && !std::holds_alternative<SignalStop>(item.what)) {
        if (item.done)
            item.done(stoppingReply());
        return;
    }
    if (std::holds_alternative<Connect>(item.what)) {
        connect(item.done);
    } else if (const auto *request = std::get_if<StartScan>(&item.what)) {
        start(*request, item.done);
    } else if (std::holds_alternative<StopScan>(item.what)) {
        stop(item.done);
    } else if (auto *marker = std::get_if<MarkScan>(&item.what)) {
        mark(*marker, item.done);
    } else {
        if (!m_exit)
            m_exit = std::get<SignalStop>(item.what).status;
        m_run.end(EndedBy::Signal);
    }
}

void Runner::connect(Inbox::Done &done)
{
    m_board.releaseConnect();
    if (const std::optional<Denial> refused = refusal(Change::Connect, state())) {
        refresh();
        done(errorReply(conflict(*refused)));
        return;
    }
    const std::optional<std::string> failure = m_run.connect();
    refresh();
    if (!failure)
        done({200, m_board.statusJson()});
    else
        done(errorReply(deviceFailed(*failure)));
}

void Runner::start(const StartScan &request, Inbox::Done &done)
{
    if (const std::optional<Denial> refused = refusal(Change::StartScan, state())) {
        done(errorReply(conflict(*refused)));
        return;
    }
    headless::StartSettings settings;
    settings.autoEnd = request.autoEnd.value_or(m_defaults.autoEnd);
    if (settings.autoEnd && request.maxSizeRefused) {
        done(errorReply(*request.maxSizeRefused));
        return;
    }
    // Without the automatic end by default (--no-auto-end) there is no
    // default size: a request that asks for the end gets the usual one.
    if (request.maxSize)
        settings.maxSize = *request.maxSize;
    else if (!m_defaults.maxSize.empty())
        settings.maxSize = m_defaults.maxSize;
    settings.duration =
        request.durationMs ? std::optional(std::chrono::milliseconds(*request.durationMs)) : m_defaults.duration;
    m_startDone = std::move(done);
    m_startFailure.reset();
    // The commands taken with this one go back to the inbox, where the
    // scan's poll loop looks for them.
    m_inbox.putBack(std::exchange(m_waiting, {}));
    // Returns once the scan has ended, or at once when it did not start.
    if (!m_run.start(settings)) {
        // The panel's rule refused the size: its message, as the log has it.
        const bool refused = settings.autoEnd && !parseLogMaxSize(settings.maxSize);
        const std::string text = m_startFailure.value_or("Failed to start scan");
        HttpError error = refused                   ? HttpError{422, ErrorCode::BadValue, text}
                          : m_run.refusedForSpace() ? HttpError{507, ErrorCode::InsufficientStorage, text}
                                                    : deviceFailed(text);
        refresh();
        std::exchange(m_startDone, nullptr)(errorReply(error));
    }
}

HttpError Runner::deviceFailed(std::string text)
{
    return {.status = 502,
            .code = ErrorCode::DeviceFailed,
            .text = std::move(text),
            .reason = m_device.lastFailure().value_or(std::string())};
}

void Runner::stop(Inbox::Done &done)
{
    if (const std::optional<Denial> refused = refusal(Change::StopScan, state())) {
        done(errorReply(conflict(*refused)));
        return;
    }
    m_stopsDone.push_back(std::move(done));
    m_run.end(EndedBy::Request);
}

void Runner::mark(MarkScan &request, Inbox::Done &done)
{
    if (const std::optional<Denial> refused = refusal(Change::Mark, state())) {
        done(errorReply(conflict(*refused)));
        return;
    }
    const std::variant<headless::Marker, headless::MarkRefusal> marked = m_run.mark(std::move(request.text));
    if (const auto *marker = std::get_if<headless::Marker>(&marked)) {
        done({201, dump({{"scan", m_run.scan()->number}, {"marker", toJson(*marker)}})});
        return;
    }
    switch (std::get<headless::MarkRefusal>(marked)) {
    case headless::MarkRefusal::TooLong:
        done(errorReply({422, ErrorCode::BadValue,
                         "a marker's text is at most " + std::to_string(headless::MaxMarkerBytes) + " bytes"}));
        break;
    case headless::MarkRefusal::TooMany:
        done(errorReply({409, ErrorCode::MarkerLimit,
                         "a scan holds at most " + std::to_string(headless::MaxMarkers) + " markers"}));
        break;
    case headless::MarkRefusal::NoScan:
        done(errorReply(conflict(*refusal(Change::Mark, State::Connected))));
        break;
    }
}

void Runner::dataLogChanged(const ScanRecord &scan)
{
    refresh();
    m_board.event("data_log",
                  {{"scan", scan.number},
                   {"data_log", scan.dataLog ? headless::toJson(*scan.dataLog) : nlohmann::json()},
                   {"free_bytes",
                    m_run.recorder().freeBytes() ? nlohmann::json(*m_run.recorder().freeBytes()) : nlohmann::json()}});
}

void Runner::marked(const ScanRecord &scan, const headless::Marker &marker)
{
    m_board.addMarker(marker);
    refresh();
    m_board.event("marker", {{"scan", scan.number}, {"marker", toJson(marker)}});
}

void Runner::note(std::string_view text)
{
    if (m_output.note)
        m_output.note(text);
}

void Runner::connecting(bool /*underWay*/) { refresh(); }

void Runner::scanStarted(const ScanRecord &scan)
{
    refresh();
    if (m_startDone)
        std::exchange(m_startDone, nullptr)({201,
                                             m_board.statusJson(toJson(scan, scan.startedSteady)),
                                             {{"Location", "/api/v1/scans/" + std::to_string(scan.number)}}});
}

void Runner::scanEnded(const ScanRecord &scan)
{
    m_board.addRecord(scan);
    m_board.counters().scanEnded(scan.endedBy);
    refresh();
    const std::string reply = m_board.statusJson(toJson(scan, Clock::now()));
    for (Inbox::Done &done : std::exchange(m_stopsDone, {}))
        done({200, reply});
    if (m_output.scanEnded)
        m_output.scanEnded(scan);
}

void Runner::message(const headless::LogLine &line)
{
    if (line.tone == PanelView::Tone::Failure && m_startDone)
        m_startFailure = std::string(line.text);
    if (line.tone == PanelView::Tone::Failure)
        m_board.counters().failureLogged();
    const Message added = m_board.add(std::string(line.text), line.tone, line.set, line.scan);
    if (m_output.message)
        m_output.message(line, added.seq);
}

State Runner::state() const
{
    if (m_run.connecting())
        return State::Connecting;
    if (m_run.scan())
        return m_run.stopping() ? State::Stopping : State::Scanning;
    if (m_run.connected())
        return State::Connected;
    return State::Disconnected;
}

void Runner::refresh()
{
    m_board.update([this](Status &status) {
        status.state = state();
        if (m_run.connected())
            status.deviceId = m_run.deviceId();
        status.scan = m_run.scan();
        status.lastScan = m_run.lastScan();
        status.scans = m_run.scans();
        const headless::Recorder &recorder = m_run.recorder();
        if (recorder.folder()) {
            const std::u8string path = recorder.folder()->u8string();
            status.dataFolder = std::string(path.begin(), path.end());
        }
        status.minFreeBytes = recorder.minFreeBytes();
        status.freeBytes = recorder.freeBytes();
    });
}

} // namespace korvex::service
