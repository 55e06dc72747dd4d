// korvex-scan's platform on Windows: the console's control events (Ctrl+C,
// Ctrl+Break, its close, log-off and shut-down) come on a thread that
// Windows starts for each; the program's UTF-16 command line is read as
// UTF-8, and the console shows the UTF-8 output.
#include "Platform.h"

#include "WideText.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

int korvexScanMain(int argc, char **argv);

namespace korvex::cli::platform {

const std::string_view NewLine = "\r\n";

namespace {

// How long the run waits at its end for the console events' threads.
constexpr DWORD EventThreadsWait = 1000;

std::mutex stopMutex;
StopHandler stopHandler;
// A stop asked for before watchStops: handed on there.
std::optional<std::pair<int, const char *>> keptStop;
HANDLE ended = nullptr; // set once the run has ended
// The threads that Windows started for the console's events (under
// stopMutex): the run waits for them to end before the process exits, so
// that none is still ending then, which Wine does not always survive.
std::vector<HANDLE> eventThreads;
constexpr std::size_t MaxEventThreads = MAXIMUM_WAIT_OBJECTS;
UINT consoleOutputPage = 0;
bool stdoutClosed = false; // as on Linux: the null device, and writes fail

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
        {
            const std::lock_guard lock(stopMutex);
            HANDLE self = nullptr;
            if (eventThreads.size() < MaxEventThreads
                && DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE,
                                   FALSE, 0))
                eventThreads.push_back(self);
            if (stopHandler)
                stopHandler(stop.status, stop.name);
            else if (!keptStop)
                keptStop.emplace(stop.status, stop.name);
        }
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
    // An invalid standard handle takes the null device, as a closed
    // descriptor does on Linux.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            continue;
        const HANDLE null =
            CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (null != INVALID_HANDLE_VALUE && SetStdHandle(which, null) && which == STD_OUTPUT_HANDLE)
            stdoutClosed = true;
    }
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // From here on the stops are the run's; Ctrl+C ignored at start (the
    // process group's flag) stays ignored, as Windows calls no handler then.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // The messages are UTF-8; the console's own page comes back at exit.
    consoleOutputPage = GetConsoleOutputCP();
    if (consoleOutputPage != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(consoleOutputPage); });
    // The poll loop's pause of 1 ms is a plain sleep, which otherwise lasts
    // until the system timer's next tick (15.6 ms by default).
    if (timeBeginPeriod(1) == TIMERR_NOERROR)
        std::atexit([] { timeEndPeriod(1); });
}

void watchStops(StopHandler onStop)
{
    const std::lock_guard lock(stopMutex);
    stopHandler = std::move(onStop);
    if (keptStop)
        stopHandler(keptStop->first, keptStop->second);
}

void runEnded()
{
    SetEvent(ended);
    std::vector<HANDLE> threads;
    {
        const std::lock_guard lock(stopMutex);
        threads = eventThreads;
    }
    // Those of the close, log-off and shut-down end the process as they
    // return; the others have returned already, or are about to.
    if (!threads.empty())
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, EventThreadsWait);
}

WriteResult write(Stream stream, std::string_view text)
{
    if (stream == Stream::Out && stdoutClosed)
        return {WriteResult::Failed, win32::systemError(ERROR_INVALID_HANDLE, "standard output")};
    const HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    while (!text.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 20U));
        if (!WriteFile(handle, text.data(), size, &written, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose reader has gone: Windows' two errors for it, and
            // Wine's for a Linux pipe (which its C runtime turns into errno
            // 22, EINVAL).
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED)
                return {WriteResult::Closed, {}};
            return {WriteResult::Failed, win32::systemError(error, "standard output")};
        }
        text.remove_prefix(written);
    }
    return {};
}

bool stdoutGone() { return false; }

bool stderrIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdoutIsPipe() { return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE; }

int terminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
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
