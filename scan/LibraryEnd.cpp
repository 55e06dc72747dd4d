#include "LibraryEnd.h"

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

} // namespace korvex
