// What the front ends without a window report (the service's status and
// replies, korvex-scan --json): the record of each scan and the lines of
// the message log, with their JSON forms.
#pragma once

#include "PanelView.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::headless {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

// Why a scan ended: StopAfter is the end of a whole run of korvex-scan
// (--stop-after), which ends its running scan.
enum class EndedBy { AutoEnd, Duration, Request, Signal, Failure, StopAfter };

[[nodiscard]] std::string_view endedByName(EndedBy by);
// Why in words, for the journal: "the device library ended it by itself".
[[nodiscard]] std::string_view endedByReason(EndedBy by);

// What is known of a scan's data log: the file that the scan writes in the
// data folder, once it has been found, and how it grows.
struct DataLogFigures
{
    std::string path; // UTF-8, absolute
    std::uint64_t bytes = 0;
    // The growth over the last few readings; 0 while it does not grow.
    double bytesPerS = 0.0;
    // When it was last seen larger than before; none: not since the scan started.
    std::optional<SystemTime> lastGrowth;
};

// A note that a client or the person at the console put on the running scan.
struct Marker
{
    std::chrono::milliseconds at{}; // from the scan's start
    SystemTime time;
    std::string text;
};

// The bounds of a scan's markers.
inline constexpr std::size_t MaxMarkers = 10'000;
inline constexpr std::size_t MaxMarkerBytes = 1024;

struct ScanRecord
{
    std::int64_t number = 0; // from 1, in the order the scans started
    SystemTime started;
    SteadyTime startedSteady;
    bool autoEnd = true;
    std::optional<std::int32_t> maxSizeKib; // none without the automatic end
    std::optional<std::int64_t> durationMs;
    // Once ended:
    std::optional<SystemTime> ended;
    std::optional<SteadyTime> endedSteady;
    EndedBy endedBy = EndedBy::AutoEnd;
    // Why, in words, when it was a failure: the failure's message.
    std::string failure;
    // None while no data folder is known, or no data log was found in it.
    std::optional<DataLogFigures> dataLog;
    // The markers put on the scan. The run keeps the running scan's list
    // apart (Run::markers) and puts it in the record that its end hands
    // over; the records of the running and of the last scan that the run
    // keeps carry the count only, so that copying them stays cheap.
    std::size_t markerCount = 0;
    std::vector<Marker> markers;
};

// ISO 8601 with milliseconds and the offset, the time as seen offset from
// UTC: 2026-12-25T11:20:00.123+01:00; by default in UTC, 2026-12-25T10:20:00.123+00:00.
[[nodiscard]] std::string isoTime(SystemTime time, std::chrono::minutes offset = {});

// The offset of local time from UTC at time, and as text: "+01:00".
[[nodiscard]] std::chrono::minutes localOffset(SystemTime time);
[[nodiscard]] std::string offsetText(std::chrono::minutes offset);

// How a record writes its times.
using TimeText = std::string (*)(SystemTime time);

// The running scan's JSON with its elapsed time at now; an ended one's
// adds "ended" and "ended_by". Its times in UTC unless timeText says. Its
// markers are listed whole, or counted only (marker_count) where a reply is
// sent over and over (the status).
enum class Markers { Listed, Counted };
[[nodiscard]] nlohmann::json toJson(const ScanRecord &scan, SteadyTime now, TimeText timeText = nullptr,
                                    Markers markers = Markers::Listed);
[[nodiscard]] nlohmann::json toJson(const DataLogFigures &log, TimeText timeText = nullptr);
[[nodiscard]] nlohmann::json toJson(const Marker &marker, TimeText timeText = nullptr);
[[nodiscard]] nlohmann::json markersJson(const std::vector<Marker> &markers, TimeText timeText = nullptr);

// One line of the message log.
struct LogLine
{
    std::string_view text;
    PanelView::Tone tone = PanelView::Tone::Step;
    // The line replaced the whole log (the panel sets its log there).
    bool set = false;
    // A failure-toned warning: the run goes on, and no scan fails by it.
    bool warning = false;
    // The scan that was running or ending, or that the line's start
    // started; none for a start refused or failed.
    std::optional<std::int64_t> scan;
};

[[nodiscard]] std::string_view toneName(PanelView::Tone tone);

// A line as the front end numbered it (from 1) and at time: {"seq",
// "time", "text", "tone", "set", "scan"}.
[[nodiscard]] nlohmann::json toJson(const LogLine &line, std::uint64_t seq, std::string_view time);

// json as one line of text; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string dump(const nlohmann::json &json);

} // namespace korvex::headless
