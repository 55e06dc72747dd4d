// The simulated QZ_USB2k device library: the six functions of the real
// library, in front of a simulated device (SimulatedDevice). Everyone
// without the hardware runs the panel on this library, and the tests drive
// it. simulator/README.md is its user documentation.
//
// Only the six functions are exported (hidden visibility plus the version
// script exports.map). No exception ever leaves the library: a call that
// fails unexpectedly returns 0.
#include "qz_usb2k_abi.h"

#include "Diagnostics.h"
#include "Settings.h"
#include "SimulatedDevice.h"

#include <atomic>
#include <exception>

namespace {

// Set once the device is going away (library unloaded, process leaving):
// calls that still arrive then are refused instead of reaching a device
// being destroyed.
constinit std::atomic<bool> g_closing{false};

struct Library
{
    // The settings are read here, once, when the library is loaded.
    qzsim::SimulatedDevice device{qzsim::settingsFromEnvironment()};

    // Runs at dlclose() or at a normal exit: the device's destructor ends
    // and completes a running scan, flushing its data log.
    ~Library() { g_closing.store(true, std::memory_order_release); }
};

Library g_library;

template <typename Call>
std::uint8_t guarded(Call call) noexcept
{
    if (g_closing.load(std::memory_order_acquire))
        return 0;
    try {
        return call(g_library.device);
    } catch (const std::exception &e) {
        qzsim::report(std::string("call failed: ") + e.what());
    } catch (...) {
        qzsim::report("call failed");
    }
    return 0;
}

} // namespace

extern "C" {

QZ_EXPORT uint8_t QZ_CALL EX_Connect(int16_t *devId)
{
    return guarded([&](qzsim::SimulatedDevice &d) { return d.connect(devId); });
}

QZ_EXPORT uint8_t QZ_CALL EX_SetDataLogOptions(int16_t devId, int32_t option, int32_t maxSize, int32_t reserved)
{
    return guarded([&](qzsim::SimulatedDevice &d) { return d.setDataLogOptions(devId, option, maxSize, reserved); });
}

QZ_EXPORT uint8_t QZ_CALL EX_Run(int16_t devId)
{
    return guarded([&](qzsim::SimulatedDevice &d) { return d.run(devId); });
}

QZ_EXPORT uint8_t QZ_CALL EX_CheckScanStatus(int16_t devId, int32_t *statusA, uint8_t *statusB, int32_t *statusFlags)
{
    if (g_closing.load(std::memory_order_acquire))
        return 0;
    return g_library.device.checkScanStatus(devId, statusA, statusB, statusFlags);
}

QZ_EXPORT uint8_t QZ_CALL EX_Stop(int16_t devId)
{
    return guarded([&](qzsim::SimulatedDevice &d) { return d.stop(devId); });
}

QZ_EXPORT uint8_t QZ_CALL EX_StopComplete(int16_t devId)
{
    return guarded([&](qzsim::SimulatedDevice &d) { return d.stopComplete(devId); });
}

} // extern "C"
