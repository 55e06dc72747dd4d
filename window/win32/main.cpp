// korvex-panel on Windows: the control panel's entry. Binds the device
// library found beside the program (the simulated one in a fresh build) and
// shows frmMain; the exit code is that of the window's WM_QUIT, 0.
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "frmMain.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int showCommand)
{
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::frmMain window(device);
    window.show(showCommand);
    return window.run();
}
