// How the front ends that report more than the panel (korvex-scan, the
// service) judge a scan once it has ended, whatever ended it. Of the status
// they read only what the panel reads, the automatic end's bit 8: nothing
// else in it means anything for a library that is not ours. A failed write
// is known only from a library that reports it on a channel of its own, as
// the simulated one does (DeviceLibrary::dataLogFailed);
// docs/library-search.md says which check applies to which library.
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

struct ScanEnd
{
    // Why the end was a failure; nothing when it was none.
    std::optional<std::string_view> failure;
    // The library reports failed writes itself; without that, a front end
    // can only guess them from the scans' lengths.
    bool writesReported = false;
};

// Called once the end procedure has completed the scan (after its
// EX_StopComplete), for every scan that started. endedItself: the status
// reported the automatic end while the scan ran. Makes no status call.
[[nodiscard]] ScanEnd judgeScanEnd(DeviceLibrary &device, std::int16_t devId, bool endedItself, bool autoEndAsked);

} // namespace korvex
