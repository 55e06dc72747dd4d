// korvex-panel: the control panel's entry. Binds the device library found
// beside the program (the simulated one in a fresh build) and shows frmMain.
#include "Display.h"
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "frmMain.h"

#include <QApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>

namespace {

// Opens /dev/null on each of descriptors 0 to 2 that is closed. Otherwise
// the next file opened takes that number, and what the program or the
// device library writes to standard error lands in it: started with 2>&-,
// in the X connection, which the stray bytes break.
void openClosedStandardDescriptors()
{
    // open() takes the lowest free number, fd: those below are open by then.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) == -1)
            return; // no /dev/null to open
    }
}

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardDescriptors();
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
