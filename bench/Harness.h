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
#include <QEvent>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QWidget;

namespace korvex::bench {

std::int64_t nowNs();

// A call posted as an event of its own, run when the event loop or a
// yield delivers it.
class PostedCall final : public QObject
{
public:
    explicit PostedCall(std::function<void()> call) : m_call(std::move(call)) {}

    void post() { QCoreApplication::postEvent(this, new QEvent(eventType())); }

    bool event(QEvent *event) override
    {
        if (event->type() != eventType())
            return QObject::event(event);
        m_call();
        return true;
    }

private:
    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::function<void()> m_call;
};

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
    ~BenchApplication() override;
    BenchApplication(const BenchApplication &) = delete;
    BenchApplication &operator=(const BenchApplication &) = delete;
    BenchApplication(BenchApplication &&) = delete;
    BenchApplication &operator=(BenchApplication &&) = delete;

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
    std::unique_ptr<PostedCall> m_scans;
    int m_depth = 0;
    bool m_painted = false;
    bool m_reported = false;
};

} // namespace korvex::bench
