// One scan of the simulated device: the data log, and the worker thread that
// writes its sample sets in blocks, as "Timing" in simulator/README.md says.
// The worker and the control calls share only the status (one atomic) and
// the stop handshake below.
#pragma once

#include "DataLog.h"
#include "Platform.h"
#include "qz_usb2k_abi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qzsim {

enum class State : std::uint8_t { Idle, Scanning, EndedAutomatically, Stopped, Failed }; // statusB

// Bits of statusFlags. 8 and 16 stay until the next EX_Run; a failure sets
// both, so a caller that waits for 8 alone still sees the end.
enum Flag : std::uint8_t {
    Acquiring = 1,
    AutoEndArmed = 2,
    NewSampleSets = 4,
    AutoEnd = QZ_STATUS_AUTO_END,
    WriteError = 16,
};

// What EX_CheckScanStatus reports, in one lock-free atomic for a consistent
// picture; written by one thread at a time, a control call or the worker.
struct Status
{
    std::int32_t count = 0; // sample sets in the data log, up to INT32_MAX
    State state = State::Idle;
    std::uint8_t flags = 0;
};
static_assert(std::atomic<Status>::is_always_lock_free);

// Once the acquisition has ended, the worker waits, touching nothing, until
// stop() lets it go: at the library's end it may have to be ended where it
// waits instead (platform::endWhereItWaits).
class ScanWorker
{
public:
    using Clock = std::chrono::steady_clock;

    // `stallAfter`: how long the scan runs before its data log stalls; none: never.
    ScanWorker(std::atomic<Status> &status, std::uint32_t rateHz, std::int64_t maxBytes, std::uint64_t seed,
               std::optional<std::chrono::milliseconds> stallAfter = std::nullopt)
        : m_status(status), m_rate(rateHz), m_maxBytes(maxBytes), m_stallAfter(stallAfter), m_signals(rateHz, seed)
    {}

    // Creates the data log and starts acquiring, sample set 0 now. Returns
    // why not, with nothing left behind; empty when the scan runs.
    std::string start(const std::filesystem::path &folder);

    // Ends the acquisition: the sample sets due by now written, the worker let
    // go, the data log flushed to disk (a scan that ended by itself only lets
    // its worker go). False when stopped already. `atLibraryEnd`: at its end.
    bool stop(bool atLibraryEnd = false);

    void close();

private:
    void work() noexcept;

    // Writes every sample set due at `until`, or holds it once the data log
    // has stalled; false when the scan has ended by itself (its maximum
    // size, or a failed write).
    bool writeDue(Clock::time_point until) noexcept;
    // Writes the sample sets held during a stall; false when that failed.
    bool writeHeld() noexcept;
    // Writes m_buffer, `lines` whole lines, to the file and counts them;
    // false when that failed (writeFailed).
    bool writeBlock(std::int64_t lines);
    // Keeps what reached the file as far as its last whole line, cuts off
    // the rest, counts exactly those lines, and ends the scan.
    void writeFailed(const platform::Error &error, std::size_t written);

    void publishCount() noexcept;
    // Flushes the data log to disk, and only then reports the end.
    void endOnDisk(State state, std::uint8_t flags);
    // The acquisition has ended: bit 1 clears, `flags` are added.
    void end(State state, std::uint8_t flags) noexcept;
    void fail(std::string_view message) noexcept;

    std::atomic<Status> &m_status;
    const std::int64_t m_rate;
    const std::int64_t m_maxBytes; // header included; 0: no automatic end
    const std::optional<std::chrono::milliseconds> m_stallAfter;
    platform::File m_file;
    std::filesystem::path m_path;

    // The worker's alone while it runs.
    Signals m_signals;
    Clock::time_point m_start;
    std::int64_t m_bytes = 0; // in the data log, all of them whole lines
    std::int64_t m_count = 0; // lines in the data log, and those held
    std::string m_buffer;
    std::string m_held; // whole lines, not yet written: the data log has stalled
    std::int64_t m_heldLines = 0;

    // The stop request, and the worker's end.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    bool m_waitsToGo = false; // the worker has ended the acquisition and touches nothing more
    bool m_released = false;  // it may return
    std::thread m_worker;
};

} // namespace qzsim
