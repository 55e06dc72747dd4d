// A scan that the device library ended by itself, as the front ends that
// report more than the panel judge it. The poll loop reads the automatic
// end's bit only, as the panel's does; the rest of the status, which the
// library keeps until the next EX_Run, tells a failed write from the
// automatic end.
#pragma once

#include "DeviceLibrary.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

inline constexpr std::string_view DataLogFailedText =
    "Scan ended early: the device library could not write the data log";
inline constexpr std::string_view EndedUnaskedText =
    "Scan ended by the device library itself, though no automatic end was asked for";

// Called when the status has reported the automatic end: the failure that
// the end was, or nothing when it was the automatic end that was asked for.
// A data log that could not be written is the simulated library's bit 16 or
// its state 4 (see simulator/README.md). Makes one EX_CheckScanStatus call.
[[nodiscard]] std::optional<std::string_view> libraryEndFailure(DeviceLibrary &device, std::int16_t devId,
                                                                bool autoEndAsked);

} // namespace korvex
