// One scan: a worker thread that acquires sample sets at the configured
// rate and appends them to the scan's data log.
//
// Pacing: sample set k belongs to the instant start + k / rate. The worker
// wakes about every 10 ms (or once per sample set at rates below 100 Hz),
// computes from the steady clock how many sample sets are due, and writes
// them all in one go, the way a real device hands over a block per USB
// transfer. A worker that was held up catches up on its next wake; no
// sample set is skipped.
#pragma once

#include "DataLogFile.h"
#include "Signals.h"
#include "StatusBoard.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qzsim {

struct AcquisitionSetup
{
    std::uint32_t rateHz = 1000;
    std::int64_t maxBytes = 0; // maximum data-log size, header included; 0: no limit
    std::uint64_t seed = 0;
};

class Acquisition
{
public:
    using Clock = std::chrono::steady_clock;

    // log: the new data log, of which the first bytesWritten bytes (the
    // header) are already written. status is where the scan is reported;
    // the caller has set it to Scanning.
    Acquisition(DataLogFile log, std::int64_t bytesWritten, const AcquisitionSetup &setup, StatusBoard &status);
    // Stops (if still needed) and closes the data log.
    ~Acquisition();

    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    // Starts the worker; sample set 0 is taken at `start`. Throws
    // std::system_error when no thread can be made.
    void start(Clock::time_point start);

    // Ends the acquisition now: every sample set due up to this instant is
    // written, the worker is joined, and the data log is flushed to disk.
    // An acquisition that has already ended by itself is just joined.
    // Calling it again does nothing.
    void stop();

    // Closes the data log (after stop()).
    void close();

    [[nodiscard]] const std::string &path() const noexcept { return m_log.path; }

private:
    enum class Batch { Continue, ReachedMaximum, WriteFailed };

    void work() noexcept;
    // Acquires and writes every sample set due at `until`.
    Batch acquireUntil(Clock::time_point until) noexcept;
    // Handles a failed write of which `written` bytes of m_buffer got out.
    void writeFailed(int error, std::size_t written) noexcept;
    // Flushes the data log to disk; reports and marks a failure.
    bool sync() noexcept;

    DataLogFile m_log;
    const AcquisitionSetup m_setup;
    StatusBoard &m_status;
    SignalSource m_signals;
    Clock::duration m_period;

    // Worker's own state (the owner reads it only after joining).
    Clock::time_point m_start;
    std::int64_t m_bytes;      // bytes in the data log, all of them complete lines
    std::int64_t m_logged = 0; // sample sets in the data log
    std::string m_buffer;
    bool m_synced = false;

    // Stop request, shared with the worker.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    Clock::time_point m_stopAt;

    std::thread m_worker;
    bool m_stopped = false; // owner only
};

} // namespace qzsim
