// korvex-scan's platform on Linux: the stop signals are blocked in every
// thread and taken by one thread of their own with sigwait, so that their
// handling may do anything, and a signal during a blocking library call
// neither interrupts it nor is lost.
#include "Platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace korvex::cli::platform {

const std::string_view NewLine = "\n";

namespace {

struct Stop
{
    int number;
    const char *name;
};
constexpr std::array<Stop, 3> Stops = {{{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}};

// The stop signals that were not ignored at start: the ones the run takes.
sigset_t stops;
// Standard output was closed at start: it holds the null device, and a
// write to it fails.
bool stdoutClosed = false;

} // namespace

void prepare()
{
    // A descriptor from 0 to 2 that is closed takes the null device: open()
    // returns the lowest free one, so the first that is closed gets it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == fd && fd == STDOUT_FILENO)
            stdoutClosed = true;
    }

    // The device library writes its data log inside this process: past a
    // file-size limit the write fails (and the library ends the scan)
    // instead of the system ending the program mid-scan. A closed pipe on
    // standard output is seen as a failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    // Blocked here, so in every thread started later: the library's too. A
    // blocked signal is kept even while ignored, so one ignored at start
    // (nohup's SIGHUP) is left out.
    sigemptyset(&stops);
    for (const Stop &stop : Stops) {
        struct sigaction action = {};
        if (sigaction(stop.number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&stops, stop.number);
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void watchStops(StopHandler onStop)
{
    std::thread([onStop = std::move(onStop)] {
        for (;;) {
            int number = 0;
            if (sigwait(&stops, &number) != 0)
                continue;
            for (const Stop &stop : Stops) {
                if (stop.number == number)
                    onStop(128 + number, stop.name);
            }
        }
    }).detach();
}

void runEnded() {}

WriteResult write(Stream stream, std::string_view text)
{
    const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
    if (stream == Stream::Out && stdoutClosed)
        return {WriteResult::Failed, std::strerror(EBADF)};
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EPIPE)
            return {WriteResult::Closed, {}};
        if (written < 0)
            return {WriteResult::Failed, std::strerror(errno)};
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

bool stdoutGone()
{
    // A pipe's writing end reports an error once its reading end is closed.
    pollfd out = {STDOUT_FILENO, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool stdoutIsPipe()
{
    struct stat out = {};
    return fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
}

int terminalWidth()
{
    winsize size = {};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace korvex::cli::platform
