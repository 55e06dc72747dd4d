// The panel as window/qt/main.cpp starts it, with the bench's application
// object in place of QApplication: it reports the first paint and, by the
// mode given, drives scans through the bench device library placed beside
// this program under the real library's name.
#include "Harness.h"

#include "Display.h"
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "frmMain.h"

#include <QPushButton>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (!korvex::displayAvailable()) {
        std::fputs("bench-panel: no display; run the bench with bash bench/run.sh\n", stderr);
        return EXIT_FAILURE;
    }
    korvex::bench::BenchApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvex-panel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvexpanel.Panel"));

    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::frmMain window(device);
    app.watch(&window, [&window] {
        const auto button = [&window](const char *name) {
            return window.findChild<QPushButton *>(QLatin1String(name));
        };
        return korvex::bench::ScanControls{button("BtnConnect"), button("btnStartScan"), button("btnEndScan")};
    });
    window.show();
    return QApplication::exec();
}
