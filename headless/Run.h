// The run of a front end without a window (korvex-scan, its service): it
// owns Module1 and stands for the window that Module1 talks to. It carries
// out a connect, a scan start and a scan end through the panel's own
// handlers, keeps the record of each scan, ends a scan at its deadline,
// judges each end of the library's, and hands its messages and records to
// the front end. The front end adds what is its own: where the messages go
// (a terminal, a board), and what arrives from other threads (a stop, a
// command), which it posts through the run's Wakeups and takes when the run
// calls it back.
//
// Everything here runs on the run's one thread, the only one that calls
// the device library.
#pragma once

#include "DeviceLibrary.h"
#include "LibraryEnd.h"
#include "Module1.h"
#include "PanelView.h"
#include "Recording.h"
#include "ScanRecord.h"
#include "StartSettings.h"
#include "Wakeups.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvex::headless {

// What the run hands to its front end, on the run's thread.
class Front
{
public:
    virtual ~Front() = default;

    virtual void message(const LogLine &line) = 0;
    // The connect begins (true: EX_Connect is about to block) or is over.
    virtual void connecting(bool /*underWay*/) {}
    virtual void scanStarted(const ScanRecord & /*scan*/) {}
    // The end procedure of the running scan has begun.
    virtual void scanStopping() {}
    // The end procedure is over; the record says what ended the scan.
    virtual void scanEnded(const ScanRecord & /*scan*/) {}
    // The running scan's data log was found, or its figures changed.
    virtual void dataLogChanged(const ScanRecord & /*scan*/) {}
    // A marker was put on the running scan.
    virtual void marked(const ScanRecord & /*scan*/, const Marker & /*marker*/) {}
    // A note of the program's own, not of the message log.
    virtual void note(std::string_view /*text*/) {}
    // Something was posted through the run's Wakeups, or one of the front
    // end's timers is due: take it. Called from the run's yields and its
    // poll loop's pauses, where the run may be in any state.
    virtual void arrived(const Wakeups::Due &due) = 0;
};

struct RunSettings
{
    // The poll loop's pause between two status calls; zero: back to back.
    std::chrono::milliseconds pollInterval{1};
    // Without the library's own word on its writes, scans that end by
    // themselves ever sooner tell of them (AutoEndWatch): for a run of
    // scans started one after the other.
    bool watchAutoEnds = false;
    RecordSettings record{};
    // Counted at each pause of the poll loop, which follows a status call,
    // by this thread alone, and published here at least every
    // Run::StatusCallsStride calls and at each scan's end; others may read it.
    std::atomic<std::uint64_t> *statusCalls = nullptr;
};

// Why a marker was not put on a scan.
enum class MarkRefusal { NoScan, TooLong, TooMany };

class Run final : public PanelView
{
public:
    Run(DeviceLibrary &device, Wakeups &wakeups, Front &front, RunSettings settings);

    // Connects; the failure logged, if it failed.
    std::optional<std::string> connect();
    // Starts a scan and returns once it has ended: false if none started.
    bool start(StartSettings settings);
    // Ends the running scan with the end procedure, as EndScan does; by
    // goes into its record. Nothing when no scan runs.
    void end(EndedBy by);
    // Waits until something arrives, then takes it.
    void idle();
    // Puts a marker on the running scan.
    std::variant<Marker, MarkRefusal> mark(std::string text);
    // The end of the run: what is still to be done after the scans (their
    // commands) is waited for.
    void finish();

    [[nodiscard]] bool connecting() const { return m_connecting; }
    [[nodiscard]] bool connected() const { return m_connected; }
    // A scan has started and its end procedure is not over.
    [[nodiscard]] const std::optional<ScanRecord> &scan() const { return m_scan; }
    // Its end procedure has begun.
    [[nodiscard]] bool stopping() const { return m_stopping; }
    // Without its list of markers: the count only.
    [[nodiscard]] const std::optional<ScanRecord> &lastScan() const { return m_lastScan; }
    // The running scan's markers, which its record (scan()) only counts.
    [[nodiscard]] const std::vector<Marker> &markers() const { return m_markers; }
    [[nodiscard]] std::int64_t scans() const { return m_scans; }
    [[nodiscard]] std::int16_t deviceId() const { return m_module.DevID; }
    // The last start was refused for lack of free space.
    [[nodiscard]] bool refusedForSpace() const { return m_noSpace; }
    [[nodiscard]] const Recorder &recorder() const { return m_recorder; }

    // PanelView
    void setConnectingNoticeVisible(bool visible) override;
    void setControlEnabled(Control /*which*/, bool /*enabled*/) override {}
    void setDeviceIdText(const std::string & /*text*/) override {}
    void setLog(const std::string &text, Tone tone) override;
    void appendLog(const std::string &message, Tone tone) override;
    [[nodiscard]] CheckState autoEndState() const override;
    [[nodiscard]] std::string logMaxSizeText() const override { return m_start.maxSize; }
    void focusEndScan() override {}
    void deviceConnected() override;
    void scanStarted(const ScanSettings &settings) override;
    void scanEndedByLibrary() override { m_endedItself = true; }
    void scanEnding() override;
    void scanEndFinished() override;
    void yield() override;
    void pollPause() override;

private:
    void arrived();
    void publishStatusCalls();
    void log(std::string_view text, Tone tone, bool set, bool warning = false);
    void say(const Recorder::Said &said);

    DeviceLibrary &m_device;
    Wakeups &m_wakeups;
    Front &m_front;
    const RunSettings m_settings;
    Module1 m_module;

    bool m_connecting = false;
    bool m_connected = false; // once a connect has succeeded
    std::optional<std::string> m_connectFailure;

    StartSettings m_start;   // of the start being carried out, or of the last
    bool m_starting = false; // a start is being carried out, no scan started yet
    std::optional<ScanRecord> m_scan;
    std::optional<ScanRecord> m_lastScan;
    std::vector<Marker> m_markers; // of the running scan
    std::int64_t m_scans = 0;
    bool m_stopping = false;
    bool m_endedItself = false; // the status reported the running scan's automatic end (bit 8)
    bool m_failedDuringScan = false;
    std::string m_scanFailure; // the first failure logged while the scan ran
    bool m_noSpace = false;
    std::optional<EndedBy> m_endingBy;
    AutoEndWatch m_autoEnds;
    Recorder m_recorder;
    static constexpr std::uint64_t StatusCallsStride = 1024; // a power of two
    std::uint64_t m_statusCalls = 0;
};

} // namespace korvex::headless
