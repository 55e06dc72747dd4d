// What the scan-control handlers need of a front end: the few operations
// below, all called on the one thread that runs the handlers. Each front
// end implements it (the windows' frmMain, the headless run under
// korvex-scan and its service); the scan logic never sees a widget or a
// terminal.
//
// Texts are UTF-8. The message log's lines end in CR LF; a front end whose
// text boxes use other line ends converts at its own boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex {

// The line end of the message log.
inline constexpr char LineEnd[] = "\r\n";

class PanelView
{
public:
    // The controls whose enabled state the handlers change.
    enum class Control { Connect, StartScan, EndScan, Exit, ScanVoltage };

    // State of the auto-stop check box, as the box reports it.
    enum class CheckState { Unchecked = 0, Checked = 1, Grey = 2 };

    // What a message of the log reports: a step of the run, or a failure
    // (of the device library, the device, or a refused setting).
    enum class Tone { Step, Failure };

    // What a scan was started with: the automatic end armed, and then the
    // maximum size handed to the library, in KiB.
    struct ScanSettings
    {
        bool autoEnd = false;
        std::optional<std::int32_t> maxSizeKib;
    };

    virtual ~PanelView() = default;

    virtual void setConnectingNoticeVisible(bool visible) = 0;
    virtual void setControlEnabled(Control which, bool enabled) = 0;
    virtual void setDeviceIdText(const std::string &text) = 0;

    // The message log: set replaces all of it with text, which may be empty
    // or end without a line end; append adds message and a CR LF after what
    // the log holds.
    virtual void setLog(const std::string &text, Tone tone) = 0;
    virtual void appendLog(const std::string &message, Tone tone) = 0;

    [[nodiscard]] virtual CheckState autoEndState() const = 0;
    [[nodiscard]] virtual std::string logMaxSizeText() const = 0;

    // Moves the keyboard focus to the EndScan button; does nothing while
    // that button is disabled.
    virtual void focusEndScan() = 0;

    // What happened, for a front end that reports it; a window has its
    // buttons and ignores these. EX_Connect reported the device connected
    // (after its message, before the buttons):
    virtual void deviceConnected() {}
    // The scan's life, in order: EX_Run has
    // started a scan (after its messages and buttons); the status reported
    // the automatic end while the scan ran (before the end procedure); the
    // end procedure has begun (ScanRunning cleared, before EX_Stop); the end
    // procedure is over ("Scan Ended" logged, the buttons back).
    virtual void scanStarted(const ScanSettings & /*settings*/) {}
    virtual void scanEndedByLibrary() {}
    virtual void scanEnding() {}
    virtual void scanEndFinished() {}

    // Processes every event already pending, running the handlers they
    // trigger, and returns when none is left.
    virtual void yield() = 0;
    // The poll loop's pause between two status calls. A window yields and
    // polls again at once; a front end may wait here, as long as what it
    // waits for still reaches the handlers.
    virtual void pollPause() = 0;
};

} // namespace korvex
