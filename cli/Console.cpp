#include "Console.h"

#include "JsonLines.h"

#include <chrono>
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

void printMessage(Terminal &terminal, const Options &options, const headless::LogLine &line, std::uint64_t seq)
{
    const bool failure = line.tone == PanelView::Tone::Failure;
    const Output::Kind kind = failure ? Output::Kind::Kept : Output::Kind::Routine;
    if (options.json)
        terminal.line(jsonMessage(line, seq), false, kind);
    else if (failure || !options.quiet)
        terminal.line(line.text, true, kind);
}

void printScanEnded(Terminal &terminal, const headless::ScanRecord &scan)
{
    terminal.line(jsonScanEnded(scan), false, Output::Kind::Kept);
}

Console::Console(const Options &options, DeviceLibrary &device, Terminal &terminal, Events &events)
    : m_options(options), m_terminal(terminal), m_events(events),
      m_run(device, events.wakeups(), *this,
            {.pollInterval = options.pollInterval, .watchAutoEnds = true, .record = options.record})
{
    if (options.markersFromStdin)
        m_markers = std::make_unique<StdinLines>(events.wakeups());
}

int Console::run()
{
    int status = scans();
    // Free space that fell below the margin fails the run, once its
    // scans are over.
    if (status == ExitDone && m_run.recorder().lowSpaceSeen())
        status = ExitFailed;
    m_run.finish();
    return status;
}

int Console::scans()
{
    headless::Wakeups &wakeups = m_events.wakeups();
    if (m_options.stopAfter)
        wakeups.setTimer(Events::RunEnd, Events::Clock::now() + *m_options.stopAfter);
    m_run.connect();
    for (;;) {
        wakeups.checkTimers();
        m_run.yield();
        if (m_failed)
            return ExitFailed;
        if (m_stop)
            return *m_stop;
        if (m_options.scans && m_run.scans() == *m_options.scans)
            return ExitDone;
        // No further scan once free space ran low.
        if (m_run.recorder().lowSpaceSeen())
            return ExitFailed;
        m_run.start(m_options.start);
    }
}

void Console::arrived(const headless::Wakeups::Due &due)
{
    const std::optional<int> stop = m_events.stop();
    if (stop && !m_stop)
        m_stop = stop;
    if (due[Events::RunEnd] && !m_stop)
        m_stop = ExitDone;
    // As a click of EndScan: the device is stopped and the data log
    // completed before the program ends.
    if (m_stop)
        m_run.end(stop ? headless::EndedBy::Signal : headless::EndedBy::StopAfter);
    if (m_markers)
        markFromStdin();
    if (due[Events::Redraw]) {
        drawProgress();
        m_events.wakeups().setTimer(Events::Redraw, Events::Clock::now() + ProgressEvery);
    }
}

void Console::markFromStdin()
{
    for (std::string &line : m_markers->take()) {
        const auto marked = m_run.mark(std::move(line));
        if (const auto *refusal = std::get_if<headless::MarkRefusal>(&marked)) {
            switch (*refusal) {
            case headless::MarkRefusal::NoScan:
                m_terminal.note("a marker was left out: no scan runs");
                break;
            case headless::MarkRefusal::TooLong:
                m_terminal.note("a marker was left out: its text is over " + std::to_string(headless::MaxMarkerBytes)
                                + " bytes");
                break;
            case headless::MarkRefusal::TooMany:
                m_terminal.note("a marker was left out: the scan holds " + std::to_string(headless::MaxMarkers)
                                + " markers");
                break;
            }
        }
    }
}

void Console::message(const headless::LogLine &line)
{
    if (line.tone == PanelView::Tone::Failure && !line.warning)
        m_failed = true;
    printMessage(m_terminal, m_options, line, ++m_messages);
}

void Console::connecting(bool underWay)
{
    m_events.setPhase(underWay ? Events::Phase::Connecting : Events::Phase::Idle);
    m_terminal.progress(underWay ? "connecting: this can take a while" : "");
}

void Console::scanStarted(const headless::ScanRecord &scan)
{
    m_events.setPhase(Events::Phase::Scanning);
    if (m_terminal.showsProgress())
        m_events.wakeups().setTimer(Events::Redraw, scan.startedSteady + ProgressEvery);
    drawProgress();
}

void Console::scanEnded(const headless::ScanRecord &scan)
{
    if (m_options.json)
        printScanEnded(m_terminal, scan);
    m_events.wakeups().setTimer(Events::Redraw, std::nullopt);
    m_terminal.progress({});
    m_events.setPhase(Events::Phase::Idle);
}

void Console::drawProgress()
{
    const std::optional<headless::ScanRecord> &scan = m_run.scan();
    if (!m_terminal.showsProgress() || !scan)
        return;
    const Events::Clock::duration elapsed = Events::Clock::now() - scan->startedSteady;
    std::string text = "scan " + std::to_string(scan->number);
    if (m_options.scans)
        text += " of " + std::to_string(*m_options.scans);
    text += ", " + clock(std::chrono::floor<std::chrono::seconds>(elapsed)) + " elapsed";
    const std::optional<std::chrono::milliseconds> &duration = m_options.start.duration;
    if (duration && *duration > elapsed)
        text += ", " + clock(std::chrono::ceil<std::chrono::seconds>(*duration - elapsed)) + " left";
    if (scan->dataLog) {
        text += ", data log " + headless::bytesText(scan->dataLog->bytes);
        if (scan->maxSizeKib)
            text += " of " + headless::bytesText(static_cast<std::uint64_t>(*scan->maxSizeKib) * 1024);
    }
    m_terminal.progress(std::move(text));
}

} // namespace korvex::cli
