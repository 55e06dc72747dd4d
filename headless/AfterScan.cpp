// The worker and its queue; how one command runs is in AfterScanPosix.cpp
// and AfterScanWindows.cpp (runCommand).
//
// After finish() no done callback is made: the worker calls done under a
// lock of its own, and finish() closes it under that lock (and lets the
// callback go), so a call in progress ends before finish() returns and no
// other starts. A command still running then is waited for by the detached
// worker, which keeps the shared state alive and only ends itself after it.
// A job queued after finish() is dropped. done must not call finish() (it
// would wait for itself).
#include "AfterScan.h"

#include "AfterScanRun.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace korvex::headless {

struct AfterScan::State
{
    std::string command;

    std::mutex doneMutex;
    std::function<void(const Outcome &)> done; // emptied by finish()

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::optional<std::int64_t> current;
    bool closed = false;
    std::thread worker;

    void work();
};

void AfterScan::State::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return closed || !jobs.empty(); });
        if (closed)
            return;
        const Job job = std::move(jobs.front());
        jobs.pop_front();
        current = job.scan;
        lock.unlock();
        Outcome outcome = runCommand(command, job);
        outcome.scan = job.scan;
        {
            const std::lock_guard doneLock(doneMutex);
            if (done)
                done(outcome);
        }
        lock.lock();
        // Cleared after done, so that finish() that saw nothing running
        // has seen every outcome reported.
        current.reset();
        changed.notify_all();
    }
}

AfterScan::AfterScan(std::string command, std::function<void(const Outcome &)> done)
    : m_state(std::make_shared<State>())
{
    m_state->command = std::move(command);
    m_state->done = std::move(done);
}

AfterScan::~AfterScan() { finish(std::chrono::milliseconds::zero()); }

void AfterScan::queue(Job job)
{
    const std::lock_guard lock(m_state->mutex);
    if (m_state->closed)
        return;
    m_state->jobs.push_back(std::move(job));
    if (!m_state->worker.joinable())
        m_state->worker = std::thread([state = m_state] { state->work(); });
    m_state->changed.notify_all();
}

std::optional<std::int64_t> AfterScan::running() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->current;
}

AfterScan::Left AfterScan::finish(std::chrono::milliseconds wait)
{
    Left left;
    std::thread worker;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, wait, [this] { return m_state->jobs.empty() && !m_state->current; });
        m_state->closed = true;
        for (const Job &job : m_state->jobs)
            left.notStarted.push_back(job.scan);
        m_state->jobs.clear();
        left.running = m_state->current;
        worker = std::move(m_state->worker);
        m_state->changed.notify_all();
    }
    std::function<void(const Outcome &)> done;
    {
        const std::lock_guard doneLock(m_state->doneMutex);
        done.swap(m_state->done);
    }
    if (worker.joinable()) {
        if (left.running)
            worker.detach();
        else
            worker.join();
    }
    return left;
}

} // namespace korvex::headless
