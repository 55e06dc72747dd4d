// The scan-control subsystem: the program-wide state (DevID, ScanRunning)
// and the handlers that connect, start a scan and run its poll loop, and
// end it, reporting each step in the front end's message log.
//
// Everything runs on the front end's one thread (a window's GUI thread).
// Handlers triggered while a scan runs execute nested inside one of the
// yields of the poll loop or of the end procedure; ScanRunning is the only
// state they share with the loop.
#pragma once

#include "DeviceLibrary.h"
#include "PanelView.h"

#include <cstdint>
#include <string>

namespace korvex {

class Module1
{
public:
    // Value of ScanRunning while a scan runs.
    static constexpr std::int16_t Running = -1;

    Module1(PanelView &view, DeviceLibrary &device);

    // The identifier of the connected device, as EX_Connect left it.
    std::int16_t DevID = 0;
    // 0 while no scan runs, Running (-1) while one runs.
    std::int16_t ScanRunning = 0;

    // Click of BtnConnect.
    void BtnConnect_Click();
    // Click of btnStartScan: starts a scan and stays in its poll loop until
    // the scan has ended.
    void btnStartScan_Click();
    // Click of btnEndScan, and the end of a scan from the poll loop: the
    // scan end procedure.
    void btnEndScan_Click();

private:
    void appendStep(const std::string &message);
    void appendFailure(const std::string &message);

    PanelView &m_view;
    DeviceLibrary &m_device;
};

} // namespace korvex
