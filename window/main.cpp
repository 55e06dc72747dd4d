// korvex-panel: the control panel's entry. Binds the device library found
// beside the program (the simulated one in a fresh build) and shows frmMain.
#include "LazyDeviceLibrary.h"
#include "frmMain.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts with a terse message when there is no display to connect to;
// say plainly what is missing and how to run the panel anyway.
[[nodiscard]] bool displayAvailable()
{
    const auto isSet = [](const char *name) {
        const char *const value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char *argv[])
{
#if defined(Q_OS_LINUX)
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "korvex-panel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it on a desktop, or under a virtual X display:\n"
                     "    xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "korvex-panel");
        return EXIT_FAILURE;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvex-panel"));
    // Ties the window to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvexpanel.Panel"));

    korvex::LazyDeviceLibrary device(QCoreApplication::applicationDirPath().toStdString());
    korvex::frmMain window(device);
    window.show();
    return QApplication::exec();
}
