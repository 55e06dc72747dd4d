#include "Console.h"

#include "JsonLines.h"
#include "LibraryEnd.h"
#include "LogMaxSize.h"

#include <algorithm>
#include <cstdio>

namespace korvex::cli {

namespace {

// How often the progress line is drawn afresh.
constexpr std::chrono::milliseconds ProgressEvery{500};

// h:mm:ss, whole seconds: rounded down for the time gone, up for the time left.
std::string clock(std::chrono::seconds time)
{
    const auto seconds = time.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

} // namespace

Console::Console(const Options &options, DeviceLibrary &device, Terminal &terminal, Events &events)
    : m_options(options), m_terminal(terminal), m_events(events), m_device(device), m_module(*this, device)
{}

int Console::run()
{
    if (m_options.stopAfter)
        m_events.setTimer(Events::Timer::RunEnd, Events::Clock::now() + *m_options.stopAfter);
    m_module.BtnConnect_Click();
    for (;;) {
        m_events.checkTimers();
        yield();
        if (m_failed)
            return ExitFailed;
        if (m_stop)
            return *m_stop;
        if (m_options.scans && m_scan == *m_options.scans)
            return ExitDone;
        ++m_scan;
        m_module.btnStartScan_Click();
    }
}

void Console::yield()
{
    if (!m_events.pending())
        return;
    const Events::Due due = m_events.take();
    if (due.stop && !m_stop)
        m_stop = due.stop;
    if (due.runEnd && !m_stop)
        m_stop = ExitDone;
    // As a click of EndScan: the device is stopped and the data log
    // completed before the program ends.
    if (m_stop || due.scanEnd) {
        if (m_module.ScanRunning != 0 && !m_endedBy)
            m_endedBy = due.stop ? service::EndedBy::Signal : service::EndedBy::Duration;
        endScan();
    }
    if (due.redraw) {
        drawProgress();
        m_events.setTimer(Events::Timer::Redraw, Events::Clock::now() + ProgressEvery);
    }
}

void Console::pollPause()
{
    if (m_options.pollInterval != std::chrono::milliseconds::zero())
        m_events.wait(m_options.pollInterval);
    else
        m_events.poll();
    yield();
}

void Console::focusEndScan()
{
    // The poll loop calls this when the status reports the automatic end,
    // before the end procedure: the library has ended the scan by itself.
    // (Its last status call, after an end from outside, may report it too.)
    if (m_module.ScanRunning != 0)
        m_endedItself = true;
}

void Console::endScan()
{
    if (m_module.ScanRunning != 0)
        m_module.btnEndScan_Click();
}

void Console::setConnectingNoticeVisible(bool visible)
{
    m_events.setPhase(visible ? Events::Phase::Connecting : Events::Phase::Idle);
    m_terminal.progress(visible ? "connecting: this can take a while" : "");
}

void Console::setControlEnabled(Control which, bool enabled)
{
    // EndScan can be clicked exactly while a scan runs: its duration runs
    // for as long.
    if (which != Control::EndScan)
        return;
    // A failure of the end goes into the ended scan's record.
    if (!enabled)
        scanEnded();
    if (m_options.json)
        journal(enabled);
    if (enabled) {
        m_events.setPhase(Events::Phase::Scanning);
        m_scanStart = Events::Clock::now();
        m_endedItself = false;
        if (m_options.duration)
            m_events.setTimer(Events::Timer::ScanEnd, *m_scanStart + *m_options.duration);
        if (m_terminal.showsProgress())
            m_events.setTimer(Events::Timer::Redraw, *m_scanStart + ProgressEvery);
        drawProgress();
    } else {
        m_events.setTimer(Events::Timer::ScanEnd, std::nullopt);
        m_events.setTimer(Events::Timer::Redraw, std::nullopt);
        m_scanStart.reset();
        m_terminal.progress({});
        m_events.setPhase(Events::Phase::Idle);
    }
}

void Console::scanEnded()
{
    const ScanEnd end = judgeScanEnd(m_device, m_module.DevID, m_endedItself, m_options.autoEnd);
    std::optional<std::string_view> failure = end.failure;
    // Without the library's own word on its writes, scans that end by
    // themselves ever sooner tell of them.
    if (!failure && !end.writesReported && m_endedItself && m_autoEnds.ended(Events::Clock::now() - *m_scanStart))
        failure = EverSoonerText;
    if (failure) {
        m_endedBy = service::EndedBy::Failure; // for the record that --json prints next
        report(*failure, Tone::Failure);
    }
}

void Console::setLog(const std::string &text, Tone tone)
{
    // One line a message: the lines of the text, without their line ends.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(LineEnd, at), text.size());
        report(std::string_view(text).substr(at, end - at), tone);
        at = end + sizeof LineEnd - 1;
    }
}

void Console::appendLog(const std::string &message, Tone tone) { report(message, tone); }

PanelView::CheckState Console::autoEndState() const
{
    return m_options.autoEnd ? CheckState::Checked : CheckState::Unchecked;
}

void Console::journal(bool started)
{
    const auto now = std::chrono::system_clock::now();
    if (started) {
        m_record = {};
        m_record.number = m_scan;
        m_record.started = now;
        m_record.startedSteady = Events::Clock::now();
        m_record.autoEnd = m_options.autoEnd;
        m_record.maxSizeKib = parseLogMaxSize(m_options.maxSize);
        if (m_options.duration)
            m_record.durationMs = m_options.duration->count();
        m_endedBy.reset();
        return;
    }
    m_record.ended = now;
    m_record.endedSteady = Events::Clock::now();
    m_record.endedBy = m_endedBy.value_or(m_record.endedBy);
    m_terminal.line(jsonScanEnded(service::toJson(m_record, *m_record.endedSteady)), false, Output::Kind::Kept);
}

void Console::report(std::string_view message, Tone tone)
{
    if (tone == Tone::Failure) {
        m_failed = true;
        if (m_module.ScanRunning != 0)
            m_endedBy = service::EndedBy::Failure;
    } else if (m_options.quiet) {
        return;
    }
    const Output::Kind kind = tone == Tone::Failure ? Output::Kind::Kept : Output::Kind::Routine;
    if (m_options.json)
        m_terminal.line(jsonMessage(localTimestamp(), message, tone == Tone::Failure,
                                    m_scan > 0 ? std::optional(m_scan) : std::nullopt),
                        false, kind);
    else
        m_terminal.line(message, true, kind);
}

void Console::drawProgress()
{
    if (!m_terminal.showsProgress() || !m_scanStart)
        return;
    const Events::Clock::duration elapsed = Events::Clock::now() - *m_scanStart;
    std::string text = "scan " + std::to_string(m_scan);
    if (m_options.scans)
        text += " of " + std::to_string(*m_options.scans);
    text += ", " + clock(std::chrono::floor<std::chrono::seconds>(elapsed)) + " elapsed";
    if (m_options.duration && *m_options.duration > elapsed)
        text += ", " + clock(std::chrono::ceil<std::chrono::seconds>(*m_options.duration - elapsed)) + " left";
    m_terminal.progress(std::move(text));
}

} // namespace korvex::cli
