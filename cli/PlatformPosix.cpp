// korvex-scan's platform on Linux: the stop signals are blocked in every
// thread and taken by one thread of their own with sigwait, so that their
// handling may do anything, and a signal during a blocking library call
// neither interrupts it nor is lost.
#include "Platform.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace korvex::cli::platform {

namespace {

struct Stop
{
    int number;
    const char *name;
};
constexpr std::array<Stop, 3> Stops = {{{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}};

} // namespace

namespace {

sigset_t stopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const Stop &stop : Stops)
        sigaddset(&stops, stop.number);
    return stops;
}

} // namespace

void prepare()
{
    // The device library writes its data log inside this process: past a
    // file-size limit the write fails (and the library ends the scan)
    // instead of the system ending the program mid-scan. A closed pipe on
    // standard output is seen as a failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    // Blocked here, so in every thread started later: the library's too.
    const sigset_t stops = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void watchStops(StopHandler onStop)
{
    std::thread([stops = stopSignals(), onStop = std::move(onStop)] {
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

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::tm localTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

struct Pause::State
{
    std::mutex mutex;
    std::condition_variable woken;
    bool wakeUp = false;
};

Pause::Pause() : m_state(std::make_unique<State>()) {}
Pause::~Pause() = default;

void Pause::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    m_state->woken.wait_for(lock, timeout, [this] { return m_state->wakeUp; });
    m_state->wakeUp = false;
}

void Pause::wake()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->wakeUp = true;
    }
    m_state->woken.notify_one();
}

} // namespace korvex::cli::platform
