// korvex-scan's platform on Windows: the console's control events (Ctrl+C,
// Ctrl+Break, its close, log-off and shut-down) come on a thread that
// Windows starts for each; the program's UTF-16 command line is read as
// UTF-8, and the console shows the UTF-8 output.
#include "Platform.h"

#include "WideText.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int korvexScanMain(int argc, char **argv);

namespace korvex::cli::platform {

namespace {

StopHandler stopHandler;
HANDLE ended = nullptr; // set once the run has ended
UINT consoleOutputPage = 0;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    struct Stop
    {
        DWORD event;
        int status;
        const char *name;
    };
    // As the signals' numbers on other systems: Ctrl+C is SIGINT (2),
    // Ctrl+Break SIGBREAK (21), the console's close a hang-up (1), log-off
    // and shut-down SIGTERM (15).
    static constexpr Stop Stops[] = {{CTRL_C_EVENT, 130, "Ctrl+C"},
                                     {CTRL_BREAK_EVENT, 149, "Ctrl+Break"},
                                     {CTRL_CLOSE_EVENT, 129, "the console's close"},
                                     {CTRL_LOGOFF_EVENT, 143, "log-off"},
                                     {CTRL_SHUTDOWN_EVENT, 143, "shut-down"}};
    for (const Stop &stop : Stops) {
        if (stop.event != event)
            continue;
        stopHandler(stop.status, stop.name);
        // Windows ends the process as soon as the handler of these returns:
        // not before the run has ended its scan.
        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
            WaitForSingleObject(ended, INFINITE);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void prepare()
{
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Ctrl+C is ignored until watchStops; then it is the run's to handle.
    SetConsoleCtrlHandler(nullptr, TRUE);
    // The messages are UTF-8; the console's own page comes back at exit.
    consoleOutputPage = GetConsoleOutputCP();
    if (consoleOutputPage != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(consoleOutputPage); });
}

void watchStops(StopHandler onStop)
{
    stopHandler = std::move(onStop);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    SetConsoleCtrlHandler(nullptr, FALSE);
}

void runEnded() { SetEvent(ended); }

bool stderrIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::tm localTime(std::time_t time)
{
    std::tm local{};
    localtime_s(&local, &time);
    return local;
}

// An auto-reset event: set by wake(), taken by the wait that it ends.
// Windows' own timed waits end on the system's timer tick, 15.6 ms unless
// some program asks for a finer one; a high-resolution waitable timer
// (Windows 10 from version 1803) keeps to the millisecond by itself.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct Pause::State
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
};

Pause::Pause() : m_state(std::make_unique<State>()) {}

Pause::~Pause()
{
    for (HANDLE handle : {m_state->event, m_state->timer}) {
        if (handle != nullptr)
            CloseHandle(handle);
    }
}

void Pause::wait(std::chrono::milliseconds timeout)
{
    // At most 2147483647 ms (the longest poll interval), below INFINITE.
    const auto ms = static_cast<DWORD>(timeout.count());
    LARGE_INTEGER due{};
    due.QuadPart = -10000LL * timeout.count(); // from now, in 100 ns
    if (m_state->event != nullptr && m_state->timer != nullptr
        && SetWaitableTimer(m_state->timer, &due, 0, nullptr, nullptr, FALSE)) {
        const std::array<HANDLE, 2> either = {m_state->event, m_state->timer};
        WaitForMultipleObjects(static_cast<DWORD>(either.size()), either.data(), FALSE, INFINITE);
    } else if (m_state->event != nullptr) {
        WaitForSingleObject(m_state->event, ms);
    } else {
        Sleep(ms);
    }
}

void Pause::wake()
{
    if (m_state->event != nullptr)
        SetEvent(m_state->event);
}

} // namespace korvex::cli::platform

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(korvex::win32::narrow(argv[i]));
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return korvexScanMain(argc, pointers.data());
}
