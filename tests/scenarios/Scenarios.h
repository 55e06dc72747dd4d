// The scan-control scenarios shared by every front end (Scenarios.cpp, in
// doctest). A front end's scenario test links Scenarios.cpp and defines
// makePanel: its real frmMain, shown, on the given fake device, behind a
// PanelDriver that clicks its controls and reads them back.
#pragma once

#include "FakeDevice.h"
#include "PanelDriver.h"

#include <memory>

namespace korvex::test {

// The window, created on device and shown with the focus in it; destroying
// the driver destroys the window.
[[nodiscard]] std::unique_ptr<PanelDriver> makePanel(FakeDevice &device);

} // namespace korvex::test
