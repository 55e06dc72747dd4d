// korvex-panel: the control panel's entry. Binds the device library found
// beside the program (the simulated one in a fresh build) and shows frmMain.
#include "Display.h"
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "frmMain.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
#if defined(Q_OS_LINUX)
    if (!korvex::displayAvailable()) {
        std::fprintf(stderr,
                     "korvex-panel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it on a desktop, or under a virtual X display:\n"
                     "    xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "korvex-panel");
        return EXIT_FAILURE;
    }
#endif
    // The device library writes its data log inside this process. Past a
    // file-size limit (ulimit -f) the system would end the whole panel with
    // SIGXFSZ, mid-line; ignored, the write fails with EFBIG instead, and
    // the library keeps the file whole and ends the scan.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvex-panel"));
    // Ties the window to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvexpanel.Panel"));

    // The program's folder as the system names it, in bytes: not every
    // folder name is valid UTF-8.
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::frmMain window(device);
    window.show();
    return QApplication::exec();
}
