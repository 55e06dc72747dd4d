#include "Acquisition.h"

#include "CsvFormat.h"
#include "Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace qzsim {
namespace {

constexpr auto kBlockPeriod = std::chrono::milliseconds(10);
// At most this many sample sets are formatted before they are written, so
// a large catch-up is written in pieces of a few megabytes.
constexpr std::int64_t kMaxBlockSampleSets = 65536;

// How many sample sets are due `elapsed` after the start: those at
// 0, 1/rate, 2/rate, ... up to and including elapsed. In integers, split at
// the second so nothing overflows for centuries at 10^6 per second.
std::int64_t sampleSetsDue(Acquisition::Clock::duration elapsed, std::uint32_t rateHz)
{
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns < 0)
        return 0;
    constexpr std::int64_t perSecond = 1'000'000'000;
    return (ns / perSecond) * rateHz + (ns % perSecond) * rateHz / perSecond + 1;
}

} // namespace

Acquisition::Acquisition(DataLogFile log, std::int64_t bytesWritten, const AcquisitionSetup &setup, StatusBoard &status)
    : m_log(std::move(log)), m_setup(setup), m_status(status), m_signals(setup.rateHz, setup.seed),
      m_period(
          std::max<Clock::duration>(kBlockPeriod, std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                                                      (1'000'000'000 + setup.rateHz - 1) / setup.rateHz)))),
      m_bytes(bytesWritten)
{}

Acquisition::~Acquisition()
{
    stop();
    close();
}

void Acquisition::start(Clock::time_point start)
{
    m_start = start;
    m_worker = std::thread(&Acquisition::work, this);
}

void Acquisition::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    {
        const std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        m_stopAt = Clock::now();
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
    // The worker is gone: from here on this thread alone touches the file.
    if (sync())
        m_status.finish(ScanState::Stopped, 0);
}

void Acquisition::close()
{
    if (!m_log.file.valid())
        return;
    if (const int error = m_log.file.close(); error != 0) {
        report("closing the data log " + m_log.path + " failed: " + errorText(error));
        m_status.finish(ScanState::Failed, flag::WriteError);
    }
}

bool Acquisition::sync() noexcept
{
    if (m_synced)
        return true;
    m_synced = true;
    if (::fdatasync(m_log.file.get()) == 0)
        return true;
    const int error = errno;
    report("flushing the data log " + m_log.path + " to disk failed: " + errorText(error));
    m_status.finish(ScanState::Failed, flag::WriteError);
    return false;
}

void Acquisition::work() noexcept
{
    Clock::time_point nextWake = m_start + m_period;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, nextWake, [this] { return m_stopRequested; });
        const bool stopping = m_stopRequested;
        // Read under the lock: either this wake comes before the stop, or it
        // is the stop's own last batch, which ends at the stop's instant.
        const Clock::time_point until = stopping ? m_stopAt : Clock::now();
        lock.unlock();

        switch (acquireUntil(until)) {
        case Batch::Continue:
            break;
        case Batch::ReachedMaximum:
            // Complete lines only, and on disk, before the caller is told.
            if (sync())
                m_status.finish(ScanState::EndedAutomatically, flag::AutoEndReached);
            else
                m_status.finish(ScanState::Failed, flag::AutoEndReached);
            return;
        case Batch::WriteFailed:
            return;
        }
        if (stopping)
            return;

        nextWake += m_period;
        if (const auto now = Clock::now(); nextWake <= now)
            nextWake = now + m_period; // held up: catch up at the next wake
        lock.lock();
    }
}

Acquisition::Batch Acquisition::acquireUntil(Clock::time_point until) noexcept
{
    const std::int64_t due = sampleSetsDue(until - m_start, m_setup.rateHz);
    SampleSet volts{};
    char line[kMaxCsvLine];
    while (m_logged < due) {
        const std::int64_t count = std::min(due - m_logged, kMaxBlockSampleSets);
        m_buffer.clear();
        std::int64_t lines = 0;
        bool full = false;
        try {
            m_buffer.reserve(static_cast<std::size_t>(count) * 80);
        } catch (...) {
            // Out of memory for the whole block: it grows as needed below.
        }
        for (; lines < count; ++lines) {
            const auto index = static_cast<std::uint64_t>(m_logged + lines);
            m_signals.sampleSet(index, volts);
            const std::size_t length = formatSampleSet(line, index, m_setup.rateHz, volts);
            if (m_setup.maxBytes > 0
                && m_bytes + static_cast<std::int64_t>(m_buffer.size() + length) > m_setup.maxBytes) {
                full = true; // this line would cross the maximum: not written
                break;
            }
            try {
                m_buffer.append(line, length);
            } catch (...) {
                writeFailed(ENOMEM, 0);
                return Batch::WriteFailed;
            }
        }

        std::size_t written = 0;
        if (const int error = writeAll(m_log.file.get(), m_buffer.data(), m_buffer.size(), written); error != 0) {
            writeFailed(error, written);
            return Batch::WriteFailed;
        }
        m_bytes += static_cast<std::int64_t>(m_buffer.size());
        m_logged += lines;
        m_status.setCount(m_logged);
        if (full)
            return Batch::ReachedMaximum;
    }
    return Batch::Continue;
}

void Acquisition::writeFailed(int error, std::size_t written) noexcept
{
    // Keep what got out as far as its last complete line, and cut off a
    // partial line so the data log still holds only whole sample sets.
    std::size_t complete = 0;
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < written; ++i) {
        if (m_buffer[i] == '\n') {
            complete = i + 1;
            ++lines;
        }
    }
    m_logged += lines;
    m_bytes += static_cast<std::int64_t>(complete);
    if (complete != written && ::ftruncate(m_log.file.get(), m_bytes) != 0)
        report("could not cut the incomplete last line off " + m_log.path + ": " + errorText(errno));
    m_status.setCount(m_logged);
    report("writing the data log " + m_log.path + " failed: " + errorText(error) + "; the scan has ended after "
           + std::to_string(m_logged) + " sample sets");
    m_status.finish(ScanState::Failed, flag::WriteError);
}

} // namespace qzsim
