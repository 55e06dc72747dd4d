#include "LibraryEnd.h"

#include <algorithm>

namespace korvex {

ScanEnd judgeScanEnd(DeviceLibrary &device, std::int16_t devId, bool endedItself, bool autoEndAsked)
{
    const std::optional<bool> failed = device.dataLogFailed(devId);
    ScanEnd end{.failure = std::nullopt, .writesReported = failed.has_value()};
    if (failed.value_or(false))
        end.failure = DataLogFailedText;
    else if (endedItself && !autoEndAsked)
        end.failure = EndedUnaskedText;
    return end;
}

bool AutoEndWatch::ended(std::chrono::steady_clock::duration lasted)
{
    if (m_normal >= Reference && m_normalSpan >= ReferenceSpan && lasted * Ratio < m_shortest)
        return ++m_short >= ShortInARow;
    m_short = 0;
    m_shortest = m_normal++ == 0 ? lasted : std::min(m_shortest, lasted);
    m_normalSpan += lasted;
    return false;
}

} // namespace korvex
