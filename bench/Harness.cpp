#include "Harness.h"

#include "benchdevice.h"
#include "qz_usb2k_abi.h"

#include <QMouseEvent>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace korvex::bench {

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

namespace {

std::int64_t cpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench: %s\n", what);
    std::fflush(stdout);
    std::_Exit(2);
}

long vmHwmKb()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

// The state block of the bench device library beside the program: the same
// file, so the same loaded copy, as the one the window's binding uses.
BenchDevState *benchDevice()
{
    const std::string path =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/" QZ_USB2K_FILE_NAME)).toStdString();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        fail(dlerror());
    auto state = reinterpret_cast<benchdev_state_fn>(dlsym(handle, "benchdev_state"));
    if (state == nullptr)
        fail("the device library beside the program is not the bench one");
    return state();
}

// A left click at the widget's centre, as the mouse gives it: the focus
// moves by the widget's policy, then the press and the release arrive.
void clickNow(QWidget *widget)
{
    if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus) != 0)
        widget->setFocus(Qt::MouseFocusReason);
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

struct Counts
{
    int longPolls = 300000; // one long scan: CPU share and peak memory
    int rateScans = 4;      // poll pass rate
    int ratePolls = 100000;
    int rateFrom = 100; // passes before this one are left out of the rate
    int endScans = 100; // automatic and clicked ends, alternately
    int endPolls = 2000;
    int guard = 20000000; // a clicked scan that outlives this ends by itself
};

struct ClickHook
{
    PostedCall *click = nullptr;
    std::int64_t postedNs = 0;
};

struct HwmHook
{
    long kb = -1;
};

void clickHook(void *data)
{
    auto *hook = static_cast<ClickHook *>(data);
    hook->postedNs = nowNs();
    hook->click->post();
}

void hwmHook(void *data) { static_cast<HwmHook *>(data)->kb = vmHwmKb(); }

void scanOnce(const ScanControls &controls, BenchDevState *device)
{
    clickNow(controls.start);
    if (device->stops != 1 || device->stopCompletes != 1)
        fail("a scan did not end with one EX_Stop and one EX_StopComplete");
    if (controls.end->isEnabled() || !controls.start->isEnabled())
        fail("the buttons are not back in their idle state after a scan");
}

void runScans(const ScanControls &controls, const Counts &counts)
{
    if (controls.start == nullptr || controls.end == nullptr)
        fail("this program has no scan");
    if (controls.connect != nullptr)
        clickNow(controls.connect);
    BenchDevState *device = benchDevice();
    if (!controls.start->isEnabled())
        fail("StartScan is not enabled after connecting");

    // One long scan: CPU share, and the peak memory read during it.
    HwmHook hwm;
    device->autoEndAt = counts.longPolls;
    device->hookAt = counts.longPolls - 10;
    device->hook = hwmHook;
    device->hookData = &hwm;
    const std::int64_t cpu0 = cpuNs();
    const std::int64_t wall0 = nowNs();
    scanOnce(controls, device);
    const std::int64_t cpu1 = cpuNs();
    const std::int64_t wall1 = nowNs();
    std::printf("scancpu %lld %lld\n", (long long)(cpu1 - cpu0), (long long)(wall1 - wall0));
    std::printf("hwm %ld\n", hwm.kb);

    // The poll pass.
    device->hook = nullptr;
    device->hookAt = 0;
    device->markAt = counts.rateFrom;
    device->autoEndAt = counts.ratePolls;
    std::memset(device->bins, 0, sizeof device->bins);
    device->overflow = 0;
    device->longestNs = 0;
    device->histogram = 1;
    for (int i = 0; i < counts.rateScans; ++i) {
        scanOnce(controls, device);
        const double perPass =
            double(device->lastPollNs - device->markNs) / double(device->autoEndPoll - counts.rateFrom);
        std::printf("pass %.3f\n", perPass);
    }
    device->histogram = 0;
    device->markAt = 0;
    for (int bin = 0; bin < BENCHDEV_BINS; ++bin) {
        if (device->bins[bin] != 0)
            std::printf("hist %d %u\n", bin * BENCHDEV_BIN_NS, device->bins[bin]);
    }
    std::printf("histover %llu %lld\n", (unsigned long long)device->overflow, (long long)device->longestNs);

    // The two ends, alternately: the automatic one (bit 8 at a given
    // status call) and a click of EndScan posted from inside a status
    // call, which the poll loop's next yield delivers.
    QWidget *end = controls.end;
    PostedCall endClick([end] { clickNow(end); });
    ClickHook click;
    click.click = &endClick;
    for (int i = 0; i < counts.endScans; ++i) {
        device->hook = nullptr;
        device->hookAt = 0;
        device->autoEndAt = counts.endPolls;
        scanOnce(controls, device);
        std::printf("autoend %lld\n", (long long)(device->stopNs - device->autoEndNs));

        device->autoEndAt = counts.guard;
        device->hookAt = counts.endPolls;
        device->hook = clickHook;
        device->hookData = &click;
        scanOnce(controls, device);
        if (device->autoEndNs != 0)
            fail("a posted click of EndScan did not end the scan");
        std::printf("click %lld\n", (long long)(device->stopNs - click.postedNs));
    }
    device->hook = nullptr;
    device->hookAt = 0;
}

Counts countsFrom(int argc, char **argv)
{
    // scan [rateScans [endScans]]
    Counts counts;
    if (argc > 2)
        counts.rateScans = std::atoi(argv[2]);
    if (argc > 3)
        counts.endScans = std::atoi(argv[3]);
    return counts;
}

Counts g_counts;

} // namespace

BenchApplication::BenchApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    const char *mode = argc > 1 ? argv[1] : "startup";
    if (std::strcmp(mode, "startup") == 0)
        m_mode = Mode::Startup;
    else if (std::strcmp(mode, "idle") == 0)
        m_mode = Mode::Idle;
    else if (std::strcmp(mode, "scan") == 0)
        m_mode = Mode::Scan;
    else
        fail("the mode is one of startup, idle, scan");
    g_counts = countsFrom(argc, argv);
}

BenchApplication::~BenchApplication() = default;

void BenchApplication::watch(QWidget *window, std::function<ScanControls()> controls)
{
    m_window = window;
    m_controls = std::move(controls);
}

bool BenchApplication::notify(QObject *receiver, QEvent *event)
{
    if (m_reported)
        return QApplication::notify(receiver, event);
    if (event->type() == QEvent::Paint && receiver == m_window)
        m_painted = true;
    ++m_depth;
    const bool result = QApplication::notify(receiver, event);
    --m_depth;
    // The outermost event that held the window's paint is done: every
    // control is painted and the frame handed to the window system.
    if (m_painted && m_depth == 0)
        firstPaintDone();
    return result;
}

void BenchApplication::firstPaintDone()
{
    const std::int64_t at = nowNs();
    m_reported = true;
    switch (m_mode) {
    case Mode::Startup:
        // With the CPU time all threads spent to get here: less disturbed
        // by a busy machine than the wall time.
        std::printf("paint %lld %lld\n", (long long)at, (long long)cpuNs());
        std::fflush(stdout);
        std::_Exit(0);
    case Mode::Idle:
        std::printf("ready %lld\n", (long long)at);
        std::fflush(stdout);
        break;
    case Mode::Scan:
        m_scans = std::make_unique<PostedCall>([this] {
            runScans(m_controls ? m_controls() : ScanControls{}, g_counts);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        m_scans->post();
        break;
    }
}

} // namespace korvex::bench
