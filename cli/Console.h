// korvex-scan's front end: the run (headless/Run.h) with its terminal, its
// progress line and its stops. A run connects once, then starts scan after
// scan through the same handlers as the panel's buttons; what a person
// would do with the window (click EndScan) comes from its events: a stop
// asked for, or the end of the whole run.
#pragma once

#include "DeviceLibrary.h"
#include "Events.h"
#include "Options.h"
#include "Run.h"
#include "ScanRecord.h"
#include "StdinLines.h"
#include "Terminal.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace korvex::cli {

// A message of the log, the seq-th, on standard output as korvex-scan
// prints it: the line with its time, or with --json its JSON Line; none
// with --quiet unless a failure.
void printMessage(Terminal &terminal, const Options &options, const headless::LogLine &line, std::uint64_t seq);
// --json: an ended scan's record.
void printScanEnded(Terminal &terminal, const headless::ScanRecord &scan);

class Console final : public headless::Front
{
public:
    Console(const Options &options, DeviceLibrary &device, Terminal &terminal, Events &events);

    // Connects, runs the scans and returns the exit status.
    int run();

    // headless::Front
    void message(const headless::LogLine &line) override;
    void connecting(bool underWay) override;
    void scanStarted(const headless::ScanRecord &scan) override;
    void scanEnded(const headless::ScanRecord &scan) override;
    void arrived(const headless::Wakeups::Due &due) override;
    void note(std::string_view text) override { m_terminal.note(text); }

private:
    int scans();
    void drawProgress();
    void markFromStdin();

    const Options &m_options;
    Terminal &m_terminal;
    Events &m_events;
    headless::Run m_run;
    std::optional<int> m_stop; // the exit status of a stop asked for
    bool m_failed = false;
    std::unique_ptr<StdinLines> m_markers; // --markers-from-stdin
    std::uint64_t m_messages = 0;
};

} // namespace korvex::cli
