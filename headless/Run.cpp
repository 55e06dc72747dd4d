#include "Run.h"

#include "LogMaxSize.h"

#include <algorithm>
#include <utility>

namespace korvex::headless {

using Clock = std::chrono::steady_clock;

Run::Run(DeviceLibrary &device, Wakeups &wakeups, Front &front, RunSettings settings)
    : m_device(device), m_wakeups(wakeups), m_front(front), m_settings(std::move(settings)), m_module(*this, device),
      m_recorder(m_settings.record, [&wakeups] { wakeups.post(); })
{}

std::optional<std::string> Run::connect()
{
    m_connectFailure.reset();
    m_module.BtnConnect_Click();
    return std::exchange(m_connectFailure, std::nullopt);
}

bool Run::start(StartSettings settings)
{
    m_start = std::move(settings);
    m_noSpace = false;
    // The space that the scan may need, judged only where the panel's own
    // checks would let the start through: a size that its rule refuses, or
    // no device, is its to report. No EX_Run is made when space is short.
    const std::optional<std::int32_t> maxSizeKib =
        m_start.autoEnd ? parseLogMaxSize(m_start.maxSize) : std::optional<std::int32_t>();
    if (m_connected && (!m_start.autoEnd || maxSizeKib)) {
        if (const std::optional<std::string> refusal = m_recorder.spaceRefusal(maxSizeKib)) {
            m_noSpace = true;
            log(*refusal, Tone::Failure, false);
            return false;
        }
    }
    m_recorder.arm();
    m_starting = true;
    const std::int64_t before = m_scans;
    m_module.btnStartScan_Click();
    m_starting = false;
    if (m_scans == before)
        m_recorder.started(nullptr, [this](const Recorder::Said &said) { say(said); });
    return m_scans != before;
}

std::variant<Marker, MarkRefusal> Run::mark(std::string text)
{
    if (!m_scan)
        return MarkRefusal::NoScan;
    if (text.size() > MaxMarkerBytes)
        return MarkRefusal::TooLong;
    if (m_markers.size() >= MaxMarkers)
        return MarkRefusal::TooMany;
    const Marker marker{.at =
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_scan->startedSteady),
                        .time = std::chrono::system_clock::now(),
                        .text = std::move(text)};
    m_markers.push_back(marker);
    m_scan->markerCount = m_markers.size();
    m_front.marked(*m_scan, marker);
    return marker;
}

void Run::finish()
{
    m_recorder.finish([this](const Recorder::Said &said) { say(said); });
}

void Run::deviceConnected()
{
    m_connected = true;
    m_recorder.settle(m_device, m_module.DevID, [this](const Recorder::Said &said) { say(said); });
}

void Run::say(const Recorder::Said &said)
{
    switch (said.kind) {
    case Recorder::Said::Kind::Step:
        log(said.text, Tone::Step, false);
        break;
    case Recorder::Said::Kind::Warning:
        log(said.text, Tone::Failure, false, true);
        break;
    case Recorder::Said::Kind::Failure:
        log(said.text, Tone::Failure, false);
        break;
    case Recorder::Said::Kind::Note:
        m_front.note(said.text);
        break;
    }
}

void Run::end(EndedBy by)
{
    if (m_module.ScanRunning == 0)
        return;
    m_endingBy = by;
    m_module.btnEndScan_Click();
}

void Run::idle()
{
    m_wakeups.wait(std::nullopt);
    yield();
}

void Run::yield()
{
    if (m_wakeups.pending())
        arrived();
}

void Run::pollPause()
{
    // The poll loop's every pass: back to back, this is all it costs. The
    // count is a plain one, published to the atomic that other threads read
    // every so often: a 64-bit atomic, even relaxed, takes a locked
    // instruction on 32-bit x86.
    ++m_statusCalls;
    if (m_settings.pollInterval != std::chrono::milliseconds::zero()) {
        publishStatusCalls();
        m_wakeups.wait(m_settings.pollInterval);
    } else {
        if ((m_statusCalls & (StatusCallsStride - 1)) == 0) [[unlikely]]
            publishStatusCalls();
        m_wakeups.poll();
    }
    if (m_wakeups.pending()) [[unlikely]]
        arrived();
}

void Run::publishStatusCalls()
{
    if (m_settings.statusCalls != nullptr)
        m_settings.statusCalls->store(m_statusCalls, std::memory_order_relaxed);
}

void Run::arrived()
{
    publishStatusCalls();
    const Wakeups::Due due = m_wakeups.take();
    // The watcher's and the commands' news; the watcher posts at most a few
    // times a second.
    if (m_recorder.takeNews(m_scan ? &*m_scan : nullptr, [this](const Recorder::Said &said) { say(said); }) && m_scan)
        m_front.dataLogChanged(*m_scan);
    if (due[Wakeups::Deadline])
        end(EndedBy::Duration);
    m_front.arrived(due);
}

void Run::setConnectingNoticeVisible(bool visible)
{
    m_connecting = visible;
    m_front.connecting(visible);
}

void Run::scanStarted(const ScanSettings &settings)
{
    m_starting = false;
    m_stopping = false;
    m_endedItself = false;
    m_failedDuringScan = false;
    m_scanFailure.clear();
    m_markers.clear();
    m_endingBy.reset();
    ScanRecord scan;
    scan.number = ++m_scans;
    scan.started = std::chrono::system_clock::now();
    scan.startedSteady = Clock::now();
    scan.autoEnd = settings.autoEnd;
    scan.maxSizeKib = settings.maxSizeKib;
    if (m_start.duration) {
        scan.durationMs = m_start.duration->count();
        m_wakeups.setTimer(Wakeups::Deadline, scan.startedSteady + *m_start.duration);
    }
    m_scan = scan;
    m_recorder.started(&*m_scan, [this](const Recorder::Said &said) { say(said); });
    m_front.scanStarted(*m_scan);
}

void Run::scanEnding()
{
    m_stopping = true;
    m_front.scanStopping();
}

void Run::scanEndFinished()
{
    // A failure of the end is logged after "Scan Ended", whatever ended the
    // scan.
    m_wakeups.setTimer(Wakeups::Deadline, std::nullopt);
    publishStatusCalls();
    const Clock::time_point now = Clock::now();
    const ScanEnd end = judgeScanEnd(m_device, m_module.DevID, m_endedItself, m_start.autoEnd);
    std::optional<std::string_view> failure = end.failure;
    if (!failure && m_settings.watchAutoEnds && !end.writesReported && m_endedItself
        && m_autoEnds.ended(now - m_scan->startedSteady))
        failure = EverSoonerText;
    if (failure)
        log(*failure, Tone::Failure, false);
    ScanRecord ended = *std::exchange(m_scan, std::nullopt);
    ended.ended = std::chrono::system_clock::now();
    ended.endedSteady = now;
    ended.endedBy =
        failure ? EndedBy::Failure : m_endingBy.value_or(m_failedDuringScan ? EndedBy::Failure : EndedBy::AutoEnd);
    if (failure)
        ended.failure = std::string(*failure);
    else if (m_failedDuringScan)
        ended.failure = m_scanFailure;
    m_lastScan = ended;
    ended.markers = std::exchange(m_markers, {});
    m_recorder.ended(ended, [this](const Recorder::Said &said) { say(said); });
    m_stopping = false;
    m_endingBy.reset();
    m_front.scanEnded(ended);
}

void Run::setLog(const std::string &text, Tone tone)
{
    // One message a line, the first of them replacing the log.
    bool set = true;
    for (std::size_t at = 0; at < text.size() || set;) {
        const std::size_t end = std::min(text.find(LineEnd, at), text.size());
        log(std::string_view(text).substr(at, end - at), tone, set);
        set = false;
        at = end + sizeof LineEnd - 1;
    }
}

void Run::appendLog(const std::string &message, Tone tone) { log(message, tone, false); }

void Run::log(std::string_view text, Tone tone, bool set, bool warning)
{
    if (tone == Tone::Failure && !warning) {
        if (m_connecting && !m_connectFailure)
            m_connectFailure = std::string(text);
        if (m_module.ScanRunning != 0 && !std::exchange(m_failedDuringScan, true))
            m_scanFailure = std::string(text);
    }
    // A start logs its steps ("Scan Started") once EX_Run has started the
    // scan, just before it hands the scan over (scanStarted); a failure of
    // a start is one that started none.
    std::optional<std::int64_t> scan;
    if (m_scan)
        scan = m_scan->number;
    else if (m_starting && tone != Tone::Failure)
        scan = m_scans + 1;
    m_front.message({.text = text, .tone = tone, .set = set, .warning = warning, .scan = scan});
}

PanelView::CheckState Run::autoEndState() const
{
    return m_start.autoEnd ? CheckState::Checked : CheckState::Unchecked;
}

} // namespace korvex::headless
