#include "Module1.h"

#include "LogMaxSize.h"
#include "Quote.h"
#include "qz_usb2k_abi.h"

namespace korvex {

Module1::Module1(PanelView &view, DeviceLibrary &device) : m_view(view), m_device(device) {}

void Module1::appendStep(const std::string &message) { m_view.appendLog(message, PanelView::Tone::Step); }

void Module1::appendFailure(const std::string &message) { m_view.appendLog(message, PanelView::Tone::Failure); }

void Module1::BtnConnect_Click()
{
    m_view.setConnectingNoticeVisible(true);
    m_view.setControlEnabled(PanelView::Control::Exit, false);
    // Lets the notice be drawn: EX_Connect blocks, and nothing repaints
    // until it returns.
    m_view.yield();

    const CallResult result = m_device.EX_Connect(DevID);

    const std::string id = std::to_string(DevID);
    m_view.setDeviceIdText(id);
    if (!result.called()) {
        // The library or the function is missing: a failed connect, with
        // the loader's reason.
        m_view.setLog("Failed to connect: " + result.error(), PanelView::Tone::Failure);
    } else if (result.value() != 0) {
        m_view.setLog("Connected to: " + id + LineEnd, PanelView::Tone::Step);
        m_view.deviceConnected();
        m_view.setControlEnabled(PanelView::Control::StartScan, true);
        m_view.setControlEnabled(PanelView::Control::ScanVoltage, true);
    } else {
        m_view.setLog("Failed to connect", PanelView::Tone::Failure);
    }

    m_view.setConnectingNoticeVisible(false);
    m_view.setControlEnabled(PanelView::Control::Exit, true);
}

void Module1::btnStartScan_Click()
{
    std::optional<std::int32_t> maxSize;
    if (m_view.autoEndState() == PanelView::CheckState::Checked) {
        const std::string text = m_view.logMaxSizeText();
        maxSize = parseLogMaxSize(text);
        if (!maxSize) {
            appendFailure("Scan not started: MaxFilesize " + quoted(text) + " " + LogMaxSizeRule);
            return;
        }
        const CallResult options = m_device.EX_SetDataLogOptions(DevID, QZ_OPTION_MAX_LOG_SIZE, *maxSize, 0);
        if (!options.called()) {
            // Starting without the automatic end that was asked for would
            // leave the scan running unbounded.
            appendFailure("Failed to start scan: " + options.error());
            return;
        }
    }

    const CallResult run = m_device.EX_Run(DevID);
    if (!run.called()) {
        appendFailure("Failed to start scan: " + run.error());
        return;
    }
    if (run.value() == 0) {
        appendFailure("Failed to start scan");
        return;
    }

    appendStep("Scan Started");
    const bool autoEnd = m_view.autoEndState() == PanelView::CheckState::Checked;
    if (autoEnd)
        appendStep("Configured for automatic scan-end");

    m_view.setControlEnabled(PanelView::Control::EndScan, true);
    m_view.setControlEnabled(PanelView::Control::StartScan, false);
    m_view.setControlEnabled(PanelView::Control::Connect, false);
    ScanRunning = Running;
    m_view.scanStarted({.autoEnd = autoEnd, .maxSizeKib = autoEnd ? maxSize : std::nullopt});

    std::int32_t StatusA = 0;
    std::uint8_t StatusB = 0;
    std::int32_t StatusFlags = 0;
    // Held in registers for the loop rather than read through this at each
    // pass: polling back to back, every dependent load is time between two
    // status calls.
    DeviceLibrary &device = m_device;
    PanelView &view = m_view;
    for (;;) {
        const CallResult status = device.pollScanStatus(DevID, StatusA, StatusB, StatusFlags);
        if (!status.called()) [[unlikely]] {
            // Without a status there is no way to see the scan end: stop
            // the device now rather than poll forever.
            appendFailure(status.error());
            btnEndScan_Click();
            return;
        }
        if ((StatusFlags & QZ_STATUS_AUTO_END) != 0) {
            // The last status call after an end from outside may report
            // it too: that end was not the library's.
            if (ScanRunning != 0)
                m_view.scanEndedByLibrary();
            m_view.focusEndScan();
            m_view.yield();
            btnEndScan_Click();
            return;
        }
        if (ScanRunning == 0)
            return;
        view.pollPause();
    }
}

void Module1::btnEndScan_Click()
{
    if (ScanRunning == 0)
        return;
    // Cleared before anything else, so that a second click or the poll
    // loop's automatic end during this end returns at once above.
    ScanRunning = 0;
    m_view.scanEnding();
    m_view.yield();

    const CallResult stop = m_device.EX_Stop(DevID);
    if (!stop.called())
        appendFailure(stop.error());
    const CallResult complete = m_device.EX_StopComplete(DevID);
    if (!complete.called())
        appendFailure(complete.error());
    appendStep("Scan Ended");

    m_view.setControlEnabled(PanelView::Control::EndScan, false);
    m_view.setControlEnabled(PanelView::Control::StartScan, true);
    m_view.setControlEnabled(PanelView::Control::Connect, true);
    m_view.scanEndFinished();
}

} // namespace korvex
