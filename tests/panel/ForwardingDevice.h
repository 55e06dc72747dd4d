// A DeviceLibrary that passes every call on to another one; test decorators
// derive from it and override only the calls they watch.
#pragma once

#include "DeviceLibrary.h"

namespace korvex::test {

// Each override hands its arguments over unchanged and returns the inner result as it is, so a
// decorator sees exactly what the inner library reported.
class ForwardingDevice : public DeviceLibrary
{
public:
    explicit ForwardingDevice(DeviceLibrary &inner) : m_inner(inner) {}

    // The reference goes straight through, so the inner library writes the id into the caller's
    // own variable.
    CallResult EX_Connect(std::int16_t &devId) override { return m_inner.EX_Connect(devId); }
    CallResult EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                    std::int32_t reserved) override
    {
        return m_inner.EX_SetDataLogOptions(devId, option, maxSize, reserved);
    }
    CallResult EX_Run(std::int16_t devId) override { return m_inner.EX_Run(devId); }
    CallResult EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                  std::int32_t &statusFlags) override
    {
        return m_inner.EX_CheckScanStatus(devId, statusA, statusB, statusFlags);
    }
    CallResult EX_Stop(std::int16_t devId) override { return m_inner.EX_Stop(devId); }
    CallResult EX_StopComplete(std::int16_t devId) override { return m_inner.EX_StopComplete(devId); }

protected:
    // A derived override makes the real call through this; calling its own method of that name
    // would recurse.
    [[nodiscard]] DeviceLibrary &inner() const { return m_inner; }

private:
    // Not owned: the inner library must outlive this object.
    DeviceLibrary &m_inner;
};

} // namespace korvex::test
