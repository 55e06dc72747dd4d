// korvex-scan's front end: what the scan-control handlers see of it in
// place of a window, and the run itself. A run connects once, then starts
// scan after scan through the same handlers as the panel's buttons; what a
// person would do with the window (click EndScan) comes from its events: a
// stop asked for, or the end of a scan's duration or of the whole run.
#pragma once

#include "DeviceLibrary.h"
#include "Events.h"
#include "Module1.h"
#include "Options.h"
#include "PanelView.h"
#include "Records.h"
#include "Terminal.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace korvex::cli {

// Tells a loop of scans that end by themselves because the data log can no
// longer be written (a full disk, a file-size limit) from a run of small
// data logs, for a library that does not report a failed write (the
// maker's: see ScanEnd::writesReported). Scans of
// one run end at the same maximum size, so they last about as long, and a
// busy machine (load, a cold cache, a slow flush) only ever makes them
// longer: the shortest scan that was not short is the reference. Once
// Reference scans and ReferenceSpan of scanning have made it (a slow spell
// must then cover all of them to mislead it), a scan that ends by itself in
// under 1/Ratio of it is short, and ShortInARow short ones in a row make a
// failure. A disk that fills up turns scans of seconds into scans of
// milliseconds, far past the tenfold; a slow start that lengthened the
// first scans fourfold was taken for one when the median of the first three
// made the reference. A limit that is there from the first scan on is not
// seen: all the scans of such a run are alike, as those of a run of small
// data logs are.
class AutoEndWatch
{
public:
    static constexpr int Reference = 5;
    static constexpr std::chrono::seconds ReferenceSpan{1};
    static constexpr int Ratio = 10;
    static constexpr int ShortInARow = 3;

    // A scan that ended by itself after lasting this long; true when that
    // makes ShortInARow short ones in a row.
    bool ended(std::chrono::steady_clock::duration lasted);

private:
    std::chrono::steady_clock::duration m_shortest{};   // of the scans that were not short
    int m_normal = 0;                                   // how many those were
    std::chrono::steady_clock::duration m_normalSpan{}; // how long they lasted together
    int m_short = 0;
};

class Console final : public PanelView
{
public:
    Console(const Options &options, DeviceLibrary &device, Terminal &terminal, Events &events);

    // Connects, runs the scans and returns the exit status.
    int run();

    // PanelView
    void setConnectingNoticeVisible(bool visible) override;
    void setControlEnabled(Control which, bool enabled) override;
    void setDeviceIdText(const std::string & /*text*/) override {}
    void setLog(const std::string &text, Tone tone) override;
    void appendLog(const std::string &message, Tone tone) override;
    [[nodiscard]] CheckState autoEndState() const override;
    [[nodiscard]] std::string logMaxSizeText() const override { return m_options.maxSize; }
    void focusEndScan() override;
    void yield() override;
    void pollPause() override;

private:
    void endScan();
    void scanEnded();
    void report(std::string_view message, Tone tone);
    void journal(bool started);
    void drawProgress();

    const Options &m_options;
    Terminal &m_terminal;
    Events &m_events;
    DeviceLibrary &m_device;
    Module1 m_module;
    std::int64_t m_scan = 0; // the scan now running or last run, from 1
    std::optional<Events::Clock::time_point> m_scanStart;
    bool m_endedItself = false; // the status reported the running scan's automatic end (bit 8)
    std::optional<int> m_stop;  // the exit status of a stop asked for
    bool m_failed = false;
    // --json: the running scan's record, and why it is ending if not by itself.
    service::ScanRecord m_record;
    std::optional<service::EndedBy> m_endedBy;
    AutoEndWatch m_autoEnds;
};

} // namespace korvex::cli
