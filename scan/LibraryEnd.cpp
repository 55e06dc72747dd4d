#include "LibraryEnd.h"

namespace korvex {

std::optional<std::string_view> libraryEndFailure(DeviceLibrary &device, std::int16_t devId, bool autoEndAsked)
{
    std::int32_t count = 0;
    std::uint8_t state = 0;
    std::int32_t flags = 0;
    constexpr std::int32_t WriteErrorFlag = 16;
    constexpr std::uint8_t FailedState = 4;
    if (device.EX_CheckScanStatus(devId, count, state, flags).called()
        && ((flags & WriteErrorFlag) != 0 || state == FailedState))
        return DataLogFailedText;
    if (!autoEndAsked)
        return EndedUnaskedText;
    return std::nullopt;
}

} // namespace korvex
