// How the front ends that report more than the panel (korvex-scan, the
// service) judge a scan once it has ended, whatever ended it. Of the status
// they read only what the panel reads, the automatic end's bit 8: nothing
// else in it means anything for a library that is not ours. A failed write
// is known only from a library that reports it on a channel of its own, as
// the simulated one does (DeviceLibrary::dataLogFailed);
// docs/library-search.md says which check applies to which library.
#pragma once

#include "DeviceLibrary.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

inline constexpr std::string_view DataLogFailedText =
    "Scan ended early: the device library could not write the data log";
inline constexpr std::string_view EndedUnaskedText =
    "Scan ended by the device library itself, though no automatic end was asked for";
inline constexpr std::string_view EverSoonerText =
    "Scans end by themselves ever sooner: the data log can no longer be written whole";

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

// Tells a loop of scans that end by themselves because the data log can no
// longer be written (a full disk, a file-size limit) from a run of small
// data logs, for a library that does not report a failed write (the
// maker's: see ScanEnd::writesReported). Scans of
// one run end at the same maximum size, so they last about as long, and a
// busy machine (load, a cold cache, a slow flush) only ever makes them
// longer: the shortest scan that was not short is the reference. Once
// Reference scans and ReferenceSpan of scanning have made it (a slow spell
// must then cover all of them to mislead it), a scan that ends by itself in
// under 1/Ratio of it is short, and ShortInARow short ones in a row make a
// failure. A disk that fills up turns scans of seconds into scans of
// milliseconds, far past the tenfold. A limit that is there from the first scan on is not
// seen: all the scans of such a run are alike, as those of a run of small
// data logs are.
class AutoEndWatch
{
public:
    static constexpr int Reference = 5;
    static constexpr std::chrono::seconds ReferenceSpan{1};
    static constexpr int Ratio = 10;
    static constexpr int ShortInARow = 3;

    // A scan that ended by itself after lasting this long; true when that
    // makes ShortInARow short ones in a row.
    bool ended(std::chrono::steady_clock::duration lasted);

private:
    std::chrono::steady_clock::duration m_shortest{};   // of the scans that were not short
    int m_normal = 0;                                   // how many those were
    std::chrono::steady_clock::duration m_normalSpan{}; // how long they lasted together
    int m_short = 0;
};

} // namespace korvex
