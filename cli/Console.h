// korvex-scan's front end: what the scan-control handlers see of it in
// place of a window, and the run itself. A run connects once, then starts
// scan after scan through the same handlers as the panel's buttons; what a
// person would do with the window (click EndScan) comes from its events: a
// stop asked for, or the end of a scan's duration or of the whole run.
#pragma once

#include "DeviceLibrary.h"
#include "Events.h"
#include "LibraryEnd.h"
#include "Module1.h"
#include "Options.h"
#include "PanelView.h"
#include "Records.h"
#include "Terminal.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace korvex::cli {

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
    korvex::AutoEndWatch m_autoEnds;
};

} // namespace korvex::cli
