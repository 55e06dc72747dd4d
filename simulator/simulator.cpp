// The simulated QZ_USB2k device library: the six functions of the real one
// in front of a simulated device, and reports of its own on failed writes
// and refused calls (qzsim_abi.h), as simulator/README.md documents them.
// EX_CheckScanStatus takes no lock and does no I/O: one atomic load. The
// other functions take turns on one mutex, which a scan's worker never takes,
// so polling never holds up a stop. No exception leaves the library: a call
// that fails unexpectedly returns 0.
#include "ScanWorker.h"
#include "Settings.h"
#include "qz_usb2k_abi.h"
#include "qzsim_abi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace qzsim {
namespace {

using Clock = std::chrono::steady_clock;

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

// Copies text into out as qzsim_abi.h says: cut to size - 1 bytes and
// NUL-terminated; returns its full length.
std::uint32_t copyOut(const std::string &text, char *out, std::uint32_t size) noexcept
{
    if (out != nullptr && size > 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        text.copy(out, n);
        out[n] = '\0';
    }
    return static_cast<std::uint32_t>(text.size());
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
        setFailure({});
        if (id == nullptr)
            return refuse("no place for the device's id");
        std::this_thread::sleep_for(m_settings.connectDelay); // no lock: a scan goes on and can be stopped
        // The device is attached once the searches that find none are over.
        if (!m_settings.attached || m_searches.fetch_add(1) < m_settings.failedSearches)
            return refuse("no device found");
        m_connected.store(true);
        *id = m_settings.deviceId;
        return 1;
    }

    std::uint8_t setDataLogOptions(std::int16_t id, std::int32_t option, std::int32_t maxKiB)
    {
        const std::lock_guard lock(m_mutex);
        setFailure({});
        if (!admits(id))
            return 0;
        if (option != QZ_OPTION_MAX_LOG_SIZE)
            return refuse("unknown option " + std::to_string(option));
        if (maxKiB <= 0)
            return refuse("the maximum size is not positive");
        m_armedMaxBytes = std::int64_t{maxKiB} * 1024;
        return 1;
    }

    std::uint8_t run(std::int16_t id)
    {
        const std::lock_guard lock(m_mutex);
        setFailure({});
        if (!admits(id))
            return 0;
        complete(); // a scan that has ended but was never completed
        auto scan =
            std::make_unique<ScanWorker>(m_status, m_settings.rateHz, m_armedMaxBytes,
                                         m_settings.seed ? *m_settings.seed : freshSeed(), m_settings.stallAfter);
        if (const std::string error = scan->start(m_settings.dataDir); !error.empty()) {
            const std::string reason = "not starting the scan: " + error;
            report(reason);
            return refuse(reason);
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
        *flags = s.flags | (s.count != *a ? NewSampleSets : 0);
        *a = s.count;
        *b = static_cast<std::uint8_t>(s.state);
        return 1;
    }

    std::uint8_t dataLogFailed(std::int16_t id) const noexcept
    {
        return connectedAs(id) && m_status.load().state == State::Failed ? 1 : 0;
    }

    std::uint32_t lastFailure(char *text, std::uint32_t size) const
    {
        const std::lock_guard lock(m_failureMutex);
        return copyOut(m_failure, text, size);
    }

    // Settled at load: no lock.
    std::uint32_t dataFolder(char *text, std::uint32_t size) const { return copyOut(m_dataFolder, text, size); }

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
    void setFailure(std::string reason)
    {
        const std::lock_guard lock(m_failureMutex);
        m_failure = std::move(reason);
    }
    // Keeps the reason for QZSIM_LastFailure; the refused call's result.
    std::uint8_t refuse(std::string reason)
    {
        setFailure(std::move(reason));
        return 0;
    }
    // Whether id is connected and no acquisition runs; when not, the
    // reason is kept. With m_mutex held.
    bool admits(std::int16_t id)
    {
        if (!connectedAs(id))
            return refuse(m_connected.load() ? "not the connected device's id" : "not connected") != 0;
        if (acquisitionRuns())
            return refuse("a scan runs") != 0;
        return true;
    }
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

    const Settings m_settings = settingsFromEnvironment();     // once, at load
    const std::string m_dataFolder = utf8(m_settings.dataDir); // for QZSIM_DataFolder
    std::atomic<bool> m_connected{false};
    std::atomic<std::uint32_t> m_searches{0}; // the calls of EX_Connect so far
    std::atomic<Status> m_status{};

    std::mutex m_mutex;
    std::int64_t m_armedMaxBytes = 0;   // for the next EX_Run; 0: not armed
    std::unique_ptr<ScanWorker> m_scan; // from EX_Run until completed

    mutable std::mutex m_failureMutex; // not m_mutex: EX_Connect takes no lock
    std::string m_failure;             // for QZSIM_LastFailure
};

Device g_device;

// Calls the device's `method`, refusing once the library is going away.
template <auto method, typename... Args>
auto call(Args... args) noexcept -> decltype((g_device.*method)(args...))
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
QZ_EXPORT uint8_t QZ_CALL QZSIM_DataLogFailed(int16_t devId) { return call<&Device::dataLogFailed>(devId); }
QZ_EXPORT uint32_t QZ_CALL QZSIM_LastFailure(char *text, uint32_t size)
{
    return call<&Device::lastFailure>(text, size);
}
QZ_EXPORT uint32_t QZ_CALL QZSIM_DataFolder(char *text, uint32_t size) { return call<&Device::dataFolder>(text, size); }
}
