// Passes every call on to another DeviceLibrary and counts what happened,
// so that the same checks apply to the fake and to the real library: how
// many scans started, how many were stopped, and whether a call failed.
#pragma once

#include "DeviceLibrary.h"

namespace korvex::test {

class RecordingDevice final : public DeviceLibrary
{
public:
    explicit RecordingDevice(DeviceLibrary &inner) : m_inner(inner) {}

    int connects = 0;
    int scansStarted = 0; // EX_Run calls that reported a start
    int stops = 0;
    int stopCompletes = 0;
    long long polls = 0;
    int failedCalls = 0; // calls that could not be made

    CallResult EX_Connect(std::int16_t &devId) override
    {
        ++connects;
        return note(m_inner.EX_Connect(devId));
    }
    CallResult EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                    std::int32_t reserved) override
    {
        return note(m_inner.EX_SetDataLogOptions(devId, option, maxSize, reserved));
    }
    CallResult EX_Run(std::int16_t devId) override
    {
        CallResult result = note(m_inner.EX_Run(devId));
        if (result.called() && result.value() > 0)
            ++scansStarted;
        return result;
    }
    CallResult EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                  std::int32_t &statusFlags) override
    {
        ++polls;
        return note(m_inner.EX_CheckScanStatus(devId, statusA, statusB, statusFlags));
    }
    CallResult EX_Stop(std::int16_t devId) override
    {
        ++stops;
        return note(m_inner.EX_Stop(devId));
    }
    CallResult EX_StopComplete(std::int16_t devId) override
    {
        ++stopCompletes;
        return note(m_inner.EX_StopComplete(devId));
    }

private:
    CallResult note(CallResult result)
    {
        failedCalls += result.called() ? 0 : 1;
        return result;
    }

    DeviceLibrary &m_inner;
};

} // namespace korvex::test
