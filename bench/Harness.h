// What the three bench programs (the panel, the limit window, the empty
// window) share: the application object that notices the window's first
// paint, the mode taken from the command line, the mouse clicks, and the
// scan phases that drive a window through the bench device library.
//
// Modes (the first argument):
//   startup  print "paint <ns> <cpu ns>" once the first paint is done, and
//            exit;
//   idle     print "ready <ns>" then, and wait in the event loop;
//   scan     then run the scan phases, print their figures, and exit.
// Times are CLOCK_MONOTONIC in ns, comparable with the driver's.
#pragma once

#include <QApplication>
#include <QPointer>

#include <cstdint>
#include <functional>

class QWidget;

namespace korvex::bench {

std::int64_t nowNs();

// The buttons the scan phases click. Connect may be null.
struct ScanControls
{
    QWidget *connect = nullptr;
    QWidget *start = nullptr;
    QWidget *end = nullptr;
};

class BenchApplication final : public QApplication
{
public:
    BenchApplication(int &argc, char **argv);

    // The window whose first paint counts, and how to find its buttons for
    // the scan mode.
    void watch(QWidget *window, std::function<ScanControls()> controls);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void firstPaintDone();

    enum class Mode { Startup, Idle, Scan };
    Mode m_mode = Mode::Startup;
    QPointer<QWidget> m_window;
    std::function<ScanControls()> m_controls;
    int m_depth = 0;
    bool m_painted = false;
    bool m_reported = false;
};

} // namespace korvex::bench
