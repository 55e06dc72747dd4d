// The seam between the scan-control logic and the device library: one
// operation per library function. The program uses LazyDeviceLibrary,
// which binds the real shared library at run time; tests put a scripted
// in-process fake in its place.
#pragma once

#include "qz_usb2k_abi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvex {

// The outcome of one library call: the function's own 8-bit result, or,
// when the library or the function could not be found, the reason.
class CallResult
{
public:
    static CallResult ok(std::uint8_t value) { return CallResult(value); }
    static CallResult failed(std::string reason) { return CallResult(std::move(reason)); }

    [[nodiscard]] bool called() const { return m_value.has_value(); }
    // The function's result; only meaningful when called().
    [[nodiscard]] std::uint8_t value() const { return m_value.value_or(0); }
    // Why the call could not be made; empty when called().
    [[nodiscard]] const std::string &error() const { return m_error; }

private:
    explicit CallResult(std::uint8_t value) : m_value(value) {}
    explicit CallResult(std::string reason) : m_error(std::move(reason)) {}

    std::optional<std::uint8_t> m_value;
    std::string m_error;
};

class DeviceLibrary
{
public:
    virtual ~DeviceLibrary() = default;

    virtual CallResult EX_Connect(std::int16_t &devId) = 0;
    virtual CallResult EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                            std::int32_t reserved) = 0;
    virtual CallResult EX_Run(std::int16_t devId) = 0;
    virtual CallResult EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                          std::int32_t &statusFlags) = 0;
    virtual CallResult EX_Stop(std::int16_t devId) = 0;
    virtual CallResult EX_StopComplete(std::int16_t devId) = 0;

    // Whether the data log of the scan that runs or ran last could not be
    // written whole, as the simulated library reports it on a channel of its
    // own (qzsim_abi.h); nothing when the library has no such channel, as
    // the maker's has not.
    virtual std::optional<bool> dataLogFailed(std::int16_t /*devId*/) { return std::nullopt; }
    // Why the simulated library refused its last EX_Connect,
    // EX_SetDataLogOptions or EX_Run (qzsim_abi.h): empty when it did not;
    // nothing when the library tells no reasons, as the maker's does not.
    virtual std::optional<std::string> lastFailure() { return std::nullopt; }
    // The folder where the simulated library writes its data logs, in
    // UTF-8 (qzsim_abi.h); nothing when the library does not tell it, as
    // the maker's does not.
    virtual std::optional<std::string> dataFolder() { return std::nullopt; }

    // The poll loop's status call: EX_CheckScanStatus, or, once the
    // implementation has bound the library's own function (boundStatus),
    // that function called directly. Polling back to back, what lies on the
    // way from one status call to the next is all the loop costs: here one
    // load instead of a virtual call and another indirect one.
    CallResult pollScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                              std::int32_t &statusFlags)
    {
        if (boundStatus != nullptr) [[likely]]
            return CallResult::ok(boundStatus(devId, &statusA, &statusB, &statusFlags));
        return EX_CheckScanStatus(devId, statusA, statusB, statusFlags);
    }

protected:
    // The library's EX_CheckScanStatus, when calling it is all that the
    // implementation's EX_CheckScanStatus does.
    EX_CheckScanStatus_fn boundStatus = nullptr;
};

} // namespace korvex
