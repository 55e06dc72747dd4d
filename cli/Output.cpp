#include "Output.h"

#include "Platform.h"
#include "Terminal.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace korvex::cli {

namespace {

// How often an idle output looks whether standard output's reader has gone,
// so that a closed pipe ends the run without waiting for the next message.
constexpr std::chrono::milliseconds GoneCheck{250};

// The characters of UTF-8 text, its continuation bytes not counted.
std::size_t characters(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xc0U) != 0x80 ? 1 : 0;
    return count;
}

// text cut to at most width - 1 characters, so that it never reaches the
// terminal's last column (where the cursor would wrap to a new line).
std::string cutToWidth(std::string text, int width)
{
    if (width < 2)
        return text;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xc0U) != 0x80 && kept++ == static_cast<std::size_t>(width - 1)) {
            text.resize(at);
            break;
        }
    }
    return text;
}

} // namespace

struct Output::Shared
{
    explicit Shared(FailureHandler handler) : onFailure(std::move(handler)) {}

    struct Text
    {
        platform::Stream stream;
        std::string text;
        bool routine; // a routine text for standard output
    };

    void run();
    void writeOut(const std::string &text);
    void fail(Failure failure, std::string error); // under the lock
    void dropOlderHalf();                          // under the lock

    std::mutex mutex;
    std::condition_variable changed; // for the thread: something to write, or the end
    std::condition_variable drained; // for finish: the thread is done
    std::deque<Text> queue;
    std::size_t routine = 0; // the routine texts in the queue
    std::size_t dropped = 0; // the routine texts dropped since the last note
    std::string status;
    bool statusChanged = false;
    bool ending = false;
    bool done = false;
    bool stdoutFailed = false;
    bool abandoned = false; // finish() has given up: no more calls out
    std::optional<std::pair<Failure, std::string>> failed;
    FailureHandler onFailure;
};

void Output::Shared::fail(Failure failure, std::string error)
{
    stdoutFailed = true;
    failed.emplace(failure, std::move(error));
    if (!abandoned)
        onFailure(failure, failed->second);
}

void Output::Shared::dropOlderHalf()
{
    std::size_t left = routine / 2;
    const auto kept = std::remove_if(queue.begin(), queue.end(), [&left](const Text &text) {
        if (!text.routine || left == 0)
            return false;
        --left;
        return true;
    });
    const auto count = static_cast<std::size_t>(queue.end() - kept);
    queue.erase(kept, queue.end());
    routine -= count;
    dropped += count;
}

void Output::Shared::writeOut(const std::string &text)
{
    const platform::WriteResult result = platform::write(platform::Stream::Out, text);
    if (result.outcome == platform::WriteResult::Written)
        return;
    const bool closed = result.outcome == platform::WriteResult::Closed;
    {
        const std::lock_guard lock(mutex);
        fail(closed ? Failure::Closed : Failure::Failed, result.error);
        if (abandoned)
            return;
    }
    // Said here, on the thread that writes, so that a failure of the last
    // texts, written while the program ends, is said too.
    if (!closed)
        platform::write(platform::Stream::Err, noteLine("standard output: " + result.error));
}

void Output::Shared::run()
{
    std::size_t drawn = 0; // characters of the status line on the screen
    // Back to the start of the line, blanks over the old text, and back.
    const auto erase = [&drawn] {
        if (drawn == 0)
            return;
        std::string blanks(drawn + 2, ' ');
        blanks.front() = '\r';
        blanks.back() = '\r';
        platform::write(platform::Stream::Err, blanks);
        drawn = 0;
    };
    std::unique_lock lock(mutex);
    for (;;) {
        if (!queue.empty()) {
            const Text next = std::move(queue.front());
            queue.pop_front();
            routine -= next.routine ? 1 : 0;
            const std::size_t droppedBefore = next.routine ? std::exchange(dropped, 0) : 0;
            const bool outFailed = stdoutFailed;
            lock.unlock();
            erase();
            if (next.stream == platform::Stream::Err)
                platform::write(next.stream, next.text);
            if (next.stream == platform::Stream::Out && !outFailed) {
                if (droppedBefore > 0)
                    platform::write(platform::Stream::Err,
                                    noteLine(std::to_string(droppedBefore)
                                             + " messages dropped: standard output is not read fast enough"));
                writeOut(next.text);
            }
            lock.lock();
            statusChanged = statusChanged || !status.empty();
        } else if (statusChanged) {
            std::string text = status;
            statusChanged = false;
            lock.unlock();
            erase();
            if (!text.empty()) {
                text = cutToWidth(std::move(text), platform::terminalWidth());
                platform::write(platform::Stream::Err, text);
                drawn = characters(text);
            }
            lock.lock();
        } else if (ending) {
            break;
        } else {
            if constexpr (platform::TellsStdoutGone) {
                changed.wait_for(lock, GoneCheck);
                if (queue.empty() && !ending && !stdoutFailed && platform::stdoutGone())
                    fail(Failure::Closed, {});
            } else {
                changed.wait(lock);
            }
        }
    }
    done = true;
    drained.notify_all();
}

Output::Output(FailureHandler onFailure) : m_shared(std::make_shared<Shared>(std::move(onFailure)))
{
    // The thread holds the shared state, so that one still stuck in a
    // write after finish() gave up on it may be let go.
    m_thread = std::thread([shared = m_shared] { shared->run(); });
}

Output::~Output() { finish(ExitWait); }

void Output::toStdout(std::string text, Kind kind)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->ending || m_shared->stdoutFailed)
            return;
        const bool routine = kind == Kind::Routine;
        if (routine && m_shared->routine == RoutineLimit)
            m_shared->dropOlderHalf();
        m_shared->queue.push_back({platform::Stream::Out, std::move(text), routine});
        m_shared->routine += routine ? 1 : 0;
    }
    m_shared->changed.notify_one();
}

void Output::toStderr(std::string text)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->ending)
            return;
        m_shared->queue.push_back({platform::Stream::Err, std::move(text), false});
    }
    m_shared->changed.notify_one();
}

void Output::status(std::string text)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->ending || text == m_shared->status)
            return;
        m_shared->status = std::move(text);
        m_shared->statusChanged = true;
    }
    m_shared->changed.notify_one();
}

void Output::finish(std::chrono::milliseconds limit)
{
    if (!m_thread.joinable())
        return;
    bool drained = false;
    {
        std::unique_lock lock(m_shared->mutex);
        if (!m_shared->ending) {
            m_shared->ending = true;
            m_shared->statusChanged = m_shared->statusChanged || !m_shared->status.empty();
            m_shared->status.clear();
            m_shared->changed.notify_one();
        }
        drained = m_shared->drained.wait_for(lock, limit, [this] { return m_shared->done; });
        if (!drained) {
            // The thread, stuck in a write, writes nothing more after it.
            m_shared->queue.clear();
            m_shared->routine = 0;
            m_shared->abandoned = true;
        }
    }
    // A thread that has written everything is waited for to its end, so
    // that none is still ending while the process exits (which Wine does
    // not always survive); one stuck in a write is let go.
    if (drained)
        m_thread.join();
    else
        m_thread.detach();
}

std::optional<std::pair<Output::Failure, std::string>> Output::failure() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->failed;
}

} // namespace korvex::cli
