#include "ScanWorker.h"

#include "Settings.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace qzsim {
namespace {

using platform::Error;

constexpr auto BlockPeriod = std::chrono::milliseconds(10);
constexpr std::int64_t MaxBlockLines = 65536; // a long catch-up goes in pieces of a few MB
constexpr std::string_view OutOfMemory = "the acquisition ran out of memory and has ended";

} // namespace

std::string ScanWorker::start(const std::filesystem::path &folder)
{
    if (std::string error = createDataLog(m_file, folder, m_path); !error.empty())
        return error;
    m_bytes = static_cast<std::int64_t>(CsvHeader.size());
    const Status before = m_status.load();
    m_status.store({0, State::Scanning, std::uint8_t(Acquiring | (m_maxBytes > 0 ? AutoEndArmed : 0))});
    m_start = Clock::now();
    try {
        m_worker = std::thread(&ScanWorker::work, this);
        return {};
    } catch (const std::system_error &e) {
        m_status.store(before);
        (void)m_file.close();
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        return std::string("no thread for the acquisition: ") + e.what();
    }
}

bool ScanWorker::stop(bool atLibraryEnd)
{
    if (!m_worker.joinable())
        return false;
    const bool abrupt = platform::endedAbruptly(m_worker);
    if (!abrupt) {
        std::unique_lock lock(m_mutex);
        m_stopRequested = true;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_waitsToGo; });
    }
    if (!atLibraryEnd || !platform::endWhereItWaits(m_worker)) {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_wake.notify_all();
        lock.unlock();
        m_worker.join();
    }
    // From here on this thread alone touches the file and the status.
    if (m_status.load().state != State::Scanning)
        return true; // ended by itself: on disk and reported already
    // A worker ended abruptly (platform::endedAbruptly) may have written part
    // of a block.
    if (const Error e = abrupt ? m_file.truncate(static_cast<std::uint64_t>(m_bytes)) : Error(); !e.empty())
        fail("cutting the data log " + utf8(m_path) + " back to its last whole line failed: " + e);
    else if (writeDue(Clock::now()) && writeHeld()) // the last block, which ends now
        endOnDisk(State::Stopped, 0);
    return true;
}

void ScanWorker::close()
{
    if (const Error e = m_file.close(); !e.empty())
        fail("closing the data log " + utf8(m_path) + " failed: " + e);
}

void ScanWorker::work() noexcept
{
    const Clock::duration period =
        std::max<Clock::duration>(BlockPeriod, std::chrono::nanoseconds((999'999'999 + m_rate) / m_rate));
    for (Clock::time_point wake = m_start + period;;) {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_until(lock, wake, [this] { return m_stopRequested; }))
            break; // stop() writes the last block
        lock.unlock();
        if (!writeDue(Clock::now()))
            break;
        wake += period;
        if (const Clock::time_point now = Clock::now(); wake <= now)
            wake = now + period; // held up: catch up at the next block
    }
    // Ended: only stop() touches the scan now, and it lets this thread go.
    std::unique_lock lock(m_mutex);
    m_waitsToGo = true;
    m_wake.notify_all();
    m_wake.wait(lock, [this] { return m_released; });
}

bool ScanWorker::writeDue(Clock::time_point until) noexcept
{
    try {
        // Those at 0, 1/rate, ... up to `until`, split at the second so that
        // nothing overflows for centuries at 10^6 a second.
        constexpr std::int64_t perSecond = 1'000'000'000;
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - m_start).count();
        const std::int64_t due = ns / perSecond * m_rate + ns % perSecond * m_rate / perSecond + 1;
        // From then on until the end nothing reaches the file, and the
        // automatic end, which counts what did, does not come.
        const bool stalled = m_stallAfter && until - m_start >= *m_stallAfter;
        while (m_count < due) {
            m_buffer.clear();
            std::int64_t lines = 0;
            bool full = false;
            while (!full && lines < std::min(due - m_count, MaxBlockLines)) {
                const std::size_t before = m_buffer.size();
                m_signals.appendLine(m_buffer, m_count + lines);
                const std::int64_t size = m_bytes + static_cast<std::int64_t>(m_buffer.size());
                full = !stalled && m_maxBytes > 0 && size >= m_maxBytes; // no further line fits
                if (!stalled && m_maxBytes > 0 && size > m_maxBytes)
                    m_buffer.resize(before); // the line that would cross the maximum is not written
                else
                    ++lines;
            }
            if (stalled) {
                m_held += m_buffer;
                m_heldLines += lines;
                m_count += lines;
                publishCount();
                continue;
            }
            if (!writeBlock(lines))
                return false;
            if (full) {
                endOnDisk(State::EndedAutomatically, AutoEnd);
                return false;
            }
        }
        return true;
    } catch (...) { // out of memory: the file holds whole lines
        fail(OutOfMemory);
        return false;
    }
}

bool ScanWorker::writeHeld() noexcept
{
    if (m_heldLines == 0)
        return true;
    // As one block: writeFailed then counts the lines that reached the file.
    m_buffer.swap(m_held);
    m_held.clear();
    const std::int64_t lines = std::exchange(m_heldLines, 0);
    m_count -= lines;
    try {
        return writeBlock(lines);
    } catch (...) { // out of memory for a message: the file holds whole lines
        fail(OutOfMemory);
        return false;
    }
}

bool ScanWorker::writeBlock(std::int64_t lines)
{
    std::size_t written = 0;
    if (const Error e = m_file.write(m_buffer, written); !e.empty()) {
        writeFailed(e, written);
        return false;
    }
    m_bytes += static_cast<std::int64_t>(written);
    m_count += lines;
    publishCount();
    return true;
}

void ScanWorker::writeFailed(const platform::Error &error, std::size_t written)
{
    const std::size_t last = written == 0 ? std::string::npos : m_buffer.rfind('\n', written - 1);
    const std::size_t whole = last == std::string::npos ? 0 : last + 1;
    m_count += std::count(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(whole), '\n');
    m_bytes += static_cast<std::int64_t>(whole);
    publishCount();
    if (whole != written)
        if (const Error e = m_file.truncate(static_cast<std::uint64_t>(m_bytes)); !e.empty())
            report("could not cut the incomplete last line off " + utf8(m_path) + ": " + e);
    std::string message = "writing the data log " + utf8(m_path) + " failed: " + error + "; the scan has ended after "
                          + std::to_string(m_count) + " sample sets";
    if (const Error e = m_file.flush(); !e.empty())
        message += " (flushing them to disk failed too: " + e + ")";
    fail(message);
}

void ScanWorker::publishCount() noexcept
{
    Status s = m_status.load();
    s.count = static_cast<std::int32_t>(std::min<std::int64_t>(m_count, std::numeric_limits<std::int32_t>::max()));
    m_status.store(s);
}
void ScanWorker::endOnDisk(State state, std::uint8_t flags)
{
    if (const Error e = m_file.flush(); !e.empty())
        fail("flushing the data log " + utf8(m_path) + " to disk failed: " + e);
    else
        end(state, flags);
}
void ScanWorker::end(State state, std::uint8_t flags) noexcept
{
    Status s = m_status.load();
    s.state = state;
    s.flags = static_cast<std::uint8_t>((s.flags & ~Acquiring) | flags);
    m_status.store(s);
}
void ScanWorker::fail(std::string_view message) noexcept
{
    report(message);
    end(State::Failed, AutoEnd | WriteError);
}

} // namespace qzsim
