// The simulated device behind the six library functions. simulator.cpp
// holds the one instance and forwards the exported calls to it.
//
// Threads: any caller thread may call any function. EX_CheckScanStatus
// takes no lock and does no I/O (one atomic load); the other calls are
// serialised by one mutex, which a scan's worker thread never takes.
#pragma once

#include "Acquisition.h"
#include "Settings.h"
#include "StatusBoard.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qzsim {

class SimulatedDevice
{
public:
    explicit SimulatedDevice(Settings settings);
    // Ends a scan still running and completes it, so unloading the library
    // or leaving the process loses no sample set.
    ~SimulatedDevice();

    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    std::uint8_t connect(std::int16_t *devId);
    std::uint8_t setDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                   std::int32_t reserved);
    std::uint8_t run(std::int16_t devId);
    std::uint8_t checkScanStatus(std::int16_t devId, std::int32_t *statusA, std::uint8_t *statusB,
                                 std::int32_t *statusFlags) const noexcept;
    std::uint8_t stop(std::int16_t devId);
    std::uint8_t stopComplete(std::int16_t devId);

private:
    [[nodiscard]] bool isConnectedAs(std::int16_t devId) const noexcept;
    // Both need m_control held.
    [[nodiscard]] bool acquisitionRunning() const noexcept;
    void completeScan();

    const Settings m_settings;
    std::atomic<bool> m_connected{false};
    StatusBoard m_status;

    std::mutex m_control;
    std::int64_t m_armedMaxBytes = 0;    // for the next EX_Run; 0: not armed
    std::unique_ptr<Acquisition> m_scan; // from EX_Run until the scan is completed
    bool m_stopCalled = false;           // EX_Stop has been done for m_scan
};

} // namespace qzsim
