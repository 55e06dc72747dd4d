#include "SimulatedDevice.h"

#include "CsvFormat.h"
#include "Diagnostics.h"

#include <chrono>
#include <ctime>
#include <random>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace qzsim {
namespace {

std::uint64_t freshSeed()
{
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // No entropy source: the clock alone is still a different seed per scan.
    }
    return seed;
}

} // namespace

SimulatedDevice::SimulatedDevice(Settings settings) : m_settings(std::move(settings)) {}

SimulatedDevice::~SimulatedDevice()
{
    try {
        const std::lock_guard lock(m_control);
        completeScan();
    } catch (...) {
        // Nothing may escape a destructor that runs at unload.
    }
}

bool SimulatedDevice::isConnectedAs(std::int16_t devId) const noexcept
{
    return m_connected.load(std::memory_order_acquire) && devId == m_settings.deviceId;
}

bool SimulatedDevice::acquisitionRunning() const noexcept
{
    return m_scan && !m_stopCalled && m_status.read().state == ScanState::Scanning;
}

void SimulatedDevice::completeScan()
{
    if (!m_scan)
        return;
    m_scan->stop();
    m_scan->close();
    m_scan.reset();
    m_stopCalled = false;
}

std::uint8_t SimulatedDevice::connect(std::int16_t *devId)
{
    if (devId == nullptr)
        return 0;
    // "Searching" for the device. No lock is held, so a scan that runs
    // meanwhile carries on and can be stopped.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + m_settings.connectDelay);
    if (!m_settings.attached)
        return 0;
    m_connected.store(true, std::memory_order_release);
    *devId = m_settings.deviceId;
    return 1;
}

std::uint8_t SimulatedDevice::setDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                                std::int32_t /*reserved*/)
{
    const std::lock_guard lock(m_control);
    if (!isConnectedAs(devId) || option != 9 || maxSize <= 0 || acquisitionRunning())
        return 0;
    m_armedMaxBytes = static_cast<std::int64_t>(maxSize) * 1024;
    return 1;
}

std::uint8_t SimulatedDevice::run(std::int16_t devId)
{
    const std::lock_guard lock(m_control);
    if (!isConnectedAs(devId) || acquisitionRunning())
        return 0;
    // A scan that has ended (stopped, or ended by itself) but was never
    // completed is completed now: its data log is closed as it is.
    completeScan();

    std::string error;
    std::optional<DataLogFile> log = createDataLog(m_settings.dataDir, std::time(nullptr), error);
    if (!log) {
        report("not starting the scan: " + error);
        return 0;
    }
    std::size_t written = 0;
    if (const int writeError = writeAll(log->file.get(), kCsvHeader.data(), kCsvHeader.size(), written);
        writeError != 0) {
        report("not starting the scan: cannot write the data log " + log->path + ": " + errorText(writeError));
        ::unlink(log->path.c_str());
        return 0;
    }

    AcquisitionSetup setup;
    setup.rateHz = m_settings.rateHz;
    setup.maxBytes = m_armedMaxBytes;
    setup.seed = m_settings.seed ? *m_settings.seed : freshSeed();
    const std::string path = log->path;
    auto scan =
        std::make_unique<Acquisition>(std::move(*log), static_cast<std::int64_t>(kCsvHeader.size()), setup, m_status);
    m_status.begin(setup.maxBytes > 0 ? flag::AutoEndArmed : 0);
    try {
        scan->start(std::chrono::steady_clock::now());
    } catch (const std::system_error &e) {
        scan.reset();
        m_status.reset();
        ::unlink(path.c_str());
        report(std::string("not starting the scan: no thread for the acquisition: ") + e.what());
        return 0;
    }
    m_scan = std::move(scan);
    m_stopCalled = false;
    m_armedMaxBytes = 0; // the maximum size applies to this scan only
    return 1;
}

std::uint8_t SimulatedDevice::checkScanStatus(std::int16_t devId, std::int32_t *statusA, std::uint8_t *statusB,
                                              std::int32_t *statusFlags) const noexcept
{
    if (statusA == nullptr || statusB == nullptr || statusFlags == nullptr || !isConnectedAs(devId))
        return 0;
    const StatusBoard::Snapshot s = m_status.read();
    std::int32_t flags = s.flags;
    // statusA comes in as the previous call left it: a different count means
    // sample sets have arrived since (or a new scan has begun).
    if (s.count != *statusA)
        flags |= flag::NewSampleSets;
    *statusA = s.count;
    *statusB = static_cast<std::uint8_t>(s.state);
    *statusFlags = flags;
    return 1;
}

std::uint8_t SimulatedDevice::stop(std::int16_t devId)
{
    const std::lock_guard lock(m_control);
    if (!isConnectedAs(devId) || !m_scan || m_stopCalled)
        return 0;
    m_scan->stop();
    m_stopCalled = true;
    return 1;
}

std::uint8_t SimulatedDevice::stopComplete(std::int16_t devId)
{
    const std::lock_guard lock(m_control);
    if (!isConnectedAs(devId) || !m_scan)
        return 0;
    completeScan();
    return 1;
}

} // namespace qzsim
