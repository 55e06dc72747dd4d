// The simulated QZ_USB2k device library: the six functions of the real one
// in front of a simulated device, as simulator/README.md documents them.
// EX_CheckScanStatus takes no lock and does no I/O: one atomic load. The
// other functions take turns on one mutex, which a scan's worker never takes,
// so polling never holds up a stop. No exception leaves the library: a call
// that fails unexpectedly returns 0.
#include "DataLog.h"
#include "Settings.h"
#include "qz_usb2k_abi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace qzsim {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Error;

constexpr auto kBlockPeriod = std::chrono::milliseconds(10);
constexpr std::int64_t kMaxBlockLines = 65536; // a long catch-up goes in pieces of a few MB

enum class State : std::uint8_t { Idle, Scanning, EndedAutomatically, Stopped, Failed }; // statusB

// Bits of statusFlags. 8 and 16 stay until the next EX_Run; a failure sets
// both, so a caller that waits for 8 alone still sees the end.
enum Flag : std::uint8_t {
    kScanning = 1,
    kAutoEndArmed = 2,
    kNewSampleSets = 4,
    kAutoEnd = QZ_STATUS_AUTO_END,
    kWriteError = 16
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

// One scan: a worker thread writes its sample sets to the data log in blocks,
// as "Timing" in simulator/README.md says. Once the acquisition has ended it
// waits, touching nothing, until stop() lets it go, so that the library's end
// can do away with it where it cannot end (Platform.h).
class Scan
{
public:
    Scan(std::atomic<Status> &status, std::uint32_t rateHz, std::int64_t maxBytes, std::uint64_t seed)
        : m_status(status), m_rate(rateHz), m_maxBytes(maxBytes), m_signals(rateHz, seed)
    {}

    // Creates the data log and starts acquiring, sample set 0 now. Returns
    // why not, with nothing left behind; empty when the scan runs.
    std::string start(const std::filesystem::path &folder)
    {
        if (std::string error = createDataLog(m_file, folder, m_path); !error.empty())
            return error;
        m_bytes = static_cast<std::int64_t>(kCsvHeader.size());
        const Status before = m_status.load();
        m_status.store({0, State::Scanning, std::uint8_t(kScanning | (m_maxBytes > 0 ? kAutoEndArmed : 0))});
        m_start = Clock::now();
        try {
            m_worker = std::thread(&Scan::work, this);
            return {};
        } catch (const std::system_error &e) {
            m_status.store(before);
            (void)m_file.close();
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
            return std::string("no thread for the acquisition: ") + e.what();
        }
    }

    // Ends the acquisition: the sample sets due by now written, the worker let
    // go, the data log flushed to disk (a scan that ended by itself only lets
    // its worker go). False when stopped already. `atLibraryEnd`: at its end.
    bool stop(bool atLibraryEnd = false)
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
        // A worker ended abruptly (Platform.h) may have written part of a block.
        if (const Error e = abrupt ? m_file.truncate(static_cast<std::uint64_t>(m_bytes)) : Error(); !e.empty())
            fail("cutting the data log " + utf8(m_path) + " back to its last whole line failed: " + e);
        else if (writeDue(Clock::now())) // the last block, which ends now
            endOnDisk(State::Stopped, 0);
        return true;
    }

    void close()
    {
        if (const Error e = m_file.close(); !e.empty())
            fail("closing the data log " + utf8(m_path) + " failed: " + e);
    }

private:
    void work() noexcept
    {
        const Clock::duration period =
            std::max<Clock::duration>(kBlockPeriod, std::chrono::nanoseconds((999'999'999 + m_rate) / m_rate));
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

    // Writes every sample set due at `until`; false when the scan has ended
    // by itself (its maximum size, or a failed write).
    bool writeDue(Clock::time_point until) noexcept
    {
        try {
            // Those at 0, 1/rate, ... up to `until`, split at the second so that
            // nothing overflows for centuries at 10^6 a second.
            constexpr std::int64_t perSecond = 1'000'000'000;
            const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - m_start).count();
            const std::int64_t due = ns / perSecond * m_rate + ns % perSecond * m_rate / perSecond + 1;
            while (m_count < due) {
                m_buffer.clear();
                std::int64_t lines = 0;
                bool full = false;
                while (!full && lines < std::min(due - m_count, kMaxBlockLines)) {
                    const std::size_t before = m_buffer.size();
                    m_signals.appendLine(m_buffer, m_count + lines);
                    const std::int64_t size = m_bytes + static_cast<std::int64_t>(m_buffer.size());
                    full = m_maxBytes > 0 && size >= m_maxBytes; // no further line fits
                    if (m_maxBytes > 0 && size > m_maxBytes)
                        m_buffer.resize(before); // the line that would cross the maximum is not written
                    else
                        ++lines;
                }
                std::size_t written = 0;
                if (const Error e = m_file.write(m_buffer, written); !e.empty()) {
                    writeFailed(e, written);
                    return false;
                }
                m_bytes += static_cast<std::int64_t>(written);
                m_count += lines;
                publishCount();
                if (full) {
                    endOnDisk(State::EndedAutomatically, kAutoEnd);
                    return false;
                }
            }
            return true;
        } catch (...) { // out of memory: the file holds whole lines
            fail("the acquisition ran out of memory and has ended");
            return false;
        }
    }

    // Keeps what reached the file as far as its last whole line, cuts off
    // the rest, counts exactly those lines, and ends the scan.
    void writeFailed(const Error &error, std::size_t written)
    {
        const std::size_t last = written == 0 ? std::string::npos : m_buffer.rfind('\n', written - 1);
        const std::size_t whole = last == std::string::npos ? 0 : last + 1;
        m_count += std::count(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(whole), '\n');
        m_bytes += static_cast<std::int64_t>(whole);
        publishCount();
        if (whole != written)
            if (const Error e = m_file.truncate(static_cast<std::uint64_t>(m_bytes)); !e.empty())
                report("could not cut the incomplete last line off " + utf8(m_path) + ": " + e);
        std::string message = "writing the data log " + utf8(m_path) + " failed: " + error
                              + "; the scan has ended after " + std::to_string(m_count) + " sample sets";
        if (const Error e = m_file.flush(); !e.empty())
            message += " (flushing them to disk failed too: " + e + ")";
        fail(message);
    }

    void publishCount() noexcept
    {
        Status s = m_status.load();
        s.count = static_cast<std::int32_t>(std::min<std::int64_t>(m_count, std::numeric_limits<std::int32_t>::max()));
        m_status.store(s);
    }
    // Flushes the data log to disk, and only then reports the end.
    void endOnDisk(State state, std::uint8_t flags)
    {
        if (const Error e = m_file.flush(); !e.empty())
            fail("flushing the data log " + utf8(m_path) + " to disk failed: " + e);
        else
            end(state, flags);
    }
    // The acquisition has ended: bit 1 clears, `flags` are added.
    void end(State state, std::uint8_t flags) noexcept
    {
        Status s = m_status.load();
        s.state = state;
        s.flags = static_cast<std::uint8_t>((s.flags & ~kScanning) | flags);
        m_status.store(s);
    }
    void fail(std::string_view message) noexcept
    {
        report(message);
        end(State::Failed, kAutoEnd | kWriteError);
    }

    std::atomic<Status> &m_status;
    const std::int64_t m_rate;
    const std::int64_t m_maxBytes; // header included; 0: no automatic end
    platform::File m_file;
    std::filesystem::path m_path;

    // The worker's alone while it runs.
    Signals m_signals;
    Clock::time_point m_start;
    std::int64_t m_bytes = 0; // in the data log, all of them whole lines
    std::int64_t m_count = 0; // lines in the data log
    std::string m_buffer;

    // The stop request, and the worker's end.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    bool m_waitsToGo = false; // the worker has ended the acquisition and touches nothing more
    bool m_released = false;  // it may return
    std::thread m_worker;
};

std::uint64_t freshSeed()
{
    auto seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= std::uint64_t{device()} << 32 ^ device();
    } catch (...) {
        // No entropy source: the clock alone still differs from scan to scan.
    }
    return seed;
}

// Set while the library goes away (unloaded, or the process leaving): calls
// that still arrive are refused instead of reaching a dying device.
constinit std::atomic<bool> g_closing{false};

class Device
{
public:
    // At unload and at a normal exit a running scan is stopped and completed.
    ~Device()
    {
        g_closing.store(true);
        try {
            const std::lock_guard lock(m_mutex);
            complete(true);
        } catch (...) {
            // Nothing may leave a destructor that runs at unload.
        }
    }

    std::uint8_t connect(std::int16_t *id)
    {
        if (id == nullptr)
            return 0;
        std::this_thread::sleep_for(m_settings.connectDelay); // no lock: a scan goes on and can be stopped
        if (!m_settings.attached)
            return 0;
        m_connected.store(true);
        *id = m_settings.deviceId;
        return 1;
    }

    std::uint8_t setDataLogOptions(std::int16_t id, std::int32_t option, std::int32_t maxKiB)
    {
        const std::lock_guard lock(m_mutex);
        if (!connectedAs(id) || option != QZ_OPTION_MAX_LOG_SIZE || maxKiB <= 0 || acquisitionRuns())
            return 0;
        m_armedMaxBytes = std::int64_t{maxKiB} * 1024;
        return 1;
    }

    std::uint8_t run(std::int16_t id)
    {
        const std::lock_guard lock(m_mutex);
        if (!connectedAs(id) || acquisitionRuns())
            return 0;
        complete(); // a scan that has ended but was never completed
        auto scan = std::make_unique<Scan>(m_status, m_settings.rateHz, m_armedMaxBytes,
                                           m_settings.seed ? *m_settings.seed : freshSeed());
        if (const std::string error = scan->start(m_settings.dataDir); !error.empty()) {
            report("not starting the scan: " + error);
            return 0;
        }
        m_scan = std::move(scan);
        m_armedMaxBytes = 0; // the maximum size is for this scan only
        return 1;
    }

    std::uint8_t checkScanStatus(std::int16_t id, std::int32_t *a, std::uint8_t *b, std::int32_t *flags) noexcept
    {
        if (a == nullptr || b == nullptr || flags == nullptr || !connectedAs(id))
            return 0;
        const Status s = m_status.load();
        *flags = s.flags | (s.count != *a ? kNewSampleSets : 0);
        *a = s.count;
        *b = static_cast<std::uint8_t>(s.state);
        return 1;
    }

    std::uint8_t stop(std::int16_t id)
    {
        const std::lock_guard lock(m_mutex);
        return connectedAs(id) && m_scan && m_scan->stop() ? 1 : 0;
    }

    std::uint8_t stopComplete(std::int16_t id)
    {
        const std::lock_guard lock(m_mutex);
        if (!connectedAs(id) || !m_scan)
            return 0;
        complete();
        return 1;
    }

private:
    [[nodiscard]] bool connectedAs(std::int16_t id) const noexcept
    {
        return m_connected.load() && id == m_settings.deviceId;
    }
    // These two with m_mutex held.
    [[nodiscard]] bool acquisitionRuns() const noexcept { return m_scan && m_status.load().state == State::Scanning; }
    void complete(bool atLibraryEnd = false)
    {
        if (m_scan) {
            m_scan->stop(atLibraryEnd);
            m_scan->close();
        }
        m_scan.reset();
    }

    const Settings m_settings = settingsFromEnvironment(); // once, at load
    std::atomic<bool> m_connected{false};
    std::atomic<Status> m_status{};

    std::mutex m_mutex;
    std::int64_t m_armedMaxBytes = 0; // for the next EX_Run; 0: not armed
    std::unique_ptr<Scan> m_scan;     // from EX_Run until completed
};

Device g_device;

// Calls the device's `method`, refusing once the library is going away.
template <auto method, typename... Args>
std::uint8_t call(Args... args) noexcept
{
    if (g_closing.load())
        return 0;
    try {
        return (g_device.*method)(args...);
    } catch (const std::exception &e) {
        report(std::string("call failed: ") + e.what());
    } catch (...) {
        report("call failed");
    }
    return 0;
}

} // namespace
} // namespace qzsim

using qzsim::call;
using qzsim::Device;

extern "C" {
QZ_EXPORT uint8_t QZ_CALL EX_Connect(int16_t *devId) { return call<&Device::connect>(devId); }
QZ_EXPORT uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t /*reserved*/)
{
    return call<&Device::setDataLogOptions>(devId, option, maxSize);
}
QZ_EXPORT uint8_t QZ_CALL EX_Run(int16_t devId) { return call<&Device::run>(devId); }
QZ_EXPORT uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    return call<&Device::checkScanStatus>(devId, statusA, statusB, statusFlags);
}
QZ_EXPORT uint8_t QZ_CALL EX_Stop(int16_t devId) { return call<&Device::stop>(devId); }
QZ_EXPORT uint8_t QZ_CALL EX_StopComplete(int16_t devId) { return call<&Device::stopComplete>(devId); }
}
